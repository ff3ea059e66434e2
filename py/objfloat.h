// Floats and complex numbers. A float lives in the object word (30 of its
// 32 bits, py/obj.h) and never touches the heap; a complex number is a small
// immutable heap object holding two single floats. All arithmetic is single
// precision.
#pragma once

#include "py/obj.h"

struct ku_obj_complex_t {
    ku_obj_base_t base;
    ku_float_t real;
    ku_float_t imag;
};
static_assert(sizeof(ku_obj_complex_t) == 12);

extern const ku_obj_type_t ku_type_complex;

// The integer part of [f] (truncated toward zero) for hashing: a NaN gives
// 0, values beyond the 32-bit range saturate.
ku_int_t ku_float_trunc_int(ku_float_t f);

// The float operators with [lhs] already unboxed; [rhs] is any object.
// KU_OBJ_VOID when the operation is not supported for [rhs], so that the
// runtime can try the reverse operation. Integers call it for int-op-float.
ku_obj_t ku_obj_float_binary_op(ku_binary_op_t op, ku_float_t lhs, ku_obj_t rhs);

// Floor division and remainder of *[x] by *[y] (non-zero): *[x] becomes the
// quotient, *[y] the remainder, which takes the divisor's sign.
void ku_obj_float_divmod(ku_float_t *x, ku_float_t *y);

ku_obj_t ku_obj_new_complex(ku_float_t real, ku_float_t imag);
// Both parts of a complex object (nothing else may be passed).
void ku_obj_complex_get(ku_obj_t self_in, ku_float_t *real, ku_float_t *imag);

// The complex operators on [lhs_real] + [lhs_imag]j and any [rhs];
// KU_OBJ_VOID when not supported.
ku_obj_t ku_obj_complex_binary_op(ku_binary_op_t op, ku_float_t lhs_real, ku_float_t lhs_imag,
                                  ku_obj_t rhs);
