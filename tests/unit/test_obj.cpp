// The object word: encodings, float boxing, type decoding, truth, equality
// and the generic operations over small test types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "tests/unit/support/interpreter.h"

namespace {

// Copying the bytes reads the representation without breaking the aliasing rules, which a pointer
// cast between float and uint32_t would do.
uint32_t float_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The inverse of float_bits. It lets a test name a float by its exact bits, including NaN payloads
// and subnormals that are awkward to write as literals.
float bits_float(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

class ObjTest : public InterpreterTest<64 * 1024, true> {
protected:
    // Runs fn and yields the text of the exception it raised, in the form "TypeError: message".
    // The tests compare that text whole, so rewording a runtime message fails them.
    template <typename F> std::string raised(F fn) {
        return raised_text(fn);
    }
};

// ---------------------------------------------------------------------------
// Encodings.

TEST(ObjWord, ConstantWords) {
    // The three constants share the low nibble E and differ only above it: 0x0E, 0x1E, 0x3E. False
    // and true are one bit apart, 0x20.
    EXPECT_EQ(ku_obj_word(ku_const_none), 0x0Eu);
    EXPECT_EQ(ku_obj_word(ku_const_false), 0x1Eu);
    EXPECT_EQ(ku_obj_word(ku_const_true), 0x3Eu);
    // The all-zero word is "no object". The handlers below return it to decline an operation, and
    // an iterator returns it when it is exhausted.
    EXPECT_EQ(ku_obj_word(KU_OBJ_VOID), 0u);
    EXPECT_EQ(ku_obj_word(KU_OBJ_MARKER), 4u);
    // An interned string's id sits above the nibble 6, so id 5 becomes 0x56.
    EXPECT_EQ(ku_obj_word(ku_obj_new_qstr(5)), (5u << 4) | 6);
    // A small int is the value shifted left by one with the low bit set. For -1 that gives all
    // ones, and reading it back must keep the sign.
    EXPECT_EQ(ku_obj_word(ku_obj_new_small_int(-1)), 0xFFFFFFFFu);
    EXPECT_EQ(ku_obj_small_int_value(ku_obj_new_small_int(-1)), -1);
}

// One bit of the 32-bit word goes to the tag, which leaves 31 signed bits: -2^30 to 2^30 - 1. The
// table holds both end points, the first value beyond each, and the 32-bit extremes.
TEST(ObjWord, SmallIntRange) {
    struct Case {
        int64_t value;
        bool fits;
    };
    const Case cases[] = {
        {0, true},
        {(1 << 30) - 1, true},
        {-(1 << 30), true},
        {1 << 30, false},
        {-(int64_t(1) << 30) - 1, false},
        {INT32_MAX, false},
        {INT32_MIN, false},
    };
    for (const Case &c : cases) {
        // Each listed value lies within 32 bits, so the cast loses nothing and the check sees the
        // value that was written in the table.
        auto v = static_cast<ku_int_t>(c.value);
        EXPECT_EQ(ku_small_int_fits(v), c.fits) << c.value;
        // Only a value that fits may be boxed; one outside the range would lose its top bit in the
        // shift.
        if (c.fits) {
            EXPECT_EQ(ku_obj_small_int_value(ku_obj_new_small_int(v)), v);
        }
    }
}

TEST(ObjWord, KindsAreDisjoint) {
    // Interned strings, immediates and floats all end in the bits 10, so the low two bits alone
    // can't tell them apart. The largest id here gives the word 0x7FFFF6, just under 0x00800000,
    // which probes the far end of the string words for confusion with floats.
    const ku_obj_t qstrs[] = {ku_obj_new_qstr(0), ku_obj_new_qstr(1), ku_obj_new_qstr((1u << 19) - 1)};
    for (ku_obj_t q : qstrs) {
        EXPECT_TRUE(ku_obj_is_qstr(q));
        EXPECT_FALSE(ku_obj_is_float(q));
        EXPECT_FALSE(ku_obj_is_immediate_obj(q));
        EXPECT_FALSE(ku_obj_is_small_int(q));
        EXPECT_FALSE(ku_obj_is_obj(q));
    }
    for (ku_obj_t imm : {ku_const_none, ku_const_false, ku_const_true}) {
        EXPECT_TRUE(ku_obj_is_immediate_obj(imm));
        EXPECT_FALSE(ku_obj_is_float(imm));
        EXPECT_FALSE(ku_obj_is_qstr(imm));
    }
}

// ---------------------------------------------------------------------------
// Float boxing.

TEST(ObjFloat, SpecialWords) {
    // 1.0f is 0x3F800000. Adding 0x80800000 modulo 2^32 gives 0xC0000000, and the tag 10 in the
    // low two bits makes it 0xC0000002.
    EXPECT_EQ(ku_obj_word(ku_obj_new_float(1.0f)), 0xC0000002u);
    EXPECT_EQ(ku_obj_float_get(ku_obj_new_float(1.0f)), 1.0f);
    // Every NaN boxes to the one canonical quiet NaN.
    for (uint32_t nan_bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FBFFFFFu}) {
        // The inputs cover both signs, quiet and signalling, and different payloads. One common
        // word for them matters because the same sum that gives 0xC0000002 for 1.0f would put
        // other positive NaNs below 0x00800000, where the string words lie. The canonical
        // 0x7FC00000 wraps round to 0x00400000, and the tag makes it 0x00400002.
        ku_obj_t w = ku_obj_new_float(bits_float(nan_bits));
        EXPECT_EQ(ku_obj_word(w), 0x00400002u);
        float back = ku_obj_float_get(w);
        EXPECT_TRUE(std::isnan(back));
        EXPECT_NE(float_bits(back) & 0x00400000u, 0u) << "quiet NaN";
    }
}

// The tag takes the place of the two lowest mantissa bits, so unboxing has to invent them. It
// repeats bits 3..2 rather than leaving zeros: 1101 comes back as 1111, and 1001 as 1010. A float
// whose low four bits are zero, such as 1.0, therefore comes back exact.
TEST(ObjFloat, LowBitsAreRefilledFromTheNextTwo) {
    // 1.0 with the two low mantissa bits 01: they come back as bits 3..2.
    uint32_t bits = 0x3F80000Du; // ...1101: bits 3..2 are 11
    float back = ku_obj_float_get(ku_obj_new_float(bits_float(bits)));
    EXPECT_EQ(float_bits(back), 0x3F80000Fu);
    bits = 0x3F800009u; // ...1001: bits 3..2 are 10
    EXPECT_EQ(float_bits(ku_obj_float_get(ku_obj_new_float(bits_float(bits)))), 0x3F80000Au);
}

TEST(ObjFloat, EveryNonNaNRoundTripsExceptTheLowBits) {
    // The fixed seed makes a failing sample reproducible. The hand-picked values add cases that
    // random bits are unlikely to hit: both zeros, both infinities, the smallest and largest
    // subnormals, the smallest normal and the largest finite values.
    std::mt19937 rng(1234);
    std::vector<uint32_t> samples = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                     0x007FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x00800000u, 0x80000003u};
    for (int i = 0; i < 200000; i++) {
        samples.push_back(rng());
    }
    for (uint32_t bits : samples) {
        float f = bits_float(bits);
        // NaNs don't keep their bits, since they collapse to one word, so the round-trip checks
        // below don't apply to them.
        if (std::isnan(f)) {
            continue;
        }
        ku_obj_t w = ku_obj_new_float(f);
        // ASSERT rather than EXPECT, so that a broken encoding stops at the first bad sample
        // instead of reporting up to 200010 of them.
        ASSERT_TRUE(ku_obj_is_float(w)) << std::hex << bits;
        ASSERT_FALSE(ku_obj_is_qstr(w) || ku_obj_is_immediate_obj(w) || ku_obj_is_small_int(w) ||
                     ku_obj_is_obj(w))
            << std::hex << bits;
        uint32_t back = float_bits(ku_obj_float_get(w));
        // The upper 30 bits must survive exactly, and the low two must equal the original bits
        // 3..2. For example, the subnormal 0x80000003 comes back as 0x80000000, while 0x007FFFFF
        // comes back unchanged.
        ASSERT_EQ(back & ~3u, bits & ~3u) << std::hex << bits;
        ASSERT_EQ(back & 3u, (bits >> 2) & 3u) << std::hex << bits;
        ASSERT_EQ(ku_obj_get_type(w), &ku_type_float);
    }
}

