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
