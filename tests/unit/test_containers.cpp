// Containers: the growth and shrink policy of list item arrays, slice
// resolution and the fast-slice rule, lexicographic comparison, the sort
// (key calls, reverse, keyword-only arguments), slice assignment, the
// shared empty tuple, tuple and frozenset hashing, dict equality between
// plain and ordered dicts, fixed dicts, views, JSON printing with the
// printer's separators, set algebra and ranges. Programs under
// tests/py/containers cover the Python-visible behaviour that matches
// CPython; these tests cover internals and the deliberate differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objnamedtuple.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/sequence.h"

#include "tests/unit/support/interpreter.h"

namespace {

// The value sits in the object word itself, so two calls with the same v give equal words and the
// tests can compare results with EXPECT_EQ rather than ku_obj_equal. A value that may not fit a
// small int goes through ku_obj_new_int instead, as in the range test near INT32_MAX.
ku_obj_t I(ku_int_t v) {
    return ku_obj_new_small_int(v);
}

// Interning gives the same word for the same text, so results that are strings can be compared
// with EXPECT_EQ, and the same helper supplies the names in keyword pairs.
ku_obj_t Q(const char *s) {
    return ku_obj_new_qstr(qstr_from_str(s));
}

// Stands for an omitted bound or step in the slice tables below.
const ku_obj_t N = ku_const_none;

std::string repr(ku_obj_t o) {
    return text_of(o, PRINT_REPR);
}

// An empty list of items gives the shared ku_const_empty_tuple rather than a new object, so
// identity checks against that constant hold for tuple({}) too.
ku_obj_t tuple(std::initializer_list<ku_obj_t> items) {
    return ku_obj_new_tuple(items.size(), items.begin());
}

ku_obj_t list(std::initializer_list<ku_obj_t> items) {
    return ku_obj_new_list(items.size(), items.begin());
}

// Gives the tests direct access to alloc, len and items, which no Python-level call reveals. The
// argument must be a list, because the result is read as a list structure.
ku_obj_list_t *L(ku_obj_t o) {
    return ku_obj_to_ptr<ku_obj_list_t>(o);
}

// Calls a type's constructor slot with positional values and then
// (qstr key, value) pairs.
ku_obj_t make(const ku_obj_type_t *t, std::initializer_list<ku_obj_t> args, size_t n_kw = 0) {
    // The constructor wants the count of positional values and the count of pairs separately. For
    // {I(1), Q("y"), I(2)} with n_kw 1 that is 3 - 2 = 1 positional and 1 pair. The subtraction is
    // unsigned, so args must hold at least 2 * n_kw words.
    return KU_TYPE_GET_SLOT(t, make_new)(t, args.size() - 2 * n_kw, n_kw, args.begin());
}

// obj.name(args...) through the normal method lookup, the last 2 * n_kw
// words of args being keyword pairs.
ku_obj_t call(ku_obj_t obj, const char *name, std::initializer_list<ku_obj_t> args = {}, size_t n_kw = 0) {
    // The method lookup takes the first two slots and the arguments follow from slot 2, so a call
    // may pass at most six words, keyword names included. The copy below does not check this.
    ku_obj_t dest[8];
    ku_load_method(obj, qstr_from_str(name), dest);
    std::copy(args.begin(), args.end(), dest + 2);
    return ku_call_method_n_kw(args.size() - 2 * n_kw, n_kw, dest);
}

ku_obj_t binop(ku_binary_op_t op, ku_obj_t a, ku_obj_t b) {
    return ku_binary_op(op, a, b);
}

ku_obj_t load(ku_obj_t o, ku_obj_t index) {
    // The third argument selects the operation: KU_OBJ_MARKER reads the item, KU_OBJ_VOID deletes
    // it, and another value is stored. The tests for stores and deletions call ku_obj_subscr
    // directly.
    return ku_obj_subscr(o, index, KU_OBJ_MARKER);
}

ku_obj_t slice(ku_obj_t start, ku_obj_t stop, ku_obj_t step = ku_const_none) {
    return ku_obj_new_slice(start, stop, step);
}

// The exception [fn] raised when it is a KeyError: its argument, the key.
template <typename F> ku_obj_t key_error_key(F fn) {
    nlr_buf_t nlr;
    // The push returns zero the first time through. A raise inside fn comes back to this same
    // point with a non-zero result and the exception in nlr.ret_val.
    if (nlr_push(&nlr) == 0) {
        fn();
        // Without this pop the handler chain would keep pointing at nlr after this frame has gone;
        // TearDown checks that the chain is empty.
        nlr_pop();
        // When nothing was raised the caller gets KU_OBJ_VOID, which equals none of the expected
        // keys, so the comparison in the test fails instead of passing by accident.
        return KU_OBJ_VOID;
    }
    ku_obj_t exc = static_cast<ku_obj_t>(nlr.ret_val);
    EXPECT_TRUE(ku_obj_exception_match(exc, &ku_type_KeyError)) << text_of(exc, PRINT_EXC);
    return ku_obj_exception_get_value(exc);
}

// Fixture that gives each test an interpreter plus an empty pystack, and checks afterwards that no
// exception handler was left behind.
class Containers : public InterpreterTest<> {
  protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        ku_pystack_init(pystack, pystack + sizeof pystack);
    }
    void TearDown() override {
        // A non-null nlr_top means some code pushed a handler and returned without popping it. The
        // check runs before the base class tears the interpreter down.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        InterpreterTest::TearDown();
    }
    // One buffer serves all tests of the fixture, because SetUp starts the pystack afresh over it
    // each time. It must remain an array, since SetUp takes its end from sizeof.
    alignas(8) static inline uint8_t pystack[4096];
};

// ---------------------------------------------------------------------------
// Slices.

