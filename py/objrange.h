// Ranges: {start, stop, step} machine integers, never materialised.
#pragma once

#include "py/obj.h"

extern const ku_obj_type_t ku_type_range;
extern const ku_obj_type_t ku_type_range_it;
