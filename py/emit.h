// The bytecode emitter's interface, called by the compiler for every
// construct, and the module-wide tables that the emitter fills.
//
// The compiler walks each scope several times with the same emitter calls:
// a scope pass (names only), a stack-size pass, a code-size pass and one or
// more emit passes, until the emitter reports that the sizes settled. Labels
// are small numbers assigned per scope; a label's position from the
// previous pass sizes the jumps that refer to it.
#pragma once

#include "py/lexer.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/scope.h"

enum pass_kind_t : uint8_t {
    KU_PASS_SCOPE = 1,
    KU_PASS_STACK_SIZE = 2,
    KU_PASS_CODE_SIZE = 3,
    KU_PASS_EMIT = 4,
};

// Shared by the emitter calls of one compilation. The compiler sets `pass`,
// resets ct_cur_child at the start of each scope walk, and before the
// code-size pass allocates `children` for the count the previous pass found.
struct ku_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;
    ku_raw_code_t **children;
    ku_map_t qstr_map;             // qstr object -> small-int index in the module's qstr table
    ku_obj_list_t const_obj_list;  // the module's object table, in index order
};

// Index of [qst] in the module's qstr table, added with the next index when new.
size_t ku_emit_common_use_qstr(ku_emit_common_t *emit, qstr qst);
// Index of a constant strictly equal to [obj] in the module's object table,
// appended when there is none (same word, or same type and equal; tuples
// item by item; a float zero only matches a zero of the same sign).
size_t ku_emit_common_use_const_obj(ku_emit_common_t *emit, ku_obj_t obj);
// Empty tables for a new compilation; qstr_table[0] is [source_file].
void ku_emit_common_init(ku_emit_common_t *emit, qstr source_file);

// Operand kinds of the emitter calls.
constexpr int KU_EMIT_IDOP_LOCAL_FAST = 0;
constexpr int KU_EMIT_IDOP_LOCAL_DEREF = 1;
constexpr int KU_EMIT_IDOP_GLOBAL_NAME = 0;
constexpr int KU_EMIT_IDOP_GLOBAL_GLOBAL = 1;
constexpr int KU_EMIT_IMPORT_NAME = 0;
constexpr int KU_EMIT_IMPORT_FROM = 1;
constexpr int KU_EMIT_IMPORT_STAR = 2;
constexpr int KU_EMIT_ATTR_LOAD = 0;
constexpr int KU_EMIT_ATTR_STORE = 1;
constexpr int KU_EMIT_ATTR_DELETE = 2;
constexpr int KU_EMIT_SUBSCR_LOAD = 0;
constexpr int KU_EMIT_SUBSCR_STORE = 1;
constexpr int KU_EMIT_SUBSCR_DELETE = 2;
constexpr int KU_EMIT_SETUP_BLOCK_WITH = 0;
constexpr int KU_EMIT_SETUP_BLOCK_EXCEPT = 1;
constexpr int KU_EMIT_SETUP_BLOCK_FINALLY = 2;
constexpr int KU_EMIT_BUILD_TUPLE = 0;
constexpr int KU_EMIT_BUILD_LIST = 1;
constexpr int KU_EMIT_BUILD_MAP = 2;
constexpr int KU_EMIT_BUILD_SET = 3;
constexpr int KU_EMIT_BUILD_SLICE = 4;
constexpr int KU_EMIT_YIELD_VALUE = 0;
constexpr int KU_EMIT_YIELD_FROM = 1;
// Star flags of a call: the bitmap of * positions is on the stack.
constexpr unsigned KU_EMIT_STAR_FLAG_SINGLE = 1;
constexpr unsigned KU_EMIT_STAR_FLAG_DOUBLE = 2;
// Or'ed into the label of unwind_jump: the jump leaves a for loop, so the
// iterator's four slots are dropped too.
constexpr unsigned KU_EMIT_BREAK_FROM_FOR = 0x8000;
// Words of a for loop's iterator on the value stack.
constexpr int KU_EMIT_ITER_BUF_NSLOTS = 4;

// Large enough for any single write that is not stored.
constexpr size_t KU_EMIT_DUMMY_DATA_SIZE = 20;
static_assert(KU_EMIT_DUMMY_DATA_SIZE >= KU_ENCODE_UINT_MAX_BYTES + 1);
static_assert(KU_EMIT_DUMMY_DATA_SIZE >= KU_BC_PRELUDE_SIG_MAX_BYTES);
// The emitter of one compilation; the compiler only passes it along, the
// fields are visible for inspection.
struct emit_t {
    uint8_t dummy_data[KU_EMIT_DUMMY_DATA_SIZE];
    pass_kind_t pass;
    bool suppress; // dead code after an unconditional transfer, until the next label
    int stack_size;
    ku_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    bool overflow;
    size_t n_info;
    size_t n_cell;
    // A label was placed at another offset than in the previous pass, so
    // some forward jump of this pass used a stale position.
    bool label_moved;
};

