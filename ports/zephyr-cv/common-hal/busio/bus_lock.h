// The lock of a bus object: a kernel mutex (other threads, such as a display
// refresh on the RTOS, exclude each other through it) plus a flag saying the
// bus is taken. The kernel's mutex nests for its owner, but a bus lock must
// refuse a second taker on the main thread too, or two drivers there would
// both think they own the bus; the flag does that.
#pragma once

#include <zephyr/kernel.h>

// True when the lock was free and is now held.
inline bool bus_lock_try(struct k_mutex *mutex, bool *has_lock) {
    if (*has_lock) {
        return false;
    }
    *has_lock = k_mutex_lock(mutex, K_NO_WAIT) == 0;
    return *has_lock;
}

inline void bus_lock_release(struct k_mutex *mutex, bool *has_lock) {
    if (!*has_lock) {
        return;
    }
    *has_lock = false;
    k_mutex_unlock(mutex);
}
