// Parser tests. A source is parsed and its tree rendered as compact text
// (tests/unit/support/parse_tree_text.h), so each case is one row of a table
// of source -> tree; the expected trees follow from the grammar's rule kinds
// (pass-through rules vanish around a single child, lists of one item are
// the item) and from the simplifications: folding, constant tuples,
// const() substitution and the dropping of lone constants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "tests/unit/support/interpreter.h"
#include "tests/unit/support/parse_tree_text.h"

namespace {

// Feeds source text to the parser and checks what comes back: the shape of the tree, the bit
// layout of its words, the error with its traceback, or what happens to the lexer and the heap.
// Table tests go through expect_trees, which calls parse_src and then parse_lexer for each row and
// compares two strings. Tests that look at raw nodes call ku_parse themselves, so they hold the
// tree and have to clear it when done. A lexer serves one parse only, because ku_parse consumes it
// whether it returns or raises. The last tests drive the parser through a locked or full heap,
// deep nesting and forced collections.
class ParseTest : public InterpreterTest<256 * 1024> {};

// Gives the source the file name "<test>", the name SyntaxErrors later looks for in the traceback.
// The text goes in by pointer and length, so the length and not a terminator marks its end.
ku_lexer_t *lexer_for(const std::string &src) {
    return ku_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
}

// Result of one parse: either tree or error is filled, and the other stays empty. The block field
// starts at 1 instead of null, so the null block that SyntaxErrors expects can only come from a
// traceback that was really read.
struct outcome_t {
    std::string tree;  // the tree text when parsing succeeded
    std::string error; // "Type: message" when it raised
    size_t line = 0;   // traceback line of the error
    qstr file = 0;     // traceback file of the error
    qstr block = 1;    // traceback block of the error
};

// Parses [lex] (consumed) and renders the root; for eval input the
// expression itself (the first child of eval_input).
outcome_t parse_lexer(ku_lexer_t *lex, ku_parse_input_kind_t kind, bool lines = false) {
    outcome_t out;
    ku_parse_tree_t tree;
    nlr_buf_t nlr;
    // nlr_push returns 0 when the buffer has just been armed. If ku_parse raises, control comes
    // back to this same call with a non-zero result and takes the else branch.
    if (nlr_push(&nlr) == 0) {
        tree = ku_parse(lex, kind);
        // Only the normal path pops the buffer; a raise has already unlinked it. Rendering comes
        // after this point, so an exception thrown there would not be mistaken for a parse error.
        nlr_pop();
    } else {
        auto exc = static_cast<ku_obj_t>(nlr.ret_val);
        out.error = text_of(exc, PRINT_EXC);
        size_t n = 0;
        size_t *values = nullptr;
        // The traceback is a flat array of triples: file, line, block. Only the first triple is
        // read, and with fewer than three values the defaults of outcome_t stay in place.
        ku_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            out.file = values[0];
            out.line = values[1];
            out.block = values[2];
        }
        // Leaves without clearing the tree, since ku_parse never returned one and the local is
        // still unset.
        return out;
    }
    ku_parse_node_t root = tree.root;
    // An eval_input node also carries the end-of-input part as its second child. Stepping down to
    // the first child lets the eval tables write "x" where they would otherwise need the wrapper
    // around each expected text.
    if (kind == KU_PARSE_EVAL_INPUT && ku_parse_node_is_struct_kind(root, RULE_eval_input)) {
        root = ku_parse_node_struct(root)->nodes[0];
    }
    out.tree = parse_tree_text(root, lines);
    // Has to follow the rendering, because root points into the chunks released here. The text in
    // out is a separate copy and stays valid.
    ku_parse_tree_clear(&tree);
    return out;
}

outcome_t parse_src(const std::string &src, ku_parse_input_kind_t kind = KU_PARSE_FILE_INPUT,
                    bool lines = false) {
    return parse_lexer(lexer_for(src), kind, lines);
}

// One table row. In the tree text, name(...) is a structure with its children, "-" is a null
// child, and name() is a structure with no children at all. A bare word is a leaf, while <...>
// marks a value held as an object in a const_object node: 1024 is a leaf, but <1099511627776> is
// an object.
struct tree_case_t {
    const char *src;
    const char *tree;
};

// Uses EXPECT, not ASSERT, so one bad row does not hide the rows after it, and streams the source
// to tell which row failed. When a source raises, the tree is empty, so both checks fail and the
// first one shows the exception text.
void expect_trees(const tree_case_t *cases, size_t n, ku_parse_input_kind_t kind) {
    for (size_t i = 0; i < n; ++i) {
        outcome_t out = parse_src(cases[i].src, kind);
        EXPECT_EQ(out.error, "") << cases[i].src;
        EXPECT_EQ(out.tree, cases[i].tree) << cases[i].src;
    }
}

// Takes the row count from the array type, so adding or removing rows needs no other change.
template <size_t N> void expect_trees(const tree_case_t (&cases)[N], ku_parse_input_kind_t kind) {
    expect_trees(cases, N, kind);
}

// ---------------------------------------------------------------------------
// Statements and expressions.

