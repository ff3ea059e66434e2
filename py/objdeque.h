// Deques: a fixed-capacity ring buffer of object words.
#pragma once

#include "py/obj.h"

extern const ku_obj_type_t ku_type_deque;
