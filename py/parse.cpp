// The parser: table-driven recursive descent with backtracking, run on two
// explicit stacks instead of the C stack. The rule stack holds the rules in
// progress (rule id, source line, index of the next argument to try); the
// result stack holds finished nodes. A rule entry popped with `backtrack` set
// learns that the sub-rule it pushed failed; popped without it, that the
// sub-rule succeeded and left its node (or nothing, for a bare token) on the
// result stack. Nesting depth therefore costs heap words, never C frames.
//
// Finished rules are simplified as they are pushed: parentheses around one
// expression vanish, constant arithmetic and logic are folded, constant
// tuples become one object, `const()` names are substituted. Structures are
// bump-allocated from chunks that belong to the tree.
#include "py/parse.h"

#include <initializer_list>

#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// The grammar tables, expanded from the one list in py/grammar.h.

#define ARG_TOK_(t) static_cast<uint16_t>(KU_RULE_ARG_TOK | KU_TOKEN_##t)
#define ARG_RULE_(r) static_cast<uint16_t>(KU_RULE_ARG_RULE | RULE_##r)
#define ARG_OPT_(r) static_cast<uint16_t>(KU_RULE_ARG_OPT_RULE | RULE_##r)
#define NUM_ARGS_(...) (std::initializer_list<uint16_t>{__VA_ARGS__}.size())

#define ACT_(name, kind, ...)                                                                   \
    static_cast<uint8_t>(KU_RULE_KIND_##kind |                                                  \
                         ((KU_RULE_KIND_##kind & KU_RULE_ACT_KIND_MASK) == KU_RULE_ACT_LIST      \
                              ? 0                                                               \
                              : NUM_ARGS_(__VA_ARGS__))),
static constexpr uint8_t rule_act_table[] = {
    KU_GRAMMAR(ACT_, ARG_TOK_, ARG_RULE_, ARG_OPT_)};
#undef ACT_

#define COUNT_(name, kind, ...) static_cast<uint16_t>(NUM_ARGS_(__VA_ARGS__)),
static constexpr uint16_t rule_arg_count[] = {KU_GRAMMAR(COUNT_, ARG_TOK_, ARG_RULE_, ARG_OPT_)};
#undef COUNT_

#define ARGS_(name, kind, ...) __VA_OPT__(__VA_ARGS__, )
static constexpr uint16_t rule_arg_combined_table[] = {
    KU_GRAMMAR(ARGS_, ARG_TOK_, ARG_RULE_, ARG_OPT_)};
#undef ARGS_

// Rule ids from 100 on start past entry 255; the byte table stores the
// offset less 256 for them.
static constexpr size_t RULE_ARG_OFFSET_HIGH_ID = 100;

struct rule_arg_offsets_t {
    uint8_t table[KU_PARSE_NUM_RULES];
    bool fits; // every offset is representable as the table stores it
};
static constexpr rule_arg_offsets_t make_rule_arg_offsets() {
    rule_arg_offsets_t r{};
    r.fits = true;
    size_t offset = 0;
    for (size_t id = 0; id < KU_PARSE_NUM_RULES; ++id) {
        size_t base = id >= RULE_ARG_OFFSET_HIGH_ID ? 256 : 0;
        if (offset < base || offset - base > 255) {
            r.fits = false;
        }
        r.table[id] = static_cast<uint8_t>(offset - base);
        offset += rule_arg_count[id];
    }
    return r;
}
static constexpr rule_arg_offsets_t rule_arg_offsets = make_rule_arg_offsets();
static constexpr const uint8_t (&rule_arg_offset_table)[KU_PARSE_NUM_RULES] =
    rule_arg_offsets.table;

// A rule of each kind must have the arguments its action byte promises.
static constexpr bool rule_tables_consistent() {
    for (size_t id = 0; id < KU_PARSE_NUM_RULES; ++id) {
        uint8_t act = rule_act_table[id];
        size_t n = rule_arg_count[id];
        switch (act & KU_RULE_ACT_KIND_MASK) {
            case KU_RULE_ACT_LIST:
                if (n != ((act & KU_RULE_ACT_ARG_MASK) == 2 ? 1u : 2u)) {
                    return false;
                }
                break;
            case KU_RULE_ACT_ONE_OF:
            case KU_RULE_ACT_SEQ:
                if (n == 0 || n > KU_RULE_ACT_ARG_MASK || n != (act & KU_RULE_ACT_ARG_MASK)) {
                    return false;
                }
                break;
            default:
                if (id != RULE_const_object) {
                    return false;
                }
        }
    }
    return true;
}

static_assert(sizeof(rule_act_table) == KU_PARSE_NUM_RULES);
static_assert(sizeof(rule_arg_offset_table) == KU_PARSE_NUM_RULES);
static_assert(sizeof(rule_arg_combined_table) == 904, "452 sixteen-bit argument entries");
static_assert(rule_arg_offsets.fits);
static_assert(rule_tables_consistent());

static const uint16_t *get_rule_arg(uint8_t rule_id) {
    size_t off = rule_arg_offset_table[rule_id];
    if (rule_id >= RULE_ARG_OFFSET_HIGH_ID) {
        off += 256;
    }
    return &rule_arg_combined_table[off];
}

// Constant folding maps rules and tokens onto operator numbers by offsets.
static_assert(RULE_expr - 13 == KU_BINARY_OP_OR && RULE_xor_expr - 13 == KU_BINARY_OP_XOR &&
              RULE_and_expr - 13 == KU_BINARY_OP_AND);
static_assert(KU_TOKEN_OP_DBL_LESS - 36 == KU_BINARY_OP_LSHIFT &&
              KU_TOKEN_OP_DBL_MORE - 36 == KU_BINARY_OP_RSHIFT &&
              KU_TOKEN_OP_PLUS - 36 == KU_BINARY_OP_ADD &&
              KU_TOKEN_OP_MINUS - 36 == KU_BINARY_OP_SUBTRACT &&
              KU_TOKEN_OP_STAR - 36 == KU_BINARY_OP_MULTIPLY &&
              KU_TOKEN_OP_AT - 36 == KU_BINARY_OP_MAT_MULTIPLY &&
              KU_TOKEN_OP_DBL_SLASH - 36 == KU_BINARY_OP_FLOOR_DIVIDE &&
              KU_TOKEN_OP_SLASH - 36 == KU_BINARY_OP_TRUE_DIVIDE &&
              KU_TOKEN_OP_PERCENT - 36 == KU_BINARY_OP_MODULO);
static_assert(KU_TOKEN_OP_PLUS - 63 == KU_UNARY_OP_POSITIVE &&
              KU_TOKEN_OP_MINUS - 63 == KU_UNARY_OP_NEGATIVE);

// ---------------------------------------------------------------------------
// Parser state.

// Initial sizes of the two stacks and their growth step.
constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
// Node space of a fresh chunk (a larger request gets a chunk of its size).
constexpr size_t CHUNK_INIT = 16;
// Strings up to this length are interned; longer ones (doc strings, mostly)
// only reuse an interned text that already exists.
constexpr size_t INTERN_STRING_MAX_LEN = 10;

struct rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i; // the next argument to try
};
static_assert(sizeof(rule_stack_t) == 8, "two words per rule in progress");

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    ku_parse_node_t *result_stack;

    ku_lexer_t *lexer;
    ku_parse_tree_t tree;
    ku_parse_chunk_t *cur_chunk;
    ku_map_t consts; // qstr -> value of `const()` assignments
};

