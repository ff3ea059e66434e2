// The members of digitalio.DriveMode.
#include "shared-bindings/digitalio/DriveMode.h"

// Ties the two output drive modes to constant objects on a Python class; the table rows name the
// same objects that the member lines define from the DRIVE_MODE_ values.
CV_ENUM_MEMBER(digitalio_drive_mode, PUSH_PULL, KU_QSTR_PUSH_PULL, DRIVE_MODE_PUSH_PULL);
CV_ENUM_MEMBER(digitalio_drive_mode, OPEN_DRAIN, KU_QSTR_OPEN_DRAIN, DRIVE_MODE_OPEN_DRAIN);

static const ku_rom_map_elem_t digitalio_drive_mode_locals_table[] = {
    CV_ENUM_ENTRY(digitalio_drive_mode, PUSH_PULL, KU_QSTR_PUSH_PULL),
    CV_ENUM_ENTRY(digitalio_drive_mode, OPEN_DRAIN, KU_QSTR_OPEN_DRAIN),
};
CV_ENUM_TYPE(digitalio_drive_mode, KU_QSTR_digitalio, KU_QSTR_DriveMode, digitalio_drive_mode_locals_table);
