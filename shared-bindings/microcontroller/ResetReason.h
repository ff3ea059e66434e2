// microcontroller.ResetReason: why the processor last started.
#pragma once

#include "py/obj.h"

// Numbers the causes of a processor start from 0 to 7 and declares the Python type whose members
// carry these numbers.
enum mcu_reset_reason_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

extern const ku_obj_type_t mcu_reset_reason_type;
