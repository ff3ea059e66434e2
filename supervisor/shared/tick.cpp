// The supervisor tick: 1024 per second from the port's timer, only while
// some part has it enabled. The tick itself only counts down the flash flush
// and queues the background tick; it never touches Python objects.
#include "supervisor/shared/tick.h"

#include "py/kuhal.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "shared-module/displayio/__init__.h"

static volatile int tick_enable_count;
static background_callback_t tick_callback;
static volatile uint64_t last_finished_tick;

static void supervisor_background_tick(void *) {
    port_start_background_tick();
    displayio_background();
    filesystem_background();
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

void supervisor_tick() {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_enable_tick() {
    common_hal_mcu_disable_interrupts();
    tick_enable_count = tick_enable_count + 1;
    if (tick_enable_count == 1) {
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick() {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

// Raw ticks run at 1024 per second: ms = ticks * 1000 / 1024 = ticks * 125 / 128.
uint64_t supervisor_ticks_ms64() {
    uint64_t result = port_get_raw_ticks(nullptr);
    return result * 125 / 128;
}

uint32_t supervisor_ticks_ms32() {
    return static_cast<uint32_t>(supervisor_ticks_ms64());
}

// Kernel ticks: raw ticks * 32 + the subticks.
static uint64_t get_raw_subticks() {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return ticks * 32 + subticks;
}

void ku_hal_delay_ms(uint32_t delay_ms) {
    uint64_t end = get_raw_subticks() + static_cast<uint64_t>(delay_ms) * 32768 / 1000;
    int64_t remaining = static_cast<int64_t>(end - get_raw_subticks());
    while (remaining > 0 && !ku_hal_is_interrupted()) {
        background_callback_run_all();
        if (ku_hal_is_interrupted()) {
            break;
        }
        remaining = static_cast<int64_t>(end - get_raw_subticks());
        if (remaining >= 32) {
            port_interrupt_after_ticks(static_cast<uint32_t>(remaining / 32));
            port_idle_until_interrupt();
        }
        remaining = static_cast<int64_t>(end - get_raw_subticks());
    }
}
