// The Python grammar, written once. Every rule is one line of KU_GRAMMAR in
// rule-id order; the rule ids, the action, offset and argument tables of the
// parser and the rule names of debugging tools are all expanded from it.
//
// A line is DEF(name, kind, args...). The kind is one of
//   one_of          the first argument that matches
//   seq             every argument in order
//   seq_pass        seq, replaced by its child when exactly one is non-null
//   seq_extra       seq, with a null child appended (the compiler's scope slot)
//   list_sep        item (separator item)*
//   list_many       item item*
//   list_sep_trail  item (separator item)* [separator]
//   none            no grammar (const_object: made by the parser itself)
// and an argument is TOK(token kind without KU_TOKEN_), RULE(rule) or
// OPT(rule) for an optional rule. The three argument macros are parameters,
// so each consumer chooses what an argument turns into.
//
// Rules 0..57 have compiler handlers, 58 is const_object, 59..175 are helper
// rules read by their parents' handlers: the ids are part of the compiler's
// interface, so lines are never reordered.
#pragma once

#include <cstdint>

// clang-format off
#define KU_GRAMMAR(DEF, TOK, RULE, OPT) \
    DEF(file_input, seq_pass, OPT(file_input_2)) \
    DEF(file_input_2, list_many, RULE(file_input_3)) \
    DEF(decorated, seq_pass, RULE(decorators), RULE(decorated_body)) \
    DEF(funcdef, seq_extra, TOK(KW_DEF), TOK(NAME), TOK(DEL_PAREN_OPEN), OPT(typedargslist), \
        TOK(DEL_PAREN_CLOSE), OPT(funcdefrettype), TOK(DEL_COLON), RULE(suite)) \
    DEF(simple_stmt_2, list_sep_trail, RULE(small_stmt), TOK(DEL_SEMICOLON)) \
    DEF(expr_stmt, seq, RULE(testlist_star_expr), OPT(expr_stmt_2)) \
    DEF(testlist_star_expr, list_sep_trail, RULE(testlist_star_expr_2), TOK(DEL_COMMA)) \
    DEF(del_stmt, seq, TOK(KW_DEL), RULE(exprlist)) \
    DEF(pass_stmt, seq, TOK(KW_PASS)) \
    DEF(break_stmt, seq, TOK(KW_BREAK)) \
    DEF(continue_stmt, seq, TOK(KW_CONTINUE)) \
    DEF(return_stmt, seq, TOK(KW_RETURN), OPT(testlist)) \
    DEF(yield_stmt, seq, RULE(yield_expr)) \
    DEF(raise_stmt, seq, TOK(KW_RAISE), OPT(raise_stmt_arg)) \
    DEF(import_name, seq, TOK(KW_IMPORT), RULE(dotted_as_names)) \
    DEF(import_from, seq, TOK(KW_FROM), RULE(import_from_2), TOK(KW_IMPORT), RULE(import_from_3)) \
    DEF(global_stmt, seq, TOK(KW_GLOBAL), RULE(name_list)) \
    DEF(nonlocal_stmt, seq, TOK(KW_NONLOCAL), RULE(name_list)) \
    DEF(assert_stmt, seq, TOK(KW_ASSERT), RULE(test), OPT(assert_stmt_extra)) \
    DEF(async_stmt, seq, TOK(KW_ASYNC), RULE(async_stmt_2)) \
    DEF(if_stmt, seq, TOK(KW_IF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), \
        OPT(if_stmt_elif_list), OPT(else_stmt)) \
    DEF(while_stmt, seq, TOK(KW_WHILE), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), \
        OPT(else_stmt)) \
    DEF(for_stmt, seq, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(testlist), TOK(DEL_COLON), \
        RULE(suite), OPT(else_stmt)) \
    DEF(try_stmt, seq, TOK(KW_TRY), TOK(DEL_COLON), RULE(suite), RULE(try_stmt_2)) \
    DEF(with_stmt, seq, TOK(KW_WITH), RULE(with_stmt_list), TOK(DEL_COLON), RULE(suite)) \
    DEF(suite_block_stmts, list_many, RULE(stmt)) \
    DEF(namedexpr_test, seq_pass, RULE(test), OPT(namedexpr_test_2)) \
    DEF(test_if_expr, seq_pass, RULE(or_test), OPT(test_if_else)) \
    DEF(lambdef, seq_extra, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test)) \
    DEF(lambdef_nocond, seq_extra, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), \
        RULE(test_nocond)) \
    DEF(or_test, list_sep, RULE(and_test), TOK(KW_OR)) \
    DEF(and_test, list_sep, RULE(not_test), TOK(KW_AND)) \
    DEF(not_test_2, seq, TOK(KW_NOT), RULE(not_test)) \
    DEF(comparison, list_sep, RULE(expr), RULE(comp_op)) \
    DEF(star_expr, seq, TOK(OP_STAR), RULE(expr)) \
    DEF(expr, list_sep, RULE(xor_expr), TOK(OP_PIPE)) \
    DEF(xor_expr, list_sep, RULE(and_expr), TOK(OP_CARET)) \
    DEF(and_expr, list_sep, RULE(shift_expr), TOK(OP_AMPERSAND)) \
    DEF(shift_expr, list_sep, RULE(arith_expr), RULE(shift_op)) \
    DEF(arith_expr, list_sep, RULE(term), RULE(arith_op)) \
    DEF(term, list_sep, RULE(factor), RULE(term_op)) \
    DEF(factor_2, seq_pass, RULE(factor_op), RULE(factor)) \
    DEF(power, seq_pass, RULE(atom_expr), OPT(power_dbl_star)) \
    DEF(atom_expr_await, seq, TOK(KW_AWAIT), RULE(atom), OPT(atom_expr_trailers)) \
    DEF(atom_expr_normal, seq_pass, RULE(atom), OPT(atom_expr_trailers)) \
    DEF(atom_paren, seq, TOK(DEL_PAREN_OPEN), OPT(atom_2b), TOK(DEL_PAREN_CLOSE)) \
    DEF(atom_bracket, seq, TOK(DEL_BRACKET_OPEN), OPT(testlist_comp), TOK(DEL_BRACKET_CLOSE)) \
    DEF(atom_brace, seq, TOK(DEL_BRACE_OPEN), OPT(dictorsetmaker), TOK(DEL_BRACE_CLOSE)) \
    DEF(trailer_paren, seq, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    DEF(trailer_bracket, seq, TOK(DEL_BRACKET_OPEN), RULE(subscriptlist), TOK(DEL_BRACKET_CLOSE)) \
    DEF(trailer_period, seq, TOK(DEL_PERIOD), TOK(NAME)) \
    DEF(subscriptlist, list_sep_trail, RULE(subscript), TOK(DEL_COMMA)) \
    DEF(subscript_2, seq_pass, RULE(test), OPT(subscript_3)) \
    DEF(subscript_3, seq, TOK(DEL_COLON), OPT(subscript_3b)) \
    DEF(testlist, list_sep_trail, RULE(test), TOK(DEL_COMMA)) \
    DEF(dictorsetmaker_item, seq_pass, RULE(test), OPT(generic_colon_test)) \
    DEF(classdef, seq_extra, TOK(KW_CLASS), TOK(NAME), OPT(classdef_2), TOK(DEL_COLON), \
        RULE(suite)) \
    DEF(yield_expr, seq, TOK(KW_YIELD), OPT(yield_arg)) \
    DEF(const_object, none) \
    DEF(generic_colon_test, seq_pass, TOK(DEL_COLON), RULE(test)) \
    DEF(generic_equal_test, seq_pass, TOK(DEL_EQUAL), RULE(test)) \
    DEF(single_input, one_of, TOK(NEWLINE), RULE(simple_stmt), RULE(compound_stmt)) \
    DEF(file_input_3, one_of, TOK(NEWLINE), RULE(stmt)) \
    DEF(eval_input, seq_pass, RULE(testlist), OPT(eval_input_2)) \
    DEF(eval_input_2, seq, TOK(NEWLINE)) \
    DEF(decorator, seq, TOK(OP_AT), RULE(dotted_name), OPT(trailer_paren), TOK(NEWLINE)) \
    DEF(decorators, list_many, RULE(decorator)) \
    DEF(decorated_body, one_of, RULE(classdef), RULE(funcdef), RULE(async_funcdef)) \
    DEF(async_funcdef, seq, TOK(KW_ASYNC), RULE(funcdef)) \
    DEF(funcdefrettype, seq_pass, TOK(DEL_MINUS_MORE), RULE(test)) \
    DEF(typedargslist, list_sep_trail, RULE(typedargslist_item), TOK(DEL_COMMA)) \
    DEF(typedargslist_item, one_of, RULE(typedargslist_name), RULE(typedargslist_star), \
        RULE(typedargslist_dbl_star)) \
    DEF(typedargslist_name, seq_pass, TOK(NAME), OPT(generic_colon_test), OPT(generic_equal_test)) \
    DEF(typedargslist_star, seq, TOK(OP_STAR), OPT(tfpdef)) \
    DEF(typedargslist_dbl_star, seq, TOK(OP_DBL_STAR), TOK(NAME), OPT(generic_colon_test)) \
    DEF(tfpdef, seq, TOK(NAME), OPT(generic_colon_test)) \
    DEF(varargslist, list_sep_trail, RULE(varargslist_item), TOK(DEL_COMMA)) \
    DEF(varargslist_item, one_of, RULE(varargslist_name), RULE(varargslist_star), \
        RULE(varargslist_dbl_star)) \
    DEF(varargslist_name, seq_pass, TOK(NAME), OPT(generic_equal_test)) \
    DEF(varargslist_star, seq, TOK(OP_STAR), OPT(vfpdef)) \
    DEF(varargslist_dbl_star, seq, TOK(OP_DBL_STAR), TOK(NAME)) \
    DEF(vfpdef, seq_pass, TOK(NAME)) \
    DEF(stmt, one_of, RULE(compound_stmt), RULE(simple_stmt)) \
    DEF(simple_stmt, seq_pass, RULE(simple_stmt_2), TOK(NEWLINE)) \
    DEF(small_stmt, one_of, RULE(del_stmt), RULE(pass_stmt), RULE(flow_stmt), RULE(import_stmt), \
        RULE(global_stmt), RULE(nonlocal_stmt), RULE(assert_stmt), RULE(expr_stmt)) \
    DEF(expr_stmt_2, one_of, RULE(annassign), RULE(expr_stmt_augassign), \
        RULE(expr_stmt_assign_list)) \
    DEF(expr_stmt_augassign, seq_pass, RULE(augassign), RULE(expr_stmt_6)) \
    DEF(expr_stmt_assign_list, list_many, RULE(expr_stmt_assign)) \
    DEF(expr_stmt_assign, seq_pass, TOK(DEL_EQUAL), RULE(expr_stmt_6)) \
    DEF(expr_stmt_6, one_of, RULE(yield_expr), RULE(testlist_star_expr)) \
    DEF(testlist_star_expr_2, one_of, RULE(star_expr), RULE(test)) \
    DEF(annassign, seq, TOK(DEL_COLON), RULE(test), OPT(expr_stmt_assign)) \
    DEF(augassign, one_of, TOK(DEL_PLUS_EQUAL), TOK(DEL_MINUS_EQUAL), TOK(DEL_STAR_EQUAL), \
        TOK(DEL_AT_EQUAL), TOK(DEL_SLASH_EQUAL), TOK(DEL_PERCENT_EQUAL), \
        TOK(DEL_AMPERSAND_EQUAL), TOK(DEL_PIPE_EQUAL), TOK(DEL_CARET_EQUAL), \
        TOK(DEL_DBL_LESS_EQUAL), TOK(DEL_DBL_MORE_EQUAL), TOK(DEL_DBL_STAR_EQUAL), \
        TOK(DEL_DBL_SLASH_EQUAL)) \
    DEF(flow_stmt, one_of, RULE(break_stmt), RULE(continue_stmt), RULE(return_stmt), \
        RULE(raise_stmt), RULE(yield_stmt)) \
    DEF(raise_stmt_arg, seq_pass, RULE(test), OPT(raise_stmt_from)) \
    DEF(raise_stmt_from, seq_pass, TOK(KW_FROM), RULE(test)) \
    DEF(import_stmt, one_of, RULE(import_name), RULE(import_from)) \
    DEF(import_from_2, one_of, RULE(dotted_name), RULE(import_from_2b)) \
    DEF(import_from_2b, seq_pass, RULE(one_or_more_period_or_ellipsis), OPT(dotted_name)) \
    DEF(import_from_3, one_of, TOK(OP_STAR), RULE(import_as_names_paren), RULE(import_as_names)) \
    DEF(import_as_names_paren, seq_pass, TOK(DEL_PAREN_OPEN), RULE(import_as_names), \
        TOK(DEL_PAREN_CLOSE)) \
    DEF(one_or_more_period_or_ellipsis, list_many, RULE(period_or_ellipsis)) \
    DEF(period_or_ellipsis, one_of, TOK(DEL_PERIOD), TOK(ELLIPSIS)) \
    DEF(import_as_name, seq, TOK(NAME), OPT(as_name)) \
    DEF(dotted_as_name, seq_pass, RULE(dotted_name), OPT(as_name)) \
    DEF(as_name, seq_pass, TOK(KW_AS), TOK(NAME)) \
    DEF(import_as_names, list_sep_trail, RULE(import_as_name), TOK(DEL_COMMA)) \
    DEF(dotted_as_names, list_sep, RULE(dotted_as_name), TOK(DEL_COMMA)) \
    DEF(dotted_name, list_sep, TOK(NAME), TOK(DEL_PERIOD)) \
    DEF(name_list, list_sep, TOK(NAME), TOK(DEL_COMMA)) \
    DEF(assert_stmt_extra, seq_pass, TOK(DEL_COMMA), RULE(test)) \
    DEF(compound_stmt, one_of, RULE(if_stmt), RULE(while_stmt), RULE(for_stmt), RULE(try_stmt), \
        RULE(with_stmt), RULE(funcdef), RULE(classdef), RULE(decorated), RULE(async_stmt)) \
    DEF(async_stmt_2, one_of, RULE(funcdef), RULE(with_stmt), RULE(for_stmt)) \
    DEF(if_stmt_elif_list, list_many, RULE(if_stmt_elif)) \
    DEF(if_stmt_elif, seq, TOK(KW_ELIF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite)) \
    DEF(try_stmt_2, one_of, RULE(try_stmt_except_and_more), RULE(try_stmt_finally)) \
    DEF(try_stmt_except_and_more, seq_pass, RULE(try_stmt_except_list), OPT(else_stmt), \
        OPT(try_stmt_finally)) \
    DEF(try_stmt_except, seq, TOK(KW_EXCEPT), OPT(try_stmt_as_name), TOK(DEL_COLON), RULE(suite)) \
    DEF(try_stmt_as_name, seq_pass, RULE(test), OPT(as_name)) \
    DEF(try_stmt_except_list, list_many, RULE(try_stmt_except)) \
    DEF(try_stmt_finally, seq, TOK(KW_FINALLY), TOK(DEL_COLON), RULE(suite)) \
    DEF(else_stmt, seq_pass, TOK(KW_ELSE), TOK(DEL_COLON), RULE(suite)) \
    DEF(with_stmt_list, list_sep, RULE(with_item), TOK(DEL_COMMA)) \
    DEF(with_item, seq_pass, RULE(test), OPT(with_item_as)) \
    DEF(with_item_as, seq_pass, TOK(KW_AS), RULE(expr)) \
    DEF(suite, one_of, RULE(suite_block), RULE(simple_stmt)) \
    DEF(suite_block, seq_pass, TOK(NEWLINE), TOK(INDENT), RULE(suite_block_stmts), TOK(DEDENT)) \
    DEF(namedexpr_test_2, seq_pass, TOK(OP_ASSIGN), RULE(test)) \
    DEF(test, one_of, RULE(lambdef), RULE(test_if_expr)) \
    DEF(test_if_else, seq, TOK(KW_IF), RULE(or_test), TOK(KW_ELSE), RULE(test)) \
    DEF(test_nocond, one_of, RULE(lambdef_nocond), RULE(or_test)) \
    DEF(not_test, one_of, RULE(not_test_2), RULE(comparison)) \
    DEF(comp_op, one_of, TOK(OP_LESS), TOK(OP_MORE), TOK(OP_DBL_EQUAL), TOK(OP_LESS_EQUAL), \
        TOK(OP_MORE_EQUAL), TOK(OP_NOT_EQUAL), TOK(KW_IN), RULE(comp_op_not_in), \
        RULE(comp_op_is)) \
    DEF(comp_op_not_in, seq, TOK(KW_NOT), TOK(KW_IN)) \
    DEF(comp_op_is, seq, TOK(KW_IS), OPT(comp_op_is_not)) \
    DEF(comp_op_is_not, seq, TOK(KW_NOT)) \
    DEF(shift_op, one_of, TOK(OP_DBL_LESS), TOK(OP_DBL_MORE)) \
    DEF(arith_op, one_of, TOK(OP_PLUS), TOK(OP_MINUS)) \
    DEF(term_op, one_of, TOK(OP_STAR), TOK(OP_AT), TOK(OP_SLASH), TOK(OP_PERCENT), \
        TOK(OP_DBL_SLASH)) \
    DEF(factor, one_of, RULE(factor_2), RULE(power)) \
    DEF(factor_op, one_of, TOK(OP_PLUS), TOK(OP_MINUS), TOK(OP_TILDE)) \
    DEF(atom_expr, one_of, RULE(atom_expr_await), RULE(atom_expr_normal)) \
    DEF(atom_expr_trailers, list_many, RULE(trailer)) \
    DEF(power_dbl_star, seq_pass, TOK(OP_DBL_STAR), RULE(factor)) \
    DEF(atom, one_of, TOK(NAME), TOK(INTEGER), TOK(FLOAT_OR_IMAG), TOK(STRING), TOK(BYTES), \
        TOK(ELLIPSIS), TOK(KW_NONE), TOK(KW_TRUE), TOK(KW_FALSE), RULE(atom_paren), \
        RULE(atom_bracket), RULE(atom_brace)) \
    DEF(atom_2b, one_of, RULE(yield_expr), RULE(testlist_comp)) \
    DEF(testlist_comp, seq_pass, RULE(testlist_comp_2), OPT(testlist_comp_3)) \
    DEF(testlist_comp_2, one_of, RULE(star_expr), RULE(namedexpr_test)) \
    DEF(testlist_comp_3, one_of, RULE(comp_for), RULE(testlist_comp_3b)) \
    DEF(testlist_comp_3b, seq_pass, TOK(DEL_COMMA), OPT(testlist_comp_3c)) \
    DEF(testlist_comp_3c, list_sep_trail, RULE(testlist_comp_2), TOK(DEL_COMMA)) \
    DEF(trailer, one_of, RULE(trailer_paren), RULE(trailer_bracket), RULE(trailer_period)) \
    DEF(subscript, one_of, RULE(subscript_3), RULE(subscript_2)) \
    DEF(subscript_3b, one_of, RULE(subscript_3c), RULE(subscript_3d)) \
    DEF(subscript_3c, seq, TOK(DEL_COLON), OPT(test)) \
    DEF(subscript_3d, seq_pass, RULE(test), OPT(sliceop)) \
    DEF(sliceop, seq, TOK(DEL_COLON), OPT(test)) \
    DEF(exprlist, list_sep_trail, RULE(exprlist_2), TOK(DEL_COMMA)) \
    DEF(exprlist_2, one_of, RULE(star_expr), RULE(expr)) \
    DEF(dictorsetmaker, seq_pass, RULE(dictorsetmaker_item), OPT(dictorsetmaker_tail)) \
    DEF(dictorsetmaker_tail, one_of, RULE(comp_for), RULE(dictorsetmaker_list)) \
    DEF(dictorsetmaker_list, seq, TOK(DEL_COMMA), OPT(dictorsetmaker_list2)) \
    DEF(dictorsetmaker_list2, list_sep_trail, RULE(dictorsetmaker_item), TOK(DEL_COMMA)) \
    DEF(classdef_2, seq_pass, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    DEF(arglist, list_sep_trail, RULE(arglist_2), TOK(DEL_COMMA)) \
    DEF(arglist_2, one_of, RULE(arglist_star), RULE(arglist_dbl_star), RULE(argument)) \
    DEF(arglist_star, seq, TOK(OP_STAR), RULE(test)) \
    DEF(arglist_dbl_star, seq, TOK(OP_DBL_STAR), RULE(test)) \
    DEF(argument, seq_pass, RULE(test), OPT(argument_2)) \
    DEF(argument_2, one_of, RULE(comp_for), RULE(generic_equal_test), RULE(argument_3)) \
    DEF(argument_3, seq, TOK(OP_ASSIGN), RULE(test)) \
    DEF(comp_iter, one_of, RULE(comp_for), RULE(comp_if)) \
    DEF(comp_for, seq_extra, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(or_test), \
        OPT(comp_iter)) \
    DEF(comp_if, seq, TOK(KW_IF), RULE(test_nocond), OPT(comp_iter)) \
    DEF(yield_arg, one_of, RULE(yield_arg_from), RULE(testlist)) \
    DEF(yield_arg_from, seq, TOK(KW_FROM), RULE(test))
// clang-format on

// Rule ids: RULE_<name>, in the order of the list.
#define KU_GRAMMAR_ID_(name, ...) RULE_##name,
// Replaces every TOK, RULE and OPT argument by a plain 0, and KU_GRAMMAR_ID_ then drops those
// zeros in its variadic part. The names inside the arguments vanish before the compiler looks them
// up, so the enum can be built here although no token kinds are declared in this header and the
// rule ids are only just being defined. Without it, an argument such as RULE(suite) would need a
// meaning of its own.
#define KU_GRAMMAR_IGNORE_(x) 0
// The enumerators have no explicit values, so they count up from 0 without gaps, and a rule's
// position in the list is its id. That makes an id usable directly as a table index. One byte is
// enough: the largest id is 175 and the count that follows it is 176. Growing past 255 would need
// a wider underlying type.
enum ku_parse_rule_id_t : uint8_t {
    // Each line of the list yields one enumerator with its own trailing comma, so this becomes
    // RULE_file_input, RULE_file_input_2 and so on up to RULE_yield_arg_from. The next enumerator,
    // KU_PARSE_NUM_RULES, therefore equals the number of rules without being kept by hand, as long
    // as it stays directly behind the expansion. For const_object, which has no arguments, the
    // word none fills the variadic part.
    KU_GRAMMAR(KU_GRAMMAR_ID_, KU_GRAMMAR_IGNORE_, KU_GRAMMAR_IGNORE_, KU_GRAMMAR_IGNORE_)
    KU_PARSE_NUM_RULES,
};
#undef KU_GRAMMAR_ID_
#undef KU_GRAMMAR_IGNORE_

// Stops the build when a line is added to or removed from the list without a deliberate change
// here. The total alone does not prove the ids: one line added and another dropped would give 176
// again, which is why single ids are pinned below.
static_assert(KU_PARSE_NUM_RULES == 176);
// Pins both sides of the border between rules with compiler handlers and helper rules. A line
// inserted anywhere before yield_expr pushes it from 57 to 58 and fails here, even if another line
// further down was dropped to keep the total.
static_assert(RULE_yield_expr == 57 && RULE_const_object == 58 && RULE_generic_colon_test == 59);
// Pins one id in the middle of the helper rules and the last one, 175, which is the total minus
// one. A shift is thus narrowed down to the stretch between two pinned ids. Two neighbours swapped
// inside one stretch, such as pass_stmt and break_stmt, leave all the pinned values unchanged, so
// the order there has to be kept by hand.
static_assert(RULE_import_as_names_paren == 100 && RULE_yield_arg_from == 175);

// Encoding of the action byte of a rule: kind in bits 4..5, argument count
// (one-of, sequence) or list form in bits 0..3, pass-through in bit 6, extra
// slot in bit 7.
constexpr uint8_t KU_RULE_ACT_ARG_MASK = 0x0F;
// The kind is a two-bit number, not a set of flags: KU_RULE_ACT_LIST has the bits of both other
// kinds set. Mask the action with this and compare for equality. A plain test of act &
// KU_RULE_ACT_SEQ would also accept every list rule.
constexpr uint8_t KU_RULE_ACT_KIND_MASK = 0x30;
// The low four bits hold the number of alternatives, so a rule can have at most 15. The longest
// one, augassign, has 13 and encodes as 0x10 + 13 = 0x1D. A sixteenth alternative would carry into
// the kind bits and turn the rule into a sequence, so a longer choice must be split into a helper
// rule.
constexpr uint8_t KU_RULE_ACT_ONE_OF = 0x10;
// The count in the low bits covers the listed arguments, optional ones included, and has the same
// limit of 15. For example, assert_stmt has three arguments and gives 0x23 whether or not the
// source contains the message part.
constexpr uint8_t KU_RULE_ACT_SEQ = 0x20;
// Here the low bits select one of the list forms below instead of counting arguments. The number
// of arguments follows from the form: an item and a separator for the separated lists, an item
// alone for list_many.
constexpr uint8_t KU_RULE_ACT_LIST = 0x30;
// Lies outside both the kind mask and the count mask, so it can be combined with a sequence
// without disturbing either. It keeps the tree flat: for a namedexpr_test without an assignment
// part the optional child is null, one child remains, and that child takes the place of the node.
constexpr uint8_t KU_RULE_ACT_PASS_THROUGH = 0x40;
// Set for funcdef, lambdef, lambdef_nocond, classdef and comp_for, the constructs that open a
// scope in Python. This is the top bit of the byte, so the action has to stay in an unsigned type;
// in a signed char it would read as a negative number.
constexpr uint8_t KU_RULE_ACT_EXTRA_SLOT = 0x80;

// Encoding of an argument entry: kind in bits 12..15, token kind or rule id
// in bits 0..11.
constexpr uint16_t KU_RULE_ARG_KIND_MASK = 0xF000;
// The exact complement of the kind mask, so the two together split an entry without overlap or
// loss. Twelve bits reach 4095, far above the highest rule id, 175 or 0xAF.
constexpr uint16_t KU_RULE_ARG_ARG_MASK = 0x0FFF;
// The kinds start at 1, so an entry built from any of them is nonzero even when its low bits are
// 0. As with the action kinds, these are numbers and not flags: 0x3000 contains the bits of both
// 0x1000 and 0x2000, so compare the masked value for equality.
constexpr uint16_t KU_RULE_ARG_TOK = 0x1000;
// A rule that must match. import_as_names_paren has id 100, or 0x64, so as an alternative of
// import_from_3 its entry is 0x2000 | 0x64 = 0x2064.
constexpr uint16_t KU_RULE_ARG_RULE = 0x2000;
// The same rule id with a different kind: generic_colon_test, id 59 or 0x3B, is 0x203B when
// required and 0x303B when optional. There is no kind for an optional token. A token that may be
// absent needs a rule around it, which is the role of eval_input_2 for a NEWLINE and of
// comp_op_is_not for the not in "is not".
constexpr uint16_t KU_RULE_ARG_OPT_RULE = 0x3000;

// The action bits of each kind of the list; or/seq kinds add their count.
constexpr uint8_t KU_RULE_KIND_one_of = KU_RULE_ACT_ONE_OF;
// The suffix of each of these constants is spelled exactly like the kind word in the list, which
// lets a consumer reach it by pasting the second DEF argument onto KU_RULE_KIND_. Renaming a kind
// therefore means changing both places.
constexpr uint8_t KU_RULE_KIND_seq = KU_RULE_ACT_SEQ;
// Evaluates to 0x60 before the count is added, so simple_stmt with its two arguments becomes 0x62.
// Passing through needs exactly one non-null child. An empty source gives file_input none, because
// its only argument is optional, so that node is not replaced.
constexpr uint8_t KU_RULE_KIND_seq_pass = KU_RULE_ACT_SEQ | KU_RULE_ACT_PASS_THROUGH;
// Evaluates to 0xA0, and lambdef with four arguments becomes 0xA4. The appended slot is not among
// the listed arguments and so not part of that four. Pass-through is left out on purpose of the
// layout: a node replaced by its only child would lose the slot with it.
constexpr uint8_t KU_RULE_KIND_seq_extra = KU_RULE_ACT_SEQ | KU_RULE_ACT_EXTRA_SLOT;
// Evaluates to 0x31. After a separator another item has to follow, so name_list takes "a, b" but
// has no place for a comma at the end. The separator may itself be a rule, as in comparison, where
// comp_op stands between the operands.
constexpr uint8_t KU_RULE_KIND_list_sep = KU_RULE_ACT_LIST | 1;
// Evaluates to 0x32 and has no separator argument. At least one item is required, so a list that
// may be empty is written as an optional reference to such a rule, as file_input does with
// file_input_2 and atom_expr_normal with atom_expr_trailers.
constexpr uint8_t KU_RULE_KIND_list_many = KU_RULE_ACT_LIST | 2;
// Evaluates to 0x33. The 3 is a form number of its own, not list_sep and list_many combined: items
// still need a separator between them, and only the one after the last item is optional. Thus
// testlist accepts both "a, b" and "a, b,".
constexpr uint8_t KU_RULE_KIND_list_sep_trail = KU_RULE_ACT_LIST | 3;
// Matches none of the three kinds, since its kind bits are 0. Only const_object uses it; that rule
// stays in the list to hold id 58, and removing it would move every helper rule down by one.
constexpr uint8_t KU_RULE_KIND_none = 0;