// ---------------------------------------------------------------------------
// Types.

TEST(ObjType, Layout) {
    static_assert(sizeof(ku_obj_type_t) == 20);
    // bool has make_new, print, unary_op and binary_op: 20 + 4 * 4 bytes.
    EXPECT_EQ(ku_type_bool.slot_index_make_new, 1);
    // Slot indices count from 1, so that 0 can mean the type has no such slot, as for call below.
    EXPECT_EQ(ku_type_bool.slot_index_print, 2);
    EXPECT_EQ(ku_type_bool.slot_index_unary_op, 3);
    EXPECT_EQ(ku_type_bool.slot_index_binary_op, 4);
    EXPECT_EQ(ku_type_bool.slot_index_call, 0);
    EXPECT_EQ(ku_type_bool.flags, 0x0808);
    EXPECT_EQ(ku_type_NoneType.flags, 0x0800);
    EXPECT_EQ(ku_type_polymorph_iter.flags, 0x0080);
    EXPECT_FALSE(KU_TYPE_HAS_SLOT(&ku_type_NoneType, unary_op));
}

TEST_F(ObjTest, TypeOfEachKindOfWord) {
    // Only the last of these words, ellipsis, stands apart from the int, string, immediate and
    // float encodings. For the others the type must come from the word itself, since there is no
    // object header to read.
    EXPECT_EQ(ku_obj_get_type(ku_obj_new_small_int(7)), &ku_type_int);
    EXPECT_EQ(ku_obj_get_type(ku_obj_new_qstr(KU_QSTR_print)), &ku_type_str);
    EXPECT_EQ(ku_obj_get_type(ku_obj_new_qstr(KU_QSTR___dir__)), &ku_type_str);
    EXPECT_EQ(ku_obj_get_type(ku_const_none), &ku_type_NoneType);
    EXPECT_EQ(ku_obj_get_type(ku_const_false), &ku_type_bool);
    EXPECT_EQ(ku_obj_get_type(ku_const_true), &ku_type_bool);
    EXPECT_EQ(ku_obj_get_type(ku_obj_new_float(2.5f)), &ku_type_float);
    EXPECT_EQ(ku_obj_get_type(ku_const_ellipsis), &ku_type_singleton);
    EXPECT_STREQ(ku_obj_get_type_str(ku_const_true), "bool");
}

