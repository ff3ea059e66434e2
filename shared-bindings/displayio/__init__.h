// The displayio module: pixel stores, shaders and the display tree.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t displayio_module;