TEST_F(Containers, SliceIndicesFollowTheNormalisationRule) {
    struct row {
        ku_obj_t start, stop, step;
        ku_int_t len;
        ku_bound_slice_t want;
    };
    // With a positive step, bounds clamp to 0..len: for length 5, -2 becomes 3, while -9 and -7
    // both become 0. With a negative step they clamp to -1..len-1, so 9 becomes 4 and -9 becomes
    // -1. There -1 means "before the first item", not the last item. An inverted range such as 3
    // to 1 is left as it is; emptiness is for the reader of the bounds to notice.
    const row rows[] = {
        {I(1), I(10), I(2), 5, {1, 5, 2}},
        {N, N, I(-1), 5, {4, -1, -1}},
        {N, N, N, 5, {0, 5, 1}},
        {I(-2), N, N, 5, {3, 5, 1}},
        {I(-9), I(-7), N, 5, {0, 0, 1}},
        {I(9), N, I(-2), 5, {4, -1, -2}},
        {I(-9), N, I(-1), 5, {-1, -1, -1}},
        {N, I(-9), I(-1), 5, {4, -1, -1}},
        {N, N, I(-1), 0, {-1, -1, -1}},
        {I(3), I(1), N, 5, {3, 1, 1}},
    };
    for (const row &r : rows) {
        ku_bound_slice_t b;
        ku_obj_slice_indices(slice(r.start, r.stop, r.step), r.len, &b);
        EXPECT_EQ(b.start, r.want.start) << repr(slice(r.start, r.stop, r.step)) << " len " << r.len;
        EXPECT_EQ(b.stop, r.want.stop) << repr(slice(r.start, r.stop, r.step)) << " len " << r.len;
        EXPECT_EQ(b.step, r.want.step) << repr(slice(r.start, r.stop, r.step)) << " len " << r.len;
    }
    EXPECT_EQ(raised_text([] {
                  ku_bound_slice_t b;
                  ku_obj_slice_indices(slice(N, N, I(0)), 3, &b);
              }),
              "ValueError: slice step cannot be zero");
}

TEST_F(Containers, FastSliceGivesTheHalfOpenRangeTheWalkCovers) {
    struct row {
        ku_obj_t start, stop, step;
        ku_bound_slice_t want;
        bool step_1;
    };
    // The bounds here enclose the items visited, whatever the direction. With length 5, 3 to 0 by
    // -2 visits 3 and 1, so the range is 1 up to but not including 4. An empty forward slice
    // collapses onto its start (3, 3), and an empty backward one becomes (0, 0).
    const row rows[] = {
        {I(1), I(3), N, {1, 3, 1}, true},
        {I(3), I(1), N, {3, 3, 1}, true},
        {N, N, I(-1), {0, 5, -1}, false},
        {I(3), I(0), I(-2), {1, 4, -2}, false},
        {I(1), I(3), I(-1), {0, 0, -1}, false},
        {N, N, I(2), {0, 5, 2}, false},
    };
    for (const row &r : rows) {
        ku_bound_slice_t b;
        // The return value is true just for step 1, when the items form one contiguous run that a
        // caller can copy as a block.
        EXPECT_EQ(ku_seq_get_fast_slice_indexes(5, slice(r.start, r.stop, r.step), &b), r.step_1);
        EXPECT_EQ(b.start, r.want.start) << repr(slice(r.start, r.stop, r.step));
        EXPECT_EQ(b.stop, r.want.stop) << repr(slice(r.start, r.stop, r.step));
    }
}

TEST_F(Containers, SliceObjects) {
    // A single argument is the stop, as with range, so start and step come out as None.
    EXPECT_EQ(repr(make(&ku_type_slice, {I(4)})), "slice(None, 4, None)");
    EXPECT_EQ(repr(make(&ku_type_slice, {I(1), I(10), I(2)})), "slice(1, 10, 2)");
    EXPECT_EQ(repr(call(slice(I(1), I(10), I(2)), "indices", {I(5)})), "(1, 5, 2)");
    EXPECT_EQ(repr(call(slice(N, N, I(-1)), "indices", {I(5)})), "(4, -1, -1)");
    EXPECT_EQ(repr(ku_load_attr(slice(I(1), I(2)), qstr_from_str("stop"))), "2");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The tests use this form where the exception type matters and the rest of the message
    // does not.
    EXPECT_EQ(raised_text([] { ku_unary_op(KU_UNARY_OP_HASH, slice(I(1), I(2))); }).rfind("TypeError", 0), 0u);
}

// ---------------------------------------------------------------------------
// Sequence comparison and repetition.

TEST_F(Containers, LexicographicComparison) {
    struct row {
        ku_obj_t a, b;
        bool lt, le, eq, gt, ge;
    };
    // The first unequal pair decides and length matters only when one sequence is a prefix of the
    // other. So [1, 3] is above [1, 2, 9] and (2,) is above (1, 5), but [1, 2] is below [1, 2, 0].
    const row rows[] = {
        {list({I(1), I(2)}), list({I(1), I(2), I(0)}), true, true, false, false, false},
        {list({I(1), I(3)}), list({I(1), I(2), I(9)}), false, false, false, true, true},
        {list({I(1), I(2)}), list({I(1), I(2)}), false, true, true, false, true},
        {list({}), list({}), false, true, true, false, true},
        {tuple({I(2)}), tuple({I(1), I(5)}), false, false, false, true, true},
    };
    for (const row &r : rows) {
        // The operators return the True and False objects, so the expected flag is turned into one
        // of those before the words are compared.
        EXPECT_EQ(binop(KU_BINARY_OP_LESS, r.a, r.b), ku_obj_new_bool(r.lt)) << repr(r.a) << " < " << repr(r.b);
        EXPECT_EQ(binop(KU_BINARY_OP_LESS_EQUAL, r.a, r.b), ku_obj_new_bool(r.le)) << repr(r.a);
        EXPECT_EQ(binop(KU_BINARY_OP_EQUAL, r.a, r.b), ku_obj_new_bool(r.eq)) << repr(r.a);
        EXPECT_EQ(binop(KU_BINARY_OP_MORE, r.a, r.b), ku_obj_new_bool(r.gt)) << repr(r.a);
        EXPECT_EQ(binop(KU_BINARY_OP_MORE_EQUAL, r.a, r.b), ku_obj_new_bool(r.ge)) << repr(r.a);
    }
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t abd[] = {'a', 'b', 'd'};
    EXPECT_TRUE(ku_seq_cmp_bytes(KU_BINARY_OP_LESS, abc, 3, abd, 3));
    // The same storage with length 2 serves as a proper prefix of itself, which must sort first.
    EXPECT_TRUE(ku_seq_cmp_bytes(KU_BINARY_OP_LESS, abc, 2, abc, 3));
    EXPECT_FALSE(ku_seq_cmp_bytes(KU_BINARY_OP_MORE, abc, 3, abc, 3));
    EXPECT_TRUE(ku_seq_cmp_bytes(KU_BINARY_OP_MORE_EQUAL, abd, 3, abc, 3));
    EXPECT_FALSE(ku_seq_cmp_bytes(KU_BINARY_OP_EQUAL, abc, 2, abc, 3));
}

TEST_F(Containers, UnlikeSequencesAreUnequalAndUnordered) {
    // Equality between a tuple and a list answers False from either side without looking at the
    // items, while an ordering between them has no answer and raises.
    EXPECT_EQ(binop(KU_BINARY_OP_EQUAL, tuple({I(1), I(2)}), list({I(1), I(2)})), ku_const_false);
    EXPECT_EQ(binop(KU_BINARY_OP_EQUAL, list({I(1), I(2)}), tuple({I(1), I(2)})), ku_const_false);
    EXPECT_EQ(raised_text([] { binop(KU_BINARY_OP_LESS, list({}), tuple({})); }).rfind("TypeError", 0), 0u);
}

