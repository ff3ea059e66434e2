// Float text longer than the formatter's stack buffer: fixed forms of large
// values or with long precisions, exponent forms with long precisions, and
// general forms that stay positional far from the point. A single float has
// at most nine significant digits that mean anything, so such a text is the
// shortest digits that read back (from the narrow formatter) laid out at
// their decimal places and padded with zeros; only a fixed form whose last
// place lies above the digits needs rounding, which is done on the digits.
#include "py/formatfloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Texts up to this long come from the narrow formatter, which serves them
// exactly; from here on its buffer could force a shorter form.
constexpr size_t WIDE_FROM_LEN = 25;
// A general form switches to the wide text from this decimal exponent on
// (below it the narrow formatter already keeps the positional form).
constexpr int WIDE_GENERAL_FROM_EXP = 16;
// The precision that asks for the shortest text that reads back (repr).
constexpr int PREC_SHORTEST = 99;
// The narrow buffer that yields the digits.
constexpr size_t DIGITS_BUF_SIZE = 33;

// The shortest digits of |[f]| (finite) without trailing zeros, and the
// decimal exponent of the first; a zero has no digits.
static void shortest_digits(ku_float_t f, ku_float_wide_t *w) {
    char text[DIGITS_BUF_SIZE];
    ku_format_float(std::fabs(f), text, sizeof text, 'e', KU_FLOAT_SIGNIFICANT_DIGITS - 1, 0);
    // text is d.dddddddde[+-]XX
    int n = 0;
    const char *p = text;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            w->digits[n++] = *p;
        }
    }
    ++p;
    bool neg_exp = *p++ == '-';
    int e = 0;
    for (; *p != '\0'; ++p) {
        e = e * 10 + (*p - '0');
    }
    while (n > 0 && w->digits[n - 1] == '0') {
        --n;
    }
    w->n = n;
    w->exp = n == 0 ? 0 : neg_exp ? -e : e;
}

// Rounds the digits to [prec] places after the point (fixed form).
static void round_to_places(ku_float_wide_t *w, int prec) {
    int64_t keep = static_cast<int64_t>(w->exp) + prec + 1; // digits left of the cut
    if (keep >= w->n) {
        return;
    }
    if (keep < 0) {
        w->n = 0; // below half a unit of the last place
        return;
    }
    bool up = w->digits[keep] >= '5';
    w->n = static_cast<int>(keep);
    if (!up) {
        while (w->n > 0 && w->digits[w->n - 1] == '0') {
            --w->n;
        }
        return;
    }
    int i = w->n - 1;
    while (i >= 0 && w->digits[i] == '9') {
        --i;
    }
    if (i < 0) {
        // All nines (or no digit kept): one unit of the next place up.
        w->digits[0] = '1';
        w->n = 1;
        w->exp += 1;
        return;
    }
    w->digits[i] += 1;
    w->n = i + 1;
}

static size_t exponent_digits(int e) {
    int a = e < 0 ? -e : e;
    return a > 99 ? 3 : 2;
}

bool ku_format_float_wide_plan(ku_float_t f, char fmt, int prec, char sign, ku_float_wide_t *w) {
    if (!std::isfinite(f)) {
        return false;
    }
    char mode = static_cast<char>(fmt | 0x20);
    if (mode != 'f' && mode != 'e' && mode != 'g') {
        mode = 'e';
    }
    if (prec < 0) {
        prec = 6;
    }
    if (mode == 'g' && prec == PREC_SHORTEST) {
        return false;
    }
    w->sign = std::signbit(f) ? '-' : sign;
    w->upper = (fmt & 0x20) == 0;
    shortest_digits(f, w);
    size_t sign_len = w->sign != '\0' ? 1 : 0;
    size_t len;
    if (mode == 'g') {
        int places = prec == 0 ? 1 : prec;
        if (w->exp < WIDE_GENERAL_FROM_EXP || w->exp >= places) {
            return false;
        }
        // Every digit lies left of the point, so the general form drops it.
        mode = 'f';
        prec = 0;
    } else if (mode == 'f') {
        round_to_places(w, prec);
    }
    size_t uprec = static_cast<size_t>(prec);
    size_t point = uprec > 0 ? 1 + uprec : 0;
    if (mode == 'f') {
        size_t int_len = w->exp > 0 ? static_cast<size_t>(w->exp) + 1 : 1;
        len = sign_len + int_len + point;
    } else {
        len = sign_len + 1 + point + 2 + exponent_digits(w->exp);
    }
    if (len < WIDE_FROM_LEN) {
        return false;
    }
    w->mode = mode;
    w->prec = prec;
    w->len = len;
    return true;
}

// The digit at decimal place [p] (10^p).
static char digit_at(const ku_float_wide_t *w, int64_t p) {
    int64_t i = static_cast<int64_t>(w->exp) - p;
    return i >= 0 && i < w->n ? w->digits[i] : '0';
}

void ku_format_float_wide(const ku_float_wide_t *w, char *buf) {
    char *s = buf;
    if (w->sign != '\0') {
        *s++ = w->sign;
    }
    if (w->mode == 'f') {
        for (int64_t p = w->exp > 0 ? w->exp : 0; p >= 0; --p) {
            *s++ = digit_at(w, p);
        }
        if (w->prec > 0) {
            *s++ = '.';
        }
        for (int64_t p = -1; p >= -static_cast<int64_t>(w->prec); --p) {
            *s++ = digit_at(w, p);
        }
    } else {
        // The exponent form: no digit is cut, the precision has room for all.
        *s++ = w->n > 0 ? w->digits[0] : '0';
        if (w->prec > 0) {
            *s++ = '.';
            for (int64_t i = 1; i <= w->prec; ++i) {
                *s++ = i < w->n ? w->digits[i] : '0';
            }
        }
        *s++ = w->upper ? 'E' : 'e';
        *s++ = w->exp < 0 ? '-' : '+';
        int a = w->exp < 0 ? -w->exp : w->exp;
        if (a > 99) {
            *s++ = static_cast<char>('0' + a / 100);
        }
        *s++ = static_cast<char>('0' + a / 10 % 10);
        *s++ = static_cast<char>('0' + a % 10);
    }
    KU_ASSERT(static_cast<size_t>(s - buf) == w->len);
    *s = '\0';
}
