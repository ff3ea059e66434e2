// Callable objects: native (built-in) functions of fixed and variable
// arity, bytecode functions, closures and their cells, and bound methods.
//
// Native function objects live in read-only tables; their type fixes how
// they are called (a fixed arity of 0 to 3, or a signature word checked by
// ku_arg_check_num_sig). Bytecode functions carry their defaults in-line
// after the header, so making one from a `def` is a single allocation.
#pragma once

#include "py/map.h"
#include "py/obj.h"

typedef ku_obj_t (*ku_fun_var_t)(size_t n, const ku_obj_t *args);
// Keyword arguments arrive as a fixed map over the caller's (key, value)
// pairs: it must not be modified or kept after the call.
typedef ku_obj_t (*ku_fun_kw_t)(size_t n, const ku_obj_t *args, ku_map_t *kw_args);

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
    ku_uint_t sig; // see ku_fun_sig; bit 0 selects the keyword form of fun
    union {
        ku_fun_var_t var;
        ku_fun_kw_t kw;
    } fun;
};

extern const ku_obj_type_t ku_type_fun_builtin_0;
extern const ku_obj_type_t ku_type_fun_builtin_1;
extern const ku_obj_type_t ku_type_fun_builtin_2;
extern const ku_obj_type_t ku_type_fun_builtin_3;
extern const ku_obj_type_t ku_type_fun_builtin_var;

// The largest positional count a signature word can state (bits 1..16).
constexpr size_t KU_OBJ_FUN_ARGS_MAX = 0xFFFF;

#define KU_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name)                                              \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_0}, {._0 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name)                                              \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_1}, {._1 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name)                                              \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_2}, {._2 = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name)                                              \
    const ku_obj_fun_builtin_fixed_t obj_name = {{&ku_type_fun_builtin_3}, {._3 = fun_name}}
// At least [n_min] positional arguments, no keywords.
#define KU_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_min, fun_name)                                     \
    const ku_obj_fun_builtin_var_t obj_name = {{&ku_type_fun_builtin_var},                         \
                                               ku_fun_sig(n_min, KU_OBJ_FUN_ARGS_MAX, false),      \
                                               {.var = fun_name}}
#define KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_min, n_max, fun_name)                      \
    const ku_obj_fun_builtin_var_t obj_name = {                                                    \
        {&ku_type_fun_builtin_var}, ku_fun_sig(n_min, n_max, false), {.var = fun_name}}
// At least [n_min] positional arguments and any keywords: fun_name has the
// ku_fun_kw_t form.
#define KU_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_min, fun_name)                                      \
    const ku_obj_fun_builtin_var_t obj_name = {{&ku_type_fun_builtin_var},                         \
                                               ku_fun_sig(n_min, KU_OBJ_FUN_ARGS_MAX, true),       \
                                               {.kw = fun_name}}

// ---------------------------------------------------------------------------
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
// The simple name of a bytecode function (or generator/coroutine function).
qstr ku_obj_fun_get_name(ku_const_obj_t fun);
// The attribute handler of bytecode functions: __name__ and __globals__.
void ku_obj_fun_bc_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest);

// ---------------------------------------------------------------------------
// Closures: a function with the cells it captured, passed to it as its
// leading positional arguments.

struct ku_obj_closure_t {
    ku_obj_base_t base;
    ku_obj_t fun;
    size_t n_closed;
    ku_obj_t closed[];
};
extern const ku_obj_type_t ku_type_closure;
// A closure over [fun] with [n_closed] cells.
ku_obj_t ku_obj_new_closure(ku_obj_t fun, size_t n_closed, const ku_obj_t *closed);

// ---------------------------------------------------------------------------
// Cells: the shared box of a variable captured by an inner function (obj is
// KU_OBJ_VOID while the variable is unbound).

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

// ---------------------------------------------------------------------------
// Bound methods: a function and the object a call passes first.

struct ku_obj_bound_meth_t {
    ku_obj_base_t base;
    ku_obj_t meth;
    ku_obj_t self;
};
extern const ku_obj_type_t ku_type_bound_meth;
ku_obj_t ku_obj_new_bound_meth(ku_obj_t meth, ku_obj_t self);
// Calls [meth] with [self] before the n_args positional values and n_kw
// pairs of [args]; the joined array lives on the Python stack.
ku_obj_t ku_call_method_self_n_kw(ku_obj_t meth, ku_obj_t self, size_t n_args, size_t n_kw,
                                  const ku_obj_t *args);
