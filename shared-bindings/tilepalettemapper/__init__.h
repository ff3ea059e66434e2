// The tilepalettemapper module object.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t tilepalettemapper_module;