// A test type whose equality and length are recorded.
struct counted_t {
    // The base has to be the first member: the runtime gets an object's type through a pointer to
    // its start, and the same address is cast back to counted_t.
    ku_obj_base_t base;
    int len;
};
// These globals are shared by the handlers and by all the tests, and the fixture does not reset
// them. A test zeroes binary_calls before it counts, and one that sets eq_answer puts it back to
// KU_OBJ_VOID, meaning "declines", before it ends.
int binary_calls;
ku_binary_op_t last_op;
ku_obj_t last_lhs;
ku_obj_t eq_answer = KU_OBJ_VOID;

// Records the call and returns the canned answer whatever the operands are, so a test can tell who
// was asked, for which operator and on which side.
ku_obj_t counted_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t) {
    binary_calls++;
    last_op = op;
    last_lhs = lhs;
    return eq_answer;
}

// Answers only the length. Declining the rest makes truth fall back on the length and makes
// hashing fail.
ku_obj_t counted_unary_op(ku_unary_op_t op, ku_obj_t self) {
    if (op == KU_UNARY_OP_LEN) {
        return ku_obj_new_small_int(ku_obj_to_ptr<counted_t>(self)->len);
    }
    return KU_OBJ_VOID;
}

ku_obj_t counted_subscr(ku_obj_t self, ku_obj_t index, ku_obj_t value) {
    // KU_OBJ_MARKER as the value means a load; any other value is a different request and is
    // declined.
    if (value != KU_OBJ_MARKER) {
        return KU_OBJ_VOID;
    }
    // Shrinks by one on every load, to show the iterator re-reads the length.
    ku_obj_to_ptr<counted_t>(self)->len--;
    return ku_obj_new_small_int(ku_obj_small_int_value(index) * 10);
}

