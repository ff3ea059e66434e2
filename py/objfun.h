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
