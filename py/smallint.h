// Rules for small integers (values in -2^30 .. 2^30-1) that the operator
// fast paths share: floor division and modulo with the sign of the divisor,
// as Python defines them, and the range check for writing a value into an
// n-byte item.
#pragma once

#include "py/obj.h"

// The largest integer not above num / denom; denom != 0, both small ints.
// The result of -2^30 // -1 does not fit a small int: callers fit-check.
ku_int_t ku_small_int_floor_divide(ku_int_t num, ku_int_t denom);
// num - floor(num / denom) * denom, with the sign of denom; denom != 0.
ku_int_t ku_small_int_modulo(ku_int_t dividend, ku_int_t divisor);

// Raises OverflowError "value must fit in %d byte(s)" unless [val] fits an
// item of [nbytes] bytes, signed or unsigned.
void ku_small_int_buffer_overflow_check(ku_int_t val, size_t nbytes, bool is_signed);
