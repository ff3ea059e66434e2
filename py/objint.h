// Integers. A value in -2^30 .. 2^30-1 is carried in the object word as a
// small int; any other value is a heap integer holding a big number. Every
// result made here is in that normal form (a value that fits is a small
// int); only parsed text can yield a heap integer inside the small range
// (-2^30 takes the big-number path), and comparison, equality and hashing
// treat both representations of a value alike.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct ku_obj_int_t {
    ku_obj_base_t base; // ku_type_int
    mpz_t mpz;
};
static_assert(sizeof(ku_obj_int_t) == 16);

// Construction. ku_obj_new_int and ku_obj_new_int_from_uint (py/obj.h) give
// small ints when the value fits; the 64-bit forms always give a heap
// integer (callers check the small case first).
ku_obj_t ku_obj_new_int_from_ll(long long val);
ku_obj_t ku_obj_new_int_from_ull(unsigned long long val);
// NaN raises ValueError, an infinity OverflowError; else the exact
// truncated value.
ku_obj_t ku_obj_new_int_from_float(ku_float_t val);
// Parses the digits at *[str] (at most [len] characters, '_' skipped) into
// a heap integer and advances *[str] past them.
ku_obj_t ku_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);
// A new heap integer with the value zero, to be filled in.
ku_obj_int_t *ku_obj_int_new_mpz();

// Conversions of a small or heap int (not bool).
// The value when |x| < 2^31, else OverflowError.
ku_int_t ku_obj_int_get_checked(ku_const_obj_t self_in);
// The low 32 bits of |x| with the sign applied.
ku_int_t ku_obj_int_get_truncated(ku_const_obj_t self_in);
ku_float_t ku_obj_int_as_float(ku_const_obj_t self_in);
ku_float_t ku_obj_int_as_float_impl(ku_const_obj_t self_in); // heap ints
int ku_obj_int_sign(ku_const_obj_t self_in);
// Bits needed for |x|, 0 for zero.
size_t ku_obj_int_bit_length(ku_const_obj_t self_in);

// Bytes that ku_obj_int_formatted (py/kuprint.h) may need for a value of
// [num_bits] bits: its digits, separators, the prefix, a sign and the NUL.
size_t ku_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// [len] bytes of an unsigned value; the result is normalised.
ku_obj_t ku_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
// The low [len] bytes of the two's-complement value; the caller has checked
// that it fits (ku_obj_int_buffer_overflow_check).
void ku_obj_int_to_bytes_impl(ku_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);
// Raises OverflowError "value must fit in %d byte(s)" unless the value fits
// an item of [nbytes] bytes, signed or unsigned. Zero always fits.
void ku_obj_int_buffer_overflow_check(ku_obj_t self_in, size_t nbytes, bool is_signed);

// The slots of `int`.
ku_obj_t ku_obj_int_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ku_obj_t *args);
void ku_obj_int_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind);
ku_obj_t ku_obj_int_unary_op(ku_unary_op_t op, ku_obj_t o_in);
// Either operand may be a small int; the left one is an int.
ku_obj_t ku_obj_int_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in);
// A right operand that is not an int: bools as 0 and 1, sequences repeated
// by multiplication; KU_OBJ_VOID for anything else.
ku_obj_t ku_obj_int_binary_op_extra_cases(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in);
