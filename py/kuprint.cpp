// Print targets and the printf engine. Every byte of output goes through a
// ku_print_t (a target and a function taking bytes), so nothing here needs a
// buffer of its own: numbers are built right to left in a small stack
// buffer, padding is written in chunks straight from constant strings, and
// compressed messages are expanded into a stack buffer of exactly their size.
#include "py/kuprint.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "py/formatfloat.h"
#include "py/kuhal.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objconsolestream.h"
#include "py/qstr.h"
#include "py/stream.h"

// ---------------------------------------------------------------------------
// Standard targets.

static void plat_print_strn(void *, const char *str, size_t len) {
    ku_hal_stdout_tx_strn_cooked(str, len);
}

const ku_print_t ku_plat_print = {nullptr, plat_print_strn};

// Output of print and of printed objects goes through the sys.stdout stream.
const ku_print_t ku_sys_stdout_print = {const_cast<ku_obj_console_stream_t *>(&ku_sys_stdout_obj),
                                        ku_stream_write_adaptor};

// ---------------------------------------------------------------------------
// Padding.

constexpr size_t PAD_CHUNK = 16;
static const char pad_spaces[] = "                ";
// Sixteen zeros, then the material for zero padding that continues a
// grouped number: "000,00" (groups of three digits and ',') starts at 17,
// "0000_000" (groups of four and '_') at 12.
static const char pad_common[] = "0000000000000000_000,00";
static_assert(sizeof(pad_spaces) - 1 == PAD_CHUNK && sizeof(pad_common) - 1 == 23);
// The two other pairings of separator and group, for integers whose base
// decides the group (decimal '_' groups three digits, hexadecimal ',' four).
static const char pad_zeros_3_underscore[] = "000_00";
static const char pad_zeros_4_comma[] = "0000,000";

// Pattern of zeros and [sep] whose period is [period] bytes (the group's
// digits and its separator), long enough to read a period from any offset
// below period - 1.
static const char *grouped_pad_pattern(char sep, unsigned period) {
    if (period == 4) {
        return sep == ',' ? pad_common + 17 : pad_zeros_3_underscore;
    }
    return sep == '_' ? pad_common + 12 : pad_zeros_4_comma;
}

static void write_pad(const ku_print_t *print, const char *material, size_t chunk, int n) {
    while (n > 0) {
        size_t k = static_cast<size_t>(n) < chunk ? static_cast<size_t>(n) : chunk;
        print->print_strn(print->data, material, k);
        n -= static_cast<int>(k);
    }
}

// ku_print_strn with the period of grouped zero padding given: [period] 0
// derives it from the separator ('_' groups four digits, ',' three).
static int print_strn_grouped(const ku_print_t *print, const char *str, size_t len,
                              unsigned flags, char fill, int width, unsigned period) {
    int pad = width - static_cast<int>(len);
    const char *material;
    size_t chunk;
    if (fill == ' ' || fill == '\0') {
        material = pad_spaces;
        chunk = PAD_CHUNK;
    } else if (fill == '0') {
        char sep = static_cast<char>((flags >> PRINT_FLAG_SEP_POS) & 0xFF);
        if (sep == '\0') {
            material = pad_common;
            chunk = PAD_CHUNK;
        } else {
            if (period == 0) {
                period = sep == '_' ? 5 : 4;
            }
            // Separators sit every [period] bytes counted from the right end
            // of the field; a field that would start with one gets a digit
            // more. A field that needs no padding is left as it is.
            unsigned w = static_cast<unsigned>(width > 0 ? width : 0);
            if (pad > 0 && w % period == 0) {
                ++w;
                ++pad;
            }
            material = grouped_pad_pattern(sep, period) + (period - 1) - w % period;
            chunk = period;
        }
    } else {
        material = &fill;
        chunk = 1;
    }

    int left = 0;
    int right = 0;
    if (pad > 0) {
        if (flags & PRINT_FLAG_CENTER) {
            left = pad > 1 ? pad / 2 : 0;
            right = pad - left;
        } else if (flags & PRINT_FLAG_LEFT) {
            right = pad;
        } else {
            left = pad;
        }
    }
    write_pad(print, material, chunk, left);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    write_pad(print, material, chunk, right);
    return static_cast<int>(len) + left + right;
}

int ku_print_str(const ku_print_t *print, const char *str) {
    size_t len = std::strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return static_cast<int>(len);
}

