// The microcontroller's services that the supervisor and drivers use.
#pragma once

#include <cstdint>

// Nestable: interrupts come back on when the outermost disable is undone.
void common_hal_mcu_disable_interrupts();
void common_hal_mcu_enable_interrupts();
// The processor's unique identifier (8 bytes on this board).
constexpr unsigned COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 8;
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