TEST_F(Containers, RepetitionCountsAreCheckedForOverflow) {
    EXPECT_EQ(ku_seq_multiply_len(3, 4), 12u);
    // The product is 2^32, which would wrap to zero in 32-bit arithmetic and pass for an empty
    // result if it were not checked.
    EXPECT_EQ(raised_text([] { ku_seq_multiply_len(0x10000, 0x10000); }), "OverflowError: small int overflow");
    EXPECT_EQ(raised_text([] { binop(KU_BINARY_OP_MULTIPLY, tuple({I(1), I(2), I(3)}), I(KU_SMALL_INT_MAX)); }),
              "OverflowError: small int overflow");
    // A count that fits but whose bytes do not is a failed allocation.
    EXPECT_EQ(raised_text([] { binop(KU_BINARY_OP_MULTIPLY, list({I(1), I(2)}), I(KU_SMALL_INT_MAX)); })
                  .rfind("MemoryError", 0),
              0u);
    // A negative count acts as zero. For a tuple, the empty result must be the shared object,
    // hence the identity check on the next line.
    EXPECT_EQ(repr(binop(KU_BINARY_OP_MULTIPLY, list({I(1), I(2)}), I(-3))), "[]");
    EXPECT_EQ(binop(KU_BINARY_OP_MULTIPLY, tuple({I(1)}), I(0)), ku_const_empty_tuple);
    // The number may be the left operand as well, so the multiplication has to work with the
    // sequence on the right.
    EXPECT_EQ(repr(binop(KU_BINARY_OP_MULTIPLY, I(2), tuple({I(1), N}))), "(1, None, 1, None)");
}

// ---------------------------------------------------------------------------
// Lists.

TEST_F(Containers, ListArrayGrowsAndShrinksByPolicy) {
    ku_obj_t l = ku_obj_new_list(0, nullptr);
    // An empty list still gets four slots, the smallest array the policy starts from, while a list
    // created with six items gets exactly six.
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(L(ku_obj_new_list(6, nullptr))->alloc, 6u);
    // The first four appends fill the initial slots and the fifth finds the array full, which
    // triggers the single doubling to 8.
    for (int i = 0; i < 5; i++) {
        ku_obj_list_append(l, I(i));
    }
    EXPECT_EQ(L(l)->alloc, 8u); // doubled once
    ku_obj_t other = list({I(7), I(8)});
    call(l, "extend", {other});
    EXPECT_EQ(L(l)->alloc, 5u + 2u + 4u);
    EXPECT_EQ(L(l)->len, 7u);
    // Pop shrinks by half once fewer than half the slots are used.
    while (L(l)->len > 2) {
        // The policy compares the new length with the old array size, so alloc is read before the
        // pop and len after it.
        size_t alloc = L(l)->alloc;
        call(l, "pop");
        size_t len = L(l)->len;
        // An array of 8 slots keeps its size at length 4, because 2 * 4 is not below 8, and drops
        // to 4 at length 3. An array of four slots or fewer is not shrunk further.
        EXPECT_EQ(L(l)->alloc, alloc > 4 && 2 * len < alloc ? alloc / 2 : alloc) << "len " << len;
    }
    for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
        EXPECT_EQ(L(l)->items[i], KU_OBJ_VOID) << "slot " << i;
    }
    call(l, "clear");
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(L(l)->len, 0u);
}

TEST_F(Containers, RemovedSlotsAreZeroed) {
    // Assigning an empty tuple to items 1 to 3 leaves three live items. The slots behind them must
    // read KU_OBJ_VOID, as a stale word there could keep a removed object reachable for the
    // collector.
    ku_obj_t l = list({I(1), I(2), I(3), I(4), I(5), I(6)});
    ku_obj_subscr(l, slice(I(1), I(4)), ku_const_empty_tuple);
    // An assertion rather than an expectation, because the loop below relies on len having dropped
    // to 3.
    ASSERT_EQ(repr(l), "[1, 5, 6]");
    for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
        EXPECT_EQ(L(l)->items[i], KU_OBJ_VOID) << "slot " << i;
    }
}

TEST_F(Containers, SliceAssignmentAndDeletion) {
    ku_obj_t l = list({I(0), I(1), I(2), I(3)});
    // Two items are replaced by one, so the tail moves down. The next assignment covers the empty
    // range 1:1 and therefore inserts three items without removing one, which moves the tail up.
    ku_obj_subscr(l, slice(I(1), I(3)), tuple({I(9)}));
    EXPECT_EQ(repr(l), "[0, 9, 3]");
    ku_obj_subscr(l, slice(I(1), I(1)), list({I(5), I(6), I(7)}));
    EXPECT_EQ(repr(l), "[0, 5, 6, 7, 9, 3]");
    ku_obj_subscr(l, slice(I(0), I(2)), KU_OBJ_VOID);
    EXPECT_EQ(repr(l), "[6, 7, 9, 3]");
    // The list itself as the value is copied before the items move.
    ku_obj_subscr(l, slice(I(1), I(2)), l);
    // Only the 7 at index 1 is replaced, by the four old items 6, 7, 9, 3, between the leading 6
    // and the trailing 9, 3. Reading the value while the tail was moving would mix old and shifted
    // items.
    EXPECT_EQ(repr(l), "[6, 6, 7, 9, 3, 9, 3]");
    // Assignment is limited to step 1, while reading takes other steps: on the seven items, step
    // -2 visits indices 6, 4, 2 and 0. The two reads that follow also show that the refused store
    // left the list alone.
    EXPECT_EQ(raised_text([&] { ku_obj_subscr(l, slice(N, N, I(2)), list({I(0)})); }), "NotImplementedError: ");
    EXPECT_EQ(repr(load(l, slice(N, N, I(-2)))), "[3, 3, 7, 6]");
    EXPECT_EQ(repr(load(l, slice(I(-2), N))), "[9, 3]");
}

TEST_F(Containers, ListMethodErrors) {
    ku_obj_t l = list({});
    EXPECT_EQ(raised_text([&] { call(l, "pop"); }), "IndexError: pop from empty list");
    EXPECT_EQ(raised_text([&] { call(list({I(1)}), "remove", {I(2)}); }), "ValueError: object not in sequence");
    EXPECT_EQ(raised_text([&] { load(list({I(1)}), Q("a")); }), "TypeError: list indices must be integers, not str");
    EXPECT_EQ(raised_text([&] { load(list({I(1)}), I(1)); }).rfind("IndexError", 0), 0u);
}