// These types share one equality handler and differ in their flags, so a difference in behaviour
// comes from the flag alone. sized_type borrows the name list, which is why 'list' appears in its
// error text; bare_type has no handlers at all.
KU_DEFINE_CONST_OBJ_TYPE(plain_type, KU_QSTR_object, 0, binary_op, counted_binary_op);
KU_DEFINE_CONST_OBJ_TYPE(any_type, KU_QSTR_object, KU_TYPEF_EQ_ANY_TYPE, binary_op, counted_binary_op);
KU_DEFINE_CONST_OBJ_TYPE(irreflexive_type, KU_QSTR_object, KU_TYPEF_EQ_IRREFLEXIVE | KU_TYPEF_EQ_ANY_TYPE,
                         binary_op, counted_binary_op);
KU_DEFINE_CONST_OBJ_TYPE(own_ne_type, KU_QSTR_object, KU_TYPEF_EQ_OWN_NE | KU_TYPEF_EQ_ANY_TYPE, binary_op,
                         counted_binary_op);
KU_DEFINE_CONST_OBJ_TYPE(sized_type, KU_QSTR_list, 0, unary_op, counted_unary_op, subscr, counted_subscr);
KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(bare_type, KU_QSTR_object, 0);

TEST_F(ObjTest, EqualityOfOneWordNeedsNoCall) {
    counted_t a = {{&any_type}, 0};
    binary_calls = 0;
    // Identical words are equal by identity unless the type is flagged irreflexive. eq_answer is
    // still "declines" here, but the call count is what proves the handler was skipped.
    EXPECT_TRUE(ku_obj_equal(KU_OBJ_FROM_PTR(&a), KU_OBJ_FROM_PTR(&a)));
    EXPECT_EQ(binary_calls, 0);
    EXPECT_EQ(ku_obj_equal_not_equal(KU_BINARY_OP_NOT_EQUAL, KU_OBJ_FROM_PTR(&a), KU_OBJ_FROM_PTR(&a)),
              ku_const_false);
    EXPECT_EQ(binary_calls, 0);
    ku_obj_t o = ku_obj_new_small_int(3);
    EXPECT_TRUE(ku_obj_equal(o, o));
}

TEST_F(ObjTest, IrreflexiveTypeIsAskedEvenForItself) {
    // Behaves like a NaN: the flag turns off the identity shortcut, so the handler's false answer
    // decides even though both operands are the same object.
    counted_t nan_like = {{&irreflexive_type}, 0};
    binary_calls = 0;
    eq_answer = ku_const_false;
    EXPECT_FALSE(ku_obj_equal(KU_OBJ_FROM_PTR(&nan_like), KU_OBJ_FROM_PTR(&nan_like)));
    EXPECT_EQ(binary_calls, 1);
    EXPECT_EQ(last_op, KU_BINARY_OP_EQUAL);
    eq_answer = KU_OBJ_VOID;
}

TEST_F(ObjTest, SmallIntNeverAsksFirst) {
    counted_t other = {{&any_type}, 0};
    binary_calls = 0;
    eq_answer = ku_const_true;
    // The int on the left has no say about an unknown type, so the operands are swapped and the
    // right side is asked.
    EXPECT_TRUE(ku_obj_equal(ku_obj_new_small_int(1), KU_OBJ_FROM_PTR(&other)));
    EXPECT_EQ(binary_calls, 1);
    EXPECT_EQ(last_lhs, KU_OBJ_FROM_PTR(&other)); // the other side was asked
    eq_answer = KU_OBJ_VOID;
    // Two different small ints are unequal without any call.
    binary_calls = 0;
    EXPECT_FALSE(ku_obj_equal(ku_obj_new_small_int(1), ku_obj_new_small_int(2)));
    EXPECT_EQ(binary_calls, 0);
}

TEST_F(ObjTest, StringAgainstIntEndsUnequal) {
    // Comparing unrelated types gives false and does not raise.
    EXPECT_FALSE(ku_obj_equal(ku_obj_new_qstr(KU_QSTR_print), ku_obj_new_small_int(1)));
    EXPECT_TRUE(ku_obj_equal(ku_obj_new_qstr(KU_QSTR_print), ku_obj_new_qstr(KU_QSTR_print)));
    EXPECT_FALSE(ku_obj_equal(ku_obj_new_qstr(KU_QSTR_print), ku_obj_new_qstr(KU_QSTR_len)));
}

