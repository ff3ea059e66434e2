// map(function, *iterables): function applied to one item of each iterable
// at a time, stopping at the shortest. The iterators are stored inline after
// the header; the argument array of each call is a fresh heap array, since
// the function may keep a reference to it (as *args).
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/runtime.h"

struct ku_obj_map_t {
    ku_obj_base_t base;
    size_t n_iters;
    ku_obj_t fun;
    ku_obj_t iters[];
};

static ku_obj_t map_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 2, 0xFFFF, false);
    size_t n_iters = n_args - 1;
    auto *o = static_cast<ku_obj_map_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_map_t) + n_iters * sizeof(ku_obj_t), type));
    o->n_iters = n_iters;
    o->fun = args[0];
    for (size_t i = 0; i < n_iters; i++) {
        o->iters[i] = ku_getiter(args[i + 1], nullptr);
    }
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t map_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_map_t>(self_in);
    ku_obj_t *call_args = m_new<ku_obj_t>(self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        ku_obj_t item = ku_iternext(self->iters[i]);
        if (item == KU_OBJ_VOID) {
            m_del(call_args);
            return KU_OBJ_VOID;
        }
        call_args[i] = item;
    }
    return ku_call_function_n_kw(self->fun, self->n_iters, 0, call_args);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_map, KU_QSTR_map, KU_TYPEF_ITER_NEXT, make_new, map_make_new, iternext,
                         map_iternext);
