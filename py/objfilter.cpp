// filter(function, iterable): the items for which function(item) is true;
// a None function tests the items themselves.
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/runtime.h"

// Construction obtains an iterator from the iterable once; each later step pulls from it until an
// item passes, so no item is read or tested ahead of demand.
struct ku_obj_filter_t {
    ku_obj_base_t base;
    ku_obj_t fun;
    ku_obj_t iter;
};

static ku_obj_t filter_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 2, 2, false);
    auto *o = ku_obj_malloc<ku_obj_filter_t>(type);
    o->fun = args[0];
    o->iter = ku_getiter(args[1], nullptr);
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t filter_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_filter_t>(self_in);
    ku_obj_t item;
    while ((item = ku_iternext(self->iter)) != KU_OBJ_VOID) {
        ku_obj_t test = self->fun != ku_const_none ? ku_call_function_1(self->fun, item) : item;
        // The test result only decides: the item itself is returned, so filter(None, [0, 3]) skips
        // 0 and yields 3.
        if (ku_obj_is_true(test)) {
            return item;
        }
    }
    // The source ended, perhaps after several rejected items in this one call.
    return KU_OBJ_VOID;
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_filter, KU_QSTR_filter, KU_TYPEF_ITER_NEXT, make_new, filter_make_new,
                         iternext, filter_iternext);