TEST_F(ObjTest, TypeWithoutAnyTypeFlagIsNotAskedAboutStrangers) {
    counted_t a = {{&plain_type}, 0};
    counted_t b = {{&plain_type}, 0};
    counted_t stranger = {{&bare_type}, 0};
    binary_calls = 0;
    eq_answer = ku_const_true;
    // The canned answer is true, so a false result with no calls shows that neither side was
    // consulted: plain_type lacks the flag, and bare_type has no handler.
    EXPECT_FALSE(ku_obj_equal(KU_OBJ_FROM_PTR(&a), KU_OBJ_FROM_PTR(&stranger)));
    EXPECT_EQ(binary_calls, 0);
    // The same type is asked, and its answer stands.
    EXPECT_TRUE(ku_obj_equal(KU_OBJ_FROM_PTR(&a), KU_OBJ_FROM_PTR(&b)));
    EXPECT_EQ(binary_calls, 1);
    eq_answer = KU_OBJ_VOID;
}

TEST_F(ObjTest, SecondOperandAskedWhenFirstDeclines) {
    counted_t stranger = {{&bare_type}, 0};
    counted_t other = {{&any_type}, 0};
    binary_calls = 0;
    eq_answer = ku_const_true;
    EXPECT_TRUE(ku_obj_equal(KU_OBJ_FROM_PTR(&stranger), KU_OBJ_FROM_PTR(&other)));
    EXPECT_EQ(binary_calls, 1);
    EXPECT_EQ(last_lhs, KU_OBJ_FROM_PTR(&other));
    eq_answer = KU_OBJ_VOID;
}

TEST_F(ObjTest, NotEqualInvertsOrUsesTheTypesOwn) {
    counted_t a = {{&any_type}, 0};
    counted_t b = {{&any_type}, 0};
    eq_answer = ku_const_true;
    binary_calls = 0;
    // any_type is asked for EQUAL, answers true, and the runtime inverts that to false.
    EXPECT_EQ(ku_obj_equal_not_equal(KU_BINARY_OP_NOT_EQUAL, KU_OBJ_FROM_PTR(&a), KU_OBJ_FROM_PTR(&b)),
              ku_const_false);
    EXPECT_EQ(last_op, KU_BINARY_OP_EQUAL);
    counted_t c = {{&own_ne_type}, 0};
    eq_answer = ku_const_true; // answered for NOT_EQUAL itself
    // With KU_TYPEF_EQ_OWN_NE the handler gets NOT_EQUAL itself, so its true must stand. Inverting
    // it as well would give false.
    EXPECT_EQ(ku_obj_equal_not_equal(KU_BINARY_OP_NOT_EQUAL, KU_OBJ_FROM_PTR(&c), KU_OBJ_FROM_PTR(&b)),
              ku_const_true);
    EXPECT_EQ(last_op, KU_BINARY_OP_NOT_EQUAL);
    eq_answer = KU_OBJ_VOID;
}

TEST_F(ObjTest, BoolEqualsItsInt) {
    EXPECT_TRUE(ku_obj_equal(ku_const_true, ku_obj_new_small_int(1)));
    EXPECT_TRUE(ku_obj_equal(ku_const_false, ku_obj_new_small_int(0)));
    EXPECT_FALSE(ku_obj_equal(ku_const_true, ku_obj_new_small_int(2)));
    // Both are falsy, but truth plays no part in equality.
    EXPECT_FALSE(ku_obj_equal(ku_const_none, ku_const_false));
}

// ---------------------------------------------------------------------------
// Truth, length, bool() and printing.

TEST_F(ObjTest, Truth) {
    counted_t empty = {{&sized_type}, 0};
    counted_t full = {{&sized_type}, 2};
    counted_t bare = {{&bare_type}, 0};
    EXPECT_FALSE(ku_obj_is_true(ku_const_none));
    EXPECT_FALSE(ku_obj_is_true(ku_const_false));
    EXPECT_TRUE(ku_obj_is_true(ku_const_true));
    EXPECT_FALSE(ku_obj_is_true(ku_obj_new_small_int(0)));
    EXPECT_TRUE(ku_obj_is_true(ku_obj_new_small_int(-5)));
    EXPECT_FALSE(ku_obj_is_true(KU_OBJ_FROM_PTR(&empty))); // length decides
    EXPECT_TRUE(ku_obj_is_true(KU_OBJ_FROM_PTR(&full)));
    EXPECT_TRUE(ku_obj_is_true(KU_OBJ_FROM_PTR(&bare))); // neither unary_op nor len
}

