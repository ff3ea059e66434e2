// `bool`: the immediates False (0x1E) and True (0x3E). Every operator except
// len() is forwarded to the small ints 0 and 1, so True + True is 2.
#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/runtime.h"

// Compares by identity, so just the True immediate gives 1 and whatever else is passed gives 0;
// callers must pass a bool.
static ku_obj_t bool_as_int(ku_obj_t o) {
    return ku_obj_new_small_int(o == ku_const_true ? 1 : 0);
}

static void bool_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind) {
    bool value = self_in == ku_const_true;
    // The subclass flag can be set alongside the kind, so it is masked off before the comparison.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON) {
        ku_print_str(print, value ? "true" : "false");
    } else {
        ku_print_str(print, value ? "True" : "False");
    }
}

ku_obj_t ku_obj_bool_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                              const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(0, 1, false));
    if (n_args == 0) {
        return ku_const_false;
    }
    return ku_obj_new_bool(ku_obj_is_true(args[0]));
}

static ku_obj_t bool_unary_op(ku_unary_op_t op, ku_obj_t o_in) {
    if (op == KU_UNARY_OP_LEN) {
        return KU_OBJ_VOID;
    }
    return ku_unary_op(op, bool_as_int(o_in));
}

// Converts the left operand alone: True + True is dispatched again as 1 + True, with the right
// side unchanged.
static ku_obj_t bool_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    return ku_binary_op(op, bool_as_int(lhs_in), rhs_in);
}

// KU_TYPEF_EQ_ANY_TYPE lets equality with non-bool operands reach bool_binary_op, where True == 1
// becomes 1 == 1.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_bool, KU_QSTR_bool, KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_JSON,
                         make_new, ku_obj_bool_make_new, print, bool_print, unary_op, bool_unary_op,
                         binary_op, bool_binary_op);