emit_t *emit_bc_new(ku_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void ku_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when an emit pass changed the code size: the compiler must run the
// emit pass again. After the final pass the bytes are given to the scope's
// raw code; RuntimeError "bytecode overflow" when a jump did not fit.
bool ku_emit_bc_end_pass(emit_t *emit);
void ku_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void ku_emit_bc_set_source_line(emit_t *emit, size_t line);
void ku_emit_bc_label_assign(emit_t *emit, size_t label);

void ku_emit_bc_import(emit_t *emit, qstr qst, int kind);
// [tok] is KU_TOKEN_KW_FALSE, KU_TOKEN_KW_NONE, KU_TOKEN_KW_TRUE or KU_TOKEN_ELLIPSIS.
void ku_emit_bc_load_const_tok(emit_t *emit, ku_token_kind_t tok);
void ku_emit_bc_load_const_small_int(emit_t *emit, ku_int_t arg);
void ku_emit_bc_load_const_str(emit_t *emit, qstr qst);
void ku_emit_bc_load_const_obj(emit_t *emit, ku_obj_t obj);
void ku_emit_bc_load_null(emit_t *emit);
void ku_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ku_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ku_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ku_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void ku_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void ku_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void ku_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void ku_emit_bc_load_build_class(emit_t *emit);
void ku_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void ku_emit_bc_subscr(emit_t *emit, int kind);
void ku_emit_bc_dup_top(emit_t *emit);
void ku_emit_bc_dup_top_two(emit_t *emit);
void ku_emit_bc_pop_top(emit_t *emit);
void ku_emit_bc_rot_two(emit_t *emit);
void ku_emit_bc_rot_three(emit_t *emit);
void ku_emit_bc_jump(emit_t *emit, size_t label);
void ku_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void ku_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// [label] may carry KU_EMIT_BREAK_FROM_FOR; [except_depth] counts the
// exception levels left.
void ku_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void ku_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void ku_emit_bc_with_cleanup(emit_t *emit, size_t label);
void ku_emit_bc_end_finally(emit_t *emit);
void ku_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ku_emit_bc_for_iter(emit_t *emit, size_t label);
void ku_emit_bc_for_iter_end(emit_t *emit);
void ku_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void ku_emit_bc_unary_op(emit_t *emit, ku_unary_op_t op);
// KU_BINARY_OP_NOT_IN and KU_BINARY_OP_IS_NOT are emitted as in / is and not.
void ku_emit_bc_binary_op(emit_t *emit, ku_binary_op_t op);
void ku_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void ku_emit_bc_store_map(emit_t *emit);
// [collection_stack_index] counts from the top of the stack to the collection.
void ku_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void ku_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void ku_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
// With any default the stack holds (defaults tuple or null, kw dict or null).
void ku_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults,
                              size_t n_kw_defaults);
void ku_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over,
                             size_t n_pos_defaults, size_t n_kw_defaults);
void ku_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                              unsigned star_flags);
void ku_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                            unsigned star_flags);
void ku_emit_bc_return_value(emit_t *emit);
void ku_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
// Marks the scope as a generator.
void ku_emit_bc_yield(emit_t *emit, int kind);
void ku_emit_bc_start_except_handler(emit_t *emit);
void ku_emit_bc_end_except_handler(emit_t *emit);
// The start of an async with's exit protocol, with (..., ctx_mgr) on the
// stack after the body: pushes None below the manager and jumps to
// [label_aexit_no_exc]; then opens [label_finally_block], where (...,
// ctx_mgr, X) arrives, and sends a non-exception X (a return or jump in
// progress) to [label_ret_unwind_jump].
void ku_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc,
                                         size_t label_finally_block,
                                         size_t label_ret_unwind_jump);

// Load, store and delete of a name by where it lives, for the compiler's
// id_op dispatch.
struct ku_emit_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};
extern const ku_emit_id_ops_t ku_emit_bc_load_id_ops;
extern const ku_emit_id_ops_t ku_emit_bc_store_id_ops;
extern const ku_emit_id_ops_t ku_emit_bc_delete_id_ops;
