// Parsing numbers from text, for int() and for the compiler's literals.
// When the compiler passes its lexer, a malformed number raises SyntaxError
// at the lexer's position instead of ValueError.
#pragma once

#include "py/obj.h"

struct ku_lexer_t;

// An integer in [base] (0 or 2..36; 0 reads a 0x/0o/0b prefix, else base
// 10) from [len] bytes at [str]: surrounding whitespace, a sign, an optional
// prefix matching the base, digits with '_' ignored. [lex] may be null.
ku_obj_t ku_parse_num_integer(const char *str, size_t len, int base, ku_lexer_t *lex);

// A float or complex number (the decimal half, which arrives with the
// floats): [allow_imag] accepts a trailing 'j', [force_complex] always gives
// a complex; [lex] as above.
ku_obj_t ku_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              ku_lexer_t *lex);

// The decimal reader under ku_parse_num_decimal and the float formatter:
// digits with an optional point, '_' skipped, and an optional exponent, read
// from at most [len] bytes at [str] into *[result]. Returns the first byte
// not consumed ([str] itself when there is no digit), or null when an
// exponent marker has no digits after it.
const char *ku_parse_float_internal(const char *str, size_t len, ku_float_t *result);

// [num] × 10^[dec_exp] in single precision: a scaling by 2^dec_exp, then by
// the power of five.
ku_float_t ku_decimal_exp(ku_float_t num, int dec_exp);
