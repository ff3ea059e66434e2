// The rotaryio module: quadrature encoders.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t rotaryio_module;
