// Port services on the RTOS: start-up, the C stack bounds,
// the supervisor tick and time base, sleeping until a deadline or an event,
// and reset. The port heap is in port_heap.cpp.
//
// Sleeping: `next_timepoint` is the earliest deadline asked for since the
// last sleep (forever when none). port_idle_until_interrupt waits on
// `main_needed` until that moment and then forgets the deadline, so each
// sleep only honours the deadlines set for it. The remaining time is taken
// when the wait begins, not when the deadline was set, so work done in
// between does not push the wake-up later. A wake-up before the wait begins
// is discarded, except that a sleep without a deadline does not begin while
// console input is waiting.
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/reboot.h>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// The main thread runs below the RTOS's own threads (USB, Bluetooth, the
// audio output), so their deadlines win.
static constexpr int MAIN_THREAD_PRIORITY = 14;
// Kernel ticks per raw tick: 32768 / 1024.
static constexpr uint32_t KERNEL_TICKS_PER_RAW_TICK = 32;

static struct k_timer tick_timer;
static struct k_event main_needed;
static k_timepoint_t next_timepoint = sys_timepoint_calc(K_FOREVER);

// The one word that survives a warm reboot: a safe-mode request written
// before reset_cpu must be found by the next boot, or a board that fails in
// a way that asks for safe mode would boot normally and fail again for ever.
// The board's start-up code does not clear `noinit` memory; power-off does.
static uint32_t saved_word __noinit;

static void _tick_function(struct k_timer *) {
    supervisor_tick();
}

safe_mode_t port_init() {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    k_timer_init(&tick_timer, _tick_function, nullptr);
    k_event_init(&main_needed);
    return SAFE_MODE_NONE;
}

void reset_port() {
    // The I2S output is stopped here once audio output exists.
}

void reset_cpu() {
    sys_reboot(SYS_REBOOT_WARM);
}

void port_boot_info() {
}

// ---------------------------------------------------------------------------
// The C stack of the current thread.

uint32_t *port_stack_get_limit() {
    return reinterpret_cast<uint32_t *>(k_current_get()->stack_info.start);
}

uint32_t *port_stack_get_top() {
    const struct _thread_stack_info &info = k_current_get()->stack_info;
    return reinterpret_cast<uint32_t *>(info.start + info.size - info.delta);
}

// ---------------------------------------------------------------------------
// The word kept across a warm reboot.

uint32_t port_get_saved_word() {
    return saved_word;
}

void port_set_saved_word(uint32_t word) {
    saved_word = word;
}

// ---------------------------------------------------------------------------
// Time and sleeping.

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t ticks = (uint64_t)k_uptime_ticks();
    if (subticks != nullptr) {
        *subticks = (uint8_t)(ticks % KERNEL_TICKS_PER_RAW_TICK);
    }
    return ticks / KERNEL_TICKS_PER_RAW_TICK;
}

void port_enable_tick() {
    k_timer_start(&tick_timer, K_TICKS(KERNEL_TICKS_PER_RAW_TICK),
                  K_TICKS(KERNEL_TICKS_PER_RAW_TICK));
}

void port_disable_tick() {
    k_timer_stop(&tick_timer);
}

void port_interrupt_after_ticks(uint32_t ticks) {
    k_timepoint_t when = sys_timepoint_calc(K_TICKS((uint64_t)ticks * KERNEL_TICKS_PER_RAW_TICK));
    if (sys_timepoint_cmp(when, next_timepoint) < 0) {
        next_timepoint = when;
    }
}

void port_idle_until_interrupt() {
    // Interrupts stay locked from the last look at the console until the wait
    // has begun (the kernel unlocks them while the thread sleeps): a receive
    // interrupt either came before, and its byte is seen here, or comes
    // after, and its wake-up counts. Without a deadline a lost wake-up would
    // leave the prompt asleep with input waiting.
    unsigned key = irq_lock();
    k_timeout_t timeout = sys_timepoint_timeout(next_timepoint);
    if (!K_TIMEOUT_EQ(timeout, K_FOREVER) || !port_serial_input_waiting()) {
        k_event_wait(&main_needed, UINT32_MAX, true, timeout);
    }
    irq_unlock(key);
    next_timepoint = sys_timepoint_calc(K_FOREVER);
}

void port_wake_main_task() {
    k_event_set(&main_needed, 1);
}

// ---------------------------------------------------------------------------
// Hooks that do nothing on this port.

void port_background_task() {
}

void port_start_background_tick() {
}

void port_finish_background_tick() {
}

void port_background_tick() {
}

void port_gc_collect() {
}
