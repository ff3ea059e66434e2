// Calling native functions: the fixed-arity types check the count and call
// through the matching pointer; the variable one checks its signature word
// and, when the function takes keywords, hands them over as a fixed map laid
// over the caller's (key, value) pairs, so no map is built on the heap.
#include "py/objfun.h"

#include "py/argcheck.h"
#include "py/runtime.h"

static ku_obj_t fun_builtin_0_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(0, 0, false));
    return ku_obj_to_ptr<ku_obj_fun_builtin_fixed_t>(self_in)->fun._0();
}

static ku_obj_t fun_builtin_1_call(ku_obj_t self_in, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(1, 1, false));
    return ku_obj_to_ptr<ku_obj_fun_builtin_fixed_t>(self_in)->fun._1(args[0]);
}

static ku_obj_t fun_builtin_2_call(ku_obj_t self_in, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(2, 2, false));
    return ku_obj_to_ptr<ku_obj_fun_builtin_fixed_t>(self_in)->fun._2(args[0], args[1]);
}

static ku_obj_t fun_builtin_3_call(ku_obj_t self_in, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(3, 3, false));
    return ku_obj_to_ptr<ku_obj_fun_builtin_fixed_t>(self_in)->fun._3(args[0], args[1], args[2]);
}

static ku_obj_t fun_builtin_var_call(ku_obj_t self_in, size_t n_args, size_t n_kw,
                                     const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<ku_obj_fun_builtin_var_t>(self_in);
    ku_arg_check_num_sig(n_args, n_kw, self->sig);
    if ((self->sig & 1) == 0) {
        return self->fun.var(n_args, args);
    }
    // The pairs after the positional values have the layout of map
    // elements; the fixed map only reads them.
    ku_map_t kw_args;
    ku_map_init_fixed_table(&kw_args, n_kw,
                            reinterpret_cast<const ku_rom_map_elem_t *>(args + n_args));
    return self->fun.kw(n_args, args, &kw_args);
}

constexpr uint16_t FUN_BUILTIN_FLAGS = KU_TYPEF_SELF_BINDING | KU_TYPEF_NATIVE_FUN;

KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_builtin_0, KU_QSTR_function, FUN_BUILTIN_FLAGS, call,
                         fun_builtin_0_call);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_builtin_1, KU_QSTR_function, FUN_BUILTIN_FLAGS, call,
                         fun_builtin_1_call);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_builtin_2, KU_QSTR_function, FUN_BUILTIN_FLAGS, call,
                         fun_builtin_2_call);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_builtin_3, KU_QSTR_function, FUN_BUILTIN_FLAGS, call,
                         fun_builtin_3_call);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_builtin_var, KU_QSTR_function, FUN_BUILTIN_FLAGS, call,
                         fun_builtin_var_call);
