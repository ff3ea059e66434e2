// What the simulated kernel's files share: the kernel lock that guards every
// kernel object, the condition that blocked threads wait on, the time base,
// and the rules for blocking. A thread that blocks releases the interrupt
// lock it holds (irq_suspension) before it waits on the kernel condition and
// takes it back after dropping the kernel lock, so the lock order is always
// interrupt lock, then kernel lock.
#pragma once

#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <zephyr/kernel.h>

namespace sim {

using clock = std::chrono::steady_clock;

std::mutex &kernel_mutex();
// Broadcast whenever an object changes in a way that may end a wait.
std::condition_variable &kernel_cond();

// The time base: kernel ticks since the board started.
clock::time_point boot_time();
uint64_t ticks_at(clock::time_point t);
uint64_t now_ticks();
// The earliest moment at which the uptime reaches [ticks].
clock::time_point time_of_tick(uint64_t ticks);

struct deadline {
    bool forever;
    clock::time_point when;
};
deadline deadline_after(k_timeout_t timeout);

// Waits on the kernel condition until done() or the deadline; [lock] holds
// the kernel mutex. Returns done() as last seen.
template <class Done>
bool wait_until(std::unique_lock<std::mutex> &lock, const deadline &dl, Done done) {
    while (!done()) {
        if (dl.forever) {
            kernel_cond().wait(lock);
        } else if (kernel_cond().wait_until(lock, dl.when) == std::cv_status::timeout) {
            return done();
        }
    }
    return true;
}

// Gives up the calling thread's interrupt lock for the length of a blocking
// wait. Declare it before the kernel lock's unique_lock so that it restores
// the interrupt lock only after the kernel lock is released.
class irq_suspension {
public:
    irq_suspension() = default;
    irq_suspension(const irq_suspension &) = delete;
    irq_suspension &operator=(const irq_suspension &) = delete;
    ~irq_suspension();
    void release();

private:
    unsigned depth_ = 0;
};

unsigned irq_release_all();
void irq_restore(unsigned depth);

// Interrupt context: the interrupt lock plus the "in an interrupt" mark.
unsigned isr_enter();
void isr_exit(unsigned key);

// A blocking call from an interrupt handler is a fatal error on the board.
void check_may_block(const char *what);

[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The message of a fatal error: into the log and, when the log goes
// elsewhere, onto standard error too, since the board stops with it.
void log_fatal(const char *fmt, va_list ap);

} // namespace sim
