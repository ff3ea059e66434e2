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
void background_callback_run_all();
void background_callback_prevent();
void background_callback_allow();
void background_callback_reset();
void background_callback_gc_collect();
bool background_callback_pending();