TEST_F(ObjTest, LenOfBoolIsAnError) {
    EXPECT_EQ(raised([] { ku_obj_len(ku_const_true); }), "TypeError: object of type 'bool' has no len()");
    counted_t full = {{&sized_type}, 3};
    EXPECT_EQ(ku_obj_len(KU_OBJ_FROM_PTR(&full)), ku_obj_new_small_int(3));
}

TEST_F(ObjTest, BoolConstructor) {
    ku_obj_t args[2] = {ku_obj_new_small_int(0), ku_obj_new_small_int(1)};
    // No argument gives False. args + 1 passes the value 1 and args the value 0; two arguments are
    // rejected by count.
    EXPECT_EQ(ku_obj_bool_make_new(&ku_type_bool, 0, 0, nullptr), ku_const_false);
    EXPECT_EQ(ku_obj_bool_make_new(&ku_type_bool, 1, 0, args + 1), ku_const_true);
    EXPECT_EQ(ku_obj_bool_make_new(&ku_type_bool, 1, 0, args), ku_const_false);
    EXPECT_EQ(raised([&] { ku_obj_bool_make_new(&ku_type_bool, 2, 0, args); }),
              "TypeError: function expected at most 1 arguments, got 2");
}

TEST_F(ObjTest, BoolForwardsOperatorsToInts) {
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, ku_const_true), ku_obj_new_small_int(1));
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_NOT, ku_const_true), ku_const_false);
    // Inverting works on the integer 1, so the result is the int -2 and not a bool, whereas NOT
    // above stays a bool.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_INVERT, ku_const_true), ku_obj_new_small_int(-2));
}

std::string printed(ku_obj_t o, ku_print_kind_t kind) {
    return text_of(o, kind);
}

TEST_F(ObjTest, Printing) {
    counted_t bare = {{&bare_type}, 0};
    EXPECT_EQ(printed(ku_const_true, PRINT_STR), "True");
    EXPECT_EQ(printed(ku_const_false, PRINT_REPR), "False");
    EXPECT_EQ(printed(ku_const_true, PRINT_JSON), "true");
    EXPECT_EQ(printed(ku_const_none, PRINT_STR), "None");
    EXPECT_EQ(printed(ku_const_none, PRINT_JSON), "null");
    EXPECT_EQ(printed(ku_const_ellipsis, PRINT_REPR), "Ellipsis");
    EXPECT_EQ(printed(ku_const_notimplemented, PRINT_STR), "NotImplemented");
    // The "no object" word has a printed form of its own, so printing it must not try to look up a
    // type.
    EXPECT_EQ(printed(KU_OBJ_VOID, PRINT_STR), "(nil)");
    EXPECT_EQ(printed(KU_OBJ_FROM_PTR(&bare), PRINT_STR), "<object>");
    EXPECT_EQ(printed(ku_obj_new_small_int(-42), PRINT_STR), "-42");
    EXPECT_EQ(raised([&] { printed(KU_OBJ_FROM_PTR(&bare), PRINT_JSON); }),
              "TypeError: can't convert object to json");
}

TEST_F(ObjTest, ObjectConstructorMakesAFreshObject) {
    ku_obj_t a = KU_TYPE_GET_SLOT(&ku_type_object, make_new)(&ku_type_object, 0, 0, nullptr);
    ku_obj_t b = KU_TYPE_GET_SLOT(&ku_type_object, make_new)(&ku_type_object, 0, 0, nullptr);
    // Two calls must give two objects, because equality between plain objects rests on identity
    // alone.
    EXPECT_NE(a, b);
    EXPECT_EQ(ku_obj_get_type(a), &ku_type_object);
    EXPECT_TRUE(ku_obj_equal(a, a));
    EXPECT_FALSE(ku_obj_equal(a, b));
    ku_obj_t arg = ku_obj_new_small_int(1);
    EXPECT_EQ(raised([&] { KU_TYPE_GET_SLOT(&ku_type_object, make_new)(&ku_type_object, 1, 0, &arg); }),
              "TypeError: function takes 0 positional arguments but 1 were given");
}

