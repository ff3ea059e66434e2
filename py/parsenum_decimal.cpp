// Decimal and complex number text. The reader keeps the significant digits
// in one unsigned 32-bit mantissa and counts every other digit as a power of
// ten, so a number of any length is read in one pass with integer arithmetic
// and scaled once at the end. Zeros are held back until a non-zero digit
// follows, so trailing zeros of a fraction cost nothing and zeros that no
// longer fit become exponent.
#include <cmath>
#include <cstring>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// A mantissa above this takes no more digits: 429496727 × 10 + 9 still fits
// in 32 bits, one more digit might not.
constexpr uint32_t MANTISSA_FULL = 429496727;
// A written exponent stops growing here (E × 10 + 9 stays below 2^30);
// later digits could only overflow a float that is already 0 or infinite.
constexpr int EXPONENT_MAX = 107374180;

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

ku_float_t ku_decimal_exp(ku_float_t num, int dec_exp) {
    if (dec_exp == 0 || num == 0) {
        return num;
    }
    // The power of two goes straight into the exponent field. Where that
    // field would leave the normal range (or already has: a subnormal
    // [num]) the field cannot hold the result, and the library's exact
    // scaling, which rounds into the subnormal range, does it instead.
    uint32_t bits;
    std::memcpy(&bits, &num, sizeof bits);
    int field = static_cast<int>((bits >> 23) & 0xFF);
    if (field != 0 && dec_exp > -field && dec_exp < 255 - field) {
        bits += static_cast<uint32_t>(dec_exp) << 23;
        std::memcpy(&num, &bits, sizeof num);
    } else {
        num = ldexpf(num, dec_exp);
    }
    // 5^1 .. 5^10 are exact floats: dividing by them rounds once.
    if (dec_exp >= -10 && dec_exp <= -1) {
        return num / powf(5.0f, static_cast<ku_float_t>(-dec_exp));
    }
    return num * powf(5.0f, static_cast<ku_float_t>(dec_exp));
}

const char *ku_parse_float_internal(const char *str, size_t len, ku_float_t *result) {
    enum class phase : uint8_t { integer, fraction, exponent };
    const char *top = str + len;
    const char *start = str;
    uint32_t mantissa = 0;
    int exp_adjust = 0;   // powers of ten from digits that did not fit
    int zeros_int = 0;    // zeros of the integer part not yet applied
    int zeros_frac = 0;   // zeros of the fraction not yet applied
    int exp_written = 0;
    bool exp_neg = false;
    bool any_digit = false;
    bool any_exp_digit = false;
    phase ph = phase::integer;

    for (; str < top; ++str) {
        char c = *str;
        if (is_digit(c)) {
            unsigned dig = static_cast<unsigned>(c - '0');
            if (ph == phase::exponent) {
                any_exp_digit = true;
                if (exp_written <= EXPONENT_MAX) {
                    exp_written = exp_written * 10 + static_cast<int>(dig);
                }
                continue;
            }
            any_digit = true;
            if (dig == 0 || mantissa > MANTISSA_FULL) {
                if (ph == phase::integer) {
                    ++zeros_int;
                } else {
                    ++zeros_frac;
                }
                continue;
            }
            for (; zeros_int > 0; --zeros_int) {
                if (mantissa <= MANTISSA_FULL) {
                    mantissa *= 10;
                } else {
                    ++exp_adjust;
                }
            }
            for (; zeros_frac > 0; --zeros_frac) {
                if (mantissa <= MANTISSA_FULL) {
                    mantissa *= 10;
                    --exp_adjust;
                }
            }
            if (mantissa > MANTISSA_FULL) {
                if (ph == phase::integer) {
                    ++exp_adjust;
                }
            } else {
                mantissa = mantissa * 10 + dig;
                if (ph == phase::fraction) {
                    --exp_adjust;
                }
            }
        } else if (c == '.' && ph == phase::integer) {
            ph = phase::fraction;
        } else if ((c == 'e' || c == 'E') && ph != phase::exponent && any_digit) {
            if (str + 1 < top && (str[1] == '+' || str[1] == '-')) {
                ++str;
                exp_neg = *str == '-';
            }
            ph = phase::exponent;
        } else if (c != '_') {
            break;
        }
    }
    if (ph == phase::exponent && !any_exp_digit) {
        return nullptr;
    }
    if (!any_digit) {
        // A point or underscores alone are no number.
        *result = 0;
        return start;
    }
    int dec_exp = zeros_int + exp_adjust + (exp_neg ? -exp_written : exp_written);
    *result = ku_decimal_exp(static_cast<ku_float_t>(mantissa), dec_exp);
    return str;
}

// The number text is malformed. In source text that is a syntax error,
// reported at the lexer's position.
[[noreturn]] static void raise_invalid(ku_lexer_t *lex) {
    ku_obj_t exc = ku_obj_new_exception_msg(&ku_type_ValueError,
                                            KU_ERROR_TEXT("invalid syntax for number"));
    if (lex != nullptr) {
        ku_obj_exception_get_native(exc)->base.type = &ku_type_SyntaxError;
        ku_obj_exception_add_traceback(exc, lex->source_name, lex->line, KU_QSTRnull);
    }
    nlr_jump(exc);
}

// Whether [n] bytes at [s] spell the lower-case [word] in any case.
static bool match_word(const char *s, const char *word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if ((s[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

// "inf", "infinity" and "nan" in any case; false when the text is none.
static bool parse_special(const char **str_in, const char *top, ku_float_t *value) {
    const char *str = *str_in;
    size_t left = static_cast<size_t>(top - str);
    if (left >= 3 && match_word(str, "inf", 3)) {
        *value = INFINITY;
        *str_in = str + (left >= 8 && match_word(str, "infinity", 8) ? 8 : 3);
        return true;
    }
    if (left >= 3 && match_word(str, "nan", 3)) {
        uint32_t bits = 0x7FC00000;
        std::memcpy(value, &bits, sizeof *value);
        *str_in = str + 3;
        return true;
    }
    return false;
}

ku_obj_t ku_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              ku_lexer_t *lex) {
    const char *top = str + len;
    bool have_real = false; // a real part read before the current number
    ku_float_t real = 0;

    for (;;) {
        while (str < top && is_space(*str)) {
            ++str;
        }
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            ++str;
        }
        const char *after_sign = str;

        ku_float_t value;
        if (!parse_special(&str, top, &value)) {
            str = ku_parse_float_internal(str, static_cast<size_t>(top - str), &value);
            if (str == nullptr) {
                raise_invalid(lex);
            }
        }
        bool imag = false;
        if (allow_imag && str < top && (*str == 'j' || *str == 'J')) {
            if (str == after_sign) {
                value = 1; // "j" alone is 1j
            }
            ++str;
            imag = true;
        }
        if (neg) {
            value = -value; // flips the sign bit, also of a NaN
        }
        if (str == after_sign) {
            raise_invalid(lex);
        }

        while (str < top && is_space(*str)) {
            ++str;
        }
        if (str == top) {
            if (imag) {
                return ku_obj_new_complex(real, value);
            }
            if (have_real) {
                raise_invalid(lex); // two real numbers in a row
            }
            if (force_complex) {
                return ku_obj_new_complex(value, 0);
            }
            return ku_obj_new_float(value);
        }
        if (!force_complex || have_real || imag) {
            raise_invalid(lex);
        }
        // "1+2j", "1-j": the sign of what follows is the operator.
        real = value;
        have_real = true;
    }
}