TEST_F(ParseTest, Statements) {
    // Null slots keep the position of optional parts. In the row for "def f(x: int) -> str",
    // funcdef holds the name, the parameters, the return annotation, the body and a last slot left
    // null; without an annotation the third slot is "-" and the body stays fourth. Two or more
    // top-level statements are wrapped in file_input_2, while a single one is the root itself.
    const tree_case_t cases[] = {
        {"x = 1\n", "expr_stmt(x 1)"},
        {"x = 1\ny = 2\n", "file_input_2(expr_stmt(x 1) expr_stmt(y 2))"},
        {"", "file_input(-)"},
        // A leading blank or comment line is a NEWLINE token before the first
        // statement: it stays in the tree as a token leaf.
        {"# only a comment\n", "NEWLINE"},
        {"\n\n", "NEWLINE"},
        {"# c\nx = 1\n", "file_input_2(NEWLINE expr_stmt(x 1))"},
        {"x = y = 1", "expr_stmt(x expr_stmt_assign_list(y 1))"},
        {"x += 1", "expr_stmt(x expr_stmt_augassign(+= 1))"},
        {"x //= y", "expr_stmt(x expr_stmt_augassign(//= y))"},
        {"x: int = 1", "expr_stmt(x annassign(int 1))"},
        {"x: int", "expr_stmt(x annassign(int -))"},
        {"a, b = c", "expr_stmt(testlist_star_expr(a b) c)"},
        {"a, *b = c", "expr_stmt(testlist_star_expr(a star_expr(b)) c)"},
        {"f(x)", "expr_stmt(atom_expr_normal(f trailer_paren(x)) -)"},
        {"a; b", "simple_stmt_2(expr_stmt(a -) expr_stmt(b -))"},
        {"del a, b", "del_stmt(exprlist(a b))"},
        {"pass", "pass_stmt()"},
        {"return", "return_stmt(-)"},
        {"return x", "return_stmt(x)"},
        {"raise E from e", "raise_stmt(raise_stmt_arg(E e))"},
        {"yield x", "yield_stmt(yield_expr(x))"},
        {"x = yield", "expr_stmt(x yield_expr(-))"},
        {"y = yield from g", "expr_stmt(y yield_expr(yield_arg_from(g)))"},
        {"import a.b as c", "import_name(dotted_as_name(dotted_name(a b) c))"},
        {"import a, b", "import_name(dotted_as_names(a b))"},
        {"from . import x", "import_from(. import_as_name(x -))"},
        {"from .. m import (x as y, z,)",
         "import_from(import_from_2b(one_or_more_period_or_ellipsis(. .) m) "
         "import_as_names(import_as_name(x y) import_as_name(z -)))"},
        {"from a import *", "import_from(a *)"},
        {"global a, b", "global_stmt(name_list(a b))"},
        {"nonlocal a", "nonlocal_stmt(a)"},
        {"assert x, 'm'", "assert_stmt(x 'm')"},
        {"if x:\n    pass\nelse:\n    y\n", "if_stmt(x pass_stmt() - expr_stmt(y -))"},
        {"if a: b\nelif c: d\n",
         "if_stmt(a expr_stmt(b -) if_stmt_elif(c expr_stmt(d -)) -)"},
        {"while 1:\n    break\n", "while_stmt(1 break_stmt() -)"},
        {"for i in x: continue\n", "for_stmt(i x continue_stmt() -)"},
        {"def f(a, b=1, *c, **d): return a\n",
         "funcdef(f typedargslist(a typedargslist_name(b - 1) typedargslist_star(tfpdef(c -)) "
         "typedargslist_dbl_star(d -)) - return_stmt(a) -)"},
        {"def f(x: int) -> str:\n    pass\n",
         "funcdef(f typedargslist_name(x int -) str pass_stmt() -)"},
        {"class C(B): pass\n", "classdef(C B pass_stmt() -)"},
        {"class C: pass\n", "classdef(C - pass_stmt() -)"},
        {"@d\ndef f(): pass\n", "decorated(decorator(d -) funcdef(f - - pass_stmt() -))"},
        {"@a.b(1)\nclass C: pass\n",
         "decorated(decorator(dotted_name(a b) trailer_paren(1)) classdef(C - pass_stmt() -))"},
        {"try:\n    a\nexcept E as e:\n    b\nfinally:\n    c\n",
         "try_stmt(expr_stmt(a -) try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E e) "
         "expr_stmt(b -)) - try_stmt_finally(expr_stmt(c -))))"},
        {"try: a\nfinally: b\n", "try_stmt(expr_stmt(a -) try_stmt_finally(expr_stmt(b -)))"},
        {"with a as b, c: pass\n", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
        {"async def f(): await x\n",
         "async_stmt(funcdef(f - - expr_stmt(atom_expr_await(x -) -) -))"},
        {"if x:\n    a\n    b\n",
         "if_stmt(x suite_block_stmts(expr_stmt(a -) expr_stmt(b -)) - -)"},
    };
    expect_trees(cases, KU_PARSE_FILE_INPUT);
}

TEST_F(ParseTest, Expressions) {
    // Brackets that only group vanish, but (x,) keeps atom_paren and testlist_comp, which is what
    // tells a one-item tuple from (x). Levels with several possible operators keep the operator
    // tokens, as in arith_expr(a + b - c); levels with just one, such as and_expr(c d), drop it.
    // An f-string is already a format call by the time it reaches the tree: f'{x}' gives
    // '{}'.format(x).
    const tree_case_t cases[] = {
        {"x", "x"},
        {"(x)", "x"},
        {"((((x))))", "x"},
        {"()", "atom_paren(-)"},
        {"(x,)", "atom_paren(testlist_comp(x))"},
        {"(x, y)", "atom_paren(testlist_comp(x y))"},
        {"(x, y, z,)", "atom_paren(testlist_comp(x y z))"},
        {"(1, x)", "atom_paren(testlist_comp(1 x))"},
        {"(x for x in y)", "atom_paren(testlist_comp(x comp_for(x y - -)))"},
        {"(y := 1)", "namedexpr_test(y 1)"},
        {"[]", "atom_bracket(-)"},
        {"[x]", "atom_bracket(x)"},
        {"[1, 2]", "atom_bracket(testlist_comp(1 2))"},
        {"[1, 2, 3]", "atom_bracket(testlist_comp(1 2 3))"},
        {"[*a]", "atom_bracket(star_expr(a))"},
        {"[x for x in y if x]",
         "atom_bracket(testlist_comp(x comp_for(x y comp_if(x -) -)))"},
        {"{}", "atom_brace(-)"},
        {"{1: 2}", "atom_brace(dictorsetmaker_item(1 2))"},
        {"{a, b}", "atom_brace(dictorsetmaker(a dictorsetmaker_list(b)))"},
        {"{a: b, c: d}",
         "atom_brace(dictorsetmaker(dictorsetmaker_item(a b) "
         "dictorsetmaker_list(dictorsetmaker_item(c d))))"},
        {"f()", "atom_expr_normal(f trailer_paren(-))"},
        {"f(a, k=1, *b, **c)",
         "atom_expr_normal(f trailer_paren(arglist(a argument(k 1) arglist_star(b) "
         "arglist_dbl_star(c))))"},
        {"f(x for x in y)", "atom_expr_normal(f trailer_paren(argument(x comp_for(x y - -))))"},
        {"a.b.c", "atom_expr_normal(a atom_expr_trailers(trailer_period(b) trailer_period(c)))"},
        {"a[1:2]", "atom_expr_normal(a trailer_bracket(subscript_2(1 subscript_3(2))))"},
        {"a[:]", "atom_expr_normal(a trailer_bracket(subscript_3(-)))"},
        {"a[::2]", "atom_expr_normal(a trailer_bracket(subscript_3(subscript_3c(2))))"},
        {"a[x, y]", "atom_expr_normal(a trailer_bracket(subscriptlist(x y)))"},
        {"x if c else y", "test_if_expr(x test_if_else(c y))"},
        {"lambda: 0", "lambdef(- 0 -)"},
        {"lambda x, *y: x", "lambdef(varargslist(x varargslist_star(y)) x -)"},
        {"a < b < c", "comparison(a < b < c)"},
        {"a not in b", "comparison(a comp_op_not_in() b)"},
        {"a is not b", "comparison(a comp_op_is(comp_op_is_not()) b)"},
        {"a is b", "comparison(a comp_op_is(-) b)"},
        {"not x", "not_test_2(x)"},
        {"-x", "factor_2(- x)"},
        {"x ** 2", "power(x 2)"},
        {"a + b - c", "arith_expr(a + b - c)"},
        {"a * b @ c", "term(a * b @ c)"},
        {"a | b ^ c & d", "expr(a xor_expr(b and_expr(c d)))"},
        {"a << b", "shift_expr(a << b)"},
        {"x or y", "or_test(x y)"},
        {"x and y", "and_test(x y)"},
        {"'ab' 'cd'", "'abcd'"},
        {"...", "..."},
        {"None", "None"},
        {"f'{x}'",
         "atom_expr_normal('{}' atom_expr_trailers(trailer_period(format) "
         "trailer_paren(arglist(x))))"},
    };
    expect_trees(cases, KU_PARSE_EVAL_INPUT);
}

// Tree words are bit-exact: leaves carry their value in the word.
TEST_F(ParseTest, NodeEncoding) {
    ku_parse_tree_t tree = ku_parse(lexer_for("(x, 7, 'ab', True)"), KU_PARSE_EVAL_INPUT);
    // ASSERT and not EXPECT, because the next lines read the node as a structure and a leaf word
    // is not a pointer.
    ASSERT_TRUE(ku_parse_node_is_struct_kind(tree.root, RULE_eval_input));
    ku_parse_node_struct_t *root = ku_parse_node_struct(tree.root);
    // The rule number sits in the low 8 bits and the child count above them, so two children add 2
    // << 8 = 512.
    EXPECT_EQ(root->kind_num_nodes, RULE_eval_input | (2u << 8));
    EXPECT_EQ(root->source_line, 1u);
    // eval_input_2: the NEWLINE matched, no children.
    ASSERT_TRUE(ku_parse_node_is_struct_kind(root->nodes[1], RULE_eval_input_2));
    EXPECT_EQ(ku_parse_node_struct(root->nodes[1])->kind_num_nodes, RULE_eval_input_2 | 0u);

    ku_parse_node_t *items;
    ASSERT_TRUE(ku_parse_node_is_struct_kind(root->nodes[0], RULE_atom_paren));
    ku_parse_node_t comp = ku_parse_node_struct(root->nodes[0])->nodes[0];
    // Returns the item count and points items at the child words, without copying them.
    ASSERT_EQ(ku_parse_node_extract_list(&comp, RULE_testlist_comp, &items), 4u);
    // Looks the text up without adding it, so a null result means that the text was not interned
    // during the parse.
    qstr x = qstr_find_strn("x", 1);
    qstr ab = qstr_find_strn("ab", 2);
    ASSERT_NE(x, KU_QSTRnull);
    ASSERT_NE(ab, KU_QSTRnull);
    // A name leaf is the qstr shifted up by four with tag 0x2. For qstr number 100 the word would
    // be 1600 + 2 = 0x642.
    EXPECT_EQ(items[0], (x << 4) | 0x2u);
    // A small integer leaf is the very word of the object, so turning it into a value needs no
    // decoding.
    EXPECT_EQ(items[1], ku_obj_word(KU_OBJ_NEW_SMALL_INT(7)));
    EXPECT_EQ(items[2], ku_obj_word(ku_obj_new_qstr(ab)));
    // Together with the check above, this pins string leaves to the object encoding with tag 0x6.
    // For qstr number 100 that is 0x646, which differs from the name leaf 0x642 only in the tag.
    EXPECT_EQ(items[2], (ab << 4) | 0x6u);
    // Keyword constants are stored as token leaves with tag 0xA; here the token number takes the
    // place of the qstr.
    EXPECT_EQ(items[3], (static_cast<uintptr_t>(KU_TOKEN_KW_TRUE) << 4) | 0xAu);
    ku_parse_tree_clear(&tree);
    // Clearing also resets the chunk pointer, after which the same variable can take the next
    // tree.
    EXPECT_EQ(tree.chunk, nullptr);

    // A float has no leaf form. It becomes a const_object node whose one child is the word of the
    // object. Comparing words works because equal floats have equal words here.
    tree = ku_parse(lexer_for("1.5"), KU_PARSE_EVAL_INPUT);
    ku_parse_node_t pn = ku_parse_node_struct(tree.root)->nodes[0];
    ASSERT_TRUE(ku_parse_node_is_struct_kind(pn, RULE_const_object));
    EXPECT_EQ(ku_parse_node_struct(pn)->kind_num_nodes, RULE_const_object | (1u << 8));
    EXPECT_EQ(ku_parse_node_struct(pn)->nodes[0], ku_obj_word(ku_obj_new_float(1.5f)));
    ku_parse_tree_clear(&tree);
}

TEST_F(ParseTest, SourceLines) {
    outcome_t out = parse_src("x = 1\n\nif y:\n    z = (1 +\n  w)\n", KU_PARSE_FILE_INPUT, true);
    EXPECT_EQ(out.tree,
              "file_input_2@1(expr_stmt@1(x 1) "
              "if_stmt@3(y expr_stmt@4(z arith_expr@4(1 + w)) - -))");
}

TEST_F(ParseTest, NodeQueries) {
    // One item for each kind of node the queries must tell apart: a name, a float, a complex, a
    // short string, two token constants and the empty tuple. The later checks refer to them by
    // index, so a change in this order means changing those indexes too.
    ku_parse_tree_t tree = ku_parse(lexer_for("[a, 1.5, 2j, 'text', ..., None, ()]"),
                                    KU_PARSE_EVAL_INPUT);
    ku_parse_node_t bracket = ku_parse_node_struct(tree.root)->nodes[0];
    ku_parse_node_t list = ku_parse_node_struct(bracket)->nodes[0];
    ku_parse_node_t *items;
    ASSERT_EQ(ku_parse_node_extract_list(&list, RULE_testlist_comp, &items), 7u);

    // A node of another rule is a list of itself; null is an empty list.
    ku_parse_node_t *self;
    EXPECT_EQ(ku_parse_node_extract_list(&list, RULE_arglist, &self), 1u);
    // For a single node the result is the address of the variable passed in, so that variable must
    // live as long as the items are used.
    EXPECT_EQ(self, &list);
    ku_parse_node_t null_node = KU_PARSE_NODE_NULL;
    EXPECT_EQ(ku_parse_node_extract_list(&null_node, RULE_arglist, &self), 0u);
    EXPECT_EQ(self, nullptr);

    // Only the name is not constant. The empty tuple counts as constant although it is a
    // structure, atom_paren with a null child, and not a const_object node.
    const bool is_const[] = {false, true, true, true, true, true, true};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(ku_parse_node_is_const(items[i]), is_const[i]) << i;
    }
    EXPECT_FALSE(ku_parse_node_is_const(list));

    // These comparisons are by object word, not by value. They hold because the float is equal by
    // word, the text is interned, and the others are single shared objects.
    EXPECT_EQ(ku_parse_node_convert_to_obj(items[1]), ku_obj_new_float(1.5f));
    EXPECT_EQ(ku_parse_node_convert_to_obj(items[3]), ku_obj_new_qstr(qstr_from_str("text")));
    EXPECT_EQ(ku_parse_node_convert_to_obj(items[4]), ku_const_ellipsis);
    EXPECT_EQ(ku_parse_node_convert_to_obj(items[5]), ku_const_none);
    EXPECT_EQ(ku_parse_node_convert_to_obj(items[6]), ku_const_empty_tuple);

    ku_obj_t o = KU_OBJ_VOID;
    EXPECT_FALSE(ku_parse_node_get_number_maybe(items[0], &o));
    EXPECT_TRUE(ku_parse_node_get_number_maybe(items[1], &o));
    EXPECT_EQ(o, ku_obj_new_float(1.5f));
    EXPECT_FALSE(ku_parse_node_get_number_maybe(items[2], &o)); // complex
    EXPECT_FALSE(ku_parse_node_get_number_maybe(items[3], &o)); // str
    // Built directly and not parsed, so a negative leaf is tested without relying on the folding
    // of a minus sign.
    EXPECT_TRUE(ku_parse_node_get_number_maybe(ku_parse_node_new_small_int(-5), &o));
    EXPECT_EQ(o, KU_OBJ_NEW_SMALL_INT(-5));

    EXPECT_TRUE(ku_parse_node_is_const_true(items[1]));
    EXPECT_TRUE(ku_parse_node_is_const_true(items[2]));
    EXPECT_TRUE(ku_parse_node_is_const_true(items[4]));
    EXPECT_TRUE(ku_parse_node_is_const_false(items[5]));
    EXPECT_TRUE(ku_parse_node_is_const_false(items[6]));
    // A name is neither known true nor known false. The two queries are not opposites, so a false
    // answer from one must not be read as a true answer from the other.
    EXPECT_FALSE(ku_parse_node_is_const_true(items[0]));
    EXPECT_FALSE(ku_parse_node_is_const_false(items[0]));
    ku_parse_tree_clear(&tree);
}

