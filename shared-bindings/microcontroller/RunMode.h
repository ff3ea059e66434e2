// microcontroller.RunMode: how the board should start after the next reset.
#pragma once

#include "py/obj.h"

enum mcu_runmode_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

extern const ku_obj_type_t mcu_runmode_type;
