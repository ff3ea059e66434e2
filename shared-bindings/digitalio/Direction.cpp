// The members of digitalio.Direction.
#include "shared-bindings/digitalio/Direction.h"

// Gives Python the two pin directions by tying each DIRECTION_ value to a constant object; a
// member needs both its definition and its row in the table.
CV_ENUM_MEMBER(digitalio_direction, INPUT, KU_QSTR_INPUT, DIRECTION_INPUT);
CV_ENUM_MEMBER(digitalio_direction, OUTPUT, KU_QSTR_OUTPUT, DIRECTION_OUTPUT);

static const ku_rom_map_elem_t digitalio_direction_locals_table[] = {
    CV_ENUM_ENTRY(digitalio_direction, INPUT, KU_QSTR_INPUT),
    CV_ENUM_ENTRY(digitalio_direction, OUTPUT, KU_QSTR_OUTPUT),
};
CV_ENUM_TYPE(digitalio_direction, KU_QSTR_digitalio, KU_QSTR_Direction, digitalio_direction_locals_table);
