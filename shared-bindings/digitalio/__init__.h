// The digitalio module: one pin as a digital input or output.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t digitalio_module;
