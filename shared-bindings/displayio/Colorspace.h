// displayio.Colorspace: the input formats of a ColorConverter.
#pragma once

#include "shared-bindings/util/enum.h"

extern const ku_obj_type_t displayio_colorspace_type;
extern const cv_enum_obj_t displayio_colorspace_RGB888_obj;
