// Native function objects of fixed arity (0 to 3 arguments) and of variable
// arity with a signature word. They live in read-only tables.
#pragma once

#include "py/obj.h"

typedef ku_obj_t (*ku_fun_var_t)(size_t n, const ku_obj_t *args);

struct ku_obj_fun_builtin_fixed_t {
    ku_obj_base_t base;
    union {
        ku_fun_0_t _0;
        ku_fun_1_t _1;
        ku_fun_2_t _2;
        ku_fun_3_t _3;
    } fun;
};

struct ku_obj_fun_builtin_var_t {
    ku_obj_base_t base;
    ku_uint_t sig; // see ku_fun_sig
    ku_fun_var_t fun;
};

extern const ku_obj_type_t ku_type_fun_builtin_0;
extern const ku_obj_type_t ku_type_fun_builtin_1;
extern const ku_obj_type_t ku_type_fun_builtin_2;
extern const ku_obj_type_t ku_type_fun_builtin_3;
extern const ku_obj_type_t ku_type_fun_builtin_var;

#define KU_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_0}, {._0 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_1}, {._1 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_2}, {._2 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_3}, {._3 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_min, n_max, fun_name) \
    const ku_obj_fun_builtin_var_t obj_name = {                               \
        {&ku_type_fun_builtin_var}, ku_fun_sig(n_min, n_max, false), fun_name}

// Bytecode functions (type `function`, or the generator and coroutine
// wrappers for generator and async code). extra_args holds the positional
// defaults in order, then the keyword-defaults dict when there is one.
struct ku_module_context_t;
struct ku_raw_code_t;
struct ku_obj_fun_bc_t {
    ku_obj_base_t base;
    const ku_module_context_t *context;
    ku_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    ku_obj_t extra_args[];
};
extern const ku_obj_type_t ku_type_fun_bc;
extern const ku_obj_type_t ku_type_gen_wrap;
extern const ku_obj_type_t ku_type_coro_wrap;
// [def_args] is null or (positional-defaults tuple or KU_OBJ_VOID,
// keyword-defaults dict or KU_OBJ_VOID).
ku_obj_t ku_obj_new_fun_bc(const ku_obj_t *def_args, const uint8_t *code,
                           const ku_module_context_t *context, ku_raw_code_t *const *child_table);
// A closure over [fun] with [n_closed] cells.
ku_obj_t ku_obj_new_closure(ku_obj_t fun, size_t n_closed, const ku_obj_t *closed);

// A cell: the shared box of a variable captured by an inner function
// (obj is KU_OBJ_VOID while the variable is unbound).
struct ku_obj_cell_t {
    ku_obj_base_t base;
    ku_obj_t obj;
};
extern const ku_obj_type_t ku_type_cell;
ku_obj_t ku_obj_new_cell(ku_obj_t obj);
inline ku_obj_t ku_obj_cell_get(ku_obj_t self_in) {
    return ku_obj_to_ptr<ku_obj_cell_t>(self_in)->obj;
}
inline void ku_obj_cell_set(ku_obj_t self_in, ku_obj_t obj) {
    ku_obj_to_ptr<ku_obj_cell_t>(self_in)->obj = obj;
}