// ---------------------------------------------------------------------------
// Constant folding.

TEST_F(ParseTest, ArithmeticFolds) {
    // The rows fix precedence and rounding as well as values. 2 ** 3 ** 2 groups to the right, 2
    // ** 9 = 512; 6 ^ 3 & 5 is 6 ^ 1 = 7; -7 // 2 rounds down to -4 and leaves -7 % 3 = 2. A
    // result outside the small integer range becomes an object: 2 ** 30 is one step too large,
    // while its negation fits again and is a leaf.
    const tree_case_t cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 2 - 3", "5"},
        {"2 ** 10", "1024"},
        {"2 ** 3 ** 2", "512"},
        {"-2 ** 2", "-4"},
        {"~5", "-6"},
        {"+3", "3"},
        {"--3", "3"},
        {"1 << 3 | 1", "9"},
        {"6 ^ 3 & 5", "7"},
        {"-7 // 2", "-4"},
        {"-7 % 3", "2"},
        {"0x10 + 0o10 + 0b10", "26"},
        {"1_000 * 2", "2000"},
        {"1 / 2", "<f:0.5>"},
        {"4 / 2", "<f:2>"},
        {"2 ** -1", "<f:0.5>"},
        {"1.5 * 2", "<f:3>"},
        {"-0.25", "<f:-0.25>"},
        {"2 ** 30", "<1073741824>"},
        {"1 << 40", "<1099511627776>"},
        {"-(2 ** 30)", "-1073741824"},
        {"[1 + 1, x + (2 * 2)]", "atom_bracket(testlist_comp(2 arith_expr(x + 4)))"},
    };
    expect_trees(cases, KU_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, ArithmeticThatDoesNotFold) {
    // Giving up on one node does not undo folds below it: in 1 << -1 the right operand is already
    // the leaf -1, and in (-8) ** 0.5 the left one is -8.
    const tree_case_t cases[] = {
        // The runtime raises at run time instead.
        {"1 / 0", "term(1 / 0)"},
        {"1 // 0", "term(1 // 0)"},
        {"1 % 0", "term(1 % 0)"},
        {"1 << -1", "shift_expr(1 << -1)"},
        // Matrix multiplication has no number form.
        {"1 @ 2", "term(1 @ 2)"},
        // Only whole expressions fold, never a prefix of one.
        {"x + 1", "arith_expr(x + 1)"},
        {"1 + x + 2", "arith_expr(1 + x + 2)"},
        {"2 ** x", "power(2 x)"},
        // Operands that are not numbers.
        {"~1.5", "factor_2(~ <f:1.5>)"},
        {"'a' + 'b'", "arith_expr('a' + 'b')"},
        {"True + 1", "arith_expr(True + 1)"},
        {"None | 1", "expr(None 1)"},
        // A complex result (or an exception) abandons the fold.
        {"(-8) ** 0.5", "power(-8 <f:0.5>)"},
    };
    expect_trees(cases, KU_PARSE_EVAL_INPUT);

    // A complex operand is not a number either.
    ku_parse_tree_t tree = ku_parse(lexer_for("1 + 2j"), KU_PARSE_EVAL_INPUT);
    ku_parse_node_t pn = ku_parse_node_struct(tree.root)->nodes[0];
    ASSERT_TRUE(ku_parse_node_is_struct_kind(pn, RULE_arith_expr));
    // Child 2, since an arith_expr alternates operands and operators: 1, +, 2j. The operand is
    // checked by its type instead of its text.
    ku_parse_node_t imag = ku_parse_node_struct(pn)->nodes[2];
    ASSERT_TRUE(ku_parse_node_is_struct_kind(imag, RULE_const_object));
    EXPECT_EQ(ku_obj_get_type(ku_parse_node_const_object(ku_parse_node_struct(imag))),
              &ku_type_complex);
    ku_parse_tree_clear(&tree);
}

