// Integer text: whitespace, sign, an optional base prefix, digits with '_'
// ignored, whitespace. Digits are accumulated in a machine word while the
// value stays a small int; on overflow the whole digit run is parsed again
// as a big number, so the common case never allocates.
#include "py/parsenum.h"

#include "py/argcheck.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 36; // not a digit in any base
}

// Base 1 is the leading-zero case of base 0: only zeros are accepted, and
// the message names the base the caller gave.
[[noreturn]] static void raise_invalid(unsigned base, ku_lexer_t *lex) {
    ku_obj_t exc = ku_obj_new_exception_msg_varg(
        &ku_type_ValueError, KU_ERROR_TEXT("invalid syntax for integer with base %d"),
        static_cast<int>(base == 1 ? 0 : base));
    if (lex != nullptr) {
        // In source text a malformed literal is a syntax error, reported at
        // the lexer's position.
        ku_obj_exception_get_native(exc)->base.type = &ku_type_SyntaxError;
        ku_obj_exception_add_traceback(exc, lex->source_name, lex->line, KU_QSTRnull);
    }
    nlr_jump(exc);
}

ku_obj_t ku_parse_num_integer(const char *str, size_t len, int base_in, ku_lexer_t *lex) {
    if (base_in != 0) {
        ku_arg_validate_int_range(base_in, 2, 36, KU_QSTR_base);
    }
    unsigned base = static_cast<unsigned>(base_in);
    const char *top = str + len;

    while (str < top && is_space(*str)) {
        ++str;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }

    // A prefix is skipped only when it agrees with the base asked for.
    if (top - str >= 2 && str[0] == '0') {
        char c = static_cast<char>(str[1] | 0x20);
        if (c == 'x' && (base == 0 || base == 16)) {
            base = 16;
            str += 2;
        } else if (c == 'o' && (base == 0 || base == 8)) {
            base = 8;
            str += 2;
        } else if (c == 'b' && (base == 0 || base == 2)) {
            base = 2;
            str += 2;
        } else if (base == 0) {
            base = 1; // no leading zeros in base 0
        }
    }
    if (base == 0) {
        base = 10;
    }

    const char *digits = str;
    bool any_digit = false;
    bool big = false;
    ku_int_t value = 0;
    for (; str < top; ++str) {
        if (*str == '_') {
            continue;
        }
        unsigned d = digit_value(*str);
        if (d >= base) {
            break;
        }
        any_digit = true;
        if (value > (KU_SMALL_INT_MAX - static_cast<ku_int_t>(d)) / static_cast<ku_int_t>(base)) {
            big = true;
            break;
        }
        value = value * static_cast<ku_int_t>(base) + static_cast<ku_int_t>(d);
    }
    if (!any_digit) {
        raise_invalid(base, lex);
    }

    ku_obj_t result;
    if (big) {
        // Only bases of 2 and more can overflow, so the big-number parser
        // accepts the base.
        str = digits;
        result = ku_obj_new_int_from_str_len(&str, static_cast<size_t>(top - str), neg, base);
    } else {
        result = ku_obj_new_small_int(neg ? -value : value);
    }

    while (str < top && is_space(*str)) {
        ++str;
    }
    if (str != top) {
        raise_invalid(base, lex);
    }
    return result;
}
