// The queue is a doubly linked list of caller-owned records; a record is
// queued when it has a predecessor or is the head, so adding it twice before
// it runs queues it once. run_all detaches the whole queue before running it,
// so a callback that re-adds itself runs at the next pass, not this one.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

background_callback_t *volatile background_callback_head;
static background_callback_t *volatile callback_tail;
static volatile int background_prevention_count;

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev == nullptr && background_callback_head != cb) {
        cb->next = nullptr;
        cb->prev = callback_tail;
        if (callback_tail != nullptr) {
            callback_tail->next = cb;
            // A predecessor marks the record as queued.
        } else {
            background_callback_head = cb;
        }
        callback_tail = cb;
    }
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}


void background_callback_run_queued() {
    // The port's task has nothing to do on this board while the queue is empty.
    port_background_task();
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = background_callback_head;
    background_callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        // The callback may re-queue its own record: it goes to the fresh queue.
        fun(data);
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count = background_prevention_count - 1;
    common_hal_mcu_enable_interrupts();
}

void background_callback_prevent() {
    common_hal_mcu_disable_interrupts();
    background_prevention_count = background_prevention_count + 1;
    common_hal_mcu_enable_interrupts();
}

void background_callback_allow() {
    common_hal_mcu_disable_interrupts();
    background_prevention_count = background_prevention_count - 1;
    common_hal_mcu_enable_interrupts();
}

// Records or data on the collected heap die with the run that made them.
void background_callback_reset() {
    common_hal_mcu_disable_interrupts();
    background_callback_t *new_head = nullptr;
    background_callback_t *new_tail = nullptr;
    background_callback_t *cb = background_callback_head;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            if (new_tail == nullptr) {
                new_head = cb;
            } else {
                new_tail->next = cb;
                cb->prev = new_tail;
            }
            new_tail = cb;
        }
        cb = next;
    }
    background_callback_head = new_head;
    callback_tail = new_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect() {
    for (background_callback_t *cb = background_callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
