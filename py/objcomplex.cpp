// `complex`: an immutable heap object of two single floats, real and imag.
// Every operation that gives a complex number makes a new object; the two
// parts are computed step by step in single precision.
#include <cmath>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Builds complex numbers from Python arguments, prints them and does their arithmetic. The
// constructor, the unary operators and the binary operators put their complex results into new
// objects through ku_obj_new_complex, while unary plus and complex(z) hand back the object they
// were given. A binary operator on a complex left side is unpacked by complex_binary_op and passed
// on to ku_obj_complex_binary_op, which takes the left side as two plain floats and so needs no
// object for it. KU_OBJ_VOID as an operator result means the operation is not handled here.
ku_obj_t ku_obj_new_complex(ku_float_t real, ku_float_t imag) {
    auto *o = ku_obj_malloc<ku_obj_complex_t>(&ku_type_complex);
    o->real = real;
    o->imag = imag;
    return KU_OBJ_FROM_PTR(o);
}

// There is no type check, so self_in must already be a complex. Operands of mixed type go through
// complex_arg_parts or the ku_obj_get_complex calls instead.
void ku_obj_complex_get(ku_obj_t self_in, ku_float_t *real, ku_float_t *imag) {
    auto *self = ku_obj_to_ptr<ku_obj_complex_t>(self_in);
    *real = self->real;
    *imag = self->imag;
}

// The parts of one constructor argument: a complex gives both, anything
// else is a real number.
static void complex_arg_parts(ku_obj_t arg, ku_float_t *real, ku_float_t *imag) {
    if (ku_obj_is_type(arg, &ku_type_complex)) {
        ku_obj_complex_get(arg, real, imag);
    } else {
        *real = ku_obj_get_float(arg);
        *imag = 0;
    }
}

static ku_obj_t complex_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                                 const ku_obj_t *args) {
    // No arguments, one or two are accepted, and keywords are refused.
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ku_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        ku_obj_t arg = args[0];
        // Text is parsed in the one-argument form alone; with two arguments a string has no branch
        // of its own.
        if (ku_obj_is_str(arg)) {
            size_t len;
            const char *data = ku_obj_str_get_data(arg, &len);
            return ku_parse_num_decimal(data, len, true, true, nullptr);
        }
        // Sharing the argument is fine because a complex does not change once built.
        if (ku_obj_is_type(arg, &ku_type_complex)) {
            return arg;
        }
        ku_float_t real;
        ku_float_t imag;
        ku_obj_get_complex(arg, &real, &imag);
        return ku_obj_new_complex(real, imag);
    }
    // complex(a, b) is a + b·j, for complex a and b as well.
    ku_float_t ar, ai, br, bi;
    // For complex(1+2j, 3+4j) the parts are ar=1, ai=2, br=3, bi=4, giving 1-4 = -3 and 2+3 = 5,
    // so -3+5j.
    complex_arg_parts(args[0], &ar, &ai);
    complex_arg_parts(args[1], &br, &bi);
    return ku_obj_new_complex(ar - bi, ai + br);
}

static void complex_print(const ku_print_t *print, ku_obj_t o, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_complex_t>(o);
    // A zero real part is left out together with the brackets. Negative zero also compares equal
    // to 0 and takes this branch, so its sign is not shown.
    if (self->real == 0) {
        ku_print_float(print, self->imag, 'g', 0, '\0', -1, 99);
        ku_print_str(print, "j");
    } else {
        ku_print_str(print, "(");
        ku_print_float(print, self->real, 'g', 0, '\0', -1, 99);
        // The sign flag makes a positive imaginary part print its "+", which joins the two parts
        // as in (1+2j).
        ku_print_float(print, self->imag, 'g', PRINT_FLAG_SIGN, '\0', -1, 99);
        ku_print_str(print, "j)");
    }
}

static ku_obj_t complex_unary_op(ku_unary_op_t op, ku_obj_t o) {
    auto *self = ku_obj_to_ptr<ku_obj_complex_t>(o);
    switch (op) {
        case KU_UNARY_OP_POSITIVE:
            return o;
        case KU_UNARY_OP_NEGATIVE:
            return ku_obj_new_complex(-self->real, -self->imag);
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(self->real != 0 || self->imag != 0);
        // With whole parts 3 and 5 the result is 3 ^ 5 = 6. A zero imaginary part leaves the
        // integer of the real part unchanged.
        case KU_UNARY_OP_HASH:
            return ku_obj_new_small_int(ku_float_trunc_int(self->real) ^
                                        ku_float_trunc_int(self->imag));
        // The result is a float, not a complex: 3+4j gives sqrt(9 + 16) = 5.
        case KU_UNARY_OP_ABS: {
            ku_float_t rr = self->real * self->real;
            ku_float_t ii = self->imag * self->imag;
            return ku_obj_new_float(sqrtf(rr + ii));
        }
        default:
            return KU_OBJ_VOID;
    }
}

