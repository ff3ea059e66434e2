// `float`: single-precision values carried in the object word. Nothing here
// allocates except the pair that divmod returns; every result is boxed
// again, which drops the two lowest fraction bits (py/obj.h).
#include <cmath>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/runtime.h"

ku_int_t ku_float_trunc_int(ku_float_t f) {
    // A NaN has no integer part; values beyond the 32-bit range saturate
    // (a bare conversion would be undefined there).
    if (f != f) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<ku_int_t>(f);
}

static ku_obj_t float_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                               const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ku_obj_new_float(0);
    }
    ku_obj_t arg = args[0];
    if (ku_obj_is_float(arg)) {
        return arg;
    }
    // Text, bytes and any other readable buffer are read as a number.
    if (ku_obj_is_str_or_bytes(arg)) {
        size_t len;
        const char *data = ku_obj_str_get_data(arg, &len);
        return ku_parse_num_decimal(data, len, false, false, nullptr);
    }
    ku_buffer_info_t bufinfo;
    if (ku_get_buffer(arg, &bufinfo, KU_BUF_READ)) {
        return ku_parse_num_decimal(static_cast<const char *>(bufinfo.buf), bufinfo.len, false,
                                    false, nullptr);
    }
    return ku_obj_new_float(ku_obj_get_float(arg));
}

// str and repr alike: the shortest text that reads back to the same word,
// with ".0" after an integral value. JSON has no words for the values that
// are not finite: they take the names JSON readers commonly accept.
static void float_print(const ku_print_t *print, ku_obj_t o, ku_print_kind_t kind) {
    ku_float_t f = ku_obj_float_get(o);
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !std::isfinite(f)) {
        ku_print_str(print, std::isnan(f) ? "NaN" : f > 0 ? "Infinity" : "-Infinity");
        return;
    }
    ku_print_float(print, f, 'g', PRINT_FLAG_FORCE_POINT, '\0', -1, 99);
}

static ku_obj_t float_unary_op(ku_unary_op_t op, ku_obj_t o) {
    ku_float_t val = ku_obj_float_get(o);
    switch (op) {
        case KU_UNARY_OP_POSITIVE:
            return o;
        case KU_UNARY_OP_NEGATIVE:
            return ku_obj_new_float(-val);
        case KU_UNARY_OP_ABS:
            // By the sign bit, so that abs(-0.0) is 0.0.
            return std::signbit(val) ? ku_obj_new_float(-val) : o;
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(val != 0); // a NaN is true
        case KU_UNARY_OP_HASH:
            // The integer part, so that hash(2.0) == hash(2).
            return ku_obj_new_small_int(ku_float_trunc_int(val));
        default:
            return KU_OBJ_VOID;
    }
}

static ku_obj_t float_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_float_t lhs = ku_obj_float_get(lhs_in);
    if (ku_obj_is_type(rhs_in, &ku_type_complex)) {
        return ku_obj_complex_binary_op(op, lhs, 0, rhs_in);
    }
    return ku_obj_float_binary_op(op, lhs, rhs_in);
}

void ku_obj_float_divmod(ku_float_t *x_in, ku_float_t *y_in) {
    ku_float_t x = *x_in;
    ku_float_t y = *y_in;
    ku_float_t mod = fmodf(x, y);
    ku_float_t div = (x - mod) / y;
    if (mod == 0) {
        mod = copysignf(0, y);
    } else if ((mod < 0) != (y < 0)) {
        mod += y;
        div -= 1;
    }
    ku_float_t q;
    if (div != 0) {
        // div is integral up to rounding: take the nearest integral value.
        q = floorf(div);
        if (div - q > 0.5f) {
            q += 1;
        }
    } else {
        q = copysignf(0, x / y);
    }
    *x_in = q;
    *y_in = mod;
}

ku_obj_t ku_obj_float_binary_op(ku_binary_op_t op, ku_float_t lhs, ku_obj_t rhs_in) {
    ku_float_t rhs;
    if (!ku_obj_get_float_maybe(rhs_in, &rhs)) {
        return KU_OBJ_VOID;
    }
    if (op >= KU_BINARY_OP_INPLACE_OR && op <= KU_BINARY_OP_INPLACE_POWER) {
        op = static_cast<ku_binary_op_t>(op + (KU_BINARY_OP_OR - KU_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KU_BINARY_OP_LESS:
            return ku_obj_new_bool(lhs < rhs);
        case KU_BINARY_OP_MORE:
            return ku_obj_new_bool(lhs > rhs);
        case KU_BINARY_OP_LESS_EQUAL:
            return ku_obj_new_bool(lhs <= rhs);
        case KU_BINARY_OP_MORE_EQUAL:
            return ku_obj_new_bool(lhs >= rhs);
        case KU_BINARY_OP_EQUAL:
            return ku_obj_new_bool(lhs == rhs);
        case KU_BINARY_OP_ADD:
            return ku_obj_new_float(lhs + rhs);
        case KU_BINARY_OP_SUBTRACT:
            return ku_obj_new_float(lhs - rhs);
        case KU_BINARY_OP_MULTIPLY:
            return ku_obj_new_float(lhs * rhs);
        case KU_BINARY_OP_TRUE_DIVIDE:
            if (rhs == 0) {
                ku_raise_ZeroDivisionError();
            }
            return ku_obj_new_float(lhs / rhs);
        case KU_BINARY_OP_FLOOR_DIVIDE:
            if (rhs == 0) {
                ku_raise_ZeroDivisionError();
            }
            ku_obj_float_divmod(&lhs, &rhs);
            return ku_obj_new_float(lhs);
        case KU_BINARY_OP_MODULO: {
            if (rhs == 0) {
                ku_raise_ZeroDivisionError();
            }
            // The remainder takes the divisor's sign, a zero one too.
            ku_float_t r = fmodf(lhs, rhs);
            if (r == 0) {
                r = copysignf(0, rhs);
            } else if ((r < 0) != (rhs < 0)) {
                r += rhs;
            }
            return ku_obj_new_float(r);
        }
        case KU_BINARY_OP_POWER:
            if (lhs == 0 && rhs < 0 && std::isfinite(rhs)) {
                ku_raise_ZeroDivisionError();
            }
            // A negative base to a fractional power has a complex result.
            if (lhs < 0 && rhs == rhs && floorf(rhs) != rhs) {
                return ku_obj_complex_binary_op(KU_BINARY_OP_POWER, lhs, 0, rhs_in);
            }
            return ku_obj_new_float(powf(lhs, rhs));
        case KU_BINARY_OP_DIVMOD: {
            if (rhs == 0) {
                ku_raise_ZeroDivisionError();
            }
            ku_obj_float_divmod(&lhs, &rhs);
            ku_obj_t items[2] = {ku_obj_new_float(lhs), ku_obj_new_float(rhs)};
            return ku_obj_new_tuple(2, items);
        }
        default:
            return KU_OBJ_VOID;
    }
}

// A float need not equal itself (NaN), and it compares with other numbers.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_float, KU_QSTR_float,
                         KU_TYPEF_EQ_IRREFLEXIVE | KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_JSON, make_new,
                         float_make_new, print, float_print, unary_op, float_unary_op, binary_op,
                         float_binary_op);
