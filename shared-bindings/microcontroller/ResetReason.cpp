// The members of microcontroller.ResetReason.
#include "shared-bindings/microcontroller/ResetReason.h"

#include "shared-bindings/util/enum.h"

// Builds the Python enumeration of reset causes. One static object per cause carries its
// mcu_reset_reason_t number, the table lists those objects under their Python names, and the type
// is made from the table. A new cause therefore needs a number in the header, a member object here
// and a table entry.
CV_ENUM_MEMBER(mcu_reset_reason, POWER_ON, KU_QSTR_POWER_ON, RESET_REASON_POWER_ON);
CV_ENUM_MEMBER(mcu_reset_reason, BROWNOUT, KU_QSTR_BROWNOUT, RESET_REASON_BROWNOUT);
CV_ENUM_MEMBER(mcu_reset_reason, SOFTWARE, KU_QSTR_SOFTWARE, RESET_REASON_SOFTWARE);
CV_ENUM_MEMBER(mcu_reset_reason, DEEP_SLEEP_ALARM, KU_QSTR_DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
CV_ENUM_MEMBER(mcu_reset_reason, RESET_PIN, KU_QSTR_RESET_PIN, RESET_REASON_RESET_PIN);
CV_ENUM_MEMBER(mcu_reset_reason, WATCHDOG, KU_QSTR_WATCHDOG, RESET_REASON_WATCHDOG);
CV_ENUM_MEMBER(mcu_reset_reason, UNKNOWN, KU_QSTR_UNKNOWN, RESET_REASON_UNKNOWN);
CV_ENUM_MEMBER(mcu_reset_reason, RESCUE_DEBUG, KU_QSTR_RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);

// The entries refer to the member objects by name, so the definitions above have to come first.
static const ku_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    CV_ENUM_ENTRY(mcu_reset_reason, POWER_ON, KU_QSTR_POWER_ON),
    CV_ENUM_ENTRY(mcu_reset_reason, BROWNOUT, KU_QSTR_BROWNOUT),
    CV_ENUM_ENTRY(mcu_reset_reason, SOFTWARE, KU_QSTR_SOFTWARE),
    CV_ENUM_ENTRY(mcu_reset_reason, DEEP_SLEEP_ALARM, KU_QSTR_DEEP_SLEEP_ALARM),
    CV_ENUM_ENTRY(mcu_reset_reason, RESET_PIN, KU_QSTR_RESET_PIN),
    CV_ENUM_ENTRY(mcu_reset_reason, WATCHDOG, KU_QSTR_WATCHDOG),
    CV_ENUM_ENTRY(mcu_reset_reason, UNKNOWN, KU_QSTR_UNKNOWN),
    CV_ENUM_ENTRY(mcu_reset_reason, RESCUE_DEBUG, KU_QSTR_RESCUE_DEBUG),
};
// Ties the table to the type object that the header declares extern.
CV_ENUM_TYPE(mcu_reset_reason, KU_QSTR_microcontroller, KU_QSTR_ResetReason,
             mcu_reset_reason_locals_table);
