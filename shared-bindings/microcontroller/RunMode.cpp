// The members of microcontroller.RunMode.
#include "shared-bindings/microcontroller/RunMode.h"

#include "shared-bindings/util/enum.h"

// Builds the Python enumeration of start modes: four member objects holding mcu_runmode_t numbers,
// the table that names them, and the type made from it. mcu_on_next_reset accepts only this type
// and casts the member's value back to mcu_runmode_t.
CV_ENUM_MEMBER(mcu_runmode, UF2, KU_QSTR_UF2, RUNMODE_UF2);
CV_ENUM_MEMBER(mcu_runmode, NORMAL, KU_QSTR_NORMAL, RUNMODE_NORMAL);
CV_ENUM_MEMBER(mcu_runmode, SAFE_MODE, KU_QSTR_SAFE_MODE, RUNMODE_SAFE_MODE);
CV_ENUM_MEMBER(mcu_runmode, BOOTLOADER, KU_QSTR_BOOTLOADER, RUNMODE_BOOTLOADER);

static const ku_rom_map_elem_t mcu_runmode_locals_table[] = {
    CV_ENUM_ENTRY(mcu_runmode, UF2, KU_QSTR_UF2),
    CV_ENUM_ENTRY(mcu_runmode, NORMAL, KU_QSTR_NORMAL),
    CV_ENUM_ENTRY(mcu_runmode, SAFE_MODE, KU_QSTR_SAFE_MODE),
    CV_ENUM_ENTRY(mcu_runmode, BOOTLOADER, KU_QSTR_BOOTLOADER),
};
CV_ENUM_TYPE(mcu_runmode, KU_QSTR_microcontroller, KU_QSTR_RunMode, mcu_runmode_locals_table);
