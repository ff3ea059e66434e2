// Tuples: header {type, len} followed by len object words. The items of a
// tuple never change after it is handed out; the empty tuple is a shared
// constant. This file holds the layout, creation, the printed form and the
// iterator; methods and operators arrive with the container types.
#include "py/objtuple.h"

#include "py/kuprint.h"
#include "py/misc.h"

static_assert(offsetof(ku_obj_tuple_t, items) == sizeof(ku_obj_tuple_t));

ku_obj_t ku_obj_new_tuple(size_t n, const ku_obj_t *items) {
    if (n == 0) {
        return ku_const_empty_tuple;
    }
    auto *o = static_cast<ku_obj_tuple_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_tuple_t) + n * sizeof(ku_obj_t), &ku_type_tuple));
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items != nullptr ? items[i] : ku_const_none;
    }
    return KU_OBJ_FROM_PTR(o);
}

void ku_obj_tuple_get(ku_obj_t o, size_t *len, ku_obj_t **items) {
    auto *self = ku_obj_to_ptr<ku_obj_tuple_t>(o);
    *len = self->len;
    *items = self->items;
}

// "(a, b)", with the trailing comma that marks a one-item tuple: "(a,)".
void ku_obj_tuple_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t kind) {
    auto *o = ku_obj_to_ptr<ku_obj_tuple_t>(o_in);
    (void)kind;
    ku_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ku_print_str(print, ", ");
        }
        ku_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    if (o->len == 1) {
        ku_print_str(print, ",");
    }
    ku_print_str(print, ")");
}

// The iterator fits in a caller's iterator buffer, so `for x in t` needs no
// heap; without a buffer it takes one from the heap.
struct tuple_it_t {
    ku_obj_base_t base;
    ku_fun_1_t iternext;
    ku_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(tuple_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t tuple_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<tuple_it_t>(self_in);
    if (self->cur >= self->tuple->len) {
        return KU_OBJ_VOID; // the end
    }
    return self->tuple->items[self->cur++];
}

ku_obj_t ku_obj_tuple_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf) {
    tuple_it_t *it;
    if (iter_buf != nullptr) {
        it = reinterpret_cast<tuple_it_t *>(iter_buf);
        it->base.type = &ku_type_polymorph_iter;
    } else {
        it = ku_obj_malloc<tuple_it_t>(&ku_type_polymorph_iter);
    }
    it->iternext = tuple_it_iternext;
    it->tuple = ku_obj_to_ptr<ku_obj_tuple_t>(o);
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_tuple, KU_QSTR_tuple, 0, print, ku_obj_tuple_print, getiter,
                         ku_obj_tuple_getiter);

const ku_obj_tuple_t ku_const_empty_tuple_obj = {{&ku_type_tuple}, 0};
