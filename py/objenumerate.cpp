// enumerate(iterable, start=0): (count, item) tuples. The object holds the
// underlying iterator and the next count; it is its own iterator.
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Construction parses the arguments, turns the iterable into an iterator and stores it beside the
// start count. Each iternext call then pulls one item from that iterator and pairs it with the
// current count. Nothing is read ahead, so the underlying iterator advances in step with this
// object.
struct ku_obj_enumerate_t {
    ku_obj_base_t base;
    ku_obj_t iter;
    ku_int_t cur;
};

static ku_obj_t enumerate_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_iterable, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_start, KU_ARG_INT, {.u_int = 0}},
    };
    ku_arg_val_t vals[2];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    auto *o = ku_obj_malloc<ku_obj_enumerate_t>(type);
    o->iter = ku_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t enumerate_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_enumerate_t>(self_in);
    ku_obj_t item = ku_iternext(self->iter);
    if (item == KU_OBJ_VOID) {
        return KU_OBJ_VOID;
    }
    // The count moves on only once an item has been obtained, so reaching the end leaves it
    // unchanged. With start=5 the first two results are (5, a) and (6, b).
    ku_obj_t pair[2] = {ku_obj_new_int(self->cur++), item};
    return ku_obj_new_tuple(2, pair);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_enumerate, KU_QSTR_enumerate, KU_TYPEF_ITER_NEXT, make_new,
                         enumerate_make_new, iternext, enumerate_iternext);
