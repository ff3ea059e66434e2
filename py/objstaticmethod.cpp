// staticmethod and classmethod: one-word wrappers around a function. They
// do nothing themselves; member lookup (ku_convert_member_lookup) sees the
// wrapper and binds nothing (staticmethod) or the class (classmethod)
// instead of the instance.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

static ku_obj_t static_class_method_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(1, 1, false));
    auto *o = ku_obj_malloc<ku_obj_static_class_method_t>(type);
    o->fun = args[0];
    return KU_OBJ_FROM_PTR(o);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_staticmethod, KU_QSTR_staticmethod, 0, make_new,
                         static_class_method_make_new);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_classmethod, KU_QSTR_classmethod, 0, make_new,
                         static_class_method_make_new);

ku_obj_t ku_obj_new_staticmethod(ku_obj_t fun) {
    auto *o = ku_obj_malloc<ku_obj_static_class_method_t>(&ku_type_staticmethod);
    o->fun = fun;
    return KU_OBJ_FROM_PTR(o);
}
