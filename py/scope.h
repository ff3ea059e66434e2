// Scope records of the compiler: one per module, class, function, lambda
// and comprehension, with the identifiers that live in it.
//
// Each identifier records where it lives (kind) and, for locals, cells and
// free variables, its local number: parameter i is local i, so the code
// prelude can list the parameter names in local-number order.
#pragma once

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/parse.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
};

constexpr uint8_t ID_IS_PARAM = 1;
constexpr uint8_t ID_IS_STAR_PARAM = 2;
constexpr uint8_t ID_IS_DBL_STAR_PARAM = 4;

struct id_info_t {
    uint8_t kind;  // id_info_kind_t
    uint8_t flags; // ID_IS_*
    uint16_t local_num;
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    ku_parse_node_t pn;
    ku_raw_code_t *raw_code;
    uint16_t simple_name; // qstr
    uint16_t scope_flags; // SCOPE_* (py/bc.h)
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// ---------------------------------------------------------------------------
// Scope helpers of the compiler (py/compile_scope.cpp).

// Kinds from SCOPE_LAMBDA on run as functions of their own.
inline bool scope_is_func_like(scope_kind_t kind) {
    return kind >= SCOPE_LAMBDA;
}
inline bool scope_is_comp_like(scope_kind_t kind) {
    return kind >= SCOPE_LIST_COMP && kind <= SCOPE_GEN_EXPR;
}

// A zeroed scope for the defining node [pn], with its simple name, a new raw
// code and room for four identifiers.
scope_t *scope_new(scope_kind_t kind, ku_parse_node_t pn, uint16_t emit_options);
// Frees the record and its identifiers (the raw code stays).
void scope_free(scope_t *scope);
// The identifier [qst] of [scope], null when it has none.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The identifier [qst] of the module scope enclosing [scope], or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Finds [qst] or appends it with [kind], flags 0 and local number 0.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind);
// An implicit global [id] of [scope] bound by an enclosing function becomes
// a free variable here, free in every scope in between and a cell there.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// After the scope pass: decides the local number of every parameter, local,
// cell and free variable, and counts num_locals.
void scope_place_identifiers(scope_t *scope);

// Name resolution for emitter calls (py/compile_scope.cpp).
struct emit_t;
struct ku_emit_id_ops_t;
// Declares [qst] as assigned in [scope]: an implicit global becomes a local
// in function-like scopes and an assigned implicit global elsewhere.
id_info_t *ku_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Emits the load, store or delete of [ops] for [qst] by where it lives.
void ku_emit_common_id_op(emit_t *emit, const ku_emit_id_ops_t *ops, scope_t *scope, qstr qst);
