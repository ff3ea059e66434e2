// The processor's unique identifier from the RTOS hardware-information
// driver.
#include <zephyr/drivers/hwinfo.h>

#include <cstring>

#include "shared-bindings/microcontroller/__init__.h"

void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    std::memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t len = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (len < 0) {
        std::memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}
