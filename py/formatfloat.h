// Float to text. A conversion plans how many significant digits the format
// asks for, then searches, from six digits up to that plan, for the digits
// whose text reads back (through the number parser) to the same object
// word; the two lowest fraction bits, which the word does not keep, are
// ignored in that comparison. ku_format_float itself is declared with the
// printer (py/kuprint.h), its only caller.
#pragma once

#include <cstdint>

#include "py/kuprint.h"

// Format mode flags of one conversion.
constexpr uint8_t FMT_FLAG_EXP = 0x01;     // 'e'/'E' and any other format letter
constexpr uint8_t FMT_FLAG_GENERAL = 0x02; // 'g'/'G'
constexpr uint8_t FMT_FLAG_FIXED = 0x04;   // 'f'/'F'
constexpr uint8_t FMT_FLAG_LOWER = 0x20;   // the format letter's case bit

// The point position that means "the point is already written".
constexpr int FMT_POINT_WRITTEN = 255;

// Lays out [d] digits of [mantissa] at [s] (inside [buf]): the rounding
// carry against [mantissa_cap] (10^d), the point after digit [dec], the
// general form's choice between positional and exponent text (the exponent
// form from decimal exponent [max_exp_zeros] on), [trailing_zeros] zeros,
// and the exponent [e]. NUL-terminates and returns the length from [buf].
int ku_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int d,
                       int max_exp_zeros, int trailing_zeros, int dec, int e, uint8_t fmt_flags);

// A single float has at most nine significant digits worth printing.
constexpr int KU_FLOAT_SIGNIFICANT_DIGITS = 9;

// A float text too long for the narrow formatter's buffer (py/formatfloat_wide.cpp).
struct ku_float_wide_t {
    char digits[KU_FLOAT_SIGNIFICANT_DIGITS + 1]; // significant digits, no trailing zeros
    int n;       // how many
    int exp;     // decimal exponent of the first digit
    char mode;   // 'f' positional or 'e' exponent
    char sign;   // '-', '+', ' ' or 0
    bool upper;  // exponent marker 'E'
    int prec;    // places after the point
    size_t len;  // length of the whole text
};

// Plans the text of [f] for format letter [fmt], precision [prec] (< 0: the
// default) and [sign] (0, '+' or ' '); false when the text is one that
// ku_format_float's buffer holds, which then serves it.
bool ku_format_float_wide_plan(ku_float_t f, char fmt, int prec, char sign, ku_float_wide_t *w);
// Writes the planned text at [buf] (w->len bytes and a NUL).
void ku_format_float_wide(const ku_float_wide_t *w, char *buf);
