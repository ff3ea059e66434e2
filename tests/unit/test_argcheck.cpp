// Argument checking: counts against signature words, binding positional and
// keyword arguments against argument tables (both keyword forms), and every
// validator with its standard message, compared as the whole "Type: message"
// text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"

#include "tests/unit/support/interpreter.h"

namespace {

// Runs the argument checkers inside a live interpreter and compares the exception text they raise.
// Most tests give check_cases a table of lambdas; each lambda goes through raised_text, which
// yields "" for a normal return, so passing and raising calls are compared alike. The binding
// tests go through ArgParse, whose SetUp builds one argument table that a test may shrink or
// replace before it parses. Both fixtures share a teardown that requires the chain of protected
// regions to be empty again.
ku_obj_t I(ku_int_t v) {
    return ku_obj_new_small_int(v);
}

// Interning works on the running interpreter's state, so this is called from SetUp and test bodies
// and not from static initialisers.
qstr Q(const char *s) {
    return qstr_from_str(s);
}

ku_obj_t QO(const char *s) {
    return ku_obj_new_qstr(qstr_from_str(s));
}

class ArgCheck : public InterpreterTest<> {
  protected:
    void TearDown() override {
        // raised_text pushes one protected region per call, and either nlr_pop or the raise itself
        // must take it off again. A region left behind would point into a dead stack frame, and it
        // shows here as a non-null top. The check comes before the base teardown, while the
        // interpreter is still up.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        InterpreterTest::TearDown();
    }
};

struct raise_case_t {
    // Shown by gtest when the case fails; it has no effect on the check.
    const char *what;
    std::function<void()> call;
    const char *expected; // "" when the call must pass
};

// The trace names the failing row, and EXPECT rather than ASSERT lets the remaining rows run.
// Lambdas may hold EXPECT checks of their own: a mismatch there is recorded by gtest without
// raising, so the row's expected text is still "".
void check_cases(const std::vector<raise_case_t> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raised_text(c.call), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Counts.

TEST_F(ArgCheck, CountsAgainstASignature) {
    // The wording depends on the signature. With equal bounds, too few and too many arguments
    // share the "takes 1 positional" message; with different bounds they split into "missing" and
    // "at most". For bounds 3 to 4 and one argument given, 3 - 1 = 2 are missing. Keywords are
    // judged first, so five arguments against a maximum of two still report the keyword. Where
    // keywords are taken they stay out of the count: one positional and three keywords pass a
    // maximum of two.
    check_cases({
        {"one of one", [] { ku_arg_check_num_sig(1, 0, 0x20002); }, ""},
        {"none of one", [] { ku_arg_check_num_sig(0, 0, 0x20002); },
         "TypeError: function takes 1 positional arguments but 0 were given"},
        {"two of one", [] { ku_arg_check_num_sig(2, 0, ku_fun_sig(1, 1, false)); },
         "TypeError: function takes 1 positional arguments but 2 were given"},
        {"keywords refused", [] { ku_arg_check_num_sig(1, 1, ku_fun_sig(1, 1, false)); },
         "TypeError: function doesn't take keyword arguments"},
        {"keywords before counts", [] { ku_arg_check_num_sig(5, 1, ku_fun_sig(0, 2, false)); },
         "TypeError: function doesn't take keyword arguments"},
        {"keywords taken", [] { ku_arg_check_num_sig(1, 3, ku_fun_sig(1, 2, true)); }, ""},
        {"missing", [] { ku_arg_check_num_sig(1, 0, ku_fun_sig(3, 4, false)); },
         "TypeError: function missing 2 required positional arguments"},
        {"at most", [] { ku_arg_check_num_sig(3, 0, ku_fun_sig(0, 2, false)); },
         "TypeError: function expected at most 2 arguments, got 3"},
        {"at the bounds", [] {
             // Both limits are inclusive. The two calls can share a row because a raise from
             // either one makes the text differ from "".
             ku_arg_check_num_sig(0, 0, ku_fun_sig(0, 2, false));
             ku_arg_check_num_sig(2, 0, ku_fun_sig(0, 2, false));
         }, ""},
        {"kw array form", [] { ku_arg_check_num_kw_array(1, 1, 0, 1, false); },
         "TypeError: function doesn't take keyword arguments"},
        {"kw array counts", [] { ku_arg_check_num_kw_array(4, 0, 1, 3, true); },
         "TypeError: function expected at most 3 arguments, got 4"},
    });
    // Ties the literal 0x20002 in the first two rows to the signature they stand for, one argument
    // and no keywords. If the packing changed, those rows would test something else.
    EXPECT_EQ(ku_fun_sig(1, 1, false), 0x20002u);
}

TEST_F(ArgCheck, CountsWithAKeywordMap) {
    ku_map_t kws;
    ku_map_init(&kws, 2);
    // What counts is the number of entries, not whether a map was passed: this call succeeds
    // although keywords are refused, and the same call raises once "k" is added.
    EXPECT_EQ(raised_text([&] { ku_arg_check_num(1, &kws, 1, 1, false); }), ""); // an empty map
    ku_map_lookup(&kws, QO("k"), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    EXPECT_EQ(raised_text([&] { ku_arg_check_num(1, &kws, 1, 1, false); }),
              "TypeError: function doesn't take keyword arguments");
    EXPECT_EQ(raised_text([&] { ku_arg_check_num(1, &kws, 1, 1, true); }), "");
    // A null map also means no keywords, so the check goes on to the counts: 0 given against a
    // minimum of 1.
    EXPECT_EQ(raised_text([&] { ku_arg_check_num(0, nullptr, 1, 2, false); }),
              "TypeError: function missing 1 required positional arguments");
}

// ---------------------------------------------------------------------------
// Binding.

class ArgParse : public ArgCheck {
  protected:
    void SetUp() override {
        // The interpreter must be up before the names are interned. As this runs for each test, a
        // table changed by one test is whole again in the next.
        ArgCheck::SetUp();
        a = Q("a");
        b = Q("b");
        c = Q("c");
        d = Q("d");
        // def f(a, b=False, c=None, *, d=5)
        table = {
            {static_cast<uint16_t>(a), KU_ARG_INT | KU_ARG_REQUIRED, {.u_int = 0}},
            {static_cast<uint16_t>(b), KU_ARG_BOOL, {.u_bool = false}},
            {static_cast<uint16_t>(c), KU_ARG_OBJ, {.u_obj = ku_const_none}},
            {static_cast<uint16_t>(d), KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 5}},
        };
    }
    // Parses positional values then (name, value) keyword pairs.
    std::string parse(std::vector<ku_obj_t> pos, std::vector<std::pair<const char *, ku_obj_t>> kws) {
        // Builds the flat layout the parser reads: positional values first, then name and value
        // alternating. Two positional values and one keyword make four entries, yet the keyword
        // count passed below is 1, since it counts pairs. The vector is a member, so the array
        // outlives the call.
        args = pos;
        for (auto &kw : kws) {
            args.push_back(QO(kw.first));
            args.push_back(kw.second);
        }
        return raised_text([&] {
            // Writes one result per table row, so a table may not have more rows than vals has
            // elements. The results are not cleared between calls; tests therefore read them after
            // an ASSERT that the parse returned "", as a failed parse may leave earlier values
            // behind.
            ku_arg_parse_all_kw_array(pos.size(), kws.size(), args.data(), table.size(), table.data(), vals);
        });
    }
    qstr a = 0, b = 0, c = 0, d = 0;
    std::vector<ku_arg_t> table;
    std::vector<ku_obj_t> args;
    ku_arg_val_t vals[4];
};

TEST_F(ArgParse, PositionalThenDefaults) {
    ASSERT_EQ(parse({I(1), I(0)}, {}), "");
    EXPECT_EQ(vals[0].u_int, 1);
    EXPECT_FALSE(vals[1].u_bool);
    EXPECT_EQ(vals[2].u_obj, ku_const_none);
    EXPECT_EQ(vals[3].u_int, 5);

    ku_obj_t x = QO("x");
    // A tuple of one element is true and an empty one would be false, so this value shows that a
    // bool row takes the truth of an object and does not ask for a bool.
    ASSERT_EQ(parse({I(2), ku_obj_new_tuple(1, &x), x}, {}), "");
    EXPECT_EQ(vals[0].u_int, 2);
    EXPECT_TRUE(vals[1].u_bool); // converted by truth
    EXPECT_EQ(vals[2].u_obj, x);
}

TEST_F(ArgParse, KeywordsFillTheRowsAfterThePositionalOnes) {
    ku_obj_t x = QO("x");
    // The pairs come in the opposite order to the rows and b is left out: matching goes by name,
    // and the skipped row gets its default.
    ASSERT_EQ(parse({I(1)}, {{"d", I(7)}, {"c", x}}), "");
    EXPECT_EQ(vals[0].u_int, 1);
    EXPECT_FALSE(vals[1].u_bool);
    EXPECT_EQ(vals[2].u_obj, x);
    EXPECT_EQ(vals[3].u_int, 7);
    // A required parameter may come by keyword.
    ASSERT_EQ(parse({}, {{"a", ku_const_true}}), "");
    // True was passed to an int row and arrives as 1.
    EXPECT_EQ(vals[0].u_int, 1);
}

TEST_F(ArgParse, BindingErrors) {
    EXPECT_EQ(parse({}, {}), "TypeError: 'a' argument required");
    EXPECT_EQ(parse({}, {{"b", I(1)}}), "TypeError: 'a' argument required");
    // The fourth positional value lands on the keyword-only row.
    EXPECT_EQ(parse({I(1), I(2), I(3), I(4)}, {}), "TypeError: extra positional arguments given");
    // Row a is already filled by position, so the keyword a has no row left to match and is
    // reported as unexpected, not as a duplicate.
    EXPECT_EQ(parse({I(1)}, {{"a", I(2)}}), "TypeError: unexpected keyword argument 'a'");
    // c finds its row and e does not; the message names the one left over.
    EXPECT_EQ(parse({I(1)}, {{"c", I(2)}, {"e", I(3)}}), "TypeError: unexpected keyword argument 'e'");
    // Both names belong to a known row, so neither is unexpected, but one row can use just one of
    // the two pairs. The surplus gives the general message without a name.
    EXPECT_EQ(parse({I(1)}, {{"c", I(2)}, {"c", I(3)}}), "TypeError: extra keyword arguments given");
    // Conversion runs row by row: the first bad row is reported.
    EXPECT_EQ(parse({QO("x")}, {{"d", QO("y")}}), "TypeError: can't convert str to int");
    EXPECT_EQ(parse({I(1)}, {{"d", ku_const_none}}), "TypeError: can't convert NoneType to int");
}

TEST_F(ArgParse, MorePositionalValuesThanRows) {
    // Without the keyword-only row, a fourth value runs past the end of the table instead of
    // landing on a row that refuses it. Both routes must give the same message, and three values
    // for three rows must still pass.
    table.pop_back(); // def f(a, b=False, c=None)
    EXPECT_EQ(parse({I(1), I(2), I(3)}, {}), "");
    EXPECT_EQ(parse({I(1), I(2), I(3), I(4)}, {}), "TypeError: extra positional arguments given");
}

TEST_F(ArgParse, KeywordOnlyFirstRowRefusesPositionalValues) {
    // The row is keyword-only but not required, so leaving it out is no error: the result is the
    // default KU_OBJ_VOID, by which a caller can tell "not given" from None.
    table = {{static_cast<uint16_t>(a), KU_ARG_OBJ | KU_ARG_KW_ONLY, {.u_obj = KU_OBJ_VOID}}};
    EXPECT_EQ(parse({I(1)}, {}), "TypeError: extra positional arguments given");
    ASSERT_EQ(parse({}, {}), "");
    EXPECT_EQ(vals[0].u_obj, KU_OBJ_VOID);
    ASSERT_EQ(parse({}, {{"a", I(4)}}), "");
    EXPECT_EQ(vals[0].u_obj, I(4));
}

TEST_F(ArgParse, KeywordsFromAMap) {
    ku_map_t kws;
    ku_map_init(&kws, 4);
    // The lookup adds the key when it is absent and returns its element, so the value can be
    // stored through the result.
    ku_map_lookup(&kws, ku_obj_new_qstr(d), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(9);
    ku_obj_t pos[] = {I(3)};
    ASSERT_EQ(raised_text([&] { ku_arg_parse_all(1, pos, &kws, table.size(), table.data(), vals); }), "");
    EXPECT_EQ(vals[0].u_int, 3);
    EXPECT_EQ(vals[3].u_int, 9);
    // The same call without a map must put d back to its default 5, over the 9 left in vals by the
    // call before.
    ASSERT_EQ(raised_text([&] { ku_arg_parse_all(1, pos, nullptr, table.size(), table.data(), vals); }), "");
    EXPECT_EQ(vals[3].u_int, 5);
    // The map now holds d, which matches a row, and zz, which matches none.
    ku_map_lookup(&kws, QO("zz"), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(0);
    EXPECT_EQ(raised_text([&] { ku_arg_parse_all(1, pos, &kws, table.size(), table.data(), vals); }),
              "TypeError: unexpected keyword argument 'zz'");
}

TEST_F(ArgCheck, FixedErrors) {
    // These helpers raise whatever the state, so the rows check just the exception type and the
    // text, with the name interned by Q placed in the message.
    check_cases({
        {"unimplemented keywords", [] { ku_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
        {"invalid", [] { ku_arg_error_invalid(Q("pin")); }, "ValueError: Invalid pin"},
    });
}

// ---------------------------------------------------------------------------
// Validators.

TEST_F(ArgCheck, IntegerAndLengthValidators) {
    // The validators return the accepted value, so a caller can use them inside an expression;
    // passing rows check that result too. Limits are inclusive and are printed as minimum, hyphen,
    // maximum, which is why -5 to -1 reads "-5--1". The index check differs from the others: it
    // raises IndexError and leaves the limits out of its message.
    check_cases({
        {"int_min at min", [] { EXPECT_EQ(ku_arg_validate_int_min(5, 5, Q("n")), 5); }, ""},
        {"int_min below", [] { ku_arg_validate_int_min(4, 5, Q("n")); }, "ValueError: n must be >= 5"},
        {"int_min negative", [] { ku_arg_validate_int_min(-9, -8, Q("n")); }, "ValueError: n must be >= -8"},
        {"int_range at both ends", [] {
             EXPECT_EQ(ku_arg_validate_int_range(1, 1, 10, Q("n")), 1);
             EXPECT_EQ(ku_arg_validate_int_range(10, 1, 10, Q("n")), 10);
         }, ""},
        {"int_range above", [] { ku_arg_validate_int_range(11, 1, 10, Q("n")); }, "ValueError: n must be 1-10"},
        {"int_range below", [] { ku_arg_validate_int_range(0, 1, 10, Q("n")); }, "ValueError: n must be 1-10"},
        {"int_range negative", [] { ku_arg_validate_int_range(0, -5, -1, Q("n")); },
         "ValueError: n must be -5--1"},
        {"length", [] { EXPECT_EQ(ku_arg_validate_length(4, 4, Q("buf")), 4u); }, ""},
        {"length wrong", [] { ku_arg_validate_length(3, 4, Q("buf")); }, "ValueError: buf length must be 4"},
        {"length_min", [] { ku_arg_validate_length_min(1, 2, Q("buf")); }, "ValueError: buf length must be >= 2"},
        {"length_min at min", [] { EXPECT_EQ(ku_arg_validate_length_min(2, 2, Q("buf")), 2u); }, ""},
        {"length_max", [] { ku_arg_validate_length_max(9, 8, Q("buf")); }, "ValueError: buf length must be <= 8"},
        {"length_max at max", [] { EXPECT_EQ(ku_arg_validate_length_max(8, 8, Q("buf")), 8u); }, ""},
        {"length_range below", [] { ku_arg_validate_length_range(0, 1, 3, Q("buf")); },
         "ValueError: buf length must be 1-3"},
        {"length_range above", [] { ku_arg_validate_length_range(4, 1, 3, Q("buf")); },
         "ValueError: buf length must be 1-3"},
        {"length_range inside", [] { EXPECT_EQ(ku_arg_validate_length_range(3, 1, 3, Q("buf")), 3u); }, ""},
        {"index_range", [] { ku_arg_validate_index_range(5, 0, 4, Q("index")); }, "IndexError: index out of range"},
        {"index_range negative", [] { ku_arg_validate_index_range(-1, 0, 4, Q("index")); },
         "IndexError: index out of range"},
        {"index_range inside", [] { EXPECT_EQ(ku_arg_validate_index_range(4, 0, 4, Q("index")), 4); }, ""},
    });
}

TEST_F(ArgCheck, NumberConversionValidators) {
    // Ints and bools are accepted where a float is wanted, but a float is refused where an int is
    // wanted, even the whole number 1.0. The NaN rows matter because NaN compares false with
    // everything: a test written as "below minimum or above maximum" would let it through, so the
    // range has to be checked as a condition that must hold. Type is checked before range. The
    // float results can be compared exactly, as values such as 0.5 and 2.5 have exact binary
    // forms.
    check_cases({
        {"type_float from int", [] { EXPECT_EQ(ku_arg_validate_type_float(I(3), Q("f")), 3.0f); }, ""},
        {"type_float from bool", [] { EXPECT_EQ(ku_arg_validate_type_float(ku_const_true, Q("f")), 1.0f); }, ""},
        {"type_float from float",
         [] { EXPECT_EQ(ku_arg_validate_type_float(ku_obj_new_float(0.5f), Q("f")), 0.5f); }, ""},
        {"type_float from str", [] { ku_arg_validate_type_float(QO("x"), Q("f")); },
         "TypeError: f must be of type float, not str"},
        {"type_float from None", [] { ku_arg_validate_type_float(ku_const_none, Q("f")); },
         "TypeError: f must be of type float, not NoneType"},
        {"float_range inside", [] { EXPECT_EQ(ku_arg_validate_float_range(1.0f, 0, 1, Q("f")), 1.0f); }, ""},
        {"float_range above", [] { ku_arg_validate_float_range(1.5f, 0, 1, Q("f")); }, "ValueError: f must be 0-1"},
        {"float_range below", [] { ku_arg_validate_float_range(-0.5f, 0, 1, Q("f")); }, "ValueError: f must be 0-1"},
        {"float_range NaN", [] { ku_arg_validate_float_range(NAN, 0, 1, Q("f")); }, "ValueError: f must be 0-1"},
        {"obj_float_range", [] { EXPECT_EQ(ku_arg_validate_obj_float_range(I(2), 0, 3, Q("f")), 2.0f); }, ""},
        {"obj_float_range type first", [] { ku_arg_validate_obj_float_range(QO("x"), 0, 3, Q("f")); },
         "TypeError: f must be of type float, not str"},
        {"obj_float_range range", [] { ku_arg_validate_obj_float_range(I(4), 0, 3, Q("f")); },
         "ValueError: f must be 0-3"},
        {"non_negative default", [] {
             // KU_OBJ_VOID selects the default. The default passes through the same check, so -1.0
             // as default raises in a row below.
             EXPECT_EQ(ku_arg_validate_obj_float_non_negative(KU_OBJ_VOID, 2.5f, Q("t")), 2.5f);
         }, ""},
        {"non_negative zero", [] { EXPECT_EQ(ku_arg_validate_obj_float_non_negative(I(0), 1.0f, Q("t")), 0.0f); },
         ""},
        {"non_negative below", [] { ku_arg_validate_obj_float_non_negative(ku_obj_new_float(-0.5f), 1.0f, Q("t")); },
         "ValueError: t must be >= 0"},
        {"non_negative bad default", [] { ku_arg_validate_obj_float_non_negative(KU_OBJ_VOID, -1.0f, Q("t")); },
         "ValueError: t must be >= 0"},
        {"non_negative NaN", [] { ku_arg_validate_obj_float_non_negative(ku_obj_new_float(NAN), 1.0f, Q("t")); },
         "ValueError: t must be >= 0"},
        {"non_negative type", [] { ku_arg_validate_obj_float_non_negative(QO("x"), 1.0f, Q("t")); },
         "TypeError: t must be of type float, not str"},
        {"type_int", [] { EXPECT_EQ(ku_arg_validate_type_int(I(-3), Q("n")), -3); }, ""},
        {"type_int from bool", [] { EXPECT_EQ(ku_arg_validate_type_int(ku_const_true, Q("n")), 1); }, ""},
        {"type_int from float", [] { ku_arg_validate_type_int(ku_obj_new_float(1.0f), Q("n")); },
         "TypeError: n must be of type int, not float"},
        {"type_int from None", [] { ku_arg_validate_type_int(ku_const_none, Q("n")); },
         "TypeError: n must be of type int, not NoneType"},
    });
}

TEST_F(ArgCheck, ExactTypeValidators) {
    // A native subclass of tuple: the type check must reject it.
    static const ku_obj_type_t *const tuple_parent = &ku_type_tuple;
    // The extra pointer is room for the single entry of slots written below.
    size_t bytes = sizeof(ku_obj_type_t) + sizeof(void *);
    // Zero-filled, so the slot indexes not set below stay 0. The instance points to this storage
    // as its type, so the vector must live until the last case has run.
    std::vector<uint8_t> storage(bytes, 0);
    auto *sub = reinterpret_cast<ku_obj_type_t *>(storage.data());
    sub->base.type = &ku_type_type;
    sub->name = static_cast<uint16_t>(Q("SubTuple"));
    // Slot indexes count from one: index 1 refers to slots[0], which holds the parent.
    sub->slot_index_parent = 1;
    sub->slots[0] = tuple_parent;
    auto *sub_instance = ku_obj_malloc<ku_obj_tuple_t>(sub);
    ku_obj_t sub_obj = KU_OBJ_FROM_PTR(sub_instance);

    ku_obj_t t = ku_obj_new_tuple(2, nullptr);
    // The comparison is with the exact type, so the parent link does not help SubTuple, whose name
    // ends up in the message. The "or None" form adds None as an accepted value, returns it
    // unchanged, and says so in its error text. The lambdas capture t and sub_obj by reference,
    // which holds because the rows run before this call returns.
    check_cases({
        {"type exact", [&] { EXPECT_EQ(ku_arg_validate_type(t, &ku_type_tuple, Q("t")), t); }, ""},
        {"type subclass", [&] { ku_arg_validate_type(sub_obj, &ku_type_tuple, Q("t")); },
         "TypeError: t must be of type tuple, not SubTuple"},
        {"type int", [] { ku_arg_validate_type(I(1), &ku_type_tuple, Q("t")); },
         "TypeError: t must be of type tuple, not int"},
        {"type None", [] { ku_arg_validate_type(ku_const_none, &ku_type_tuple, Q("t")); },
         "TypeError: t must be of type tuple, not NoneType"},
        {"type_or_none None",
         [] { EXPECT_EQ(ku_arg_validate_type_or_none(ku_const_none, &ku_type_tuple, Q("t")), ku_const_none); }, ""},
        {"type_or_none exact", [&] { EXPECT_EQ(ku_arg_validate_type_or_none(t, &ku_type_tuple, Q("t")), t); }, ""},
        {"type_or_none other", [] { ku_arg_validate_type_or_none(QO("s"), &ku_type_tuple, Q("t")); },
         "TypeError: t must be of type tuple or None, not str"},
        {"type_or_none subclass", [&] { ku_arg_validate_type_or_none(sub_obj, &ku_type_tuple, Q("t")); },
         "TypeError: t must be of type tuple or None, not SubTuple"},
    });
}

} // namespace
