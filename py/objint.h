// Integers: small ints live in the word; larger values are heap integers.
#pragma once

#include "py/obj.h"

// The value of an int object that must fit a machine word (OverflowError
// otherwise), truncated to a word, and as a float.
ku_int_t ku_obj_int_get_checked(ku_const_obj_t self_in);
ku_int_t ku_obj_int_get_truncated(ku_const_obj_t self_in);
ku_float_t ku_obj_int_as_float(ku_const_obj_t self_in);
