// Heap integers: an object word pointing at {type, mpz}. Operations view
// every integer operand as a big number, a small int through a 2-digit
// buffer on the C stack, compute into a fresh heap integer and hand back a
// small int instead whenever the result fits (the normal form), freeing the
// heap integer they no longer need.
#include <cmath>
#include <cstring>

#include "py/kuprint.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/smallint.h"

// A small or heap int as a big number; [dig] backs a small value.
static const mpz_t *int_view(ku_const_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    // The view borrows: for a small int its digits lie in [dig], for a heap int it is the object's
    // own number. So [tmp] and [dig] must outlive the returned pointer, and a view must not be
    // written through or passed to mpz_deinit.
    if (ku_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, ku_obj_small_int_value(o));
        return tmp;
    }
    // There is no type test here: whatever is not a small int is read as a heap int, so callers
    // have to rule out bools, floats and other objects first.
    return &ku_obj_to_ptr<ku_obj_int_t>(o)->mpz;
}

ku_obj_int_t *ku_obj_int_new_mpz() {
    auto *o = ku_obj_malloc<ku_obj_int_t>(&ku_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// The normal form of a fresh result: a small int when the value fits (the
// heap integer is then released), else the heap integer itself.
static ku_obj_t int_normalise(ku_obj_int_t *o) {
    ku_int_t v;
    // The machine word is wider than the small range, so both tests are needed: 2^30 passes the
    // first, fails the second and stays a heap integer, while -2^30 passes both. v is read only
    // after the first test has succeeded.
    if (mpz_as_int_checked(&o->mpz, &v) && ku_small_int_fits(v)) {
        // The digits are released before the object that points at them. Both are freed at once,
        // so o must not have been stored or handed out anywhere yet.
        mpz_deinit(&o->mpz);
        m_free(o);
        return ku_obj_new_small_int(v);
    }
    return KU_OBJ_FROM_PTR(o);
}

ku_obj_t ku_obj_new_int_from_ll(long long val) {
    ku_obj_int_t *o = ku_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, val, true);
    return KU_OBJ_FROM_PTR(o);
}

ku_obj_t ku_obj_new_int_from_ull(unsigned long long val) {
    ku_obj_int_t *o = ku_obj_int_new_mpz();
    // The cast carries the 64 bits over unchanged and `false` has them read as unsigned; read as
    // signed, 2^63 would turn into -2^63.
    mpz_set_from_ll(&o->mpz, static_cast<long long>(val), false);
    return KU_OBJ_FROM_PTR(o);
}

ku_obj_t ku_obj_new_int_from_float(ku_float_t val) {
    if (std::isnan(val)) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(val)) {
        ku_raise_OverflowError_varg(KU_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    ku_float_t t = truncf(val);
    // Both bounds are exact as single floats. The upper one is strict because 2^30 is outside the
    // small range: -1073741824.0 becomes a small int, 1073741824.0 a heap integer. The test also
    // keeps the cast within the machine word.
    if (t >= -1073741824.0f && t < 1073741824.0f) {
        return ku_obj_new_small_int(static_cast<ku_int_t>(t));
    }
    ku_obj_int_t *o = ku_obj_int_new_mpz();
    // From 2^23 upwards a single float has no fraction bits, so val equals t here.
    mpz_set_from_float(&o->mpz, val);
    return KU_OBJ_FROM_PTR(o);
}

ku_obj_t ku_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    ku_obj_int_t *o = ku_obj_int_new_mpz();
    *str += mpz_set_from_str(&o->mpz, *str, len, neg, base);
    // The result is not normalised, so text for a small value gives a heap integer; two equal ints
    // can therefore differ as object words and have to be compared by value.
    return KU_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Conversions out.

ku_int_t ku_obj_int_get_checked(ku_const_obj_t self_in) {
    if (ku_obj_is_small_int(self_in)) {
        return ku_obj_small_int_value(self_in);
    }
    ku_int_t v;
    if (!mpz_as_int_checked(&ku_obj_to_ptr<ku_obj_int_t>(self_in)->mpz, &v)) {
        ku_raise_msg(&ku_type_OverflowError,
                     KU_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

ku_int_t ku_obj_int_get_truncated(ku_const_obj_t self_in) {
    if (ku_obj_is_small_int(self_in)) {
        return ku_obj_small_int_value(self_in);
    }
    return mpz_as_int_truncated(&ku_obj_to_ptr<ku_obj_int_t>(self_in)->mpz);
}

ku_float_t ku_obj_int_as_float_impl(ku_const_obj_t self_in) {
    // The caller must already know that this is a heap int: a small int's object word would be
    // misread as a pointer.
    return mpz_as_float(&ku_obj_to_ptr<ku_obj_int_t>(self_in)->mpz);
}

ku_float_t ku_obj_int_as_float(ku_const_obj_t self_in) {
    if (ku_obj_is_small_int(self_in)) {
        // Beyond 2^24 the conversion rounds: 16777217 becomes 16777216.0.
        return static_cast<ku_float_t>(ku_obj_small_int_value(self_in));
    }
    return ku_obj_int_as_float_impl(self_in);
}

int ku_obj_int_sign(ku_const_obj_t self_in) {
    if (ku_obj_is_small_int(self_in)) {
        ku_int_t v = ku_obj_small_int_value(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &ku_obj_to_ptr<ku_obj_int_t>(self_in)->mpz;
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

size_t ku_obj_int_bit_length(ku_const_obj_t self_in) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    return mpz_max_num_bits(int_view(self_in, &tmp, dig));
}

char *ku_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ku_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    const mpz_t *z = int_view(self_in, &tmp, dig);
    // The size is an upper estimate. In base 10 it reckons 3 bits per digit, so a 30-bit value
    // asks for 30 / 3 + 3 = 13 bytes. The 16-byte buffer of ku_obj_int_print thus serves values up
    // to 41 bits (13 + 3 = 16); at 42 bits a heap buffer replaces it.
    size_t needed = ku_int_format_size(mpz_max_num_bits(z), base, prefix, comma);
    if (needed > *buf_size) {
        // The caller frees the buffer when it is no longer its own.
        *buf = static_cast<char *>(m_malloc_helper(needed, M_FLAG_RAISE));
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, static_cast<unsigned>(base), prefix, base_char, comma, *buf);
    return *buf;
}

// ---------------------------------------------------------------------------
// Bytes.

ku_obj_t ku_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    // Most significant byte first, in a machine word while the value stays
    // small enough that one more byte keeps it a small int.
    ku_uint_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        // 0x3FFFFF followed by a byte 0xFF gives 0x3FFFFFFF, the largest small int, while 0x400000
        // followed by any byte reaches 2^30. The test runs only when another byte is due, and
        // leading zero bytes do not bring it closer. An empty buffer gives 0.
        if (value > 0x3FFFFF) {
            ku_obj_int_t *o = ku_obj_int_new_mpz();
            // The big number is built again from the whole buffer; the bytes gathered in the word
            // so far are dropped.
            mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
            return int_normalise(o);
        }
        // Little-endian input is read from its end: for the bytes 01 02 the word is 02 first, then
        // 0x0201 = 513.
        value = (value << 8) | (big_endian ? buf[i] : buf[len - 1 - i]);
    }
    return ku_obj_new_small_int(static_cast<ku_int_t>(value));
}

void ku_obj_int_to_bytes_impl(ku_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    if (ku_obj_is_small_int(self_in)) {
        ku_int_t v = ku_obj_small_int_value(self_in);
        // The fill is the sign extension for the bytes beyond the machine word: -2 in 8 big-endian
        // bytes is seven times FF, then FE.
        std::memset(buf, v < 0 ? 0xFF : 0x00, len);
        ku_uint_t u = static_cast<ku_uint_t>(v);
        // b counts from the least significant byte. Stopping at sizeof(u) leaves the filled bytes
        // alone and keeps the shift below the width of the word, where a larger one would be
        // undefined.
        for (size_t b = 0; b < len && b < sizeof(u); ++b) {
            buf[big_endian ? len - 1 - b : b] = static_cast<uint8_t>(u >> (8 * b));
        }
        return;
    }
    mpz_as_bytes(&ku_obj_to_ptr<ku_obj_int_t>(self_in)->mpz, big_endian, len, buf);
}

// A power of two: one bit set in the top digit and every other digit zero.
static bool mpz_is_pow2(const mpz_t *z) {
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    // The sign plays no part, but the value must not be zero, or there would be no top digit to
    // read. Clearing the lowest set bit leaves zero for 0x8000 (& 0x7FFF), but 0x4000 for 0x6000
    // (& 0x5FFF).
    mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

void ku_obj_int_buffer_overflow_check(ku_obj_t self_in, size_t nbytes, bool is_signed) {
    if (ku_obj_is_small_int(self_in)) {
        ku_small_int_buffer_overflow_check(ku_obj_small_int_value(self_in), nbytes, is_signed);
        return;
    }
    const mpz_t *z = &ku_obj_to_ptr<ku_obj_int_t>(self_in)->mpz;
    // Zero has to leave before mpz_is_pow2 is reached, which needs a top digit.
    if (mpz_is_zero(z)) {
        return;
    }
    // The count is of the magnitude, so the sign is handled per case. For 4 signed bytes, 2^31 - 1
    // has 31 bits and fits, and 2^31 has 32 and does not. -2^31 also has 32, but as a power of two
    // it counts as 31 and fits; -2^31 - 1 does not.
    size_t bits = mpz_max_num_bits(z);
    bool fits;
    // This case comes first because 8 * 0 - 1 wraps round to the largest size_t, which would let
    // every value through the signed tests.
    if (nbytes == 0) {
        fits = false;
    } else if (!is_signed) {
        fits = !mpz_is_neg(z) && bits <= 8 * nbytes;
    } else if (!mpz_is_neg(z)) {
        fits = bits <= 8 * nbytes - 1;
    } else {
        // -2^(8n-1) still fits: |x| - 1 must fit 8n - 1 bits.
        fits = (mpz_is_pow2(z) ? bits - 1 : bits) <= 8 * nbytes - 1;
    }
    if (!fits) {
        ku_raise_OverflowError_varg(KU_ERROR_TEXT("value must fit in %d byte(s)"),
                                    static_cast<int>(nbytes));
    }
}

// ---------------------------------------------------------------------------
// Operators.

ku_obj_t ku_obj_int_unary_op(ku_unary_op_t op, ku_obj_t o_in) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    const mpz_t *z = int_view(o_in, &tmp, dig);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(!mpz_is_zero(z));
        case KU_UNARY_OP_HASH:
            // The truncated word; making it a small int drops its top bit.
            return ku_obj_new_small_int(mpz_hash(z));
        case KU_UNARY_OP_POSITIVE:
        case KU_UNARY_OP_INT_MAYBE:
            // Ints are immutable, so the operand itself can be returned without a copy.
            return o_in;
        case KU_UNARY_OP_ABS:
            if (!mpz_is_neg(z)) {
                return o_in;
            }
            [[fallthrough]];
        case KU_UNARY_OP_NEGATIVE: {
            ku_obj_int_t *res = ku_obj_int_new_mpz();
            mpz_neg_inpl(&res->mpz, z);
            // Negation can cross the edge of the small range either way: -2^30 is small but 2^30
            // is not.
            return int_normalise(res);
        }
        case KU_UNARY_OP_INVERT: {
            ku_obj_int_t *res = ku_obj_int_new_mpz();
            mpz_not_inpl(&res->mpz, z);
            return int_normalise(res);
        }
        default:
            return KU_OBJ_VOID;
    }
}

ku_obj_t ku_obj_int_binary_op_extra_cases(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    // A bool is replaced by a small int and the operation dispatched again. With an int on the
    // right it does not come back to this function, so the recursion ends.
    if (rhs_in == ku_const_false) {
        return ku_binary_op(op, lhs_in, ku_obj_new_small_int(0));
    }
    if (rhs_in == ku_const_true) {
        return ku_binary_op(op, lhs_in, ku_obj_new_small_int(1));
    }
    // Both forms are tested because ku_obj_int_binary_op calls this before it maps in-place
    // operators to plain ones.
    if (op == KU_BINARY_OP_MULTIPLY || op == KU_BINARY_OP_INPLACE_MULTIPLY) {
        // n * sequence: the sequence repeats itself.
        if (ku_obj_is_str_or_bytes(rhs_in) || ku_obj_is_type(rhs_in, &ku_type_tuple) ||
            ku_obj_is_type(rhs_in, &ku_type_list)) {
            return ku_binary_op(op, rhs_in, lhs_in);
        }
    }
    return KU_OBJ_VOID;
}

// Both values as floats, divided. A value beyond the single-float range
// would turn into an infinity and the quotient into NaN or a wrong zero, so
// in that case each side is cut to its top 64 bits first and the quotient
// scaled back by the bits removed.
static ku_float_t int_true_divide(const mpz_t *a, const mpz_t *b) {
    ku_float_t fa = mpz_as_float(a);
    ku_float_t fb = mpz_as_float(b);
    if (!std::isinf(fa) && !std::isinf(fb)) {
        return fa / fb;
    }
    constexpr size_t KEEP_BITS = 64;
    size_t ba = mpz_max_num_bits(a);
    size_t bb = mpz_max_num_bits(b);
    // For 2^200 / 2^190 the lengths are 201 and 191 bits, so 137 and 127 bits are cut and 2^63
    // remains on both sides. The quotient 1 is then scaled by 2^(137 - 127), giving 1024. A side
    // of 64 bits or fewer is not cut.
    size_t ea = ba > KEEP_BITS ? ba - KEEP_BITS : 0;
    size_t eb = bb > KEEP_BITS ? bb - KEEP_BITS : 0;
    mpz_t ta;
    mpz_t tb;
    mpz_init_zero(&ta);
    mpz_init_zero(&tb);
    // The cut is made on magnitudes; the sign is put back at the end from the original operands.
    mpz_abs_inpl(&ta, a);
    mpz_abs_inpl(&tb, b);
    mpz_shr_inpl(&ta, &ta, ea);
    mpz_shr_inpl(&tb, &tb, eb);
    ku_float_t q = mpz_as_float(&ta) / mpz_as_float(&tb);
    mpz_deinit(&ta);
    mpz_deinit(&tb);
    // The counts are converted before the subtraction, since a size_t difference would wrap
    // whenever the divisor was cut more than the dividend.
    q = ldexpf(q, static_cast<int>(ea) - static_cast<int>(eb));
    return mpz_is_neg(a) != mpz_is_neg(b) ? -q : q;
}

// A negative power is a float operation on the two values.
static ku_obj_t int_float_power(const mpz_t *base, const mpz_t *exp) {
    // powf would answer a zero base with an infinity instead of raising.
    if (mpz_is_zero(base)) {
        ku_raise_ZeroDivisionError();
    }
    return ku_obj_new_float(powf(mpz_as_float(base), mpz_as_float(exp)));
}

// The value of an int that fits 63 bits, for the fast path.
static bool int_as_i64(ku_obj_t o, int64_t *out) {
    if (ku_obj_is_small_int(o)) {
        *out = ku_obj_small_int_value(o);
        return true;
    }
    // Bools and floats are turned away here, so an operation with one of them reaches the type
    // dispatch in ku_obj_int_binary_op.
    if (!ku_obj_is_type(o, &ku_type_int)) {
        return false;
    }
    const mpz_t *z = &static_cast<const ku_obj_int_t *>(o)->mpz;
    // Four digits fit while the top one leaves the sign bit clear.
    if (z->len > 4 || (z->len == 4 && z->dig[3] >= 0x8000)) {
        return false;
    }
    // Digits are stored least significant first, so the loop runs from the top: {2, 1} gives 1 <<
    // 16 | 2 = 65538. The magnitude is at most 2^63 - 1 here, so negating it cannot overflow.
    uint64_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = v << MPZ_DIG_SIZE | z->dig[i];
    }
    *out = z->neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// Integers just beyond the small range (products of two small ones, sums
// of them) are common: their arithmetic is done in 64 bits when the result
// fits, which avoids building digit arrays. KU_OBJ_VOID: not handled here.
// A result as a small integer when it fits, else as a big one.
static ku_obj_t int_from_i64(int64_t v) {
    if (v >= KU_SMALL_INT_MIN && v <= KU_SMALL_INT_MAX) {
        return ku_obj_new_small_int(static_cast<ku_int_t>(v));
    }
    // ku_obj_new_int_from_ll does not normalise, which is why the small range is tested first.
    return ku_obj_new_int_from_ll(v);
}

static ku_obj_t int_binary_op_i64(ku_binary_op_t op, int64_t a, int64_t b) {
    int64_t r;
    switch (op) {
        case KU_BINARY_OP_ADD:
            // On overflow nothing is returned from r; the caller repeats the operation on big
            // numbers.
            if (__builtin_add_overflow(a, b, &r)) {
                return KU_OBJ_VOID;
            }
            return int_from_i64(r);
        case KU_BINARY_OP_SUBTRACT:
            if (__builtin_sub_overflow(a, b, &r)) {
                return KU_OBJ_VOID;
            }
            return int_from_i64(r);
        case KU_BINARY_OP_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &r)) {
                return KU_OBJ_VOID;
            }
            return int_from_i64(r);
        case KU_BINARY_OP_FLOOR_DIVIDE:
        case KU_BINARY_OP_MODULO: {
            // The big-number path raises the ZeroDivisionError.
            if (b == 0) {
                return KU_OBJ_VOID;
            }
            // The one quotient that would overflow, -2^63 / -1, cannot occur, because int_as_i64
            // does not accept -2^63.
            int64_t q = a / b;
            int64_t m = a % b;
            // C++ division truncates towards zero while Python's rounds down, so a remainder whose
            // sign differs from the divisor's needs a correction: -7 and 2 give q = -3, m = -1,
            // corrected to -4 and 1.
            if (m != 0 && (m < 0) != (b < 0)) {
                q -= 1;
                m += b;
            }
            return int_from_i64(op == KU_BINARY_OP_MODULO ? m : q);
        }
        case KU_BINARY_OP_AND:
            // 64-bit two's complement acts like Python's endless sign extension for the bitwise
            // operators, so they need no overflow test.
            return int_from_i64(a & b);
        case KU_BINARY_OP_OR:
            return int_from_i64(a | b);
        case KU_BINARY_OP_XOR:
            return int_from_i64(a ^ b);
        case KU_BINARY_OP_LESS:
            return ku_obj_new_bool(a < b);
        case KU_BINARY_OP_MORE:
            return ku_obj_new_bool(a > b);
        case KU_BINARY_OP_EQUAL:
            return ku_obj_new_bool(a == b);
        case KU_BINARY_OP_LESS_EQUAL:
            return ku_obj_new_bool(a <= b);
        case KU_BINARY_OP_MORE_EQUAL:
            return ku_obj_new_bool(a >= b);
        default:
            return KU_OBJ_VOID;
    }
}

ku_obj_t ku_obj_int_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    int64_t a, b;
    if (int_as_i64(lhs_in, &a) && int_as_i64(rhs_in, &b)) {
        ku_binary_op_t plain = op;
        // The mapping relies on the in-place operators standing in the same order as the plain
        // ones, a constant distance apart. Inserting an operator in just one of the two runs would
        // select the wrong operation.
        if (plain >= KU_BINARY_OP_INPLACE_OR && plain <= KU_BINARY_OP_INPLACE_POWER) {
            plain = static_cast<ku_binary_op_t>(plain + (KU_BINARY_OP_OR - KU_BINARY_OP_INPLACE_OR));
        }
        ku_obj_t res = int_binary_op_i64(plain, a, b);
        // KU_OBJ_VOID is not an error here: overflow, a zero divisor, shifts, powers and true
        // division go on to the big-number code below.
        if (res != KU_OBJ_VOID) {
            return res;
        }
    }
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT];
    mpz_dig_t rdig[MPZ_NUM_DIG_FOR_INT];
    mpz_t ltmp;
    mpz_t rtmp;
    const mpz_t *zl = int_view(lhs_in, &ltmp, ldig);
    const mpz_t *zr;
    // The type is tested before the view is taken, since int_view would read any other object as a
    // heap int.
    if (ku_obj_is_small_int(rhs_in) || ku_obj_is_type(rhs_in, &ku_type_int)) {
        zr = int_view(rhs_in, &rtmp, rdig);
    } else if (ku_obj_is_float(rhs_in)) {
        // The mixed operations belong to the float and complex types.
        return ku_obj_float_binary_op(op, ku_obj_int_as_float(lhs_in), rhs_in);
    } else if (ku_obj_is_type(rhs_in, &ku_type_complex)) {
        return ku_obj_complex_binary_op(op, ku_obj_int_as_float(lhs_in), 0, rhs_in);
    } else {
        return ku_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    if (op >= KU_BINARY_OP_INPLACE_OR && op <= KU_BINARY_OP_INPLACE_POWER) {
        op = static_cast<ku_binary_op_t>(op + (KU_BINARY_OP_OR - KU_BINARY_OP_INPLACE_OR));
    }

    // This switch settles whatever needs no heap integer: comparisons, float results, zero
    // divisors and unsupported operators. What passes it is computed below, so an operator added
    // there must be let through here too.
    switch (op) {
        case KU_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(zr)) {
                ku_raise_ZeroDivisionError();
            }
            return ku_obj_new_float(int_true_divide(zl, zr));
        case KU_BINARY_OP_LESS:
            return ku_obj_new_bool(mpz_cmp(zl, zr) < 0);
        case KU_BINARY_OP_MORE:
            return ku_obj_new_bool(mpz_cmp(zl, zr) > 0);
        case KU_BINARY_OP_EQUAL:
            return ku_obj_new_bool(mpz_cmp(zl, zr) == 0);
        case KU_BINARY_OP_LESS_EQUAL:
            return ku_obj_new_bool(mpz_cmp(zl, zr) <= 0);
        case KU_BINARY_OP_MORE_EQUAL:
            return ku_obj_new_bool(mpz_cmp(zl, zr) >= 0);
        case KU_BINARY_OP_FLOOR_DIVIDE:
        case KU_BINARY_OP_MODULO:
        case KU_BINARY_OP_DIVMOD:
            if (mpz_is_zero(zr)) {
                ku_raise_ZeroDivisionError();
            }
            break;
        case KU_BINARY_OP_POWER:
            if (mpz_is_neg(zr)) {
                return int_float_power(zl, zr);
            }
            break;
        case KU_BINARY_OP_OR:
        case KU_BINARY_OP_XOR:
        case KU_BINARY_OP_AND:
        case KU_BINARY_OP_LSHIFT:
        case KU_BINARY_OP_RSHIFT:
        case KU_BINARY_OP_ADD:
        case KU_BINARY_OP_SUBTRACT:
        case KU_BINARY_OP_MULTIPLY:
            break;
        default:
            return KU_OBJ_VOID;
    }

    if (op == KU_BINARY_OP_DIVMOD) {
        ku_obj_int_t *quo = ku_obj_int_new_mpz();
        ku_obj_int_t *rem = ku_obj_int_new_mpz();
        mpz_divmod_inpl(&quo->mpz, &rem->mpz, zl, zr);
        // The two results are normalised separately: 2^40 divided by 10 gives the heap integer
        // 109951162777 and the small int 6.
        ku_obj_t items[2] = {int_normalise(quo), int_normalise(rem)};
        return ku_obj_new_tuple(2, items);
    }

    ku_obj_int_t *res = ku_obj_int_new_mpz();
    mpz_t *zres = &res->mpz;
    switch (op) {
        case KU_BINARY_OP_OR:
            mpz_or_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_XOR:
            mpz_xor_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_AND:
            mpz_and_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_LSHIFT:
        case KU_BINARY_OP_RSHIFT: {
            ku_int_t n = ku_obj_int_get_checked(rhs_in);
            // The test must precede the casts to size_t, which would turn -1 into an enormous
            // count. A count too large for a machine word has already raised OverflowError, for
            // right shifts as well.
            if (n < 0) {
                ku_raise_ValueError(KU_ERROR_TEXT("negative shift count"));
            }
            if (op == KU_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(zres, zl, static_cast<size_t>(n));
            } else {
                mpz_shr_inpl(zres, zl, static_cast<size_t>(n));
            }
            break;
        }
        case KU_BINARY_OP_ADD:
            mpz_add_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_FLOOR_DIVIDE:
            mpz_div_inpl(zres, zl, zr);
            break;
        case KU_BINARY_OP_MODULO: {
            mpz_t quo;
            // The quotient is a by-product here. Its digits belong to no heap integer, so they are
            // released by hand.
            mpz_init_zero(&quo);
            mpz_divmod_inpl(&quo, zres, zl, zr);
            mpz_deinit(&quo);
            break;
        }
        case KU_BINARY_OP_POWER:
            // The exponent is zero or positive here; negative ones left through int_float_power.
            mpz_pow_inpl(zres, zl, zr);
            break;
        default:
            KU_ASSERT(!"int binary op");
    }
    // Small results do arrive here: 1 << 10 is computed as a big number and returned as the small
    // int 1024, while 1 << 30 remains a heap integer.
    return int_normalise(res);
}
