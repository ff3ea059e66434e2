// digitalio.Direction: which way a pin is used.
#pragma once

#include "shared-bindings/util/enum.h"

enum digitalio_direction_t {
    DIRECTION_INPUT = 0,
    DIRECTION_OUTPUT = 1,
};

extern const ku_obj_type_t digitalio_direction_type;
extern const cv_enum_obj_t digitalio_direction_INPUT_obj;
extern const cv_enum_obj_t digitalio_direction_OUTPUT_obj;
