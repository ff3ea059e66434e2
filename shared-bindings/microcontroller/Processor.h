// microcontroller.Processor: the single object describing the processor.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/microcontroller/ResetReason.h"

struct mcu_processor_obj_t {
    ku_obj_base_t base;
};

extern const ku_obj_type_t mcu_processor_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

// The processor's unique identifier (8 bytes on this board).
constexpr unsigned COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 8;
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
uint32_t common_hal_mcu_processor_get_frequency();
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason();
// NaN when the processor cannot tell.
float common_hal_mcu_processor_get_temperature();
float common_hal_mcu_processor_get_voltage();