static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ku_parse_chunk_t *chunk = parser->cur_chunk;

    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow in place only: structures already handed out must not move.
        void *grown = m_realloc_maybe(chunk, sizeof(ku_parse_chunk_t) + chunk->alloc + num_bytes,
                                      false);
        if (grown == nullptr) {
            (void)m_realloc_maybe(chunk, sizeof(ku_parse_chunk_t) + chunk->union_.used, false);
            chunk->alloc = chunk->union_.used;
            chunk->union_.next = parser->tree.chunk;
            parser->tree.chunk = chunk;
            chunk = nullptr;
        } else {
            chunk->alloc += num_bytes;
        }
    }

    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_INIT ? num_bytes : CHUNK_INIT;
        chunk = static_cast<ku_parse_chunk_t *>(m_malloc(sizeof(ku_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }

    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static size_t struct_size(size_t num_nodes) {
    return sizeof(ku_parse_node_struct_t) + sizeof(ku_parse_node_t) * num_nodes;
}

// Returns a consumed structure to the current chunk. Only constant items of
// a tuple being built are returned: every structure allocated after the
// first of them is one of them or dead, so lowering the used count by their
// sizes never reaches below a live structure.
static void parser_free_parse_node_struct(parser_t *parser, ku_parse_node_struct_t *pns) {
    ku_parse_chunk_t *chunk = parser->cur_chunk;
    uint8_t *p = reinterpret_cast<uint8_t *>(pns);
    if (chunk != nullptr && chunk->data <= p && p < chunk->data + chunk->union_.used) {
        chunk->union_.used -= struct_size(ku_parse_node_struct_num_nodes(pns));
    }
}

static void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack =
            m_renew<rule_stack_t>(parser->rule_stack, parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

static void push_rule_from_arg(parser_t *parser, size_t arg) {
    KU_ASSERT((arg & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_RULE ||
              (arg & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_OPT_RULE);
    push_rule(parser, parser->lexer->tok_line, static_cast<uint8_t>(arg & KU_RULE_ARG_ARG_MASK), 0);
}

static uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return static_cast<uint8_t>(rs->rule_id);
}

// The rule [n] entries below the top of the rule stack (0 = the top).
static uint8_t peek_rule(parser_t *parser, size_t n) {
    if (parser->rule_stack_top <= n) {
        return KU_PARSE_NUM_RULES;
    }
    return static_cast<uint8_t>(parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id);
}

static void push_result_node(parser_t *parser, ku_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew<ku_parse_node_t>(parser->result_stack,
                                                        parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static ku_parse_node_t pop_result(parser_t *parser) {
    KU_ASSERT(parser->result_stack_top > 0);
    return parser->result_stack[--parser->result_stack_top];
}

static ku_parse_node_t peek_result(parser_t *parser, size_t pos) {
    KU_ASSERT(parser->result_stack_top > pos);
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

static ku_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, ku_obj_t obj) {
    auto *pns = static_cast<ku_parse_node_struct_t *>(parser_alloc(parser, struct_size(1)));
    pns->source_line = static_cast<uint32_t>(src_line);
    pns->kind_num_nodes = RULE_const_object | (1u << 8);
    pns->nodes[0] = reinterpret_cast<ku_parse_node_t>(obj);
    return reinterpret_cast<ku_parse_node_t>(pns);
}

// A small int travels as the node word itself; any other value needs a node.
static ku_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line,
                                                        ku_obj_t obj) {
    if (ku_obj_is_small_int(obj)) {
        return reinterpret_cast<ku_parse_node_t>(obj);
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---------------------------------------------------------------------------
// Queries on nodes.

size_t ku_parse_node_extract_list(ku_parse_node_t *pn, size_t rule_id, ku_parse_node_t **nodes) {
    if (ku_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (ku_parse_node_is_struct_kind(*pn, static_cast<unsigned>(rule_id))) {
        ku_parse_node_struct_t *pns = ku_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return ku_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

bool ku_parse_node_is_const(ku_parse_node_t pn) {
    if (ku_parse_node_is_small_int(pn) || ku_parse_node_is_string(pn)) {
        return true;
    }
    if (ku_parse_node_is_token(pn)) {
        uintptr_t kind = ku_parse_node_leaf_arg(pn);
        return kind >= KU_TOKEN_ELLIPSIS && kind <= KU_TOKEN_KW_TRUE;
    }
    if (ku_parse_node_is_struct_kind(pn, RULE_const_object)) {
        return true;
    }
    return ku_parse_node_is_struct_kind(pn, RULE_atom_paren) &&
           ku_parse_node_is_null(ku_parse_node_struct(pn)->nodes[0]);
}

ku_obj_t ku_parse_node_convert_to_obj(ku_parse_node_t pn) {
    KU_ASSERT(ku_parse_node_is_const(pn));
    if (ku_parse_node_is_small_int(pn)) {
        return reinterpret_cast<ku_obj_t>(pn);
    }
    if (ku_parse_node_is_string(pn)) {
        return ku_obj_new_qstr(ku_parse_node_leaf_arg(pn));
    }
    if (ku_parse_node_is_token(pn)) {
        switch (ku_parse_node_leaf_arg(pn)) {
            case KU_TOKEN_KW_FALSE:
                return ku_const_false;
            case KU_TOKEN_KW_NONE:
                return ku_const_none;
            case KU_TOKEN_KW_TRUE:
                return ku_const_true;
            default:
                return ku_const_ellipsis;
        }
    }
    ku_parse_node_struct_t *pns = ku_parse_node_struct(pn);
    if (ku_parse_node_struct_kind(pns) == RULE_const_object) {
        return ku_parse_node_const_object(pns);
    }
    return ku_const_empty_tuple; // ()
}

// The truth value of a constant, taken from its representation so that it
// holds for every kind of constant the parser makes.
static bool const_obj_is_true(ku_obj_t o) {
    if (ku_obj_is_small_int(o)) {
        return ku_obj_small_int_value(o) != 0;
    }
    if (ku_obj_is_qstr(o)) {
        return qstr_len(ku_obj_qstr_value(o)) != 0;
    }
    if (ku_obj_is_float(o)) {
        return ku_obj_float_get(o) != 0; // NaN is true
    }
    if (ku_obj_is_obj(o)) {
        const ku_obj_type_t *type = ku_obj_get_type(o);
        if (type == &ku_type_int) {
            return true; // a heap integer never holds zero
        }
        if (type == &ku_type_str || type == &ku_type_bytes) {
            return ku_obj_to_ptr<ku_obj_str_t>(o)->len != 0;
        }
        if (type == &ku_type_tuple) {
            return ku_obj_to_ptr<ku_obj_tuple_t>(o)->len != 0;
        }
        if (type == &ku_type_complex) {
            auto *c = ku_obj_to_ptr<ku_obj_complex_t>(o);
            return c->real != 0 || c->imag != 0;
        }
    }
    return ku_obj_is_true(o);
}

bool ku_parse_node_is_const_false(ku_parse_node_t pn) {
    return ku_parse_node_is_const(pn) && !const_obj_is_true(ku_parse_node_convert_to_obj(pn));
}

bool ku_parse_node_is_const_true(ku_parse_node_t pn) {
    return ku_parse_node_is_const(pn) && const_obj_is_true(ku_parse_node_convert_to_obj(pn));
}

bool ku_parse_node_get_number_maybe(ku_parse_node_t pn, ku_obj_t *o) {
    if (ku_parse_node_is_small_int(pn)) {
        *o = reinterpret_cast<ku_obj_t>(pn);
        return true;
    }
    if (ku_parse_node_is_struct_kind(pn, RULE_const_object)) {
        ku_obj_t obj = ku_parse_node_const_object(ku_parse_node_struct(pn));
        if (ku_obj_is_float(obj) || (ku_obj_is_obj(obj) && ku_obj_get_type(obj) == &ku_type_int)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Leaves.

static void push_result_token(parser_t *parser, uint8_t rule_id) {
    ku_lexer_t *lex = parser->lexer;
    ku_parse_node_t pn;
    switch (lex->tok_kind) {
        case KU_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            ku_map_elem_t *elem = nullptr;
            if (rule_id == RULE_atom) {
                elem = ku_map_lookup(&parser->consts, ku_obj_new_qstr(id), KU_MAP_LOOKUP);
            }
            if (elem != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            } else {
                pn = ku_parse_node_new_leaf(KU_PARSE_NODE_ID, id);
            }
            break;
        }
        case KU_TOKEN_INTEGER: {
            ku_obj_t o = ku_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
            pn = make_node_const_object_optimised(parser, lex->tok_line, o);
            break;
        }
        case KU_TOKEN_FLOAT_OR_IMAG: {
            ku_obj_t o = ku_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case KU_TOKEN_STRING: {
            qstr q;
            if (lex->vstr.len <= INTERN_STRING_MAX_LEN) {
                q = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            } else {
                q = qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            }
            if (q != KU_QSTRnull) {
                pn = ku_parse_node_new_leaf(KU_PARSE_NODE_STRING, q);
            } else {
                ku_obj_t o = ku_obj_new_str(lex->vstr.buf, lex->vstr.len);
                pn = make_node_const_object(parser, lex->tok_line, o);
            }
            break;
        }
        case KU_TOKEN_BYTES: {
            ku_obj_t o = ku_obj_new_bytes(reinterpret_cast<const uint8_t *>(lex->vstr.buf),
                                          lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        default:
            pn = ku_parse_node_new_leaf(KU_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------------------
// Simplifications applied when a rule's node is pushed.

// Folds `or`/`and` chains over constant operands. Returns true when a single
// operand is left, which then stands for the whole rule.
static bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        // `or` skips false operands and stops at a true one; `and` the reverse.
        const bool is_or = rule_id == RULE_or_test;
        size_t n = *num_args;
        ku_parse_node_t *args = &parser->result_stack[parser->result_stack_top - n];
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            ku_parse_node_t pn = args[i];
            if (i + 1 < n) {
                if (is_or ? ku_parse_node_is_const_false(pn) : ku_parse_node_is_const_true(pn)) {
                    continue;
                }
                if (is_or ? ku_parse_node_is_const_true(pn) : ku_parse_node_is_const_false(pn)) {
                    args[kept++] = pn;
                    break;
                }
            }
            args[kept++] = pn;
        }
        parser->result_stack_top -= n - kept;
        *num_args = kept;
        return kept == 1;
    }
    if (rule_id == RULE_not_test_2) {
        ku_parse_node_t pn = peek_result(parser, 0);
        ku_token_kind_t result;
        if (ku_parse_node_is_const_false(pn)) {
            result = KU_TOKEN_KW_TRUE;
        } else if (ku_parse_node_is_const_true(pn)) {
            result = KU_TOKEN_KW_FALSE;
        } else {
            return false;
        }
        pop_result(parser);
        push_result_node(parser, ku_parse_node_new_leaf(KU_PARSE_NODE_TOKEN, result));
        return true;
    }
    return false;
}

// A fold is abandoned on any exception (1/0, a negative shift, no memory) or
// when it would make a complex number.
static bool fold_result_ok(ku_obj_t res) {
    return !(ku_obj_is_obj(res) && ku_obj_get_type(res) == &ku_type_complex);
}

static bool binary_op_maybe(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs, ku_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_t r = ku_binary_op(op, lhs, rhs);
        nlr_pop();
        if (!fold_result_ok(r)) {
            return false;
        }
        *res = r;
        return true;
    }
    return false;
}

static bool unary_op_maybe(ku_unary_op_t op, ku_obj_t arg, ku_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_t r = ku_unary_op(op, arg);
        nlr_pop();
        if (!fold_result_ok(r)) {
            return false;
        }
        *res = r;
        return true;
    }
    return false;
}

static bool obj_is_int(ku_obj_t o) {
    return ku_obj_is_small_int(o) || (ku_obj_is_obj(o) && ku_obj_get_type(o) == &ku_type_int);
}

// Folds an arithmetic rule whose operands are all numbers into its value.
static bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    ku_obj_t acc;
    if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr ||
        rule_id == RULE_power) {
        // Operands only: | ^ & are token separators (not pushed); ** is the
        // second child of power.
        for (size_t i = 0; i < num_args; ++i) {
            if (!ku_parse_node_get_number_maybe(peek_result(parser, i), &acc)) {
                return false;
            }
        }
        ku_binary_op_t op = rule_id == RULE_power ? KU_BINARY_OP_POWER
                                                  : static_cast<ku_binary_op_t>(rule_id - 13);
        ku_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &acc);
        for (size_t i = num_args - 1; i-- > 0;) {
            ku_obj_t rhs = KU_OBJ_VOID;
            ku_parse_node_get_number_maybe(peek_result(parser, i), &rhs);
            if (!binary_op_maybe(op, acc, rhs, &acc)) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        // Operands alternate with operator tokens: a op b op c.
        for (size_t i = 0; i < num_args; i += 2) {
            if (!ku_parse_node_get_number_maybe(peek_result(parser, i), &acc)) {
                return false;
            }
        }
        ku_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &acc);
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            ku_parse_node_t tok = peek_result(parser, i - 1);
            KU_ASSERT(ku_parse_node_is_token(tok));
            auto op = static_cast<ku_binary_op_t>(ku_parse_node_leaf_arg(tok) - 36);
            ku_obj_t rhs = KU_OBJ_VOID;
            ku_parse_node_get_number_maybe(peek_result(parser, i - 2), &rhs);
            if (!binary_op_maybe(op, acc, rhs, &acc)) {
                return false;
            }
        }
    } else if (rule_id == RULE_factor_2) {
        ku_obj_t arg;
        if (!ku_parse_node_get_number_maybe(peek_result(parser, 0), &arg)) {
            return false;
        }
        uintptr_t tok = ku_parse_node_leaf_arg(peek_result(parser, 1));
        ku_unary_op_t op;
        if (tok == KU_TOKEN_OP_TILDE) {
            if (!obj_is_int(arg)) {
                return false;
            }
            op = KU_UNARY_OP_INVERT;
        } else {
            KU_ASSERT(tok == KU_TOKEN_OP_PLUS || tok == KU_TOKEN_OP_MINUS);
            op = static_cast<ku_unary_op_t>(tok - KU_TOKEN_OP_PLUS);
        }
        if (!unary_op_maybe(op, arg, &acc)) {
            return false;
        }
    } else {
        return false;
    }

    for (size_t i = 0; i < num_args; ++i) {
        pop_result(parser);
    }
    push_result_node(parser, make_node_const_object_optimised(parser, 0, acc));
    return true;
}

// Modules whose integer attributes are folded into the tree: `name.attr` is
// replaced by the integer when the attribute loads as a plain integer.
struct const_module_t {
    qstr_short_t name;
    bool (*load_int)(qstr attr, ku_obj_t *value);
};

// The integer attributes of the errno module are its error-number table.
static bool errno_load_int(qstr attr, ku_obj_t *value) {
    for (size_t i = 0; i < ku_errno_table_len; ++i) {
        if (ku_errno_table[i].name == attr) {
            *value = ku_obj_new_small_int(ku_errno_table[i].number);
            return true;
        }
    }
    return false;
}

static constexpr const_module_t const_module_table[] = {
    {KU_QSTR_errno, errno_load_int},
};

static bool fold_module_constant(parser_t *parser, uint8_t rule_id, size_t num_args) {
    if (rule_id != RULE_atom_expr_normal || num_args != 2) {
        return false;
    }
    ku_parse_node_t pn0 = peek_result(parser, 1);
    ku_parse_node_t pn1 = peek_result(parser, 0);
    if (!ku_parse_node_is_id(pn0) || !ku_parse_node_is_struct_kind(pn1, RULE_trailer_period)) {
        return false;
    }
    qstr base = ku_parse_node_leaf_arg(pn0);
    qstr attr = ku_parse_node_leaf_arg(ku_parse_node_struct(pn1)->nodes[0]);
    for (const const_module_t &m : const_module_table) {
        ku_obj_t value;
        if (m.name == base && m.load_int(attr, &value)) {
            pop_result(parser);
            pop_result(parser);
            push_result_node(parser, make_node_const_object_optimised(parser, 0, value));
            return true;
        }
    }
    return false;
}

[[noreturn]] static void raise_with_line(ku_obj_t exc, parser_t *parser, size_t line) {
    ku_obj_exception_add_traceback(exc, parser->lexer->source_name, line, KU_QSTRnull);
    nlr_jump(exc);
}

// `NAME = const(value)`: records the value for NAME. Returns true when the
// statement was replaced (a private name stores nothing).
static bool handle_const_assign(parser_t *parser) {
    ku_parse_node_t pn1 = peek_result(parser, 0);
    if (ku_parse_node_is_null(pn1) ||
        ku_parse_node_is_struct_kind(pn1, RULE_expr_stmt_augassign) ||
        ku_parse_node_is_struct_kind(pn1, RULE_expr_stmt_assign_list)) {
        return false;
    }
    ku_parse_node_t pn0 = peek_result(parser, 1);
    if (!ku_parse_node_is_id(pn0) || !ku_parse_node_is_struct_kind(pn1, RULE_atom_expr_normal)) {
        return false;
    }
    ku_parse_node_struct_t *call = ku_parse_node_struct(pn1);
    if (ku_parse_node_struct_num_nodes(call) != 2 || !ku_parse_node_is_id(call->nodes[0]) ||
        ku_parse_node_leaf_arg(call->nodes[0]) != KU_QSTR_const ||
        !ku_parse_node_is_struct_kind(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }

    qstr id = ku_parse_node_leaf_arg(pn0);
    ku_parse_node_t pn_value = ku_parse_node_struct(call->nodes[1])->nodes[0];
    if (!ku_parse_node_is_const(pn_value)) {
        ku_obj_t exc =
            ku_obj_new_exception_msg(&ku_type_SyntaxError, KU_ERROR_TEXT("not a constant"));
        raise_with_line(exc, parser, call->source_line);
    }
    ku_obj_t value = ku_parse_node_convert_to_obj(pn_value);
    ku_map_elem_t *elem =
        ku_map_lookup(&parser->consts, ku_obj_new_qstr(id), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;

    pop_result(parser); // const(value)
    if (qstr_str(id)[0] == '_') {
        // A private constant is only ever used substituted: store nothing.
        pop_result(parser); // NAME
        return true;
    }
    push_result_node(parser, pn_value);
    return false;
}

// Replaces the top [num_args] results by one tuple object when all are
// constants.
static bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = 0; i < num_args; ++i) {
        if (!ku_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    ku_obj_t tuple_obj = ku_obj_new_tuple(num_args, nullptr);
    auto *tuple = ku_obj_to_ptr<ku_obj_tuple_t>(tuple_obj);
    for (size_t i = num_args; i > 0;) {
        ku_parse_node_t pn = pop_result(parser);
        tuple->items[--i] = ku_parse_node_convert_to_obj(pn);
        if (ku_parse_node_is_struct(pn)) {
            parser_free_parse_node_struct(parser, ku_parse_node_struct(pn));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple_obj));
    return true;
}

static bool build_tuple(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_testlist_comp) {
        // (a,) or (a, b) without 3c: the enclosing entry is the parentheses.
        if (peek_rule(parser, 0) == RULE_atom_paren) {
            return build_tuple_from_stack(parser, src_line, num_args);
        }
        return false;
    }
    if (rule_id == RULE_testlist_comp_3c) {
        // (a, b, ...): the entries above are testlist_comp_3b, testlist_comp
        // and then the parentheses; the tuple replaces the first two.
        if (peek_rule(parser, 2) == RULE_atom_paren &&
            build_tuple_from_stack(parser, src_line, num_args)) {
            parser->rule_stack_top -= 2;
            return true;
        }
        return false;
    }
    if (rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist ||
        rule_id == RULE_subscriptlist) {
        return build_tuple_from_stack(parser, src_line, num_args);
    }
    return false;
}

static void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        // Only () and tuples keep their parentheses.
        ku_parse_node_t pn = peek_result(parser, 0);
        if (!ku_parse_node_is_null(pn) && !ku_parse_node_is_struct_kind(pn, RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        KU_ASSERT(num_args == 2);
        ku_parse_node_t pn = peek_result(parser, 0);
        if (ku_parse_node_is_struct_kind(pn, RULE_testlist_comp_3b)) {
            // One item and a trailing comma.
            pop_result(parser);
            --num_args;
        } else if (ku_parse_node_is_struct_kind(pn, RULE_testlist_comp_3c)) {
            // Many items: 3c already holds them all, the first included.
            pop_result(parser);
            KU_ASSERT(peek_result(parser, 0) == pn);
            ku_parse_node_struct_t *pns = ku_parse_node_struct(pn);
            pns->kind_num_nodes = RULE_testlist_comp |
                                  static_cast<uint32_t>(ku_parse_node_struct_num_nodes(pns) << 8);
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // Takes the first item from the enclosing testlist_comp.
        ++num_args;
    }

    if (fold_logical_constants(parser, rule_id, &num_args)) {
        return;
    }
    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }
    if (rule_id == RULE_expr_stmt && handle_const_assign(parser)) {
        // The name and the call are gone; the statement is an empty pass.
        rule_id = RULE_pass_stmt;
        num_args = 0;
    }
    if (fold_module_constant(parser, rule_id, num_args)) {
        return;
    }
    if (build_tuple(parser, src_line, rule_id, num_args)) {
        return;
    }

    auto *pns = static_cast<ku_parse_node_struct_t *>(parser_alloc(parser, struct_size(num_args)));
    pns->source_line = static_cast<uint32_t>(src_line);
    pns->kind_num_nodes = rule_id | static_cast<uint32_t>(num_args << 8);
    for (size_t i = num_args; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    if (rule_id == RULE_testlist_comp_3c) {
        // Stands in for the item taken from testlist_comp.
        push_result_node(parser, reinterpret_cast<ku_parse_node_t>(pns));
    }
    push_result_node(parser, reinterpret_cast<ku_parse_node_t>(pns));
}

// ---------------------------------------------------------------------------
// The three kinds of rule. Each takes the popped entry and returns the new
// backtrack state.

[[noreturn]] static void raise_syntax_error(parser_t *parser) {
    ku_lexer_t *lex = parser->lexer;
    ku_obj_t exc;
    switch (lex->tok_kind) {
        case KU_TOKEN_INDENT:
            exc = ku_obj_new_exception_msg(&ku_type_IndentationError,
                                           KU_ERROR_TEXT("unexpected indent"));
            break;
        case KU_TOKEN_DEDENT_MISMATCH:
            exc = ku_obj_new_exception_msg(
                &ku_type_IndentationError,
                KU_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case KU_TOKEN_MALFORMED_FSTRING:
            exc = ku_obj_new_exception_msg(&ku_type_SyntaxError,
                                           KU_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = ku_obj_new_exception_msg(&ku_type_SyntaxError, KU_ERROR_TEXT("invalid syntax"));
            break;
    }
    raise_with_line(exc, parser, lex->tok_line);
}

static bool parse_one_of(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line,
                         bool backtrack) {
    if (i > 0 && !backtrack) {
        return false; // the alternative that was tried matched
    }
    ku_lexer_t *lex = parser->lexer;
    const uint16_t *arg = get_rule_arg(rule_id);
    const size_t n = rule_act_table[rule_id] & KU_RULE_ACT_ARG_MASK;
    for (; i < n; ++i) {
        if ((arg[i] & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_TOK) {
            if (lex->tok_kind == (arg[i] & KU_RULE_ARG_ARG_MASK)) {
                push_result_token(parser, rule_id);
                ku_lexer_to_next(lex);
                return false;
            }
        } else {
            if (i + 1 < n) {
                push_rule(parser, src_line, rule_id, i + 1);
            }
            push_rule_from_arg(parser, arg[i]);
            return false;
        }
    }
    return true;
}

static void finish_sequence(parser_t *parser, ku_parse_input_kind_t input_kind, uint8_t rule_id,
                            size_t src_line) {
    const uint16_t *arg = get_rule_arg(rule_id);
    const uint8_t act = rule_act_table[rule_id];
    const size_t n = act & KU_RULE_ACT_ARG_MASK;

    // A statement that is only a constant (a doc string, a bare literal)
    // produces no code, except at the prompt, which prints its value.
    if (input_kind != KU_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
        ku_parse_node_is_null(peek_result(parser, 0))) {
        ku_parse_node_t p = peek_result(parser, 1);
        if ((ku_parse_node_is_leaf(p) && !ku_parse_node_is_id(p)) ||
            ku_parse_node_is_struct_kind(p, RULE_const_object)) {
            pop_result(parser);
            pop_result(parser);
            push_result_rule(parser, src_line, RULE_pass_stmt, 0);
            return;
        }
    }

    // Rule arguments always left a result (maybe null), NAME tokens too.
    size_t count = 0;
    size_t num_not_null = 0;
    for (size_t x = n; x > 0;) {
        --x;
        if ((arg[x] & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_TOK) {
            if ((arg[x] & KU_RULE_ARG_ARG_MASK) == KU_TOKEN_NAME) {
                ++count;
                ++num_not_null;
            }
        } else {
            if (!ku_parse_node_is_null(peek_result(parser, count))) {
                ++num_not_null;
            }
            ++count;
        }
    }

    if (num_not_null == 1 && (act & KU_RULE_ACT_PASS_THROUGH)) {
        ku_parse_node_t pn = KU_PARSE_NODE_NULL;
        for (size_t x = 0; x < count; ++x) {
            ku_parse_node_t pn2 = pop_result(parser);
            if (!ku_parse_node_is_null(pn2)) {
                pn = pn2;
            }
        }
        push_result_node(parser, pn);
        return;
    }
    if (act & KU_RULE_ACT_EXTRA_SLOT) {
        push_result_node(parser, KU_PARSE_NODE_NULL);
        ++count;
    }
    push_result_rule(parser, src_line, rule_id, count);
}

static bool parse_sequence(parser_t *parser, ku_parse_input_kind_t input_kind, uint8_t rule_id,
                           size_t i, size_t src_line, bool backtrack) {
    ku_lexer_t *lex = parser->lexer;
    const uint16_t *arg = get_rule_arg(rule_id);
    const size_t n = rule_act_table[rule_id] & KU_RULE_ACT_ARG_MASK;

    if (backtrack) {
        KU_ASSERT(i > 0);
        if ((arg[i - 1] & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_OPT_RULE) {
            push_result_node(parser, KU_PARSE_NODE_NULL);
        } else if (i > 1) {
            raise_syntax_error(parser); // tokens were consumed: no way back
        } else {
            return true;
        }
    }

    for (; i < n; ++i) {
        if ((arg[i] & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_TOK) {
            auto tok_kind = static_cast<ku_token_kind_t>(arg[i] & KU_RULE_ARG_ARG_MASK);
            if (lex->tok_kind != tok_kind) {
                if (i > 0) {
                    raise_syntax_error(parser);
                }
                return true;
            }
            if (tok_kind == KU_TOKEN_NAME) {
                push_result_token(parser, rule_id);
            }
            ku_lexer_to_next(lex);
        } else {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, arg[i]);
            return false;
        }
    }

    finish_sequence(parser, input_kind, rule_id, src_line);
    return false;
}

// Steps of a list alternate item, separator, item... (forms 1 and 3) or are
// all items (form 2); [i] counts the steps begun.
static bool parse_list(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line,
                       bool backtrack) {
    ku_lexer_t *lex = parser->lexer;
    const uint16_t *arg = get_rule_arg(rule_id);
    const size_t form = rule_act_table[rule_id] & KU_RULE_ACT_ARG_MASK;

    if (!backtrack) {
        for (;;) {
            const size_t is_sep = i & 1 & form; // form 2 has no separator
            const uint16_t a = arg[is_sep];
            if ((a & KU_RULE_ARG_KIND_MASK) != KU_RULE_ARG_TOK) {
                push_rule(parser, src_line, rule_id, i + 1);
                push_rule_from_arg(parser, a);
                return false;
            }
            ++i;
            if (lex->tok_kind != (a & KU_RULE_ARG_ARG_MASK)) {
                break;
            }
            if (!is_sep) {
                push_result_token(parser, rule_id);
            }
            ku_lexer_to_next(lex);
        }
    }

    // Step i - 1 failed.
    bool had_trailing_sep = false;
    if (i == 1) {
        return true; // not even one item
    }
    if (form != 2 && (i & 1) == 1) {
        // An item failed after a separator.
        if (form == 3) {
            had_trailing_sep = true;
        } else {
            raise_syntax_error(parser);
        }
    }

    size_t num = i - 1;
    if ((form & 1) && (arg[1] & KU_RULE_ARG_KIND_MASK) == KU_RULE_ARG_TOK) {
        num = (num + 1) / 2; // token separators were not pushed
    }
    if (num > 1 || had_trailing_sep) {
        push_result_rule(parser, src_line, rule_id, num);
    }
    // else the single item stands for the list
    return false;
}

// ---------------------------------------------------------------------------
// The driver.

struct lexer_free_node_t {
    nlr_jump_callback_node_t callback;
    ku_lexer_t *lex;
};

static void free_lexer_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    ku_lexer_free(reinterpret_cast<lexer_free_node_t *>(node)->lex);
}

// Tries [*alloc] entries, then half as many, down to one.
static void *alloc_stack_maybe(size_t *alloc, size_t entry_size) {
    for (size_t n = *alloc; n >= 1; n /= 2) {
        void *p = m_malloc_maybe(n * entry_size);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    return nullptr;
}

ku_parse_tree_t ku_parse(ku_lexer_t *lex, ku_parse_input_kind_t input_kind) {
    // The lexer is ours: freed at the end or, on an exception, by this node.
    lexer_free_node_t free_node;
    free_node.lex = lex;
    nlr_push_jump_callback(&free_node.callback, free_lexer_from_nlr_jump_callback);

    parser_t parser;
    parser.lexer = lex;
    parser.rule_stack_top = 0;
    parser.result_stack_top = 0;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack = static_cast<rule_stack_t *>(
        alloc_stack_maybe(&parser.rule_stack_alloc, sizeof(rule_stack_t)));
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack = static_cast<ku_parse_node_t *>(
        alloc_stack_maybe(&parser.result_stack_alloc, sizeof(ku_parse_node_t)));
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        ku_raise_msg(&ku_type_MemoryError, KU_ERROR_TEXT("Unable to init parser"));
    }
    parser.tree.root = KU_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    ku_map_init(&parser.consts, 0);

    uint8_t top_rule;
    switch (input_kind) {
        case KU_PARSE_SINGLE_INPUT:
            top_rule = RULE_single_input;
            break;
        case KU_PARSE_EVAL_INPUT:
            top_rule = RULE_eval_input;
            break;
        default:
            top_rule = RULE_file_input;
            break;
    }
    push_rule(&parser, lex->tok_line, top_rule, 0);

    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &src_line);
        switch (rule_act_table[rule_id] & KU_RULE_ACT_KIND_MASK) {
            case KU_RULE_ACT_ONE_OF:
                backtrack = parse_one_of(&parser, rule_id, i, src_line, backtrack);
                break;
            case KU_RULE_ACT_SEQ:
                backtrack = parse_sequence(&parser, input_kind, rule_id, i, src_line, backtrack);
                break;
            default:
                KU_ASSERT((rule_act_table[rule_id] & KU_RULE_ACT_KIND_MASK) == KU_RULE_ACT_LIST);
                backtrack = parse_list(&parser, rule_id, i, src_line, backtrack);
                break;
        }
    }

    ku_map_deinit(&parser.consts);

    // The last chunk keeps only what it used and joins the tree's list.
    if (parser.cur_chunk != nullptr) {
        ku_parse_chunk_t *chunk = parser.cur_chunk;
        (void)m_realloc_maybe(chunk, sizeof(ku_parse_chunk_t) + chunk->union_.used, false);
        chunk->alloc = chunk->union_.used;
        chunk->union_.next = parser.tree.chunk;
        parser.tree.chunk = chunk;
        parser.cur_chunk = nullptr;
    }

    if (lex->tok_kind != KU_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];

    m_free(parser.rule_stack);
    m_free(parser.result_stack);
    nlr_pop_jump_callback(true); // frees the lexer
    return parser.tree;
}

void ku_parse_tree_clear(ku_parse_tree_t *tree) {
    ku_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        ku_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = KU_PARSE_NODE_NULL;
}
