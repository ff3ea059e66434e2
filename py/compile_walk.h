// The compiler's tree walk, in two halves: py/compile.cpp (the driver, the
// scope walks, expressions and definitions, the handler table) and
// py/compile_stmt.cpp (statements). This is the state of one compilation
// and what each half calls in the other.
//
// A handler is called with the structure node of its rule; every emitter
// call it makes happens in every pass, so handlers must take the same path
// through the tree each time (decisions may depend only on the tree, on
// the scope analysis and on the first error, never on the pass).
#pragma once

#include "py/emit.h"
#include "py/parse.h"
#include "py/scope.h"

// The loop labels are 16 bits; all ones marks "not in a loop".
constexpr uint16_t INVALID_LABEL = 0xFFFF;

enum assign_kind_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,
    ASSIGN_AUG_STORE = 2,
};

struct compiler_t {
    bool is_repl;
    pass_kind_t pass;
    bool have_star; // a bare or named * was seen in the parameter list being processed
    ku_obj_t compile_error;
    size_t compile_error_line;
    size_t next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label; // may carry KU_EMIT_BREAK_FROM_FOR
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ku_emit_common_t emit_common;
    // Line of the innermost structure being compiled, for errors that are
    // reported against a leaf node.
    size_t cur_line;
};

typedef void (*compile_function_t)(compiler_t *comp, ku_parse_node_struct_t *pns);
typedef void (*apply_list_fun_t)(compiler_t *comp, ku_parse_node_t pn);

// The loop state a loop replaces and restores.
struct loop_state_t {
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t break_continue_except_level;
};

inline ku_parse_node_struct_t *pns_of(ku_parse_node_t pn) {
    return ku_parse_node_struct(pn);
}
inline size_t num_nodes(const ku_parse_node_struct_t *pns) {
    return ku_parse_node_struct_num_nodes(pns);
}
inline qstr leaf_qstr(ku_parse_node_t pn) {
    return ku_parse_node_leaf_arg(pn);
}
inline bool is_struct_kind(ku_parse_node_t pn, unsigned rule) {
    return ku_parse_node_is_struct_kind(pn, rule);
}
inline ku_parse_node_t pn_of(ku_parse_node_struct_t *pns) {
    return reinterpret_cast<ku_parse_node_t>(pns);
}
// A testlist_comp of two nodes whose second is a comp_for is a comprehension.
inline bool testlist_comp_has_comp_for(const ku_parse_node_struct_t *pns) {
    return num_nodes(pns) == 2 && is_struct_kind(pns->nodes[1], RULE_comp_for);
}

// ---------------------------------------------------------------------------
// py/compile.cpp

void compile_node(compiler_t *comp, ku_parse_node_t pn);
// Records the first error only; [pn] gives its line when it is a structure.
void compile_syntax_error(compiler_t *comp, ku_parse_node_t pn, ku_rom_error_text_t msg);
size_t comp_next_label(compiler_t *comp);
// Calls [f] for [pn], or for each child when [pn] is a [list_rule] node.
void apply_to_single_or_list(compiler_t *comp, ku_parse_node_t pn, size_t list_rule,
                             apply_list_fun_t f);
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);
void compile_increase_except_level(compiler_t *comp, size_t label, int kind);
// Closes the innermost block with end-finally.
void compile_decrease_except_level(compiler_t *comp);
loop_state_t compile_loop_begin(compiler_t *comp, size_t break_label, size_t continue_label);
void compile_loop_end(compiler_t *comp, const loop_state_t &saved);
// Jumps to [label] when [pn] has truth value [jump_if].
void c_if_cond(compiler_t *comp, ku_parse_node_t pn, bool jump_if, size_t label);
// Stores the value on the stack into the target [pn] (or loads it first /
// stores it back for an augmented assignment).
void c_assign(compiler_t *comp, ku_parse_node_t pn, assign_kind_t assign_kind);
// The trailers of an atom_expr node, and compiling trailers [begin, end).
size_t atom_expr_trailers(ku_parse_node_struct_t *pns, ku_parse_node_t **trailers);
void compile_trailers(compiler_t *comp, ku_parse_node_t *trailers, size_t begin, size_t end);
void compile_funcdef(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_await_object_method(compiler_t *comp, qstr method);

// ---------------------------------------------------------------------------
// py/compile_stmt.cpp

// `global` / `nonlocal` for the identifier [id] of the current scope.
void compile_declare_global(compiler_t *comp, ku_parse_node_t pn, id_info_t *id);
void compile_declare_nonlocal(compiler_t *comp, ku_parse_node_t pn, id_info_t *id);

// Handlers of the statement rules.
void compile_pass_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_expr_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_del_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_break_cont_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_return_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_yield_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_raise_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_import_name(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_import_from(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_global_nonlocal_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_assert_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_async_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_if_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_while_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_for_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_try_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
void compile_with_stmt(compiler_t *comp, ku_parse_node_struct_t *pns);
