// Float to text without a wide-precision library. The value is scaled by a
// power of ten to an integer mantissa of d digits in single precision, which
// is only accurate to a few units in the last place for d >= 7. So the text
// is read back with the number parser and the mantissa corrected until the
// text reads back to the same object word (the two fraction bits the word
// drops are cleared on both sides). The search starts at six digits and
// takes more only while no text of that length reads back, which makes
// repr the shortest text that round-trips.
#include "py/formatfloat.h"

#include <cmath>
#include <cstring>

#include "py/objfloat.h"
#include "py/parsenum.h"

// A mantissa has at most nine digits: 10^9 still fits in 32 bits.
constexpr int MAX_MANTISSA_DIGITS = 9;
// The search starts at this many digits.
constexpr int FIRST_SEARCH_DIGITS = 6;
// The precision that asks for the shortest text that reads back (repr).
constexpr int PREC_SHORTEST = 99;

constexpr uint32_t pow10_u32[] = {1,      10,      100,      1000,      10000,
                                  100000, 1000000, 10000000, 100000000, 1000000000};
static_assert(sizeof(pow10_u32) / sizeof(pow10_u32[0]) == MAX_MANTISSA_DIGITS + 1);

static uint32_t float_bits(ku_float_t f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// [f] without the two lowest fraction bits, as the object word holds it.
static ku_float_t word_value(ku_float_t f) {
    uint32_t bits = float_bits(f) & ~3u;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int ku_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int d,
                       int max_exp_zeros, int trailing_zeros, int dec, int e, uint8_t fmt_flags) {
    bool fixed = (fmt_flags & FMT_FLAG_FIXED) != 0;
    bool general = (fmt_flags & FMT_FLAG_GENERAL) != 0;
    bool point = false;

    // Rounding carried into a new digit: the fixed form shows it, the
    // others move the exponent.
    if (mantissa != 0 && mantissa >= mantissa_cap) {
        if (fixed) {
            ++d;
            ++dec;
        } else {
            mantissa /= 10;
            ++e;
        }
    }

    if (general && e != 0) {
        if (e >= -4 && e <= -1) {
            *s++ = '0';
            *s++ = '.';
            for (int i = 0; i < -e - 1; ++i) {
                *s++ = '0';
            }
            dec = FMT_POINT_WRITTEN;
            point = true;
            e = 0;
        } else if (e > 0 && e < max_exp_zeros) {
            dec += e;
            e = 0;
            if (d <= dec) {
                trailing_zeros = dec - d + 1; // the zeros that end the integer part
            }
        }
    }

    // The digits, most significant first, with the point after digit [dec].
    bool point_inside = dec + 1 < d;
    for (int i = d - 1; i >= 0; --i) {
        s[i <= dec ? i : i + 1] = static_cast<char>('0' + mantissa % 10);
        mantissa /= 10;
    }
    if (point_inside) {
        s[dec + 1] = '.';
        point = true;
    }
    s += d + (point_inside ? 1 : 0);

    // The point falls among the trailing zeros where k reaches 0.
    for (int k = dec - d + 1; trailing_zeros > 0; --trailing_zeros, --k) {
        if (k == 0) {
            *s++ = '.';
            point = true;
        }
        *s++ = '0';
    }

    if (general && point) {
        while (s[-1] == '0') {
            --s;
        }
        if (s[-1] == '.') {
            --s;
        }
    }

    if (!fixed && (e != 0 || (fmt_flags & FMT_FLAG_EXP))) {
        *s++ = (fmt_flags & FMT_FLAG_LOWER) ? 'e' : 'E';
        *s++ = e < 0 ? '-' : '+';
        int ae = e < 0 ? -e : e;
        if (ae > 99) {
            *s++ = static_cast<char>('0' + ae / 100);
        }
        *s++ = static_cast<char>('0' + ae / 10 % 10);
        *s++ = static_cast<char>('0' + ae % 10);
    }
    *s = '\0';
    return static_cast<int>(s - buf);
}

// The first mantissa of [d] digits: f × 10^decexp rounded. Long mantissas
// with a large scale stop one or two powers short and multiply the integer
// instead, so that the scaling does not lose the leading digits to rounding.
static uint32_t scaled_mantissa(ku_float_t f, int d, int decexp) {
    int short_by = 0;
    if (d >= 7 && decexp >= 2) {
        short_by = (d == 7 || decexp == 2) ? 1 : 2;
    }
    ku_float_t x = ku_decimal_exp(f, decexp - short_by) + 0.5f;
    KU_ASSERT(x < 4294967296.0f);
    return static_cast<uint32_t>(x) * pow10_u32[short_by];
}

// How far the text reads back from [f], at the precision of the object word.
static ku_float_t read_back_error(const char *text, const char *end, ku_float_t f) {
    ku_float_t parsed = 0;
    ku_parse_float_internal(text, static_cast<size_t>(end - text), &parsed);
    return word_value(parsed) - word_value(f);
}

// The decimal exponent of the first significant digit of [f] > 0: from the
// binary exponent, then corrected so that 10^e <= f < 10^(e+1).
static int decimal_exponent(ku_float_t f) {
    int field = static_cast<int>((float_bits(f) >> 23) & 0xFF);
    if (field == 0) {
        // Powers of ten below the normal range keep too few bits to bracket
        // a subnormal f (10^-41 rounds below some values under 10^-41), so
        // the bracket is found at f × 10^20, a normal number.
        return decimal_exponent(ku_decimal_exp(f, 20)) - 20;
    }
    int bexp = field - 127;
    int e = static_cast<int>(0.30103f * static_cast<ku_float_t>(bexp));
    if (f >= 1) {
        while (ku_decimal_exp(1, e + 1) <= f) {
            ++e;
        }
    } else {
        while (ku_decimal_exp(1, e) > f) {
            --e;
        }
    }
    return e;
}

int ku_format_float(ku_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    KU_ASSERT(buf_size > 18);
    char *s = buf;
    int size = static_cast<int>(buf_size);

    if (std::signbit(f) && !std::isnan(f)) {
        *s++ = '-';
        --size;
        f = -f;
    } else if (sign != '\0') {
        *s++ = sign;
        --size;
    }

    uint8_t fmt_flags = static_cast<uint8_t>(fmt & FMT_FLAG_LOWER);
    if (std::isinf(f) || std::isnan(f)) {
        const char *text = std::isinf(f) ? (fmt_flags ? "inf" : "INF") : (fmt_flags ? "nan" : "NAN");
        std::memcpy(s, text, 4);
        return static_cast<int>(s - buf) + 3;
    }

    // Any precision past the buffer gives the same text; a bound keeps the
    // digit arithmetic below from overflowing for precisions near INT_MAX.
    constexpr int PREC_BOUND = 1 << 16;
    if (prec > PREC_BOUND) {
        prec = PREC_BOUND;
    }

    char mode = static_cast<char>(fmt | 0x20);
    bool fixed = mode == 'f';
    bool general = mode == 'g';
    int max_digits = size - 3;
    int max_exp_zeros;
    if (prec < 0) {
        prec = 6;
        max_exp_zeros = max_digits < 6 ? max_digits : 6;
    } else if (prec == PREC_SHORTEST) {
        prec = MAX_MANTISSA_DIGITS;
        max_exp_zeros = 16;
    } else {
        max_exp_zeros = max_digits < prec ? max_digits : prec;
    }

    int e = f == 0 ? 0 : decimal_exponent(f);

    // A fixed text too long for the buffer is given in general form.
    if (fixed && e > 0 && prec + e + 2 > size) {
        fixed = false;
        general = true;
        prec += 1;
    }
    fmt_flags |= fixed ? FMT_FLAG_FIXED : general ? FMT_FLAG_GENERAL : FMT_FLAG_EXP;

    // The digit plan: significant digits, zeros after them, and zeros
    // between "0." and the digits of a small fixed-form value.
    int num_digits;
    int lead_zeros = 0;
    int overhead;
    if (general) {
        num_digits = prec == 0 ? 1 : prec;
        overhead = 7;
    } else if (!fixed) {
        num_digits = prec + 1;
        overhead = 7;
    } else {
        if (prec >= size - 2) {
            prec = size - 3;
        }
        if (e >= 0) {
            num_digits = prec + e + 1;
        } else if (prec <= 2 || e >= -2) {
            num_digits = prec + 1;
        } else {
            lead_zeros = (-e < prec ? -e : prec) - 2;
            num_digits = prec - lead_zeros;
        }
        overhead = 3;
    }
    int extra_zeros = 0;
    if (num_digits > MAX_MANTISSA_DIGITS) {
        extra_zeros = num_digits - MAX_MANTISSA_DIGITS;
        num_digits = MAX_MANTISSA_DIGITS;
    }
    int room = size - num_digits - overhead;
    if (extra_zeros > room) {
        extra_zeros = room > 0 ? room : 0;
    }

    int len = 0;
    for (int d = num_digits < FIRST_SEARCH_DIGITS ? num_digits : FIRST_SEARCH_DIGITS;; ++d) {
        // Where the point goes and which power of ten makes the mantissa.
        char *digits = s;
        int dec = 0;
        int decexp = 0;
        if (f != 0) {
            decexp = d - e - 1;
            dec = fixed ? e : 0;
            if (fixed && e < 0) {
                if (lead_zeros == 0) {
                    dec = 0;
                    decexp = d - 1;
                } else {
                    *digits++ = '0';
                    *digits++ = '.';
                    std::memset(digits, '0', static_cast<size_t>(lead_zeros));
                    digits += lead_zeros;
                    dec = FMT_POINT_WRITTEN;
                    decexp = d + lead_zeros;
                }
            }
        }
        uint32_t cap = pow10_u32[d];
        int trailing_zeros = num_digits + extra_zeros - d;
        auto lay_out = [&](uint32_t m) {
            return ku_format_mantissa(m, cap, buf, digits, d, max_exp_zeros, trailing_zeros, dec, e,
                                      fmt_flags);
        };

        uint32_t mantissa = scaled_mantissa(f, d, decexp);
        len = lay_out(mantissa);
        ku_float_t diff = read_back_error(s, buf + len, f);
        if (diff == 0) {
            break;
        }

        // Correct the mantissa: single steps while it is exact, otherwise a
        // halving walk that covers the scaling's error.
        uint32_t best = mantissa;
        ku_float_t best_diff = std::fabs(diff);
        uint32_t step = d <= 6 ? 1 : 1u << (3 * d - 18);
        bool found = false;
        for (;;) {
            if (diff < 0) {
                mantissa += step;
            } else {
                mantissa = mantissa >= step ? mantissa - step : 0;
            }
            len = lay_out(mantissa);
            diff = read_back_error(s, buf + len, f);
            if (diff == 0) {
                found = true;
                break;
            }
            ku_float_t ad = std::fabs(diff);
            if (ad < best_diff || (ad == best_diff && mantissa % 10 == 0)) {
                best = mantissa;
                best_diff = ad;
            }
            if (step == 1) {
                break;
            }
            step /= 2;
        }
        if (found) {
            break;
        }
        if (d == num_digits) {
            if (best != mantissa) {
                len = lay_out(best);
            }
            break;
        }
    }
    KU_ASSERT(buf + len - s < size);
    return len;
}
