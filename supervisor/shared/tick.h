// The supervisor tick (1024 per second while enabled) and the millisecond
// clocks derived from the port's raw ticks.
#pragma once

#include <cstdint>

void supervisor_tick();
void supervisor_enable_tick();
void supervisor_disable_tick();
uint64_t supervisor_ticks_ms64();
uint32_t supervisor_ticks_ms32();
