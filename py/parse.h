// The parser and its parse tree. A node is one word: null, a small integer
// (the small-int object word), an identifier, string or token leaf (tag in
// the low four bits, value above), or a pointer to a structure carved from
// the tree's chunks. Structures are a source line, the rule id with the child
// count, and the children; RULE_const_object holds one object word instead.
// Leaves cost no memory, so most of a tree is words inside its structures.
#pragma once

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t ku_parse_node_t;

// Low bits of a leaf. A structure pointer has its low two bits 00 and is not
// null; a small integer has bit 0 set.
constexpr uintptr_t KU_PARSE_NODE_NULL = 0;
constexpr uintptr_t KU_PARSE_NODE_SMALL_INT = 0x1;
constexpr uintptr_t KU_PARSE_NODE_ID = 0x02;
constexpr uintptr_t KU_PARSE_NODE_STRING = 0x06;
constexpr uintptr_t KU_PARSE_NODE_TOKEN = 0x0A;
constexpr uintptr_t KU_PARSE_NODE_LEAF_MASK = 0x0F;

struct ku_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes; // rule id in bits 0..7, child count above
    ku_parse_node_t nodes[];
};
static_assert(sizeof(ku_parse_node_struct_t) == 8);

inline bool ku_parse_node_is_null(ku_parse_node_t pn) {
    return pn == KU_PARSE_NODE_NULL;
}
inline bool ku_parse_node_is_small_int(ku_parse_node_t pn) {
    return (pn & 1) != 0;
}
inline bool ku_parse_node_is_id(ku_parse_node_t pn) {
    return (pn & KU_PARSE_NODE_LEAF_MASK) == KU_PARSE_NODE_ID;
}
inline bool ku_parse_node_is_string(ku_parse_node_t pn) {
    return (pn & KU_PARSE_NODE_LEAF_MASK) == KU_PARSE_NODE_STRING;
}
inline bool ku_parse_node_is_token(ku_parse_node_t pn) {
    return (pn & KU_PARSE_NODE_LEAF_MASK) == KU_PARSE_NODE_TOKEN;
}
inline bool ku_parse_node_is_token_kind(ku_parse_node_t pn, ku_token_kind_t kind) {
    return pn == ((static_cast<uintptr_t>(kind) << 4) | KU_PARSE_NODE_TOKEN);
}
inline bool ku_parse_node_is_leaf(ku_parse_node_t pn) {
    return (pn & 3) != 0;
}
inline bool ku_parse_node_is_struct(ku_parse_node_t pn) {
    return pn != KU_PARSE_NODE_NULL && (pn & 3) == 0;
}
inline ku_parse_node_struct_t *ku_parse_node_struct(ku_parse_node_t pn) {
    return reinterpret_cast<ku_parse_node_struct_t *>(pn);
}
inline unsigned ku_parse_node_struct_kind(const ku_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xFF;
}
inline size_t ku_parse_node_struct_num_nodes(const ku_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
inline bool ku_parse_node_is_struct_kind(ku_parse_node_t pn, unsigned rule_id) {
    return ku_parse_node_is_struct(pn) &&
           ku_parse_node_struct_kind(ku_parse_node_struct(pn)) == rule_id;
}
// For leaves other than small integers: the tag and the qstr or token kind.
inline uintptr_t ku_parse_node_leaf_kind(ku_parse_node_t pn) {
    return pn & KU_PARSE_NODE_LEAF_MASK;
}
inline uintptr_t ku_parse_node_leaf_arg(ku_parse_node_t pn) {
    return pn >> 4;
}
inline ku_int_t ku_parse_node_leaf_small_int(ku_parse_node_t pn) {
    return static_cast<ku_int_t>(pn) >> 1;
}
inline ku_parse_node_t ku_parse_node_new_small_int(ku_int_t v) {
    return (static_cast<uintptr_t>(v) << 1) | KU_PARSE_NODE_SMALL_INT;
}
inline ku_parse_node_t ku_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return kind | (arg << 4);
}
// The object of a RULE_const_object structure.
inline ku_obj_t ku_parse_node_const_object(const ku_parse_node_struct_t *pns) {
    return reinterpret_cast<ku_obj_t>(pns->nodes[0]);
}

// Memory for structures: chunks linked once full. While a chunk is being
// filled its second word counts the bytes used; once full it links the next.
struct ku_parse_chunk_t {
    size_t alloc; // bytes of node space
    union {
        size_t used;
        ku_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};
static_assert(sizeof(ku_parse_chunk_t) == 8);

struct ku_parse_tree_t {
    ku_parse_node_t root;
    ku_parse_chunk_t *chunk;
};

enum ku_parse_input_kind_t {
    KU_PARSE_SINGLE_INPUT = 0,
    KU_PARSE_FILE_INPUT = 1,
    KU_PARSE_EVAL_INPUT = 2,
};

// Parses the whole token stream of [lex] and frees the lexer, also when it
// raises (SyntaxError, IndentationError, MemoryError).
ku_parse_tree_t ku_parse(ku_lexer_t *lex, ku_parse_input_kind_t input_kind);
void ku_parse_tree_clear(ku_parse_tree_t *tree);

// The children of [*pn] when it is a structure of [rule_id], [*pn] itself as
// a list of one otherwise, nothing for null.
size_t ku_parse_node_extract_list(ku_parse_node_t *pn, size_t rule_id, ku_parse_node_t **nodes);
bool ku_parse_node_is_const(ku_parse_node_t pn);
ku_obj_t ku_parse_node_convert_to_obj(ku_parse_node_t pn);
bool ku_parse_node_is_const_false(ku_parse_node_t pn);
bool ku_parse_node_is_const_true(ku_parse_node_t pn);
bool ku_parse_node_get_number_maybe(ku_parse_node_t pn, ku_obj_t *o);