TEST_F(Containers, InsertClampsTheIndex) {
    ku_obj_t l = list({I(1), I(2)});
    // -10 clamps to the front and 10 to the end, giving [0, 1, 2, 3]. -1 then means index 4 - 1 =
    // 3, so 9 goes before the last item, not after it.
    call(l, "insert", {I(-10), I(0)});
    call(l, "insert", {I(10), I(3)});
    call(l, "insert", {I(-1), I(9)});
    EXPECT_EQ(repr(l), "[0, 1, 2, 9, 3]");
}

// A key function that counts its calls and orders by the negated value.
int key_calls;
// The argument must be a small int, as its value is taken straight from the word. Negating it
// makes an ascending sort by key come out in descending order of the items.
ku_obj_t negate_key(ku_obj_t x) {
    key_calls++;
    return I(-ku_obj_small_int_value(x));
}
KU_DEFINE_CONST_FUN_OBJ_1(negate_key_obj, negate_key);

TEST_F(Containers, SortOrdersAscendingOrReversed) {
    ku_obj_t l = list({I(3), I(1), I(2)});
    call(l, "sort");
    EXPECT_EQ(repr(l), "[1, 2, 3]");
    // The pair counts as one keyword argument, so the call has no positional ones.
    call(l, "sort", {Q("reverse"), ku_const_true}, 1);
    EXPECT_EQ(repr(l), "[3, 2, 1]");

    // A longer list with repeats agrees with an ordinary sort.
    std::vector<ku_int_t> values;
    // A fixed seed gives the same 200 numbers in each run, so a failure can be repeated. With only
    // 50 possible values, repeats are certain.
    uint32_t seed = 12345;
    for (int i = 0; i < 200; i++) {
        // The multiplication wraps modulo 2^32 by the rules of unsigned arithmetic. The values
        // come from the upper half of the state because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1103515245u + 12345u;
        values.push_back(static_cast<ku_int_t>((seed >> 16) % 50));
    }
    ku_obj_t big = ku_obj_new_list(0, nullptr);
    for (ku_int_t v : values) {
        ku_obj_list_append(big, I(v));
    }
    call(big, "sort");
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < values.size(); i++) {
        ASSERT_EQ(L(big)->items[i], I(values[i])) << "item " << i;
    }
}

TEST_F(Containers, SortCallsTheKeyForEveryComparison) {
    ku_obj_t l = list({I(1), I(4), I(2), I(3)});
    // The counter is a global, so it has to be reset before the sort whose calls are counted.
    key_calls = 0;
    call(l, "sort", {Q("key"), KU_OBJ_FROM_PTR(&negate_key_obj)}, 1);
    EXPECT_EQ(repr(l), "[4, 3, 2, 1]");
    // Keys are not cached: more calls than items.
    EXPECT_GT(key_calls, 4);
    // The key function is passed positionally here, and sort accepts it only by keyword. The line
    // after it sorts an int with a string, which have no order between them.
    EXPECT_EQ(raised_text([&] { call(l, "sort", {KU_OBJ_FROM_PTR(&negate_key_obj)}); }).rfind("TypeError", 0), 0u);
    EXPECT_EQ(raised_text([&] { call(list({I(1), Q("a")}), "sort"); }).rfind("TypeError", 0), 0u);
}

TEST_F(Containers, PrintingASelfContainingListHitsTheRecursionLimit) {
    ku_obj_t l = list({I(1)});
    ku_obj_list_append(l, l);
    // Printing descends into the same list again and again, so the depth check must stop it with
    // an exception before the C stack runs out.
    EXPECT_EQ(raised_text([&] { repr(l); }).rfind("RuntimeError", 0), 0u);
}

TEST_F(Containers, ForLoopIteratorsLiveInTheCallersBuffer) {
    // Each container holds exactly two items, or two keys for the dict, so one expected count
    // serves them all. The temporary vector lives until the whole declaration has been evaluated,
    // which covers the call that reads its data.
    ku_obj_t containers[] = {list({I(1), I(2)}), tuple({I(1), I(2)}), ku_obj_new_set(2, std::vector<ku_obj_t>{I(1), I(2)}.data()),
                             make(&ku_type_range, {I(0), I(2)}), make(&ku_type_range, {I(-2), I(0)}),
                             make(&ku_type_dict, {Q("a"), I(1), Q("b"), I(2)}, 2)};
    for (ku_obj_t c : containers) {
        // The iterator is built inside buf, so buf must stay in scope for as long as ku_iternext
        // is called on it.
        ku_obj_iter_buf_t buf;
        ku_obj_t it = ku_getiter(c, &buf);
        EXPECT_EQ(it, KU_OBJ_FROM_PTR(&buf)) << repr(c);
        // The interpreter takes a zero second word for "iterator on the heap".
        EXPECT_NE(buf.buf[0], KU_OBJ_VOID) << repr(c);
        size_t n = 0;
        while (ku_iternext(it) != KU_OBJ_VOID) {
            n++;
        }
        EXPECT_EQ(n, 2u) << repr(c);
    }
}

// ---------------------------------------------------------------------------
// Tuples.

