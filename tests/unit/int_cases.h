// Integer cases with CPython's results (tests/unit/int_cases.inc, written by
// tests/unit/gen/gen_int_cases.py), shared by the big-number and the int
// tests. Values are decimal text; [small] tells whether CPython's result lies
// in the small-int range -2^30 .. 2^30-1, where the normal form requires a
// small int.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct int_binary_case_t {
    ku_binary_op_t op;
    const char *lhs;
    const char *rhs;
    const char *expected; // repr: digits, True/False, or "(q, r)" for divmod
    bool small;
};

struct int_unary_case_t {
    ku_unary_op_t op;
    const char *value;
    const char *expected;
    bool small;
};

struct int_format_case_t {
    const char *value;
    unsigned base;
    bool prefix;
    char comma;
    bool upper;
    bool octal_letter;
    char sign; // '\0', '+' or ' '
    bool left;
    int width;
    const char *expected;
};

struct int_float_case_t {
    ku_float_t value;
    const char *expected;
    bool small;
};

struct int_parse_case_t {
    const char *text;
    int base;
    const char *expected;
};

struct int_to_bytes_case_t {
    const char *value;
    int length;
    bool big_endian;
    bool is_signed;
    const char *hex; // nullptr: CPython raised OverflowError
};

struct int_from_bytes_case_t {
    const char *hex;
    bool big_endian;
    const char *expected;
};

struct int_bit_length_case_t {
    const char *value;
    size_t bits;
};

#include "int_cases.inc"