int ku_print_strn(const ku_print_t *print, const char *str, size_t len, unsigned flags, char fill,
                  int width) {
    return print_strn_grouped(print, str, len, flags, fill, width, 0);
}

// ---------------------------------------------------------------------------
// Integers.

// Room for any machine word in any base: 32 binary digits, 7 separators,
// a 3-byte prefix and the sign.
constexpr size_t WORD_TEXT_SIZE = 48;
static_assert(WORD_TEXT_SIZE >= 32 + 7 + 3 + 1);

// Writes the text of [value] so that it ends at [end]: '-', [prefix], the
// digits most significant first with [comma] between groups of 3 (base 10)
// or 4 digits. Returns the start.
static char *format_word(char *end, ku_int_t value, unsigned base, const char *prefix,
                         char base_char, char comma) {
    bool neg = value < 0;
    ku_uint_t u = neg ? 0u - static_cast<ku_uint_t>(value) : static_cast<ku_uint_t>(value);
    unsigned group = base == 10 ? 3 : 4;
    char *p = end;
    unsigned n = 0;
    do {
        if (comma != '\0' && n > 0 && n % group == 0) {
            *--p = comma;
        }
        unsigned d = u % base;
        u /= base;
        *--p = static_cast<char>(d < 10 ? '0' + d : base_char + (d - 10));
        ++n;
    } while (u != 0);
    for (size_t i = std::strlen(prefix); i > 0; --i) {
        *--p = prefix[i - 1];
    }
    if (neg) {
        *--p = '-';
    }
    return p;
}

// A %d, %u, %x or %p number; [neg] adds the minus sign.
static int print_word(const ku_print_t *print, ku_uint_t x, bool neg, unsigned base,
                      char base_char, unsigned flags, char fill, int width) {
    char buf[16];
    char *end = buf + sizeof buf;
    char *p = end;
    do {
        unsigned d = x % base;
        x /= base;
        *--p = static_cast<char>(d < 10 ? '0' + d : base_char + (d - 10));
    } while (x != 0);
    char sign = neg                             ? '-'
                : (flags & PRINT_FLAG_SIGN)       ? '+'
                : (flags & PRINT_FLAG_SPACE_SIGN) ? ' '
                                                  : '\0';
    int chrs = 0;
    if (sign != '\0') {
        if (flags & PRINT_FLAG_ZERO_AFTER_SIGN) {
            chrs += ku_print_strn(print, &sign, 1, 0, ' ', 1);
            --width;
        } else {
            *--p = sign;
        }
    }
    return chrs + ku_print_strn(print, p, static_cast<size_t>(end - p), flags, fill, width);
}