TEST_F(Containers, TupleBasics) {
    EXPECT_EQ(repr(tuple({I(1)})), "(1,)");
    EXPECT_EQ(repr(tuple({I(1), Q("a")})), "(1, 'a')");
    EXPECT_EQ(make(&ku_type_tuple, {}), ku_const_empty_tuple);
    EXPECT_EQ(ku_obj_new_tuple(0, nullptr), ku_const_empty_tuple);
    ku_obj_t t = tuple({I(1), I(2)});
    // A tuple passed to the constructor comes back as the same object, with no copy. An empty
    // iterable, two lines down, still yields the shared empty tuple.
    EXPECT_EQ(make(&ku_type_tuple, {t}), t);
    EXPECT_EQ(repr(make(&ku_type_tuple, {list({I(1), I(2), I(3), I(4), I(5)})})), "(1, 2, 3, 4, 5)");
    EXPECT_EQ(make(&ku_type_tuple, {list({})}), ku_const_empty_tuple);
    EXPECT_EQ(repr(load(tuple({I(1), I(2), I(3)}), slice(I(1), N))), "(2, 3)");
    // A tuple refuses steps other than 1 even for reading, unlike a list.
    EXPECT_EQ(raised_text([] { load(tuple({I(1), I(2)}), slice(N, N, I(-1))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raised_text([] { ku_obj_subscr(tuple({I(1)}), I(0), I(2)); }).rfind("TypeError", 0), 0u);
}

TEST_F(Containers, EqualTuplesAndFrozensetsHashAlike) {
    // The two tuples are separate objects down to the nested one, so equal hashes show that the
    // hash comes from the contents and not from addresses.
    ku_obj_t a = tuple({I(1), Q("x"), tuple({I(2)})});
    ku_obj_t b = tuple({I(1), Q("x"), tuple({I(2)})});
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, a), ku_unary_op(KU_UNARY_OP_HASH, b));
    EXPECT_TRUE(ku_obj_is_small_int(ku_unary_op(KU_UNARY_OP_HASH, a)));
    ku_obj_t items1[] = {I(1), I(2), I(3)};
    // The same members in reverse order. Equal frozensets must hash alike however they were
    // filled, so the hash may not depend on insertion order.
    ku_obj_t items2[] = {I(3), I(2), I(1)};
    ku_obj_t f1 = make(&ku_type_frozenset, {ku_obj_new_set(3, items1)});
    ku_obj_t f2 = make(&ku_type_frozenset, {ku_obj_new_list(3, items2)});
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, f1), ku_unary_op(KU_UNARY_OP_HASH, f2));
    EXPECT_EQ(raised_text([&] { ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_set(3, items1)); }).rfind("TypeError", 0),
              0u);
    // Hashing a tuple hashes its members, so one list inside makes the whole tuple unhashable.
    EXPECT_EQ(raised_text([] { ku_unary_op(KU_UNARY_OP_HASH, tuple({list({})})); }).rfind("TypeError", 0), 0u);
}

// ---------------------------------------------------------------------------
// Dicts.

ku_obj_t od(std::initializer_list<ku_obj_t> kw_pairs) {
    // All words are keyword pairs, so the positional count passed on is zero. The keys must be
    // interned strings and the number of words even; other keys are added later with
    // ku_obj_dict_store.
    return make(&ku_type_ordereddict, kw_pairs, kw_pairs.size() / 2);
}

ku_obj_t dict(std::initializer_list<ku_obj_t> kw_pairs) {
    return make(&ku_type_dict, kw_pairs, kw_pairs.size() / 2);
}

TEST_F(Containers, DictEqualityIsAskedOfTheLeftOperand) {
    ku_obj_t d = dict({Q("a"), I(1)});
    ku_obj_t o = od({Q("a"), I(1)});
    // The answer depends on the side: a plain dict on the left does not accept an ordered one as
    // equal, while an ordered dict on the left accepts a plain one with the same entries, in
    // whatever order.
    EXPECT_FALSE(ku_obj_equal(d, o));
    EXPECT_TRUE(ku_obj_equal(o, d));
    EXPECT_TRUE(ku_obj_equal(d, dict({Q("a"), I(1)})));
    EXPECT_FALSE(ku_obj_equal(d, dict({Q("a"), I(2)})));
    EXPECT_FALSE(ku_obj_equal(d, dict({Q("b"), I(1)})));
    EXPECT_FALSE(ku_obj_equal(d, I(1)));
    // Two ordered dicts compare in order.
    EXPECT_TRUE(ku_obj_equal(od({Q("a"), I(1), Q("b"), I(2)}), od({Q("a"), I(1), Q("b"), I(2)})));
    EXPECT_FALSE(ku_obj_equal(od({Q("a"), I(1), Q("b"), I(2)}), od({Q("b"), I(2), Q("a"), I(1)})));
    EXPECT_TRUE(ku_obj_equal(od({Q("a"), I(1), Q("b"), I(2)}), dict({Q("b"), I(2), Q("a"), I(1)})));
}

TEST_F(Containers, PopItem) {
    EXPECT_EQ(raised_text([] { call(dict({}), "popitem"); }), "KeyError: pop from empty dict");
    ku_obj_t o = od({Q("z"), I(1), Q("a"), I(2), Q("m"), I(3)});
    // An ordered dict gives up its newest entry first, so m leaves before a.
    EXPECT_EQ(repr(call(o, "popitem")), "('m', 3)");
    EXPECT_EQ(repr(call(o, "popitem")), "('a', 2)");
    // A plain dict gives the entry in its lowest live slot.
    ku_obj_t d = dict({Q("z"), I(1), Q("a"), I(2), Q("m"), I(3)});
    ku_map_t *map = ku_obj_dict_get_map(d);
    size_t first = 0;
    // A plain dict's slots follow the hashes of its keys, so the expected entry is found by
    // scanning the table instead of being written down. The scan ends because three entries are
    // present.
    while (!ku_map_slot_is_filled(map, first)) {
        first++;
    }
    ku_obj_t want = map->table[first].key;
    // The key was copied out beforehand, since popitem changes the slot it came from. Item 0 of
    // the returned pair is the key.
    EXPECT_EQ(load(call(d, "popitem"), I(0)), want);
    EXPECT_EQ(ku_obj_dict_len(d), 2u);
}

TEST_F(Containers, UpdateSequencesNeedPairs) {
    EXPECT_EQ(raised_text([] { make(&ku_type_dict, {list({tuple({I(1), I(2), I(3)})})}); }),
              "ValueError: dict update sequence has wrong length");
    EXPECT_EQ(raised_text([] { make(&ku_type_dict, {list({tuple({I(1)})})}); }),
              "ValueError: dict update sequence has wrong length");
    // Each element may be a tuple or a list as long as it has two items. The pairs 1: 2 and 3: 4
    // and the keyword k give three entries.
    ku_obj_t d = make(&ku_type_dict, {list({tuple({I(1), I(2)}), list({I(3), I(4)})}), Q("k"), I(5)}, 1);
    EXPECT_EQ(ku_obj_dict_len(d), 3u);
    EXPECT_EQ(ku_obj_dict_get(d, I(3)), I(4));
    EXPECT_EQ(ku_obj_dict_get(d, Q("k")), I(5));
    // Updating a dict from itself must neither add entries nor keep walking a table it is
    // changing.
    call(d, "update", {d});
    EXPECT_EQ(ku_obj_dict_len(d), 3u);
}

const ku_rom_map_elem_t fixed_table[] = {{KU_ROM_QSTR(KU_QSTR_key), KU_ROM_INT(1)}};
KU_DEFINE_CONST_DICT(fixed_dict, fixed_table);

