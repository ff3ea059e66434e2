// Bound methods: the result of reading a method through an object
// (`obj.meth` without calling it). The pair remembers the function and the
// object; a call passes the object as the first positional argument. Two
// bound methods are equal when they bind the same function to the same
// object, and hash alike then.
#include <cstring>

#include "py/objfun.h"
#include "py/pystack.h"
#include "py/runtime.h"

ku_obj_t ku_call_method_self_n_kw(ku_obj_t meth, ku_obj_t self, size_t n_args, size_t n_kw,
                                  const ku_obj_t *args) {
    size_t n_words = n_args + 2 * n_kw;
    // On the Python stack: a raise in the call releases it with the frame.
    auto *args2 = static_cast<ku_obj_t *>(ku_pystack_alloc((n_words + 1) * sizeof(ku_obj_t)));
    args2[0] = self;
    if (n_words > 0) {
        std::memcpy(args2 + 1, args, n_words * sizeof(ku_obj_t));
    }
    ku_obj_t res = ku_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    ku_pystack_free(args2);
    return res;
}

static ku_obj_t bound_meth_call(ku_obj_t self_in, size_t n_args, size_t n_kw,
                                const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<ku_obj_bound_meth_t>(self_in);
    return ku_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static ku_obj_t bound_meth_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_bound_meth_t>(self_in);
    if (op == KU_UNARY_OP_HASH) {
        ku_uint_t h = ku_obj_word(self->meth) ^ ku_obj_word(self->self);
        return ku_obj_from_word((h << 1) | 1);
    }
    return KU_OBJ_VOID;
}

// Equality only ever asks with two bound methods (the type does not take
// other operand types).
static ku_obj_t bound_meth_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    if (op != KU_BINARY_OP_EQUAL || ku_obj_get_type(rhs_in) != &ku_type_bound_meth) {
        return KU_OBJ_VOID;
    }
    auto *lhs = ku_obj_to_ptr<ku_obj_bound_meth_t>(lhs_in);
    auto *rhs = ku_obj_to_ptr<ku_obj_bound_meth_t>(rhs_in);
    return ku_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

// Attribute loads are those of the function.
static void bound_meth_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return;
    }
    ku_obj_t meth = ku_obj_to_ptr<ku_obj_bound_meth_t>(self_in)->meth;
    const ku_obj_type_t *type = ku_obj_get_type(meth);
    if (KU_TYPE_HAS_SLOT(type, attr)) {
        KU_TYPE_GET_SLOT(type, attr)(meth, attr, dest);
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_bound_meth, KU_QSTR_bound_method, 0, call, bound_meth_call,
                         unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op, attr,
                         bound_meth_attr);

ku_obj_t ku_obj_new_bound_meth(ku_obj_t meth, ku_obj_t self) {
    auto *o = ku_obj_malloc<ku_obj_bound_meth_t>(&ku_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KU_OBJ_FROM_PTR(o);
}
