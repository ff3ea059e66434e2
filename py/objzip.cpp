// zip(*iterables): tuples of one item from each iterable, stopping at the
// shortest; zip() yields nothing. A tuple is allocated per step and freed
// again when an iterable runs out part-way through filling it.
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objtuple.h"
#include "py/runtime.h"

struct ku_obj_zip_t {
    ku_obj_base_t base;
    size_t n_iters;
    ku_obj_t iters[];
};

static ku_obj_t zip_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 0xFFFF, false);
    auto *o = static_cast<ku_obj_zip_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_zip_t) + n_args * sizeof(ku_obj_t), type));
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = ku_getiter(args[i], nullptr);
    }
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t zip_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_zip_t>(self_in);
    if (self->n_iters == 0) {
        return KU_OBJ_VOID;
    }
    ku_obj_t tuple_in = ku_obj_new_tuple(self->n_iters, nullptr);
    auto *tuple = ku_obj_to_ptr<ku_obj_tuple_t>(tuple_in);
    for (size_t i = 0; i < self->n_iters; i++) {
        ku_obj_t item = ku_iternext(self->iters[i]);
        if (item == KU_OBJ_VOID) {
            m_del(tuple);
            return KU_OBJ_VOID;
        }
        tuple->items[i] = item;
    }
    return tuple_in;
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_zip, KU_QSTR_zip, KU_TYPEF_ITER_NEXT, make_new, zip_make_new, iternext,
                         zip_iternext);
