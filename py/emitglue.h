// Raw codes, module constant tables, and making functions from raw codes.
//
// A raw code is one compiled function: its prelude and bytecode (fun_data)
// and the raw codes of the functions defined inside it (children, in the
// order of the C operands of its bytecode). The bytes refer to strings and
// constants only through indexes into the module's tables, so one module
// context (module object plus tables) serves every function of a module and
// the same bytes work whether compiled here or loaded from a file.
#pragma once

#include "py/obj.h"

// Kinds of compiled code; only bytecode exists in this system.
enum ku_raw_code_kind_t : uint8_t {
    KU_CODE_UNUSED = 0,
    KU_CODE_RESERVED = 1, // allocated, bytes not yet assigned
    KU_CODE_BYTECODE = 2,
    KU_CODE_NATIVE_PY = 3,
    KU_CODE_NATIVE_VIPER = 4,
    KU_CODE_NATIVE_ASM = 5,
};

struct ku_raw_code_t {
    // Two zero bytes: a raw code can be told from bare function bytes, whose
    // signature never starts with two zero bytes followed by a valid kind.
    uint8_t proto_fun_indicator[2];
    uint8_t kind; // ku_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    ku_raw_code_t **children;
};
static_assert(offsetof(ku_raw_code_t, kind) == 2);
static_assert(offsetof(ku_raw_code_t, fun_data) == 4);
static_assert(offsetof(ku_raw_code_t, children) == 8);
static_assert(sizeof(ku_raw_code_t) == 12);

// The tables that Q and O operands index. qstr_table[0] is the source file
// name of the module.
struct ku_module_constants_t {
    qstr_short_t *qstr_table;
    ku_obj_t *obj_table;
};

// Shared by every function compiled from one module.
struct ku_module_context_t {
    ku_obj_module_t module;
    ku_module_constants_t constants;
};

// A zeroed raw code of kind KU_CODE_RESERVED (raises MemoryError).
ku_raw_code_t *ku_emit_glue_new_raw_code();
// Gives [rc] its bytes and children: kind becomes KU_CODE_BYTECODE,
// is_generator comes from SCOPE_IS_GENERATOR, is_async from SCOPE_IS_ASYNC.
void ku_emit_glue_assign_bytecode(ku_raw_code_t *rc, const uint8_t *code,
                                  ku_raw_code_t **children, uint16_t scope_flags);

// A function (or generator/coroutine function) for [rc] in [context].
// [def_args] is null or two words: the positional-defaults tuple (or
// KU_OBJ_VOID) and the keyword-defaults dict (or KU_OBJ_VOID).
ku_obj_t ku_make_function_from_proto_fun(const ku_raw_code_t *rc,
                                         const ku_module_context_t *context,
                                         const ku_obj_t *def_args);
// A closure over the function for [rc]: the low 8 bits of [n_closed_over]
// count the cells in [args]; with bit 8 (KU_CLOSURE_HAS_DEFARGS) set, args
// begins with the two default words and the cells follow them.
constexpr ku_uint_t KU_CLOSURE_HAS_DEFARGS = 0x100;
ku_obj_t ku_make_closure_from_proto_fun(const ku_raw_code_t *rc,
                                        const ku_module_context_t *context,
                                        ku_uint_t n_closed_over, const ku_obj_t *args);
