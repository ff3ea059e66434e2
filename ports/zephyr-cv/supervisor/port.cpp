// Port services on the RTOS: start-up, the port heap, the C stack bounds,
// the supervisor tick and time base, sleeping until a deadline or an event,
// and reset.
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

#include <cstdlib>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// The main thread runs below the RTOS's own threads (USB, Bluetooth, the
// audio output), so their deadlines win.
static constexpr int MAIN_THREAD_PRIORITY = 14;
// Kernel ticks per raw tick: 32768 / 1024.
static constexpr uint32_t KERNEL_TICKS_PER_RAW_TICK = 32;
// The RAM between the end of the firmware's data and the end of kernel RAM
// on the board, which the port heap manages.
static constexpr size_t PORT_HEAP_POOL_SIZE = 343 * 1024;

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
// The port heap.
//
// Stand-in until the TLSF allocator arrives: blocks come from the C library,
// each behind a small header that records its size, and `heap_used` counts
// the bytes handed out so that no more than the board's pool is ever
// given, as on the board. The header keeps the C library's alignment.

struct alignas(16) heap_header {
    size_t size;
};
static_assert(sizeof(heap_header) == 16);

static size_t heap_used;

static heap_header *header_of(void *ptr) {
    return static_cast<heap_header *>(ptr) - 1;
}

static bool heap_fits(size_t size) {
    return size <= PORT_HEAP_POOL_SIZE - heap_used;
}

void port_heap_init() {
    // The stand-in has no region of its own; the line reports where the C
    // library's arena is, with the pool's size.
    void *probe = malloc(32);
    char *start = static_cast<char *>(probe);
    printk("Init heap at %p - %p with size %d\n", probe, start + PORT_HEAP_POOL_SIZE,
           (int)PORT_HEAP_POOL_SIZE);
    free(probe);
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable; // every RAM address is reachable by DMA on this chip
    unsigned key = irq_lock();
    void *result = nullptr;
    if (heap_fits(size)) {
        auto *h = static_cast<heap_header *>(malloc(sizeof(heap_header) + size));
        if (h != nullptr) {
            h->size = size;
            heap_used += size;
            result = h + 1;
        }
    }
    irq_unlock(key);
    return result;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    heap_header *h = header_of(ptr);
    unsigned key = irq_lock();
    heap_used -= h->size;
    irq_unlock(key);
    free(h);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    heap_header *h = header_of(ptr);
    unsigned key = irq_lock();
    void *result = nullptr;
    size_t old_size = h->size;
    // A block that does not fit stays as it was.
    if (size <= old_size || heap_fits(size - old_size)) {
        auto *moved = static_cast<heap_header *>(realloc(h, sizeof(heap_header) + size));
        if (moved != nullptr) {
            moved->size = size;
            heap_used = heap_used - old_size + size;
            result = moved + 1;
        }
    }
    irq_unlock(key);
    return result;
}

size_t port_heap_get_largest_free_size() {
    unsigned key = irq_lock();
    size_t free_bytes = PORT_HEAP_POOL_SIZE - heap_used;
    irq_unlock(key);
    return free_bytes;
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
