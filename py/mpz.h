// Arbitrary-precision integers: sign and magnitude, the magnitude an array
// of 16-bit digits, least significant first. Invariants every routine keeps:
// no leading (most significant) zero digit is stored, so len = 0 is the
// value zero, and zero is never negative. A digit product fits 32 bits;
// inner loops may also take two digits as one 32-bit word, with the
// processor's 32x32->64 multiply, but never divide wider than 32 bits.
//
// A number whose digits live in a caller's buffer (fixed_dig) must never
// grow: small operands are viewed this way in 2-digit stack buffers, and an
// operation never writes its result into such a number.
//
// Routines named *_inpl(dest, a, b) write into dest, which may be one of the
// operands. Digit storage comes from the garbage-collected heap and is
// not scanned (it holds no pointers); a failed allocation raises MemoryError.
#pragma once

#include "py/kuconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
constexpr unsigned MPZ_DIG_SIZE = 16;
constexpr mpz_dbl_dig_t MPZ_DIG_MASK = 0xFFFF;

// Digits enough for any machine word, and for a 64-bit value.
constexpr size_t MPZ_NUM_DIG_FOR_INT = 2;
constexpr size_t MPZ_NUM_DIG_FOR_LL = 4;

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1; // dig belongs to the caller: never reallocated or freed
    size_t alloc : 30;    // digits allocated
    size_t len;           // digits in use
    mpz_dig_t *dig;
};
static_assert(sizeof(mpz_t) == 12);

// Set-up and release.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, ku_int_t val);
// A number over the caller's [dig] array of [alloc] digits, set to [val].
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ku_int_t val);
void mpz_deinit(mpz_t *z);
// [z] becomes an independent copy of [src] with its own digits.
void mpz_init_copy(mpz_t *z, const mpz_t *src);
// Grows the digit array to at least [need] digits (at least 2).
void mpz_need_dig(mpz_t *z, size_t need);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, ku_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The exact value of the truncated float; NaN and infinity are the
// caller's to refuse (they give zero here).
void mpz_set_from_float(mpz_t *z, ku_float_t f);
// Digits 0-9, a-z and A-Z below [base] (2..36), '_' skipped; stops at the
// first other character. Returns the number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
// [len] bytes of an unsigned value, most significant first when [big_endian].
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
inline bool mpz_is_neg(const mpz_t *z) {
    return z->neg != 0;
}
int mpz_cmp(const mpz_t *a, const mpz_t *b);
// Bits needed for the magnitude (0 for zero).
size_t mpz_max_num_bits(const mpz_t *z);

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z); // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *z, size_t n);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *z, size_t n); // towards -infinity
void mpz_add_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp); // exp >= 0
void mpz_and_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_or_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
// Floor division: quo = floor(a / b), rem = a - quo * b (the sign of b).
// [b] must not be zero; quo and rem must be distinct.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *a, const mpz_t *b);
// quo = floor(a / b) alone, [b] not zero; quo may be a or b. Cheaper than
// mpz_divmod_inpl when the remainder is not wanted.
void mpz_div_inpl(mpz_t *quo, const mpz_t *a, const mpz_t *b);

// Conversions out.
ku_int_t mpz_hash(const mpz_t *z); // the truncated machine word
// The low 32 bits of the magnitude with the sign applied (wrapping).
ku_int_t mpz_as_int_truncated(const mpz_t *z);
// True and the value when |z| < 2^31.
bool mpz_as_int_checked(const mpz_t *z, ku_int_t *value);
// True and the value when 0 <= z < 2^32.
bool mpz_as_uint_checked(const mpz_t *z, ku_uint_t *value);
ku_float_t mpz_as_float(const mpz_t *z);
// The low [len] bytes of the two's-complement value, padded with 0x00 or
// 0xFF; the caller checks beforehand that the value fits.
void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, uint8_t *buf);
// The text of [z] in [base] (2..36) into [str], NUL-terminated: '-', then
// [prefix], then the digits with [comma] between groups of 3 (base 10) or 4.
// [str] holds at least ku_int_format_size bytes. Returns the text length.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char,
                       char comma, char *str);
