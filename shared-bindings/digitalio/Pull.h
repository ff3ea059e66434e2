// digitalio.Pull: the pull resistor of an input (None for none).
#pragma once

#include "shared-bindings/util/enum.h"

enum digitalio_pull_t {
    PULL_NONE = 0,
    PULL_UP = 1,
    PULL_DOWN = 2,
};

extern const ku_obj_type_t digitalio_pull_type;
extern const cv_enum_obj_t digitalio_pull_UP_obj;
extern const cv_enum_obj_t digitalio_pull_DOWN_obj;
