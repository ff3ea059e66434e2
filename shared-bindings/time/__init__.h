// The time module: a monotonic clock, sleeping and calendar conversion. The
// board has no real-time clock, so there is no wall-clock time.
#pragma once

#include <cstdint>

#include "py/obj.h"

extern const ku_obj_module_t time_module;

// The supervisor's 64-bit millisecond ticks.
uint64_t common_hal_time_monotonic_ms();
// Nanoseconds from the 1024 Hz raw tick and its 32 subticks.
uint64_t common_hal_time_monotonic_ns();
// Waits [delay_ms] while background work runs, and raises the pending
// exception when Ctrl-C or a reload request cuts the wait short.
void common_hal_time_delay_ms(uint64_t delay_ms);