// ---------------------------------------------------------------------------
// Items and indices.

TEST_F(ObjTest, GenericSubscriptIteratorRereadsTheLength) {
    counted_t seq = {{&sized_type}, 4};
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_obj_generic_subscript_getiter(KU_OBJ_FROM_PTR(&seq), &buf);
    // For this iterator's type the iter slot holds the next-item function itself, so the slot's
    // pointer is cast to that signature and called directly.
    auto iternext = reinterpret_cast<ku_iternext_fun_t>(ku_type_get_slot(ku_obj_get_type(it), ku_slot::iter));
    // Each load shrinks the container: 4 -> items 0 and 1, then length 2 stops it.
    EXPECT_EQ(iternext(it), ku_obj_new_small_int(0));
    EXPECT_EQ(iternext(it), ku_obj_new_small_int(10));
    // An iterator that remembered the first length, 4, would go on and return 20 here.
    EXPECT_EQ(iternext(it), KU_OBJ_VOID);
}

TEST_F(ObjTest, Indices) {
    // Negative indices count from the end: -1 + 5 = 4. True counts as 1.
    EXPECT_EQ(ku_get_index(&ku_type_list, 5, ku_obj_new_small_int(-1), false), 4u);
    EXPECT_EQ(ku_get_index(&ku_type_list, 5, ku_obj_new_small_int(0), false), 0u);
    EXPECT_EQ(ku_get_index(&ku_type_list, 5, ku_const_true, false), 1u);
    // With the last argument true, an index out of range is clamped to 0..5 instead of raising.
    // The length itself, 5, is then a valid result, though as a plain index it is an error.
    EXPECT_EQ(ku_get_index(&ku_type_list, 5, ku_obj_new_small_int(99), true), 5u);
    EXPECT_EQ(ku_get_index(&ku_type_list, 5, ku_obj_new_small_int(-99), true), 0u);
    EXPECT_EQ(raised([] { ku_get_index(&ku_type_list, 5, ku_obj_new_small_int(5), false); }),
              "IndexError: index out of range");
    EXPECT_EQ(raised([] { ku_get_index(&ku_type_list, 5, ku_const_none, false); }),
              "TypeError: list indices must be integers, not NoneType");
}

TEST_F(ObjTest, ConversionErrors) {
    EXPECT_EQ(raised([] { ku_obj_get_int(ku_const_none); }), "TypeError: can't convert NoneType to int");
    EXPECT_EQ(raised([] { ku_obj_get_float(ku_const_none); }), "TypeError: can't convert NoneType to float");
    ku_int_t v = 0;
    // The maybe forms report success through the return value. v starts at 0, so reading 1 shows
    // that the result was written.
    EXPECT_TRUE(ku_obj_get_int_maybe(ku_const_true, &v));
    EXPECT_EQ(v, 1);
    ku_float_t f = 0;
    EXPECT_TRUE(ku_obj_get_float_maybe(ku_obj_new_small_int(3), &f));
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(raised([] {
                  size_t n;
                  ku_obj_t *items;
                  ku_obj_get_array(ku_const_none, &n, &items);
              }),
              "TypeError: object 'NoneType' isn't a tuple or list");
}

TEST_F(ObjTest, HashRules) {
    counted_t bare = {{&bare_type}, 0};
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_small_int(12345)), ku_obj_new_small_int(12345));
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_qstr(KU_QSTR_print)),
              ku_obj_new_small_int(qstr_hash(KU_QSTR_print)));
    // No unary_op: the address, as a small int.
    EXPECT_EQ(ku_obj_word(ku_unary_op(KU_UNARY_OP_HASH, KU_OBJ_FROM_PTR(&bare))),
              (ku_obj_word(&bare) << 1) | 1);
    // A unary_op that declines HASH: unhashable.
    counted_t sized = {{&sized_type}, 1};
    EXPECT_EQ(raised([&] { ku_unary_op(KU_UNARY_OP_HASH, KU_OBJ_FROM_PTR(&sized)); }),
              "TypeError: unsupported type for __hash__: 'list'");
}

} // namespace