static ku_obj_t complex_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_float_t real;
    ku_float_t imag;
    ku_obj_complex_get(lhs_in, &real, &imag);
    return ku_obj_complex_binary_op(op, real, imag, rhs_in);
}

// Only the two parts can be read; nothing can be stored or deleted.
static void complex_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    // A load arrives with dest[0] void and is answered by filling it. For a store, a delete or an
    // unknown name dest is left as it came.
    if (dest[0] != KU_OBJ_VOID) {
        return;
    }
    auto *self = ku_obj_to_ptr<ku_obj_complex_t>(self_in);
    if (attr == KU_QSTR_real) {
        dest[0] = ku_obj_new_float(self->real);
    } else if (attr == KU_QSTR_imag) {
        dest[0] = ku_obj_new_float(self->imag);
    }
}

// (a + bj)(c + dj), each product and sum rounded to single precision.
static ku_obj_t complex_multiply(ku_float_t a, ku_float_t b, ku_float_t c, ku_float_t d) {
    // For (1+2j)(3+4j) this gives 3·1 - 4·2 = -5 and 4·1 + 3·2 = 10.
    ku_float_t real = c * a - d * b;
    ku_float_t imag = d * a + c * b;
    return ku_obj_new_complex(real, imag);
}

ku_obj_t ku_obj_complex_binary_op(ku_binary_op_t op, ku_float_t a, ku_float_t b, ku_obj_t rhs_in) {
    ku_float_t c;
    ku_float_t d;
    // The right side is converted before the operator is looked at, so a non-number gives
    // KU_OBJ_VOID even for equality.
    if (!ku_obj_get_complex_maybe(rhs_in, &c, &d)) {
        return KU_OBJ_VOID;
    }
    // In-place operators are shifted down to their plain forms by one constant offset, which needs
    // both runs of the enum to keep the same order. The result is still a new object.
    if (op >= KU_BINARY_OP_INPLACE_OR && op <= KU_BINARY_OP_INPLACE_POWER) {
        op = static_cast<ku_binary_op_t>(op + (KU_BINARY_OP_OR - KU_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KU_BINARY_OP_EQUAL:
            return ku_obj_new_bool(a == c && b == d);
        case KU_BINARY_OP_ADD:
            return ku_obj_new_complex(a + c, b + d);
        case KU_BINARY_OP_SUBTRACT:
            return ku_obj_new_complex(a - c, b - d);
        case KU_BINARY_OP_MULTIPLY:
            return complex_multiply(a, b, c, d);
        case KU_BINARY_OP_FLOOR_DIVIDE:
            ku_raise_TypeError(KU_ERROR_TEXT("can't truncate-divide a complex number"));
        case KU_BINARY_OP_TRUE_DIVIDE:
            // For (1+2j)/(3+4j), den is 25 and the reciprocal is 0.12-0.16j, so the product is
            // about 0.44+0.08j.
            if (d != 0 && c != 0) {
                // Multiply by the reciprocal (c - dj) / (c² + d²).
                ku_float_t den = c * c + d * d;
                return complex_multiply(a, b, c / den, -d / den);
            }
            // Here c is 0, so the divisor is purely imaginary: (1+2j)/2j gives 2/2 = 1 and -1/2 =
            // -0.5.
            if (d != 0) {
                return ku_obj_new_complex(b / d, -a / d);
            }
            if (c == 0) {
                ku_raise_msg(&ku_type_ZeroDivisionError, KU_ERROR_TEXT("complex divide by zero"));
            }
            return ku_obj_new_complex(a / c, b / c);
        case KU_BINARY_OP_POWER: {
            ku_float_t m = sqrtf(a * a + b * b);
            // A zero base has no logarithm, so it is settled before logf. Exponent 0 gives 1, a
            // positive real exponent gives 0, and a negative or complex one raises.
            if (m == 0) {
                if (d == 0 && c >= 0) {
                    return ku_obj_new_complex(c == 0 ? 1 : 0, b);
                }
                ku_raise_msg(&ku_type_ZeroDivisionError, KU_ERROR_TEXT("0.0 to a complex power"));
            }
            // In polar form: m^c · e^(-t·d) at the angle l·d + c·t.
            ku_float_t l = logf(m);
            ku_float_t t = atan2f(b, a);
            // For 1j ** 2, l is 0 and t is π/2, so r is 1 and theta is π. The real part is -1,
            // while the imaginary part can carry a tiny rounding error from sinf.
            ku_float_t r = expf(c * l - t * d);
            ku_float_t theta = l * d + c * t;
            return ku_obj_new_complex(r * cosf(theta), r * sinf(theta));
        }
        default:
            return KU_OBJ_VOID;
    }
}

// The irreflexive flag is needed because a NaN part makes a number unequal to itself. The any-type
// flag lets a complex be compared with other numbers.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_complex, KU_QSTR_complex,
                         KU_TYPEF_EQ_IRREFLEXIVE | KU_TYPEF_EQ_ANY_TYPE, make_new, complex_make_new,
                         print, complex_print, unary_op, complex_unary_op, binary_op,
                         complex_binary_op, attr, complex_attr);