int ku_print_ku_int(const ku_print_t *print, ku_obj_t x, unsigned base, int base_char,
                    unsigned flags, char fill, int width, int prec) {
    KU_ASSERT(base == 2 || base == 8 || base == 10 || base == 16);
    char bc = static_cast<char>(base_char);
    char comma = static_cast<char>((flags >> PRINT_FLAG_SEP_POS) & 0xFF);
    // Grouped zero padding follows the digits' grouping, which the base sets.
    unsigned period = base == 10 ? 4 : 5;

    bool heap_int = !ku_obj_is_small_int(x) && ku_obj_get_type(x) == &ku_type_int;
    ku_int_t value = 0;
    if (!heap_int) {
        // bool and other int-likes print as their machine value.
        value = ku_obj_is_small_int(x) ? ku_obj_small_int_value(x) : ku_obj_get_int(x);
    }

    if (!(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    char stack_buf[WORD_TEXT_SIZE];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t fmt_size = 0;

    bool neg;
    if (heap_int) {
        if (flags & (PRINT_FLAG_SIGN | PRINT_FLAG_SPACE_SIGN)) {
            // The sign decides whether '+' or ' ' leads the prefix.
            char *s = ku_obj_int_formatted(&buf, &buf_size, &fmt_size, x, 10, "", 'a', '\0');
            neg = s[0] == '-';
        } else {
            neg = false; // unused: no sign character to choose
        }
    } else {
        neg = value < 0;
    }

    char prefix[4];
    char *pp = prefix;
    if (!neg) {
        if (flags & PRINT_FLAG_SIGN) {
            *pp++ = '+';
        } else if (flags & PRINT_FLAG_SPACE_SIGN) {
            *pp++ = ' ';
        }
    }
    if (flags & PRINT_FLAG_PREFIX) {
        if (base == 2) {
            *pp++ = '0';
            *pp++ = static_cast<char>(bc + 1);
        } else if (base == 8) {
            *pp++ = '0';
            if (flags & PRINT_FLAG_OCTAL_LETTER) {
                *pp++ = static_cast<char>(bc + 14);
            }
        } else if (base == 16) {
            *pp++ = '0';
            *pp++ = static_cast<char>(bc + 23);
        }
    }
    *pp = '\0';
    size_t prefix_len = static_cast<size_t>(pp - prefix);

    if (prec > 1) {
        flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
    }

    // Without zero-after-sign the prefix goes into the text (after any '-')
    // and the whole is padded; with it the digits are padded on their own.
    bool whole = !(flags & PRINT_FLAG_ZERO_AFTER_SIGN);
    const char *text_prefix = whole ? prefix : "";
    char *str;
    if (heap_int) {
        str = ku_obj_int_formatted(&buf, &buf_size, &fmt_size, x, static_cast<int>(base),
                                   text_prefix, bc, comma);
    } else {
        char *end = stack_buf + sizeof stack_buf;
        str = format_word(end, value, base, text_prefix, bc, comma);
        fmt_size = static_cast<size_t>(end - str);
    }

    int chrs = 0;
    if (whole) {
        chrs = print_strn_grouped(print, str, fmt_size, flags, fill, width, period);
    } else {
        bool minus = str[0] == '-';
        if (minus) {
            ++str;
            --fmt_size;
        }
        int head = static_cast<int>(prefix_len) + (minus ? 1 : 0);
        if (prec > 1) {
            int digits = static_cast<int>(fmt_size) > prec ? static_cast<int>(fmt_size) : prec;
            int spaces = width - (digits + head);
            if (spaces > 0 && !(flags & PRINT_FLAG_LEFT)) {
                chrs += ku_print_strn(print, "", 0, 0, ' ', spaces);
            }
            if (minus) {
                chrs += ku_print_strn(print, "-", 1, 0, ' ', 1);
            }
            chrs += ku_print_strn(print, prefix, prefix_len, 0, ' ', 0);
            chrs += print_strn_grouped(print, str, fmt_size,
                                       flags & (0xFFu << PRINT_FLAG_SEP_POS), '0', prec, period);
            if (spaces > 0 && (flags & PRINT_FLAG_LEFT)) {
                chrs += ku_print_strn(print, "", 0, 0, ' ', spaces);
            }
        } else {
            if (minus) {
                chrs += ku_print_strn(print, "-", 1, 0, ' ', 1);
            }
            chrs += ku_print_strn(print, prefix, prefix_len, 0, ' ', 0);
            chrs += print_strn_grouped(print, str, fmt_size, flags, fill, width - head, period);
        }
    }

    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

// ---------------------------------------------------------------------------
// Floats.

// The float formatter's buffer; three more bytes hold ".0" and '%'.
constexpr size_t FLOAT_BUF_SIZE = 33;

int ku_print_float(const ku_print_t *print, ku_float_t f, char fmt, unsigned flags, char fill,
                   int width, int prec) {
    char stack_buf[FLOAT_BUF_SIZE + 3];
    char *buf = stack_buf;
    char sign = (flags & PRINT_FLAG_SIGN)         ? '+'
                : (flags & PRINT_FLAG_SPACE_SIGN) ? ' '
                                                  : '\0';
    size_t len;
    ku_float_wide_t wide;
    if (ku_format_float_wide_plan(f, fmt, prec, sign, &wide)) {
        // Room for the text, ".0", '%' and the NUL.
        if (wide.len > SIZE_MAX - 4) {
            m_malloc_fail(SIZE_MAX);
        }
        buf = static_cast<char *>(m_malloc_without_collect(wide.len + 4));
        ku_format_float_wide(&wide, buf);
        len = wide.len;
    } else {
        len = static_cast<size_t>(ku_format_float(f, buf, FLOAT_BUF_SIZE, fmt, prec, sign));
    }
    if (flags & PRINT_FLAG_FORCE_POINT) {
        // Not for exponent forms nor inf and nan, in either case.
        bool has_point = false;
        for (size_t i = 0; i < len; ++i) {
            char c = buf[i];
            if (c == '.' || c == 'e' || c == 'E' || c == 'n' || c == 'N') {
                has_point = true;
                break;
            }
        }
        if (!has_point) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
    }
    int chrs;
    if ((flags & PRINT_FLAG_ZERO_AFTER_SIGN) && len > 0 && buf[0] < '0') {
        chrs = ku_print_strn(print, buf, 1, 0, ' ', 1);
        chrs += ku_print_strn(print, buf + 1, len - 1, flags, fill, width - 1);
    } else {
        chrs = ku_print_strn(print, buf, len, flags, fill, width);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

// ---------------------------------------------------------------------------
// The format engine.

// %S: the message expanded into a stack buffer of exactly its size (this
// frame's, released on return), then printed like %s.
static int print_compressed(const ku_print_t *print, ku_rom_error_text_t msg, int prec,
                            unsigned flags, char fill, int width) {
    char *text = static_cast<char *>(__builtin_alloca(decompress_length(msg)));
    decompress(msg, text);
    size_t len = msg->data;
    if (prec >= 0 && static_cast<size_t>(prec) < len) {
        len = static_cast<size_t>(prec);
    }
    return ku_print_strn(print, text, len, flags, fill, width);
}

int ku_vprintf(const ku_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, static_cast<size_t>(f - fmt));
            chrs += static_cast<int>(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            return chrs;
        }
        ++fmt; // the '%'

        unsigned flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*fmt == '+') {
                flags |= PRINT_FLAG_SIGN;
            } else if (*fmt == ' ') {
                flags |= PRINT_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
                if (prec < 0) {
                    prec = 0;
                }
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
        }
        if (*fmt == 'l') {
            ++fmt;
        }

        char conv = *fmt++;
        switch (conv) {
            case '%':
                print->print_strn(print->data, "%", 1);
                ++chrs;
                break;
            case 'b':
                if (va_arg(args, int)) {
                    chrs += ku_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += ku_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                chrs += ku_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                ku_uint_t mag = v < 0 ? 0u - static_cast<ku_uint_t>(v) : static_cast<ku_uint_t>(v);
                chrs += print_word(print, mag, v < 0, 10, 'a', flags, fill, width);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned v = va_arg(args, unsigned);
                unsigned base = conv == 'u' ? 10 : 16;
                char bc = conv == 'X' ? 'A' : 'a';
                // Unsigned conversions never show a sign.
                flags &= ~(PRINT_FLAG_SIGN | PRINT_FLAG_SPACE_SIGN);
                chrs += print_word(print, v, false, base, bc, flags, fill, width);
                break;
            }
            case 'p':
            case 'P': {
                uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
                print->print_strn(print->data, "0x", 2);
                chrs += 2;
                flags &= ~(PRINT_FLAG_SIGN | PRINT_FLAG_SPACE_SIGN);
                chrs += print_word(print, static_cast<ku_uint_t>(v), false, 16,
                                   conv == 'P' ? 'A' : 'a', flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                size_t len = prec < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(prec));
                chrs += ku_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = reinterpret_cast<const char *>(qstr_data(q, &len));
                if (prec >= 0 && static_cast<size_t>(prec) < len) {
                    len = static_cast<size_t>(prec);
                }
                chrs += ku_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S':
                chrs += print_compressed(print, va_arg(args, ku_rom_error_text_t), prec, flags,
                                         fill, width);
                break;
            case 'e':
            case 'f':
            case 'g':
            case 'E':
            case 'F':
            case 'G': {
                ku_float_t v = static_cast<ku_float_t>(va_arg(args, double));
                chrs += ku_print_float(print, v, conv, flags, fill, width, prec);
                break;
            }
            default:
                // Callers never pass an unknown conversion (nor a lone
                // '%' at the end): a programming error.
                ku_assert_fail("known printf conversion", __FILE__, __LINE__);
        }
    }
}

int ku_printf(const ku_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ku_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

int ku_vcprintf(const ku_print_t *print, ku_rom_error_text_t compressed_fmt, va_list args) {
    char *fmt = static_cast<char *>(__builtin_alloca(decompress_length(compressed_fmt)));
    decompress(compressed_fmt, fmt);
    return ku_vprintf(print, fmt, args);
}

int ku_cprintf(const ku_print_t *print, ku_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = ku_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}
