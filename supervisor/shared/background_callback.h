// Background callbacks: the only way to get work onto the main thread from
// elsewhere. A queue of records, guarded by disabling interrupts, run at
// safe points (jumps and returns in the interpreter, delays, waiting loops).
#pragma once

struct background_callback_t;
typedef void (*background_callback_fun)(void *data);
struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
void background_callback_prevent();
void background_callback_allow();
void background_callback_reset();
void background_callback_gc_collect();
// The queue's head, read by the inline check below so that the interpreter's
// jumps cost no call while nothing is queued.
extern background_callback_t *volatile background_callback_head;
inline bool background_callback_pending() {
    return background_callback_head != nullptr;
}
// Runs the queued callbacks (and the port's background task). Called at
// every jump of the interpreter, so the empty queue costs only the check.
void background_callback_run_queued();
inline void background_callback_run_all() {
    if (background_callback_pending()) {
        background_callback_run_queued();
    }
}
