// A parse tree as compact text, for comparing trees in tests:
//   null -        small int 7      identifier x      string leaf 'abc'
//   token leaf by its source text (+, True, ..., NEWLINE)
//   const object <repr>, floats as <f:0.5>
//   structure rule_name(child child ...), with @line after the name when
//   lines are asked for.
#pragma once

#include <cstdio>
#include <string>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/parse.h"
#include "tests/unit/support/interpreter.h"

// Renders a parse tree as one line of text by recursion: parse_tree_text tests the node for each
// leaf kind in turn, hands tokens, constant objects and rule ids to the helpers, and calls itself
// on the children of a structure. Rule and token names come from static tables indexed by the
// numeric id, so each table must keep the order of its enum.
inline const char *parse_rule_name(unsigned rule_id) {
#define KU_RULE_NAME_(name, ...) #name,
#define KU_RULE_IGNORE_(x) 0
    static const char *const names[] = {
        KU_GRAMMAR(KU_RULE_NAME_, KU_RULE_IGNORE_, KU_RULE_IGNORE_, KU_RULE_IGNORE_)};
#undef KU_RULE_NAME_
#undef KU_RULE_IGNORE_
    // Compares lengths, not order: it stops the build when a rule has no name here, while two
    // swapped names would still pass.
    static_assert(sizeof(names) / sizeof(names[0]) == KU_PARSE_NUM_RULES);
    return rule_id < KU_PARSE_NUM_RULES ? names[rule_id] : "?";
}

inline std::string parse_token_text(unsigned kind) {
    static const char *const fixed[] = {
        "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING",
        "NEWLINE", "INDENT", "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES",
        "...",
        // keywords, in token order
        "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break",
        "class", "continue", "def", "del", "elif", "else", "except", "finally", "for", "from",
        "global", "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise",
        "return", "try", "while", "with", "yield",
        // operators and delimiters
        ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*",
        "@", "//", "/", "%", "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=",
        "//=", "/=", "%=", "**=", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->"};
    static_assert(sizeof(fixed) / sizeof(fixed[0]) == KU_TOKEN_NUMBER_OF);
    return kind < KU_TOKEN_NUMBER_OF ? fixed[kind] : "?tok";
}

inline std::string parse_const_text(ku_obj_t o) {
    if (ku_obj_is_float(o)) {
        char buf[32];
        // %g keeps six significant digits and drops trailing zeros, so 1.0 gives <f:1>, and floats
        // that differ further down give equal text.
        std::snprintf(buf, sizeof buf, "<f:%g>", static_cast<double>(ku_obj_float_get(o)));
        return buf;
    }
    return "<" + text_of(o, PRINT_REPR) + ">";
}

inline std::string parse_tree_text(ku_parse_node_t pn, bool with_lines = false) {
    // An omitted child still prints as "-", so its siblings keep their positions in the text.
    if (ku_parse_node_is_null(pn)) {
        return "-";
    }
    if (ku_parse_node_is_small_int(pn)) {
        return std::to_string(ku_parse_node_leaf_small_int(pn));
    }
    if (ku_parse_node_is_id(pn)) {
        return qstr_str(ku_parse_node_leaf_arg(pn));
    }
    if (ku_parse_node_is_string(pn)) {
        // The text goes in unescaped, so a quote inside the string appears as it is.
        return "'" + std::string(qstr_str(ku_parse_node_leaf_arg(pn))) + "'";
    }
    if (ku_parse_node_is_token(pn)) {
        return parse_token_text(static_cast<unsigned>(ku_parse_node_leaf_arg(pn)));
    }
    if (!ku_parse_node_is_struct(pn)) {
        return "?leaf";
    }
    ku_parse_node_struct_t *pns = ku_parse_node_struct(pn);
    // This node carries an object in place of child nodes, so it must leave before the loop below
    // reads children.
    if (ku_parse_node_struct_kind(pns) == RULE_const_object) {
        return parse_const_text(ku_parse_node_const_object(pns));
    }
    std::string s = parse_rule_name(ku_parse_node_struct_kind(pns));
    if (with_lines) {
        s += "@" + std::to_string(pns->source_line);
    }
    s += "(";
    for (size_t i = 0; i < ku_parse_node_struct_num_nodes(pns); ++i) {
        if (i > 0) {
            s += " ";
        }
        s += parse_tree_text(pns->nodes[i], with_lines);
    }
    return s + ")";
}
