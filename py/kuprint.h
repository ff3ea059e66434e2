// Print targets and the printf engine. All text output of the core goes
// through a ku_print_t: an opaque target and a function taking bytes.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "supervisor/shared/translate/compressed_string.h"

typedef void (*ku_print_strn_t)(void *data, const char *str, size_t len);

struct ku_print_t {
    void *data;
    ku_print_strn_t print_strn;
};

// Formatting flags shared by strings, integers and floats.
constexpr unsigned PRINT_FLAG_LEFT = 0x001;
constexpr unsigned PRINT_FLAG_SIGN = 0x002;
constexpr unsigned PRINT_FLAG_SPACE_SIGN = 0x004;
constexpr unsigned PRINT_FLAG_PREFIX = 0x008;
constexpr unsigned PRINT_FLAG_ZERO_AFTER_SIGN = 0x010;
constexpr unsigned PRINT_FLAG_CENTER = 0x020;
constexpr unsigned PRINT_FLAG_PERCENT = 0x040;
constexpr unsigned PRINT_FLAG_OCTAL_LETTER = 0x080;
constexpr unsigned PRINT_FLAG_FORCE_POINT = 0x100;
constexpr unsigned PRINT_FLAG_SEP_POS = 9; // grouping character in bits 9..16

// A print target for the JSON print kind: the texts placed between items
// and between a key and its value. Containers printed with PRINT_JSON are
// always handed one of these.
struct ku_print_ext_t {
    ku_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// The platform console (newline translation on the way out).
extern const ku_print_t ku_plat_print;
// sys.stdout; ku_obj_print writes here.
extern const ku_print_t ku_sys_stdout_print;

int ku_print_str(const ku_print_t *print, const char *str);
int ku_print_strn(const ku_print_t *print, const char *str, size_t len, unsigned flags, char fill,
                  int width);
int ku_print_ku_int(const ku_print_t *print, ku_obj_t x, unsigned base, int base_char,
                    unsigned flags, char fill, int width, int prec);
int ku_print_float(const ku_print_t *print, ku_float_t f, char fmt, unsigned flags, char fill,
                   int width, int prec);

int ku_printf(const ku_print_t *print, const char *fmt, ...);
int ku_vprintf(const ku_print_t *print, const char *fmt, va_list args);
int ku_cprintf(const ku_print_t *print, ku_rom_error_text_t compressed_fmt, ...);
int ku_vcprintf(const ku_print_t *print, ku_rom_error_text_t compressed_fmt, va_list args);

// The float-to-text routine used by ku_print_float: writes the text of [f]
// into [buf] (NUL-terminated) and returns its length; [buf_size] exceeds 18,
// [fmt] is a format letter, [prec] < 0 means the default and 99 the shortest
// text that reads back to the same object word, [sign] is 0, '+' or ' '.
// Defined with the float formatter (py/formatfloat.cpp).
int ku_format_float(ku_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// The digits of a heap integer for ku_print_ku_int: formats [self_in] into
// *[buf] (growing it on the heap when *[buf_size] is too small), '-' first,
// then [prefix], then the digits with [comma] between groups of 3 (base 10)
// or 4; returns the start of the text and its length in *[fmt_size].
// Defined with the integers (py/objint_mpz.cpp); small ints are accepted too.
char *ku_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ku_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma);