TEST_F(Containers, FixedDictsRefuseChanges) {
    // The cast only lets a constant dict pass as an object. Changes are refused at run time, even
    // removing a key that exists, and the TypeError carries no text.
    ku_obj_t d = KU_OBJ_FROM_PTR(const_cast<ku_obj_dict_t *>(&fixed_dict));
    EXPECT_EQ(ku_obj_dict_get(d, Q("key")), I(1));
    EXPECT_EQ(raised_text([&] { ku_obj_dict_store(d, Q("x"), I(2)); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { call(d, "pop", {Q("key")}); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { call(d, "clear"); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { call(d, "update", {Q("x"), I(1)}, 1); }), "TypeError: ");
    // The copy can be changed and has its own table, so the new entry does not show up in the
    // original.
    ku_obj_t copy = ku_obj_dict_copy(d);
    ku_obj_dict_store(copy, Q("x"), I(2));
    EXPECT_EQ(ku_obj_dict_len(copy), 2u);
    EXPECT_EQ(ku_obj_dict_len(d), 1u);
}

TEST_F(Containers, MoveToEndShiftsTheDenseTable) {
    ku_obj_t o = od({Q("a"), I(1), Q("b"), I(2), Q("c"), I(3)});
    // b and c each move down one slot and a takes the last one. With last false the move goes the
    // other way: from b, c, a, the entry c goes first and b moves up one slot.
    call(o, "move_to_end", {Q("a")});
    EXPECT_EQ(repr(o), "OrderedDict({'b': 2, 'c': 3, 'a': 1})");
    call(o, "move_to_end", {Q("c"), Q("last"), ku_const_false}, 1);
    EXPECT_EQ(repr(o), "OrderedDict({'c': 3, 'b': 2, 'a': 1})");
    EXPECT_EQ(key_error_key([&] { call(o, "move_to_end", {Q("zz")}); }), Q("zz"));
    EXPECT_EQ(raised_text([] { call(dict({Q("a"), I(1)}), "move_to_end", {Q("a")}); }),
              "TypeError: self must be of type OrderedDict, not dict");
}

TEST_F(Containers, ViewsAreLive) {
    ku_obj_t d = od({Q("a"), I(1)});
    ku_obj_t keys = call(d, "keys");
    ku_obj_t items = call(d, "items");
    ku_obj_t values = call(d, "values");
    // Stored after the three views were made, so its appearance in them shows that a view reads
    // the dict when used. The ordered dict keeps the printed order fixed.
    ku_obj_dict_store(d, Q("b"), I(2));
    EXPECT_EQ(repr(keys), "dict_keys(['a', 'b'])");
    EXPECT_EQ(repr(items), "dict_items([('a', 1), ('b', 2)])");
    EXPECT_EQ(repr(values), "dict_values([1, 2])");
    EXPECT_EQ(ku_obj_len(values), I(2));
    // For the membership operator the item is the left operand and the container the right one.
    EXPECT_EQ(binop(KU_BINARY_OP_IN, Q("b"), keys), ku_const_true);
    EXPECT_EQ(binop(KU_BINARY_OP_IN, Q("z"), keys), ku_const_false);
    EXPECT_TRUE(ku_obj_is_small_int(ku_unary_op(KU_UNARY_OP_HASH, values)));
    EXPECT_EQ(raised_text([&] { ku_unary_op(KU_UNARY_OP_HASH, keys); }).rfind("TypeError", 0), 0u);
}

TEST_F(Containers, JsonPrintingUsesThePrintersSeparators) {
    capture_t out;
    // The print call gets a pointer to the base member, yet the output has to use the separators
    // stored beside it. So a printer passed with PRINT_JSON must be the base of a ku_print_ext_t.
    ku_print_ext_t ext = {out.print, ",", ":"};
    ku_obj_t d = od({Q("a"), list({I(1), tuple({I(2), N})})});
    ku_obj_dict_store(d, I(5), Q("x"));
    ku_obj_print_helper(&ext.base, d, PRINT_JSON);
    // The tuple becomes an array, None becomes null and the integer key 5 is written as a string,
    // because JSON object keys must be strings.
    EXPECT_EQ(out.text(), "{\"a\":[1,[2,null]],\"5\":\"x\"}");
    EXPECT_EQ(raised_text([] {
                  capture_t c;
                  ku_print_ext_t e = {c.print, ", ", ": "};
                  ku_obj_print_helper(&e.base, ku_obj_new_set(0, nullptr), PRINT_JSON);
              }),
              "TypeError: can't convert set to json");
}

TEST_F(Containers, DictOperators) {
    ku_obj_t a = od({Q("x"), I(1), Q("y"), I(2)});
    ku_obj_t b = dict({Q("y"), I(3)});
    // The result takes the type and order of the left operand and, for a shared key, the value of
    // the right: y keeps its place but becomes 3.
    EXPECT_EQ(repr(binop(KU_BINARY_OP_OR, a, b)), "OrderedDict({'x': 1, 'y': 3})");
    EXPECT_EQ(repr(a), "OrderedDict({'x': 1, 'y': 2})");
    // The in-place form must return the left operand itself, while the plain form above left it
    // unchanged.
    EXPECT_EQ(binop(KU_BINARY_OP_INPLACE_OR, a, b), a);
    EXPECT_EQ(repr(a), "OrderedDict({'x': 1, 'y': 3})");
    EXPECT_EQ(binop(KU_BINARY_OP_IN, Q("x"), a), ku_const_true);
    EXPECT_EQ(key_error_key([&] { load(a, Q("q")); }), Q("q"));
    EXPECT_EQ(key_error_key([&] { call(a, "pop", {I(7)}); }), I(7));
    // Kept in a variable because key_error_key returns the raised key and the check is by
    // identity; a second tuple({I(1)}) would be a different object.
    ku_obj_t missing = tuple({I(1)});
    EXPECT_EQ(key_error_key([&] { ku_obj_subscr(a, missing, KU_OBJ_VOID); }), missing);
    EXPECT_EQ(raised_text([&] { binop(KU_BINARY_OP_LESS, a, b); }).rfind("TypeError", 0), 0u);
}

// ---------------------------------------------------------------------------
// Sets.

ku_obj_t set(std::initializer_list<ku_obj_t> items) {
    return ku_obj_new_set(items.size(), items.begin());
}

TEST_F(Containers, SetPrintingAndComparison) {
    EXPECT_EQ(repr(set({})), "set()");
    EXPECT_EQ(repr(make(&ku_type_frozenset, {})), "frozenset()");
    EXPECT_EQ(repr(make(&ku_type_frozenset, {set({I(1)})})), "frozenset({1})");
    // Less-than between sets means proper subset, so equal sets give False here and True for
    // less-or-equal.
    EXPECT_EQ(binop(KU_BINARY_OP_LESS, set({I(1), I(2)}), set({I(1), I(2)})), ku_const_false);
    EXPECT_EQ(binop(KU_BINARY_OP_LESS_EQUAL, set({I(1), I(2)}), set({I(1), I(2)})), ku_const_true);
    EXPECT_EQ(binop(KU_BINARY_OP_LESS, set({I(1)}), set({I(1), I(2)})), ku_const_true);
    EXPECT_EQ(binop(KU_BINARY_OP_MORE, set({I(1), I(2)}), set({I(2)})), ku_const_true);
    // A frozenset answers equality with a set from either side.
    ku_obj_t f = make(&ku_type_frozenset, {list({I(1), I(2)})});
    EXPECT_TRUE(ku_obj_equal(set({I(2), I(1)}), f));
    EXPECT_TRUE(ku_obj_equal(f, set({I(2), I(1)})));
    // The operators need a set on both sides. The named methods, in a later test, accept an
    // iterable.
    EXPECT_EQ(raised_text([] { binop(KU_BINARY_OP_OR, set({}), list({})); }).rfind("TypeError", 0), 0u);
}

TEST_F(Containers, InPlaceOperatorsChangeSetsButNotFrozensets) {
    ku_obj_t s = set({I(1), I(2)});
    EXPECT_EQ(binop(KU_BINARY_OP_INPLACE_OR, s, set({I(3)})), s);
    EXPECT_EQ(ku_obj_len(s), I(3));
    // With the same set on both sides, members are removed from the very table being read, and the
    // result must still be empty.
    EXPECT_EQ(binop(KU_BINARY_OP_INPLACE_SUBTRACT, s, s), s);
    EXPECT_EQ(ku_obj_len(s), I(0));
    ku_obj_t f = make(&ku_type_frozenset, {list({I(1)})});
    // A frozenset cannot change, so the in-place operator builds a new one. It keeps the type of
    // the left operand although the right one is a plain set.
    ku_obj_t g = binop(KU_BINARY_OP_INPLACE_OR, f, set({I(2)}));
    EXPECT_NE(g, f);
    EXPECT_EQ(repr(f), "frozenset({1})");
    EXPECT_EQ(ku_obj_get_type(g), &ku_type_frozenset);
    EXPECT_EQ(ku_obj_len(g), I(2));
}

TEST_F(Containers, SetMethods) {
    EXPECT_EQ(raised_text([] { call(set({}), "pop"); }), "KeyError: pop from empty set");
    EXPECT_EQ(key_error_key([] { call(set({}), "remove", {I(4)}); }), I(4));
    ku_obj_t s = set({I(1), I(2)});
    // Repeated items of an iterable toggle once.
    call(s, "symmetric_difference_update", {list({I(2), I(3), I(3)})});
    // From {1, 2}, the shared 2 is removed and 3 is added. Toggling 3 once per occurrence would
    // add it and then take it out again, leaving {1}.
    EXPECT_TRUE(ku_obj_equal(s, set({I(1), I(3)})));
    call(s, "intersection_update", {list({I(3), I(4)})});
    EXPECT_TRUE(ku_obj_equal(s, set({I(3)})));
    EXPECT_EQ(call(s, "issubset", {list({I(3), I(5)})}), ku_const_true);
    EXPECT_EQ(call(s, "issuperset", {list({})}), ku_const_true);
    EXPECT_EQ(call(s, "isdisjoint", {tuple({I(4)})}), ku_const_true);
    // Several iterables may be given, and each removes its own members: 1 goes with the first and
    // 3 with the second.
    ku_obj_t d = call(set({I(1), I(2), I(3)}), "difference", {list({I(1)}), tuple({I(3)})});
    EXPECT_TRUE(ku_obj_equal(d, set({I(2)})));
    ku_obj_t e = set({I(1)});
    call(e, "difference_update", {e});
    EXPECT_EQ(ku_obj_len(e), I(0));
    // Pop takes the member in the lowest live slot.
    ku_obj_t p = set({I(9), I(4), I(7)});
    auto *ps = ku_obj_to_ptr<ku_obj_set_t>(p);
    size_t first = 0;
    while (!ku_set_slot_is_filled(&ps->set, first)) {
        first++;
    }
    ku_obj_t want = ps->set.table[first];
    EXPECT_EQ(call(p, "pop"), want);
}

// ---------------------------------------------------------------------------
// Ranges.

TEST_F(Containers, RangeArithmetic) {
    struct row {
        // The argument counts differ from row to row, hence a list per row. Its backing array
        // lives as long as rows, because the rows are built by aggregate initialisation.
        std::initializer_list<ku_obj_t> args;
        ku_int_t len;
    };
    // The length is the step count rounded up: 0 to 10 by 3 visits 0, 3, 6 and 9, and 0 to 1 by 5
    // still visits 0. A range whose step leads away from its stop is empty, not an error.
    const row rows[] = {
        {{I(0), I(10), I(3)}, 4}, {{I(10), I(0), I(-3)}, 4}, {{I(5)}, 5}, {{I(-5)}, 0},
        {{I(3), I(3)}, 0},       {{I(0), I(1), I(5)}, 1},   {{I(1), I(0), I(1)}, 0},
    };
    for (const row &r : rows) {
        ku_obj_t range = make(&ku_type_range, r.args);
        EXPECT_EQ(ku_obj_len(range), I(r.len)) << repr(range);
        ku_obj_iter_buf_t buf;
        ku_obj_t it = ku_getiter(range, &buf);
        ku_int_t n = 0;
        // Counting the items checks the iterator's own end test against the length worked out by
        // ku_obj_len.
        while (ku_iternext(it) != KU_OBJ_VOID) {
            n++;
        }
        EXPECT_EQ(n, r.len) << repr(range);
    }
    ku_obj_t r = make(&ku_type_range, {I(0), I(10), I(3)});
    // Slicing converts positions to values without making a list: start 0 + 1 * 3 = 3 and stop 0 +
    // 3 * 3 = 9. Reversed, the positions 3 and -1 become 9 and -3, so the stop falls below the
    // first item and 0 is still included.
    EXPECT_EQ(repr(load(r, slice(I(1), I(3)))), "range(3, 9, 3)");
    EXPECT_EQ(repr(load(r, slice(N, N, I(-1)))), "range(9, -3, -3)");
    EXPECT_EQ(load(r, I(-1)), I(9));
    EXPECT_EQ(repr(make(&ku_type_range, {I(4)})), "range(0, 4)");
    EXPECT_EQ(raised_text([] { make(&ku_type_range, {I(1), I(2), I(0)}); }),
              "ValueError: range step cannot be zero");
    EXPECT_EQ(raised_text([&] { load(r, I(4)); }).rfind("IndexError", 0), 0u);
    // Iteration near the top of the 32-bit range ends instead of wrapping.
    ku_obj_t top = make(&ku_type_range, {ku_obj_new_int(INT32_MAX - 2), ku_obj_new_int(INT32_MAX), I(5)});
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_getiter(top, &buf);
    EXPECT_NE(ku_iternext(it), KU_OBJ_VOID);
    // The next value would be INT32_MAX + 3. Wrapped to 32 bits it is negative, so it would look
    // smaller than the stop and the loop would go on.
    EXPECT_EQ(ku_iternext(it), KU_OBJ_VOID);
}

// ---------------------------------------------------------------------------
// Deques, named tuples and attribute tuples.

std::string deque_items(ku_obj_t d) {
    // Building a list walks the deque without removing items, so it can be inspected between
    // operations.
    return repr(make(&ku_type_list, {d}));
}

TEST_F(Containers, FullDequeDropsAtTheOtherEnd) {
    // Three items go into a deque of capacity two, so the first is dropped during construction.
    // Later, append(4) drops the 2 on the left and appendleft(0) drops the 4 on the right.
    ku_obj_t d = make(&ku_type_deque, {list({I(1), I(2), I(3)}), I(2)});
    EXPECT_EQ(deque_items(d), "[2, 3]");
    call(d, "append", {I(4)});
    EXPECT_EQ(deque_items(d), "[3, 4]");
    call(d, "appendleft", {I(0)});
    EXPECT_EQ(deque_items(d), "[0, 3]");
    EXPECT_EQ(ku_obj_len(d), I(2));
    EXPECT_EQ(load(d, I(-1)), I(3));
    ku_obj_subscr(d, I(0), I(9));
    EXPECT_EQ(call(d, "popleft"), I(9));
    EXPECT_EQ(call(d, "pop"), I(3));
    EXPECT_EQ(ku_obj_is_true(d), false);
    EXPECT_EQ(raised_text([&] { call(d, "pop"); }), "IndexError: empty");
    EXPECT_EQ(raised_text([&] { call(d, "popleft"); }), "IndexError: empty");
    EXPECT_EQ(raised_text([&] { ku_obj_subscr(d, I(0), KU_OBJ_VOID); }).rfind("TypeError", 0), 0u);
    // Wrapping round the ring many times keeps the newest items in order.
    ku_obj_t r = make(&ku_type_deque, {list({}), I(3)});
    for (int i = 0; i < 20; i++) {
        call(r, "append", {I(i)});
    }
    // Twenty appends into three places overwrite the older items over and over, leaving 17, 18 and
    // 19 in insertion order.
    EXPECT_EQ(deque_items(r), "[17, 18, 19]");
}

TEST_F(Containers, DequeOverflowChecking) {
    // The third argument turns on overflow checking, so a full deque raises at either end instead
    // of dropping an item. A refused append leaves the contents as they were.
    ku_obj_t d = make(&ku_type_deque, {list({I(1)}), I(2), I(1)});
    call(d, "append", {I(2)});
    EXPECT_EQ(raised_text([&] { call(d, "append", {I(3)}); }), "IndexError: full");
    EXPECT_EQ(raised_text([&] { call(d, "appendleft", {I(3)}); }), "IndexError: full");
    EXPECT_EQ(deque_items(d), "[1, 2]");
    EXPECT_EQ(raised_text([] { make(&ku_type_deque, {list({}), I(-1)}); }), "ValueError: ");
}

TEST_F(Containers, NamedTuples) {
    // The field names may come as one string separated by commas and spaces, or as a list of
    // strings, as for Pair below.
    ku_obj_t point = ku_call_function_2(KU_OBJ_FROM_PTR(&ku_namedtuple_obj), Q("Point"), Q("x, y"));
    auto *type = ku_obj_to_ptr<ku_obj_type_t>(point);
    ku_obj_t p = make(type, {I(1), Q("y"), I(2)}, 1);
    EXPECT_EQ(repr(p), "Point(x=1, y=2)");
    EXPECT_EQ(ku_load_attr(p, qstr_from_str("y")), I(2));
    EXPECT_EQ(load(p, I(0)), I(1));
    EXPECT_TRUE(ku_obj_equal(p, tuple({I(1), I(2)})));
    EXPECT_TRUE(ku_obj_equal(tuple({I(1), I(2)}), p));
    // A named tuple equals a plain tuple with the same items, so both must hash alike or they
    // would not work as the same dict key.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, p), ku_unary_op(KU_UNARY_OP_HASH, tuple({I(1), I(2)})));
    EXPECT_EQ(call(p, "index", {I(2)}), I(1));
    EXPECT_EQ(raised_text([&] { ku_store_attr(p, qstr_from_str("x"), I(5)); }),
              "AttributeError: can't set attribute");
    EXPECT_EQ(raised_text([&] { make(type, {I(1)}); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(raised_text([&] { make(type, {I(1), Q("z"), I(2)}, 1); }),
              "TypeError: unexpected keyword argument 'z'");
    // The positional 1 has already filled x, so naming x again is an error of its own and not an
    // unknown keyword.
    EXPECT_EQ(raised_text([&] { make(type, {I(1), Q("x"), I(2)}, 1); }),
              "TypeError: function got multiple values for argument 'x'");
    ku_obj_t pair = ku_call_function_2(KU_OBJ_FROM_PTR(&ku_namedtuple_obj), Q("Pair"), list({Q("a"), Q("b")}));
    EXPECT_EQ(repr(make(ku_obj_to_ptr<ku_obj_type_t>(pair), {I(3), I(4)})), "Pair(a=3, b=4)");
}

const qstr attr_fields[] = {KU_QSTR_start, KU_QSTR_stop};

TEST_F(Containers, AttributeTuples) {
    ku_obj_t items[] = {I(5), Q("x")};
    // Names and values are matched by position, so both arrays must hold the two entries the count
    // promises. Apart from attribute access and printing, the result acts as the plain tuple (5,
    // 'x').
    ku_obj_t t = ku_obj_new_attrtuple(attr_fields, 2, items);
    EXPECT_EQ(repr(t), "(start=5, stop='x')");
    EXPECT_EQ(ku_load_attr(t, KU_QSTR_stop), Q("x"));
    EXPECT_EQ(ku_obj_len(t), I(2));
    EXPECT_EQ(load(t, I(-1)), Q("x"));
    EXPECT_TRUE(ku_obj_equal(t, tuple({I(5), Q("x")})));
    EXPECT_TRUE(ku_obj_equal(tuple({I(5), Q("x")}), t));
    size_t len;
    ku_obj_t *array;
    ku_obj_get_array(t, &len, &array);
    EXPECT_EQ(len, 2u);
}

} // namespace
