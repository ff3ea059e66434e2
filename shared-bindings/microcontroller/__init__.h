// The microcontroller module and the processor services that the
// supervisor and drivers use.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/microcontroller/RunMode.h"

// Waits [us] microseconds (not at all on this port).
void common_hal_mcu_delay_us(uint32_t us);
// Nestable: interrupts come back on when the outermost disable is undone.
void common_hal_mcu_disable_interrupts();
void common_hal_mcu_enable_interrupts();
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the filesystem and restarts the processor.
[[noreturn]] void common_hal_mcu_reset();

// The raw pin table (microcontroller.pin), by the chip's pin names.
extern const ku_obj_dict_t mcu_pin_globals;
extern const ku_obj_module_t microcontroller_module;
