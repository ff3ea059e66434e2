// The time module's clock and delay over the supervisor's ticks.
#include "shared-bindings/time/__init__.h"

#include <algorithm>

#include "py/kuhal.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// ku_hal_delay_ms takes 32 bits of milliseconds: longer waits go in steps.
constexpr uint64_t DELAY_STEP_MS = 0x7FFFFFFF;

uint64_t common_hal_time_monotonic_ms() {
    return supervisor_ticks_ms64();
}

uint64_t common_hal_time_monotonic_ns() {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // A raw tick is 10^9 / 1024 = 976562.5 ns, a subtick about 30518 ns.
    return ticks * 1953125 / 2 + static_cast<uint64_t>(subticks) * 30518;
}

void common_hal_time_delay_ms(uint64_t delay_ms) {
    while (delay_ms > 0 && !ku_hal_is_interrupted()) {
        uint64_t step = std::min(delay_ms, DELAY_STEP_MS);
        ku_hal_delay_ms(static_cast<uint32_t>(step));
        delay_ms -= step;
    }
    // The delay only returns early; the exception belongs to the caller now,
    // not at the program's next jump, which may never come.
    if (ku_hal_is_interrupted()) {
        ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}
