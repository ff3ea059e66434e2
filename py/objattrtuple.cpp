// Attribute tuples: a tuple of n items followed by one hidden word, the
// address of the constant array of n field names. The tuple length stays
// n, so every tuple operation ignores the hidden word; attribute loads
// search the names. Like any tuple it equals a plain tuple of the same
// items, from either side (KU_TYPEF_EQ_ANY_TYPE).
#include "py/kuprint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

static const qstr *attrtuple_fields(const ku_obj_tuple_t *o) {
    return static_cast<const qstr *>(o->items[o->len]);
}

ku_obj_t ku_obj_new_attrtuple(const qstr *fields, size_t n, const ku_obj_t *items) {
    auto *o = static_cast<ku_obj_tuple_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_tuple_t) + (n + 1) * sizeof(ku_obj_t), &ku_type_attrtuple));
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    o->items[n] = const_cast<qstr *>(fields);
    return KU_OBJ_FROM_PTR(o);
}

static void attrtuple_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_tuple_t>(self_in);
    const qstr *fields = attrtuple_fields(self);
    ku_print_str(print, "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            ku_print_str(print, ", ");
        }
        ku_printf(print, "%q=", fields[i]);
        ku_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    ku_print_str(print, ")");
}

static void attrtuple_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return; // read-only
    }
    auto *self = ku_obj_to_ptr<ku_obj_tuple_t>(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_attrtuple, KU_QSTR_tuple, KU_TYPEF_EQ_ANY_TYPE, print, attrtuple_print, unary_op,
                         ku_obj_tuple_unary_op, binary_op, ku_obj_tuple_binary_op, attr, attrtuple_attr, subscr,
                         ku_obj_tuple_subscr, getiter, ku_obj_tuple_getiter, parent, &ku_type_tuple);
