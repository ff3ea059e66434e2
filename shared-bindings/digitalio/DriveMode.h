// digitalio.DriveMode: how an output drives its pin.
#pragma once

#include "shared-bindings/util/enum.h"

enum digitalio_drive_mode_t {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
};

extern const ku_obj_type_t digitalio_drive_mode_type;
extern const cv_enum_obj_t digitalio_drive_mode_PUSH_PULL_obj;
extern const cv_enum_obj_t digitalio_drive_mode_OPEN_DRAIN_obj;