TEST_F(ParseTest, LogicalFolds) {
    // Operands are dropped only where the value of the expression, and not just its truth, stays
    // the same. Constants in front that cannot decide the result go away: 0 or 0 or x is x. A
    // constant that decides ends the list: x or 1 or y keeps x and 1, as y could never be
    // evaluated. In x or False the last operand stays, because it is the result when x is false. 0
    // and x gives 0, not False.
    const tree_case_t cases[] = {
        {"True or x", "True"},
        {"False or x", "x"},
        {"x or False", "or_test(x False)"},
        {"0 or 0 or x", "x"},
        {"x or 1 or y", "or_test(x 1)"},
        {"None or x", "x"},
        {"'' or x", "x"},
        {"() or x", "x"},
        {"0.0 or x", "x"},
        {"x and False and y", "and_test(x False)"},
        {"1 and x", "x"},
        {"0 and x", "0"},
        {"'a' and 2.5 and x", "x"},
        {"x and True", "and_test(x True)"},
        {"not 0", "True"},
        {"not 1", "False"},
        {"not ''", "True"},
        {"not ()", "True"},
        {"not not 3", "True"},
        {"not x", "not_test_2(x)"},
        {"not (1 - 1) and x", "x"},
    };
    expect_trees(cases, KU_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, ConstantTuples) {
    // A tuple folds when each item is constant, and inner tuples fold first, so (1, (2, 'a'))
    // becomes one object. A single name is enough to keep the node. A list display never folds,
    // even with constant items, because lists are mutable and each evaluation must produce a new
    // one.
    const tree_case_t cases[] = {
        {"x = 1, 2", "expr_stmt(x <(1, 2)>)"},
        {"x = 1,", "expr_stmt(x <(1,)>)"},
        {"x = (1, 2)", "expr_stmt(x <(1, 2)>)"},
        {"x = (1,)", "expr_stmt(x <(1,)>)"},
        {"x = (1, 2, 3,)", "expr_stmt(x <(1, 2, 3)>)"},
        {"x = (1, (2, 'a'))", "expr_stmt(x <(1, (2, 'a'))>)"},
        {"x = ((), None, True)", "expr_stmt(x <((), None, True)>)"},
        {"x = 1, y", "expr_stmt(x testlist_star_expr(1 y))"},
        {"x = (1, y, 2)", "expr_stmt(x atom_paren(testlist_comp(1 y 2)))"},
        {"x = [1, 2]", "expr_stmt(x atom_bracket(testlist_comp(1 2)))"},
        {"a[1, 2]", "expr_stmt(atom_expr_normal(a trailer_bracket(<(1, 2)>)) -)"},
        {"return 1, 'a'", "return_stmt(<(1, 'a')>)"},
        {"for i in 1, 2: pass", "for_stmt(i <(1, 2)> pass_stmt() -)"},
    };
    expect_trees(cases, KU_PARSE_FILE_INPUT);
}

// The items of a constant tuple give their structures back to the chunk.
TEST_F(ParseTest, TupleItemsReturnTheirNodeMemory) {
    // Each float first gets a const_object node of its own; building the tuple then makes those
    // nodes useless.
    ku_parse_tree_t tree = ku_parse(lexer_for("x = (1.5, 2.5, 3.5)"), KU_PARSE_FILE_INPUT);
    size_t total = 0;
    // Sums over the whole chain, so the expected total does not depend on how many chunks were
    // needed.
    for (ku_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        total += c->alloc;
    }
    // expr_stmt with two children, and the tuple's const node; the three
    // float nodes (12 bytes each) were returned.
    EXPECT_EQ(total, 16u + 12u);
    EXPECT_EQ(parse_tree_text(tree.root), "expr_stmt(x <(1.5, 2.5, 3.5)>)");
    ku_parse_tree_clear(&tree);
}

// ---------------------------------------------------------------------------
// const() and module constants.

TEST_F(ParseTest, ConstSubstitution) {
    // The assignment to FOO stays, because other code can read that name from the module; a name
    // starting with an underscore leaves only a pass_stmt. Substitution runs before folding, so B
    // = const(A * 3) with A = 2 gives 6 and x = B + 1 then gives 7. Constants last for one parse:
    // FOO is 3 in the first row, yet a later row still expects the plain name FOO.
    const tree_case_t cases[] = {
        {"FOO = const(3)\nprint(FOO)\n",
         "file_input_2(expr_stmt(FOO 3) expr_stmt(atom_expr_normal(print trailer_paren(3)) -))"},
        {"_BAR = const(4)\nx = _BAR\n", "file_input_2(pass_stmt() expr_stmt(x 4))"},
        {"A = const(2)\nB = const(A * 3)\nx = B + 1\n",
         "file_input_2(expr_stmt(A 2) expr_stmt(B 6) expr_stmt(x 7))"},
        {"S = const('hello')\nx = S\n",
         "file_input_2(expr_stmt(S 'hello') expr_stmt(x <'hello'>))"},
        {"T = const((1, 2))\nx = T\n",
         "file_input_2(expr_stmt(T <(1, 2)>) expr_stmt(x <(1, 2)>))"},
        {"B = const(2 ** 40)\nx = B\n",
         "file_input_2(expr_stmt(B <1099511627776>) expr_stmt(x <1099511627776>))"},
        // Only names used as atoms are substituted.
        {"X = const(1)\nobj.X = X\n",
         "file_input_2(expr_stmt(X 1) expr_stmt(atom_expr_normal(obj trailer_period(X)) 1))"},
        {"X = const(1)\ndef f(X): pass\n",
         "file_input_2(expr_stmt(X 1) funcdef(f X - pass_stmt() -))"},
        // A use before the definition is an ordinary name.
        {"x = FOO\nFOO = const(1)\n", "file_input_2(expr_stmt(x FOO) expr_stmt(FOO 1))"},
        // Not a const() assignment.
        {"x = const\n", "expr_stmt(x const)"},
        {"x += const(1)\n", "expr_stmt(x expr_stmt_augassign(+= atom_expr_normal(const "
                            "trailer_paren(1))))"},
        {"x = y = const(1)\n",
         "expr_stmt(x expr_stmt_assign_list(y atom_expr_normal(const trailer_paren(1))))"},
    };
    expect_trees(cases, KU_PARSE_FILE_INPUT);
}

TEST_F(ParseTest, ModuleConstants) {
    // The lookup needs the module name followed by exactly one attribute, so errno.ENOENT.real is
    // left alone, as are unknown attributes and other modules. The value is put in before the
    // arithmetic folds: errno.EIO + 1 becomes 5 + 1 = 6.
    const tree_case_t cases[] = {
        {"errno.ENOENT", "2"},
        {"errno.EIO + 1", "6"},
        {"errno.ETIMEDOUT", "116"},
        {"errno.NOPE", "atom_expr_normal(errno trailer_period(NOPE))"},
        {"errno.ENOENT.real",
         "atom_expr_normal(errno atom_expr_trailers(trailer_period(ENOENT) trailer_period(real)))"},
        {"os.ENOENT", "atom_expr_normal(os trailer_period(ENOENT))"},
    };
    expect_trees(cases, KU_PARSE_EVAL_INPUT);
}

// ---------------------------------------------------------------------------
// Leaves and lone constants.

TEST_F(ParseTest, StringAndBytesLeaves) {
    // Texts of up to ten characters are interned and become leaves; from eleven on they are kept
    // as objects. The eleven-character row holds only while nothing has interned that same text
    // before, as the NotImplementedError row shows. Bytes are objects at any length, even when
    // empty.
    const tree_case_t cases[] = {
        {"'short'", "'short'"},
        {"'tenletters'", "'tenletters'"},
        {"'elevenchars'", "<'elevenchars'>"},
        {"'more than ten letters'", "<'more than ten letters'>"},
        // A long text that is already interned stays a leaf.
        {"'NotImplementedError'", "'NotImplementedError'"},
        {"b'ab'", "<b'ab'>"},
        {"b''", "<b''>"},
    };
    expect_trees(cases, KU_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, LoneConstantStatements) {
    // Folding happens first, so 1 + 1 and 1, 2 are each a single constant when the statement is
    // checked, and both are dropped. What remains is a pass_stmt and not a gap, so a body made
    // only of a doc string still has a statement in it.
    const tree_case_t file_cases[] = {
        {"'''doc'''\nx = 1\n", "file_input_2(pass_stmt() expr_stmt(x 1))"},
        {"'a doc string longer than ten'\n", "pass_stmt()"},
        {"1\n", "pass_stmt()"},
        {"None\n", "pass_stmt()"},
        {"...\n", "pass_stmt()"},
        {"1.5\n", "pass_stmt()"},
        {"1, 2\n", "pass_stmt()"},
        {"1 + 1\n", "pass_stmt()"},
        {"b'x'\n", "pass_stmt()"},
        // Not a constant leaf: kept.
        {"x\n", "expr_stmt(x -)"},
        {"()\n", "expr_stmt(atom_paren(-) -)"},
        {"def f():\n    'doc'\n    return 1\n",
         "funcdef(f - - suite_block_stmts(pass_stmt() return_stmt(1)) -)"},
    };
    expect_trees(file_cases, KU_PARSE_FILE_INPUT);

    // The prompt prints the value of a lone expression: it is kept.
    const tree_case_t single_cases[] = {
        {"'doc'\n", "expr_stmt('doc' -)"},
        {"1 + 1\n", "expr_stmt(2 -)"},
        {"\n", "NEWLINE"},
        {"if x:\n    1\n\n", "if_stmt(x expr_stmt(1 -) - -)"},
    };
    expect_trees(single_cases, KU_PARSE_SINGLE_INPUT);
}

// ---------------------------------------------------------------------------
// Errors.

struct error_case_t {
    const char *src;
    ku_parse_input_kind_t kind;
    const char *error;
    // Line expected in the traceback, counted from 1.
    size_t line;
};

TEST_F(ParseTest, SyntaxErrors) {
    const error_case_t cases[] = {
        {"x = = 1\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"a = 1\nb = 2 +\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 2},
        {"x = 1 1\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = )\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"def f(:\n  pass\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"for x in y\n    pass\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"if x:\nb\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 2},
        {"a = 1\n\nx = 'abc\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 3},
        {"x = 1 ! 2\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"import a.\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax", 1},
        {"1 +", KU_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = 1", KU_PARSE_EVAL_INPUT, "SyntaxError: invalid syntax", 1},
        {"x = 1\ny = 2\n", KU_PARSE_SINGLE_INPUT, "SyntaxError: invalid syntax", 2},
        {"  x = 1\n", KU_PARSE_FILE_INPUT, "IndentationError: unexpected indent", 1},
        {"x = 1\n    y = 2\n", KU_PARSE_FILE_INPUT, "IndentationError: unexpected indent", 2},
        {"if x:\n    a\n  b\n", KU_PARSE_FILE_INPUT,
         "IndentationError: unindent doesn't match any outer indent level", 2},
        {"X = const(y)\n", KU_PARSE_FILE_INPUT, "SyntaxError: not a constant", 1},
        {"a = 1\nX = const(\n  y)\n", KU_PARSE_FILE_INPUT, "SyntaxError: not a constant", 2},
        {"X = const()\n", KU_PARSE_FILE_INPUT, "SyntaxError: not a constant", 1},
        {"X = const(1, 2)\n", KU_PARSE_FILE_INPUT, "SyntaxError: not a constant", 1},
        {"X = const([1])\n", KU_PARSE_FILE_INPUT, "SyntaxError: not a constant", 1},
        {"x = 1\ny = 0x\n", KU_PARSE_FILE_INPUT,
         "SyntaxError: invalid syntax for integer with base 16", 2},
        {"x = 1e\n", KU_PARSE_FILE_INPUT, "SyntaxError: invalid syntax for number", 1},
    };
    // Interning the same text yields the same qstr, so file names can be compared as numbers.
    qstr test_file = qstr_from_str("<test>");
    for (const error_case_t &c : cases) {
        outcome_t out = parse_src(c.src, c.kind);
        EXPECT_EQ(out.error, c.error) << c.src;
        EXPECT_EQ(out.line, c.line) << c.src;
        EXPECT_EQ(out.file, test_file) << c.src;
        // An error found while parsing belongs to no function or class, hence the null block.
        EXPECT_EQ(out.block, KU_QSTRnull) << c.src;
    }
}

// The lexer only reports malformed f-strings through its token kind.
TEST_F(ParseTest, MalformedFstringToken) {
    ku_lexer_t *lex = lexer_for("x\n");
    lex->tok_kind = KU_TOKEN_MALFORMED_FSTRING;
    outcome_t out = parse_lexer(lex, KU_PARSE_FILE_INPUT);
    EXPECT_EQ(out.error, "SyntaxError: malformed f-string");
    EXPECT_EQ(out.line, 1u);
}

// ---------------------------------------------------------------------------
// Ownership of the lexer and memory.

struct counted_source_t {
    const char *text;
    // Index of the next byte to hand out; it stops at the terminator of text.
    size_t pos;
    // Number of close calls. The tests want exactly 1, so both a lexer that is never freed and one
    // that is freed twice make them fail.
    int closed;
};

// Does not move past the terminator, so reading on after the end keeps returning the end marker.
uintptr_t counted_readbyte(void *data) {
    auto *s = static_cast<counted_source_t *>(data);
    if (s->text[s->pos] == 0) {
        return KU_READER_EOF;
    }
    // Goes through unsigned char because a plain char may be signed, and a byte such as 0xFF would
    // then widen to a huge uintptr_t instead of 255.
    return static_cast<unsigned char>(s->text[s->pos++]);
}

void counted_close(void *data) {
    static_cast<counted_source_t *>(data)->closed++;
}

// The reader keeps a pointer to src, and the close callback writes to it, so src has to outlive
// the parse.
ku_lexer_t *counted_lexer(counted_source_t *src) {
    ku_reader_t reader;
    ku_reader_new_readbyte(&reader, src, counted_readbyte, counted_close);
    return ku_lexer_new(qstr_from_str("<counted>"), reader);
}

TEST_F(ParseTest, LexerIsFreedOnEveryPath) {
    // The rows leave the parser at different points: after a complete tree, in the middle of a
    // rule, while a const() assignment is being simplified, and at a bad indent.
    const struct {
        const char *src;
        const char *error;
    } cases[] = {
        {"x = 1\n", ""},
        {"x = = 1\n", "SyntaxError: invalid syntax"},
        {"X = const(y)\n", "SyntaxError: not a constant"},
        {"  x\n", "IndentationError: unexpected indent"},
    };
    for (const auto &c : cases) {
        counted_source_t src = {c.src, 0, 0};
        outcome_t out = parse_lexer(counted_lexer(&src), KU_PARSE_FILE_INPUT);
        EXPECT_EQ(out.error, c.error) << c.src;
        EXPECT_EQ(src.closed, 1) << c.src;
    }
}

TEST_F(ParseTest, UnableToInitParser) {
    // With the heap locked no stack can be had, and the message survives in
    // the exception's static storage.
    counted_source_t src = {"x = 1\n", 0, 0};
    // The lexer is made before the lock, since it needs heap memory itself and the failure under
    // test is the parser's.
    ku_lexer_t *lex = counted_lexer(&src);
    gc_lock();
    outcome_t out = parse_lexer(lex, KU_PARSE_FILE_INPUT);
    // Always reached, because parse_lexer catches the exception. The error text has been rendered
    // by then, while the heap was still locked.
    gc_unlock();
    EXPECT_EQ(out.error, "MemoryError: Unable to init parser");
    EXPECT_EQ(src.closed, 1);

    // With every block taken the same path runs (the message itself may
    // find no room).
    src = {"x = 1\n", 0, 0};
    lex = counted_lexer(&src);
    // Asks for one block at a time until that fails. Larger requests could fail earlier and leave
    // small gaps for the parser to use.
    while (m_malloc_maybe(BYTES_PER_BLOCK) != nullptr) {
    }
    out = parse_lexer(lex, KU_PARSE_FILE_INPUT);
    // rfind with start 0 can match only at the beginning, so this tests a prefix and accepts the
    // error with or without its message.
    EXPECT_EQ(out.error.rfind("MemoryError", 0), 0u) << out.error;
    EXPECT_EQ(src.closed, 1);
}

// Nesting costs rule-stack entries on the heap, not C frames.
TEST_F(ParseTest, DeepNesting) {
    constexpr size_t depth = 600;
    // Grouping parentheses leave no node behind, so 600 levels still come down to the single leaf
    // x.
    std::string parens = std::string(depth, '(') + "x" + std::string(depth, ')');
    EXPECT_EQ(parse_src(parens, KU_PARSE_EVAL_INPUT).tree, "x");

    std::string lists = std::string(depth, '[') + std::string(depth, ']');
    outcome_t out = parse_src(lists, KU_PARSE_EVAL_INPUT);
    EXPECT_EQ(out.error, "");
    // Only the start of the text is compared, which is enough to show that the lists nest.
    EXPECT_EQ(out.tree.rfind("atom_bracket(atom_bracket(", 0), 0u);

    std::string sum = "x";
    for (size_t i = 0; i < depth; ++i) {
        // Wraps the sum from the inside out: two rounds give ((x + 1) + 1). The name at the centre
        // keeps every level from folding, so all of them stay in the tree.
        sum = "(" + sum + " + 1)";
    }
    out = parse_src(sum, KU_PARSE_EVAL_INPUT);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.tree.rfind("arith_expr(arith_expr(", 0), 0u);
}

// A long flat list keeps many results pending at once.
TEST_F(ParseTest, ManyResultsPending) {
    std::string src = "[";
    std::string want = "atom_bracket(testlist_comp(";
    for (int i = 0; i < 100; ++i) {
        // The separator goes before each item but the first. The source uses commas and the tree
        // text spaces: "x0, x1" against "x0 x1".
        src += (i ? ", x" : "x") + std::to_string(i);
        want += (i ? " x" : "x") + std::to_string(i);
    }
    src += "]";
    want += "))";
    EXPECT_EQ(parse_src(src, KU_PARSE_EVAL_INPUT).tree, want);
}

// Objects made between structures (long strings here) stop a chunk from
// growing in place, so the tree spans several chunks; with collections
// running during the parse every chunk and constant must stay reachable.
class ParseCollectingTest : public InterpreterTest<48 * 1024, true> {};

TEST_F(ParseCollectingTest, TreeSurvivesCollectionsAcrossChunks) {
    std::string src;
    std::string want = "file_input_2(";
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        std::string text = "a string of some length " + n;
        // With the number appended this has at least 21 digits, far beyond a small integer, so
        // each row creates a heap object here as well as for its string. The number also makes
        // each constant unique, so one that turns up in the wrong place changes the text.
        std::string big = "12345678901234567890" + n;
        src += "v" + n + " = ['" + text + "', " + big + "]\n";
        want += std::string(i ? " " : "") + "expr_stmt(v" + n + " atom_bracket(testlist_comp(<'" +
                text + "'> <" + big + ">)))";
    }
    want += ")";
    for (int round = 0; round < 3; ++round) {
        // Calls ku_parse directly, since parse_lexer would clear the tree before the collection
        // below could put it to the test.
        ku_parse_tree_t tree = ku_parse(lexer_for(src), KU_PARSE_FILE_INPUT);
        gc_collect();
        // Whatever the collection freed is handed out again (zeroed), so a
        // structure or constant it wrongly freed would read back as zeros.
        KU_STATE_MEM(gc_auto_collect_enabled) = 0;
        // The vector stores its pointers outside the collected heap, where a collection does not
        // see them. That is why automatic collection is off until the blocks have been freed
        // again: otherwise blocks still listed here could be reclaimed.
        std::vector<void *> filler;
        while (void *p = m_malloc_maybe(BYTES_PER_BLOCK)) {
            filler.push_back(p);
        }
        for (void *p : filler) {
            // Returns the blocks so that the next round has room to parse.
            m_free(p);
        }
        KU_STATE_MEM(gc_auto_collect_enabled) = 1;
        size_t chunks = 0;
        for (ku_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
            ++chunks;
        }
        // Guards the test itself: with a single chunk the comparison below would pass without
        // showing that linked chunks survive.
        EXPECT_GT(chunks, 1u);
        // Rendering visits each node and constant, so it reads back all the memory that the
        // collection had to keep.
        EXPECT_EQ(parse_tree_text(tree.root), want);
        ku_parse_tree_clear(&tree);
    }
}

} // namespace
