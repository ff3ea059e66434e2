// Runtime operations: the small-integer operator table and its promotion to
// heap integers, the operator fall-backs (in-place, reflected, containment by
// iteration), exception matching, attribute and method lookup through the
// attr slot and attribute tables, every iteration form, calls with
// positional, keyword, * and ** arguments, unpacking, names, and resuming
// iterators. Test types are built at run time so that their names and
// attribute names can be interned strings of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

#include "tests/unit/support/interpreter.h"

namespace {

// Equal small values give equal object words, so tests compare such results directly with
// EXPECT_EQ; a heap integer is checked through its repr instead.
ku_obj_t I(ku_int_t v) {
    return ku_obj_new_small_int(v);
}

qstr Q(const char *s) {
    return qstr_from_str(s);
}

// Interning makes two calls with the same text yield the same object word. Expected argument lists
// and the key search in mapping_getitem rely on that.
ku_obj_t QO(const char *s) {
    return ku_obj_new_qstr(qstr_from_str(s));
}

std::string repr(ku_obj_t o) {
    return text_of(o, PRINT_REPR);
}

ku_obj_t tuple(std::initializer_list<ku_obj_t> items) {
    return ku_obj_new_tuple(items.size(), items.begin());
}

ku_obj_t list(std::initializer_list<ku_obj_t> items) {
    auto *l = ku_obj_malloc<ku_obj_list_t>(&ku_type_list);
    // One slot more than needed, so that alloc is at least 1 and an empty list still has an items
    // array.
    l->alloc = items.size() + 1;
    l->len = items.size();
    l->items = m_new<ku_obj_t>(l->alloc);
    std::copy(items.begin(), items.end(), l->items);
    return KU_OBJ_FROM_PTR(l);
}

// Copies the items out, so that a test can compare a whole list with a vector in one expectation,
// word by word.
std::vector<ku_obj_t> list_items(ku_obj_t o) {
    EXPECT_EQ(ku_obj_get_type(o), &ku_type_list);
    size_t len;
    ku_obj_t *items;
    ku_obj_list_get(o, &len, &items);
    return std::vector<ku_obj_t>(items, items + len);
}

// The map starts without slots and grows as keys are added. The lookup returns the slot for the
// key, new or already present, so with a duplicate key the later value stays.
ku_obj_dict_t *new_dict(std::initializer_list<std::pair<ku_obj_t, ku_obj_t>> entries) {
    auto *d = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
    ku_map_init(&d->map, 0);
    for (auto &e : entries) {
        ku_map_lookup(&d->map, e.first, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = e.second;
    }
    return d;
}

// KU_OBJ_VOID marks an absent key and can't be confused with a stored None, which is an object of
// its own.
ku_obj_t dict_value(ku_obj_dict_t *d, ku_obj_t key) {
    ku_map_elem_t *elem = ku_map_lookup(&d->map, key, KU_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KU_OBJ_VOID;
}

// A type object with the given slots, made at run time.
struct test_type_t {
    // The bytes of the type live in ordinary C++ memory owned by the holder, so the holder has to
    // outlive the instances that point to the type.
    std::unique_ptr<uint8_t[]> storage;
    ku_obj_type_t *type = nullptr;
};

// Lays out a type as its fixed part followed by an array of slot pointers, filled in list order.
// Each slot kind has an index byte that tells where in the array its pointer is. For {attr,
// locals_dict, parent} the pointers go to slots[0], slots[1] and slots[2], and the three index
// bytes become 1, 2 and 3.
const ku_obj_type_t *make_type(test_type_t *holder, const char *name, uint16_t flags,
                               std::initializer_list<std::pair<ku_slot, const void *>> slots) {
    // Room for one pointer per slot kind, the most a type can use when no kind is listed twice.
    size_t bytes = sizeof(ku_obj_type_t) + KU_NUM_SLOT_KINDS * sizeof(void *);
    holder->storage = std::make_unique<uint8_t[]>(bytes);
    // Zeroing matters beyond tidiness: an index byte of 0 means the type lacks that slot, so kinds
    // left out of the list are absent.
    std::memset(holder->storage.get(), 0, bytes);
    auto *t = reinterpret_cast<ku_obj_type_t *>(holder->storage.get());
    t->base.type = &ku_type_type;
    t->flags = flags;
    t->name = static_cast<uint16_t>(qstr_from_str(name));
    // Treats the index bytes as one array starting at slot_index_make_new. This needs the ku_slot
    // values to follow the order of those byte fields.
    uint8_t *indices = &t->slot_index_make_new;
    uint8_t n = 0;
    for (auto &s : slots) {
        t->slots[n] = s.second;
        // The increment comes first, so the stored index is the array position plus one and 0
        // stays free for "absent".
        indices[static_cast<size_t>(s.first)] = ++n;
    }
    holder->type = t;
    return t;
}

// The slot array holds plain data pointers for functions and tables alike, so function pointers
// have to be cast on the way in.
template <typename F> const void *fn(F f) {
    return reinterpret_cast<const void *>(f);
}

ku_obj_t type_obj(const ku_obj_type_t *t) {
    return KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(t));
}

// An instance of a test type: its type and two words of state.
struct thing_t {
    // Has to be the first member: the runtime reads the type of an object through the base at its
    // start.
    ku_obj_base_t base;
    ku_obj_t a;
    ku_int_t n;
};

// The two words mean what each test type makes of them: n is a count, a length or a position, and
// a may hold a level, a tuple of items or the exception to raise. With the defaults, a Counter
// starts at 0.
ku_obj_t new_thing(const ku_obj_type_t *t, ku_obj_t a = KU_OBJ_VOID, ku_int_t n = 0) {
    auto *o = ku_obj_malloc<thing_t>(t);
    o->a = a;
    o->n = n;
    return KU_OBJ_FROM_PTR(o);
}

thing_t *thing(ku_obj_t o) {
    return ku_obj_to_ptr<thing_t>(o);
}

// Gives each test an interpreter and an empty Python stack, and checks afterwards that neither a
// handler nor a stack array was left behind. Tests that raise on purpose are therefore also leak
// checks for the path they leave by.
class Runtime : public InterpreterTest<> {
  protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        ku_pystack_init(pystack, pystack + sizeof pystack);
    }
    void TearDown() override {
        // Every path releases its handlers and its Python-stack arrays.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        // Has to run before the base class tears the interpreter down, while the state still
        // describes this test.
        EXPECT_EQ(ku_pystack_usage(), 0u);
        InterpreterTest::TearDown();
    }
    // Shared by the tests as a static buffer; SetUp hands it over anew each time, so nothing
    // carries over from one test to the next.
    alignas(8) static inline uint8_t pystack[4096];
};

ku_obj_t binop(ku_binary_op_t op, ku_obj_t a, ku_obj_t b) {
    return ku_binary_op(op, a, b);
}

// The result's repr, or the "Type: message" text of what it raised.
std::string binop_text(ku_binary_op_t op, ku_obj_t a, ku_obj_t b) {
    // Declared outside the lambda, because a raise jumps out before the assignment. An empty error
    // text means that nothing was raised, and then out holds the repr.
    std::string out;
    std::string err = raised_text([&] { out = repr(ku_binary_op(op, a, b)); });
    return err.empty() ? out : err;
}

// Small integers are of type int too, so the type alone can't tell the two representations apart.
bool is_heap_int(ku_obj_t o) {
    return !ku_obj_is_small_int(o) && ku_obj_get_type(o) == &ku_type_int;
}

// ---------------------------------------------------------------------------
// The small-integer table.

struct small_case_t {
    // expected is either the repr of the result or the "Type: message" text of the error, as
    // binop_text returns it, so that values and errors fit in one table.
    ku_binary_op_t op;
    ku_int_t a, b;
    const char *expected;
};

TEST_F(Runtime, SmallIntTable) {
    // Division rounds toward minus infinity and the remainder takes the sign of the divisor: -7 //
    // 2 is -4 with remainder 1, since -4 * 2 + 1 = -7, and 7 // -2 is -4 with remainder -1. Right
    // shifts keep the sign, so -7 >> 1 is -4 and -1 stays -1 however far it is shifted. A negative
    // exponent switches to a float, as in 2 ** -1 = 0.5.
    const small_case_t cases[] = {
        {KU_BINARY_OP_OR, 12, 10, "14"},
        {KU_BINARY_OP_XOR, 12, 10, "6"},
        {KU_BINARY_OP_AND, 12, 10, "8"},
        {KU_BINARY_OP_AND, -1, 5, "5"},
        {KU_BINARY_OP_LSHIFT, 3, 4, "48"},
        {KU_BINARY_OP_LSHIFT, -3, 2, "-12"},
        {KU_BINARY_OP_LSHIFT, 5, 0, "5"},
        {KU_BINARY_OP_RSHIFT, 256, 4, "16"},
        {KU_BINARY_OP_RSHIFT, -7, 1, "-4"},
        {KU_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {KU_BINARY_OP_RSHIFT, 12345, 31, "0"},
        {KU_BINARY_OP_ADD, 2, 3, "5"},
        {KU_BINARY_OP_SUBTRACT, 2, 3, "-1"},
        {KU_BINARY_OP_MULTIPLY, 7, -6, "-42"},
        {KU_BINARY_OP_FLOOR_DIVIDE, 7, 2, "3"},
        {KU_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4"},
        {KU_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {KU_BINARY_OP_MODULO, -7, 2, "1"},
        {KU_BINARY_OP_MODULO, 7, -2, "-1"},
        {KU_BINARY_OP_TRUE_DIVIDE, 7, 2, "3.5"},
        {KU_BINARY_OP_TRUE_DIVIDE, -1, 4, "-0.25"},
        {KU_BINARY_OP_POWER, 3, 4, "81"},
        {KU_BINARY_OP_POWER, -2, 3, "-8"},
        {KU_BINARY_OP_POWER, 2, 0, "1"},
        {KU_BINARY_OP_POWER, 0, 0, "1"},
        {KU_BINARY_OP_POWER, 2, -1, "0.5"},
        {KU_BINARY_OP_POWER, -2, -2, "0.25"},
        {KU_BINARY_OP_DIVMOD, 7, 2, "(3, 1)"},
        {KU_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {KU_BINARY_OP_LESS, 1, 2, "True"},
        {KU_BINARY_OP_LESS, 2, 2, "False"},
        {KU_BINARY_OP_MORE, 3, 2, "True"},
        {KU_BINARY_OP_LESS_EQUAL, 2, 2, "True"},
        {KU_BINARY_OP_MORE_EQUAL, 1, 2, "False"},
        {KU_BINARY_OP_EQUAL, 4, 4, "True"},
        {KU_BINARY_OP_NOT_EQUAL, 4, 4, "False"},
        {KU_BINARY_OP_IS, 4, 4, "True"},
        // The in-place forms take the same table.
        {KU_BINARY_OP_INPLACE_OR, 1, 2, "3"},
        {KU_BINARY_OP_INPLACE_LSHIFT, 1, 3, "8"},
        {KU_BINARY_OP_INPLACE_ADD, 40, 2, "42"},
        {KU_BINARY_OP_INPLACE_SUBTRACT, 40, 2, "38"},
        {KU_BINARY_OP_INPLACE_MULTIPLY, 6, 7, "42"},
        {KU_BINARY_OP_INPLACE_FLOOR_DIVIDE, 9, 2, "4"},
        {KU_BINARY_OP_INPLACE_MODULO, 9, 4, "1"},
        {KU_BINARY_OP_INPLACE_TRUE_DIVIDE, 1, 2, "0.5"},
        {KU_BINARY_OP_INPLACE_POWER, 2, 10, "1024"},
        // Errors.
        {KU_BINARY_OP_LSHIFT, 1, -1, "ValueError: negative shift count"},
        {KU_BINARY_OP_RSHIFT, 1, -1, "ValueError: negative shift count"},
        {KU_BINARY_OP_FLOOR_DIVIDE, 7, 0, "ZeroDivisionError: division by zero"},
        {KU_BINARY_OP_MODULO, 7, 0, "ZeroDivisionError: division by zero"},
        {KU_BINARY_OP_TRUE_DIVIDE, 7, 0, "ZeroDivisionError: division by zero"},
        {KU_BINARY_OP_DIVMOD, 7, 0, "ZeroDivisionError: division by zero"},
        {KU_BINARY_OP_INPLACE_MODULO, 7, 0, "ZeroDivisionError: division by zero"},
        {KU_BINARY_OP_POWER, 0, -1, "ZeroDivisionError: division by zero"},
        {KU_BINARY_OP_MAT_MULTIPLY, 1, 2, "TypeError: unsupported types for __matmul__: 'int', 'int'"},
        // `3 in 5`: reported as the containment test it stands for.
        {KU_BINARY_OP_IN, 3, 5, "TypeError: unsupported types for __contains__: 'int', 'int'"},
    };
    for (const auto &c : cases) {
        // Names the failing row by operator number and operands, since the rows share one
        // expectation.
        SCOPED_TRACE(std::to_string(c.op) + ": " + std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(binop_text(c.op, I(c.a), I(c.b)), c.expected);
    }
}

TEST_F(Runtime, SmallIntResultsThatFitStaySmall) {
    // The small range runs from -2**30 to 2**30 - 1. The rows land on its ends or close to them,
    // to catch a range check that promotes one step too early.
    const ku_int_t max = KU_SMALL_INT_MAX;
    const ku_int_t min = KU_SMALL_INT_MIN;
    // The range is lopsided: -1 << 30 is exactly the minimum and stays small, while 1 << 30 is one
    // past the maximum. 32768 * 32767 is 1073709056, a little below the maximum of 1073741823.
    struct {
        ku_binary_op_t op;
        ku_int_t a, b, value;
    } cases[] = {
        {KU_BINARY_OP_ADD, max - 1, 1, max},
        {KU_BINARY_OP_SUBTRACT, min + 1, 1, min},
        {KU_BINARY_OP_LSHIFT, 1, 29, 1 << 29},
        {KU_BINARY_OP_LSHIFT, -1, 30, min},
        {KU_BINARY_OP_MULTIPLY, 32768, 32767, 32768 * 32767},
        {KU_BINARY_OP_POWER, 2, 29, 1 << 29},
        {KU_BINARY_OP_POWER, -2, 29, -(1 << 29)},
        {KU_BINARY_OP_FLOOR_DIVIDE, min, 1, min},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + ": " + std::to_string(c.a) + ", " + std::to_string(c.b));
        ku_obj_t r = binop(c.op, I(c.a), I(c.b));
        // Stops the test here on failure, because small_int_value is meaningful only for a word
        // that holds a small integer.
        ASSERT_TRUE(ku_obj_is_small_int(r));
        EXPECT_EQ(ku_obj_small_int_value(r), c.value);
    }
}

// Past the small range the result is a heap integer with the exact value.
TEST_F(Runtime, SmallIntOverflowPromotesToHeapInt) {
    const ku_int_t max = KU_SMALL_INT_MAX;
    const ku_int_t min = KU_SMALL_INT_MIN;
    // Each result is outside the small range, some by one and some beyond 32 bits. 65536 * 65536
    // is the telling case: in 32-bit arithmetic it wraps to 0, which looks like a valid small
    // integer, so overflow has to be noticed before the result is judged by its size. Dividing the
    // minimum by -1 overflows as well, giving 2**30.
    struct {
        ku_binary_op_t op;
        ku_int_t a, b;
        const char *value;
    } cases[] = {
        {KU_BINARY_OP_ADD, max, 1, "1073741824"},
        {KU_BINARY_OP_INPLACE_ADD, max, max, "2147483646"},
        {KU_BINARY_OP_SUBTRACT, min, 1, "-1073741825"},
        {KU_BINARY_OP_SUBTRACT, min, max, "-2147483647"},
        {KU_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {KU_BINARY_OP_LSHIFT, 1, 31, "2147483648"},
        {KU_BINARY_OP_LSHIFT, 3, 40, "3298534883328"},
        {KU_BINARY_OP_LSHIFT, -1, 31, "-2147483648"},
        {KU_BINARY_OP_MULTIPLY, 65536, 65536, "4294967296"},
        {KU_BINARY_OP_MULTIPLY, 32768, 32768, "1073741824"},
        {KU_BINARY_OP_MULTIPLY, min, -1, "1073741824"},
        {KU_BINARY_OP_POWER, 2, 30, "1073741824"},
        {KU_BINARY_OP_POWER, -2, 30, "1073741824"},
        {KU_BINARY_OP_POWER, 2, 40, "1099511627776"},
        {KU_BINARY_OP_POWER, 3, 21, "10460353203"},
        {KU_BINARY_OP_FLOOR_DIVIDE, min, -1, "1073741824"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + ": " + std::to_string(c.a) + ", " + std::to_string(c.b));
        ku_obj_t r = binop(c.op, I(c.a), I(c.b));
        // Checks the representation as well as the digits, since the repr of an integer doesn't
        // show how it is stored.
        EXPECT_TRUE(is_heap_int(r));
        EXPECT_EQ(repr(r), c.value);
    }
    // The divmod pair holds the promoted quotient.
    ku_obj_t pair = binop(KU_BINARY_OP_DIVMOD, I(min), I(-1));
    EXPECT_EQ(repr(pair), "(1073741824, 0)");
}

// The minimum, -2**30, has no positive partner in the small range, so negation and abs have to
// build a heap integer for it.
TEST_F(Runtime, NegatingTheSmallestSmallIntPromotes) {
    ku_obj_t neg = ku_unary_op(KU_UNARY_OP_NEGATIVE, I(KU_SMALL_INT_MIN));
    EXPECT_TRUE(is_heap_int(neg));
    EXPECT_EQ(repr(neg), "1073741824");
    ku_obj_t abs = ku_unary_op(KU_UNARY_OP_ABS, I(KU_SMALL_INT_MIN));
    EXPECT_TRUE(is_heap_int(abs));
    EXPECT_EQ(repr(abs), "1073741824");
    // The maximum does have a partner: -(2**30 - 1) is one above the minimum, so the result stays
    // small.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_NEGATIVE, I(KU_SMALL_INT_MAX)), I(-KU_SMALL_INT_MAX));
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_INVERT, I(5)), I(-6));
}

// ---------------------------------------------------------------------------
// Fall-backs of the generic path, with a type that records what it is asked.

std::vector<ku_binary_op_t> asked_ops;

// Answers ADD with an int (the sum with its n) and REVERSE_MULTIPLY (the
// product), and CONTAINS for the value 7; declines everything else.
ku_obj_t num_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    // Recorded before the decision, so that declined operators show up too and a test can read off
    // the whole order of attempts.
    asked_ops.push_back(op);
    // The left operand here is the Num itself even for swapped forms: 3 * x arrives as (x, 3) with
    // the reflected operator, and 7 in x arrives as (x, 7) with CONTAINS.
    ku_int_t n = thing(lhs)->n;
    if (op == KU_BINARY_OP_ADD && ku_obj_is_small_int(rhs)) {
        return I(n + ku_obj_small_int_value(rhs));
    }
    if (op == KU_BINARY_OP_REVERSE_MULTIPLY && ku_obj_is_small_int(rhs)) {
        return I(n * ku_obj_small_int_value(rhs));
    }
    if (op == KU_BINARY_OP_CONTAINS) {
        return ku_obj_new_bool(rhs == I(7));
    }
    // KU_OBJ_VOID means "not supported" and is what sends the runtime on to its next fall-back. It
    // is not an error in itself.
    return KU_OBJ_VOID;
}

class RuntimeOps : public Runtime {
  protected:
    void SetUp() override {
        Runtime::SetUp();
        // The log is a global, because a slot is a bare function pointer and can't carry state for
        // the test. It has to be emptied before each test.
        asked_ops.clear();
        num = make_type(&num_holder, "Num", 0, {{ku_slot::binary_op, fn(num_binary_op)}});
    }
    test_type_t num_holder;
    const ku_obj_type_t *num = nullptr;
};

TEST_F(RuntimeOps, InPlaceFallsBackToTheNormalForm) {
    ku_obj_t x = new_thing(num, KU_OBJ_VOID, 10);
    EXPECT_EQ(binop(KU_BINARY_OP_INPLACE_ADD, x, I(5)), I(15));
    // The slot declines the in-place form and answers ADD with 10 + 5. The order of the log shows
    // that the in-place form was offered first.
    EXPECT_EQ(asked_ops, (std::vector<ku_binary_op_t>{KU_BINARY_OP_INPLACE_ADD, KU_BINARY_OP_ADD}));
}

TEST_F(RuntimeOps, ReflectedFormServesANativeRightOperand) {
    ku_obj_t x = new_thing(num, KU_OBJ_VOID, 10);
    // 3 * x: int declines an operand it does not know, x answers __rmul__.
    EXPECT_EQ(binop(KU_BINARY_OP_MULTIPLY, I(3), x), I(30));
    // One entry only: the failed attempt by int doesn't pass through this slot, so the log starts
    // at the reflected form.
    EXPECT_EQ(asked_ops, std::vector<ku_binary_op_t>{KU_BINARY_OP_REVERSE_MULTIPLY});
    // x -= 3 runs through all three forms before it fails.
    asked_ops.clear();
    ku_obj_t y = new_thing(num, KU_OBJ_VOID, 1);
    // Both operands are Num, so the log mixes calls made for x and for y. The message names plain
    // __sub__, not the in-place form that started the chain.
    EXPECT_EQ(raised_text([&] { binop(KU_BINARY_OP_INPLACE_SUBTRACT, x, y); }),
              "TypeError: unsupported types for __sub__: 'Num', 'Num'");
    EXPECT_EQ(asked_ops, (std::vector<ku_binary_op_t>{KU_BINARY_OP_INPLACE_SUBTRACT, KU_BINARY_OP_SUBTRACT,
                                                      KU_BINARY_OP_REVERSE_SUBTRACT}));
}

// For 3 - x the last attempt runs with the operands swapped, but the message has to name them in
// source order, 'int' before 'Num', and use __sub__ instead of the reflected name.
TEST_F(RuntimeOps, FailedReflectedFormIsReportedAsWritten) {
    ku_obj_t x = new_thing(num, KU_OBJ_VOID, 10);
    EXPECT_EQ(raised_text([&] { binop(KU_BINARY_OP_SUBTRACT, I(3), x); }),
              "TypeError: unsupported types for __sub__: 'int', 'Num'");
    EXPECT_EQ(raised_text([&] { binop(KU_BINARY_OP_SUBTRACT, x, I(3)); }),
              "TypeError: unsupported types for __sub__: 'Num', 'int'");
    EXPECT_EQ(raised_text([&] { binop(KU_BINARY_OP_ADD, ku_const_none, ku_const_none); }),
              "TypeError: unsupported types for __add__: 'NoneType', 'NoneType'");
}

TEST_F(RuntimeOps, InAsksTheContainer) {
    ku_obj_t x = new_thing(num);
    EXPECT_EQ(binop(KU_BINARY_OP_IN, I(7), x), ku_const_true);
    EXPECT_EQ(binop(KU_BINARY_OP_IN, I(8), x), ku_const_false);
    // IN itself doesn't reach the slot: the runtime turns it into CONTAINS with the container on
    // the left, and the search ends with that answer, True or False.
    EXPECT_EQ(asked_ops, (std::vector<ku_binary_op_t>{KU_BINARY_OP_CONTAINS, KU_BINARY_OP_CONTAINS}));
}

// A sequence through len and subscr, iterated by the generic subscript
// iterator: its items are 0, 10, 20, ... up to n items.
ku_obj_t seq_unary_op(ku_unary_op_t op, ku_obj_t self) {
    // Only the length is answered. It is also the sole limit on iteration, because seq_subscr
    // accepts an index of any size.
    return op == KU_UNARY_OP_LEN ? I(thing(self)->n) : KU_OBJ_VOID;
}
ku_obj_t seq_subscr(ku_obj_t self, ku_obj_t index, ku_obj_t value) {
    (void)self;
    // KU_OBJ_MARKER as the value asks for a load. Anything else is a store or a delete, which this
    // type declines.
    if (value != KU_OBJ_MARKER) {
        return KU_OBJ_VOID;
    }
    return I(10 * ku_obj_small_int_value(index));
}

TEST_F(RuntimeOps, InWithoutContainmentSearchesByIteration) {
    test_type_t holder;
    const ku_obj_type_t *seq = make_type(&holder, "Seq", 0,
                                         {{ku_slot::unary_op, fn(seq_unary_op)},
                                          {ku_slot::subscr, fn(seq_subscr)},
                                          {ku_slot::iter, fn(ku_obj_generic_subscript_getiter)}});
    ku_obj_t s = new_thing(seq, KU_OBJ_VOID, 4);
    // With n = 4 the items are 0, 10, 20 and 30. 30 is the last one, while 40 is what index 4
    // would give, so finding it would mean that the search ran past the length.
    EXPECT_EQ(binop(KU_BINARY_OP_IN, I(30), s), ku_const_true);
    EXPECT_EQ(binop(KU_BINARY_OP_IN, I(40), s), ku_const_false);
    EXPECT_EQ(binop(KU_BINARY_OP_IN, I(2), tuple({I(1), I(2)})), ku_const_true);
    // The failure comes from trying to iterate None, hence a different message from that of 3 in
    // 5, which is reported as an unsupported __contains__.
    EXPECT_EQ(raised_text([] { binop(KU_BINARY_OP_IN, I(1), ku_const_none); }),
              "TypeError: 'NoneType' object isn't iterable");
}

TEST_F(Runtime, ExceptionMatch) {
    ku_obj_t exc = ku_obj_new_exception(&ku_type_KeyError);
    // Keeps a KeyError instance on the left. Its base LookupError matches as well, but the sibling
    // IndexError does not.
    auto match = [&](ku_obj_t rhs) { return binop(KU_BINARY_OP_EXCEPTION_MATCH, exc, rhs); };
    EXPECT_EQ(match(type_obj(&ku_type_KeyError)), ku_const_true);
    EXPECT_EQ(match(type_obj(&ku_type_LookupError)), ku_const_true);
    EXPECT_EQ(match(type_obj(&ku_type_IndexError)), ku_const_false);
    // The left operand may be the exception class itself in place of an instance.
    EXPECT_EQ(binop(KU_BINARY_OP_EXCEPTION_MATCH, type_obj(&ku_type_KeyError), type_obj(&ku_type_Exception)),
              ku_const_true);
    EXPECT_EQ(match(tuple({type_obj(&ku_type_TypeError), type_obj(&ku_type_LookupError)})), ku_const_true);
    EXPECT_EQ(match(tuple({type_obj(&ku_type_TypeError)})), ku_const_false);
    // A tuple matches if one of its classes does, so the empty tuple matches nothing; that is a
    // plain False and no error.
    EXPECT_EQ(match(ku_const_empty_tuple), ku_const_false);
    // Every class in the tuple must be an exception class.
    EXPECT_EQ(raised_text([&] { match(tuple({type_obj(&ku_type_TypeError), I(1)})); }),
              "TypeError: unsupported types for : 'KeyError', 'tuple'");
    // This operator has no method name, which leaves the gap before the colon in the message. The
    // right operand is named by its own type, so the class int appears as 'type'.
    EXPECT_EQ(raised_text([&] { match(type_obj(&ku_type_int)); }),
              "TypeError: unsupported types for : 'KeyError', 'type'");
}

// ---------------------------------------------------------------------------
// Attributes and methods.

ku_obj_t twice(ku_obj_t self) {
    // Reads the thing without checking its type, so a caller must make sure that self is one. The
    // checked wrapper tested further down does that for calls through the class.
    return I(2 * thing(self)->n);
}
// Defines the constant function object twice_obj, which takes exactly one argument, self. It has a
// fixed address, so lookups can be compared with it by pointer.
KU_DEFINE_CONST_FUN_OBJ_1(twice_obj, twice);

ku_obj_t add_to(ku_obj_t self, ku_obj_t x) {
    return I(thing(self)->n + ku_obj_small_int_value(x));
}
KU_DEFINE_CONST_FUN_OBJ_2(add_to_obj, add_to);

ku_obj_t inherited(ku_obj_t self) {
    return I(-thing(self)->n);
}
KU_DEFINE_CONST_FUN_OBJ_1(inherited_obj, inherited);

// The attr slot of Gadget: owns `level` (load, store, delete), definitively
// hides `hidden`, raises for `boom` and `gone`, and hands everything else on
// to the attribute table.
void gadget_attr(ku_obj_t self, qstr attr, ku_obj_t *dest) {
    thing_t *g = thing(self);
    const char *name = qstr_str(attr);
    if (std::strcmp(name, "level") == 0) {
        // dest carries both the request and the answer. A void dest[0] asks for a load, and the
        // value found is put in its place.
        if (dest[0] == KU_OBJ_VOID) {
            dest[0] = g->a;
        } else if (dest[0] == KU_OBJ_MARKER) {
            // For a store, dest[1] is the new value; a void dest[1] means delete. The slot notes a
            // delete as -1, so that the test can see it happened.
            g->a = dest[1] == KU_OBJ_VOID ? I(-1) : dest[1];
            // Clearing dest[0] reports the store as done. If KU_OBJ_MARKER were left there, the
            // caller would raise "can't set attribute".
            dest[0] = KU_OBJ_VOID;
        }
        return;
    }
    if (std::strcmp(name, "hidden") == 0) {
        // Returning with dest untouched on a load means that the attribute doesn't exist, and the
        // attribute table is not consulted.
        return;
    }
    if (std::strcmp(name, "boom") == 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("negative shift count"));
    }
    if (std::strcmp(name, "gone") == 0) {
        ku_raise_AttributeError(nullptr);
    }
    // Only a load is handed on, by setting dest[1] to the marker. A store keeps its marker in
    // dest[0] and so counts as refused, which is why the members of the table can't be assigned
    // through an instance.
    if (dest[0] == KU_OBJ_VOID) {
        dest[1] = KU_OBJ_MARKER;
    }
}

// Builds Gadget, with an attr slot and a table, on top of Base, which has just a table. The
// instance g has level 5 in a and 21 in n, the number that the methods compute with.
class RuntimeAttr : public Runtime {
  protected:
    void SetUp() override {
        Runtime::SetUp();
        base_dict = new_dict({{QO("inherited"), KU_OBJ_FROM_PTR(&inherited_obj)}});
        // Has to exist before Gadget is made, since the parent slot stores a pointer to it.
        base = make_type(&base_holder, "Base", 0, {{ku_slot::locals_dict, base_dict}});
        dict = new_dict({
            {QO("twice"), KU_OBJ_FROM_PTR(&twice_obj)},
            {QO("add_to"), KU_OBJ_FROM_PTR(&add_to_obj)},
            {QO("LIMIT"), I(7)},
            {QO("hidden"), I(1)},
        });
        gadget = make_type(&gadget_holder, "Gadget", 0,
                           {{ku_slot::attr, fn(gadget_attr)}, {ku_slot::locals_dict, dict},
                            {ku_slot::parent, base}});
        g = new_thing(gadget, I(5), 21);
    }
    test_type_t base_holder, gadget_holder;
    ku_obj_dict_t *base_dict = nullptr, *dict = nullptr;
    const ku_obj_type_t *base = nullptr, *gadget = nullptr;
    ku_obj_t g = KU_OBJ_VOID;
};

TEST_F(RuntimeAttr, AttrSlotAnswersFirst) {
    EXPECT_EQ(ku_load_attr(g, Q("level")), I(5));
    ku_store_attr(g, Q("level"), I(9));
    EXPECT_EQ(thing(g)->a, I(9));
    ku_delete_attr(g, Q("level"));
    EXPECT_EQ(thing(g)->a, I(-1));
    // Not handing on means absent, even though the table has the name.
    ku_obj_t dest[2];
    // This lookup leaves dest void for a missing name where ku_load_method would raise. The table
    // does hold "hidden" with the value 1, so a void result proves that the slot had the last
    // word.
    ku_load_method_maybe(g, Q("hidden"), dest);
    EXPECT_EQ(dest[0], KU_OBJ_VOID);
}

TEST_F(RuntimeAttr, TableMembersBindSelf) {
    ku_obj_t dest[2];
    // A method lookup fills a pair, the function and then its self, without allocating a bound
    // method. The pair is laid out just as ku_call_method_n_kw expects it, so it can be called in
    // place: 2 * 21 = 42.
    ku_load_method(g, Q("twice"), dest);
    EXPECT_EQ(dest[0], KU_OBJ_FROM_PTR(&twice_obj));
    EXPECT_EQ(dest[1], g);
    EXPECT_EQ(ku_call_method_n_kw(0, 0, dest), I(42));

    // A constant is a plain value.
    ku_load_method(g, Q("LIMIT"), dest);
    EXPECT_EQ(dest[0], I(7));
    // A void second word says that there is no self to pass, which is how a plain value is told
    // from a method.
    EXPECT_EQ(dest[1], KU_OBJ_VOID);
    EXPECT_EQ(ku_load_attr(g, Q("LIMIT")), I(7));

    // Found in the base's table.
    ku_load_method(g, Q("inherited"), dest);
    // The function comes from Base, but self is still the original instance, so the result is -21.
    EXPECT_EQ(dest[1], g);
    EXPECT_EQ(ku_call_method_n_kw(0, 0, dest), I(-21));

    // __class__ is the type.
    EXPECT_EQ(ku_load_attr(g, KU_QSTR___class__), type_obj(gadget));
}

TEST_F(RuntimeAttr, LoadAttrMakesABoundMethod) {
    // Loading a method without calling it at once has to join function and self in one object.
    // Calling that with 4 gives 21 + 4 = 25.
    ku_obj_t meth = ku_load_attr(g, Q("add_to"));
    EXPECT_EQ(ku_call_function_1(meth, I(4)), I(25));
    ku_obj_t meth0 = ku_load_attr(g, Q("twice"));
    EXPECT_EQ(ku_call_function_0(meth0), I(42));
    // The counts in the message include the bound self: two arguments were written, but three
    // reach the function.
    EXPECT_EQ(raised_text([&] { ku_call_function_2(meth, I(1), I(2)); }),
              "TypeError: function takes 2 positional arguments but 3 were given");
}

TEST_F(RuntimeAttr, MissingAttributes) {
    EXPECT_EQ(raised_text([&] { ku_load_attr(g, Q("nope")); }),
              "AttributeError: 'Gadget' object has no attribute 'nope'");
    // A lookup on the class itself is worded differently and names the class, not the type of the
    // class.
    EXPECT_EQ(raised_text([&] { ku_load_attr(type_obj(gadget), Q("nope")); }),
              "AttributeError: type object 'Gadget' has no attribute 'nope'");
    EXPECT_EQ(raised_text([&] { ku_load_attr(I(3), Q("nope")); }),
              "AttributeError: 'int' object has no attribute 'nope'");
    // The name exists in the table, yet the store is refused: the attr slot doesn't claim it, and
    // there is no fall-back that writes to the table.
    EXPECT_EQ(raised_text([&] { ku_store_attr(g, Q("twice"), I(1)); }),
              "AttributeError: can't set attribute 'twice'");
    EXPECT_EQ(raised_text([&] { ku_store_attr(I(3), Q("x"), I(1)); }),
              "AttributeError: can't set attribute 'x'");
    EXPECT_EQ(raised_text([&] { ku_delete_attr(ku_const_none, Q("x")); }),
              "AttributeError: can't set attribute 'x'");
}

TEST_F(RuntimeAttr, ProtectedLookupSwallowsAttributeErrors) {
    // Filled with junk, so that the checks below show the lookup clearing both words when it
    // swallows the error.
    ku_obj_t dest[2] = {I(1), I(1)};
    ku_load_method_protected(g, Q("gone"), dest, false);
    EXPECT_EQ(dest[0], KU_OBJ_VOID);
    EXPECT_EQ(dest[1], KU_OBJ_VOID);
    EXPECT_EQ(raised_text([&] { ku_load_method_protected(g, Q("boom"), dest, false); }),
              "ValueError: negative shift count");
    // With the last argument true, other exceptions are swallowed as well; with false, the same
    // ValueError passed through above.
    ku_load_method_protected(g, Q("boom"), dest, true);
    EXPECT_EQ(dest[0], KU_OBJ_VOID);
    ku_load_method_protected(g, Q("twice"), dest, false);
    EXPECT_EQ(dest[0], KU_OBJ_FROM_PTR(&twice_obj));
}

TEST_F(RuntimeAttr, NativeMethodsFromTheClassAreChecked) {
    ku_obj_t dest[2] = {KU_OBJ_VOID, KU_OBJ_VOID};
    // A void self means the lookup went through the class, so there is nothing to bind. The
    // function is wrapped instead, and the wrapper compares the type of its first argument with
    // Gadget when it is called.
    ku_convert_member_lookup(KU_OBJ_VOID, gadget, KU_OBJ_FROM_PTR(&twice_obj), dest);
    ASSERT_EQ(ku_obj_get_type(dest[0]), &ku_type_checked_fun);
    EXPECT_EQ(dest[1], KU_OBJ_VOID);
    // Kept aside because dest is used again for the conversions that follow.
    ku_obj_t checked = dest[0];
    EXPECT_EQ(ku_call_function_1(checked, g), I(42));
    // Without this check, twice would read the small integer 3 as a pointer to a thing.
    EXPECT_EQ(raised_text([&] { ku_call_function_1(checked, I(3)); }),
              "TypeError: self must be of type Gadget, not int");
    // No arguments: the function's own count check reports it.
    EXPECT_EQ(raised_text([&] { ku_call_function_0(checked); }),
              "TypeError: function takes 1 positional arguments but 0 were given");

    // object checks its own arguments; a user class stores built-ins unbound.
    ku_convert_member_lookup(KU_OBJ_VOID, &ku_type_object, KU_OBJ_FROM_PTR(&twice_obj), dest);
    EXPECT_EQ(dest[0], KU_OBJ_FROM_PTR(&twice_obj));
    test_type_t user_holder;
    const ku_obj_type_t *user = make_type(&user_holder, "User", KU_TYPEF_USER_CLASS, {});
    // Cleared by hand, because the check below expects a void self: although g is passed, nothing
    // may be bound for a user class.
    dest[1] = KU_OBJ_VOID;
    ku_convert_member_lookup(g, user, KU_OBJ_FROM_PTR(&twice_obj), dest);
    EXPECT_EQ(dest[0], KU_OBJ_FROM_PTR(&twice_obj));
    EXPECT_EQ(dest[1], KU_OBJ_VOID);
    // Plain values are returned as they are.
    ku_convert_member_lookup(g, gadget, I(4), dest);
    EXPECT_EQ(dest[0], I(4));
}

TEST_F(Runtime, ExceptionAttributesGoThroughTheirSlot) {
    ku_obj_t exc = ku_obj_new_exception_arg1(&ku_type_ValueError, I(3));
    EXPECT_EQ(repr(ku_load_attr(exc, KU_QSTR_args)), "(3,)");
    ku_store_attr(exc, KU_QSTR___traceback__, ku_const_none);
    // args can be read but not replaced, whereas the store to __traceback__ above is accepted.
    EXPECT_EQ(raised_text([&] { ku_store_attr(exc, KU_QSTR_args, I(1)); }),
              "AttributeError: can't set attribute 'args'");
}

// ---------------------------------------------------------------------------
// Iteration forms.

std::vector<ku_obj_t> drain(ku_obj_t iter) {
    std::vector<ku_obj_t> out;
    ku_obj_t item;
    // Only KU_OBJ_VOID ends the loop, so None would count as an ordinary item. An iterator that
    // doesn't end would keep this running.
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        out.push_back(item);
    }
    return out;
}

// Its own iterator: counts n up to 3.
ku_obj_t counter_iternext(ku_obj_t self) {
    thing_t *c = thing(self);
    // n holds the next value to give. Once it reaches 3 it stays there, so further calls keep
    // reporting the end.
    return c->n < 3 ? I(c->n++) : KU_OBJ_VOID;
}

// A pair: getiter makes a counter of the other (ITER_NEXT) type.
const ku_obj_type_t *counter_type_for_pair = nullptr;
ku_obj_t pair_getiter(ku_obj_t self, ku_obj_iter_buf_t *iter_buf) {
    // Builds the iterator in the caller's buffer, so a thing has to fit into ku_obj_iter_buf_t,
    // and the iterator is valid only as long as that buffer.
    auto *it = reinterpret_cast<thing_t *>(iter_buf);
    it->base.type = counter_type_for_pair;
    it->a = self;
    // The iterator gets its own copy of the count, so stepping it leaves the pair alone.
    it->n = thing(self)->n;
    return KU_OBJ_FROM_PTR(it);
}
ku_obj_t pair_iternext(ku_obj_t self) {
    thing_t *p = thing(self);
    // Steps the pair itself and uses up its n, counting down where the Counter counts up. The
    // direction shows which function ran.
    return p->n > 0 ? I(p->n--) : KU_OBJ_VOID;
}
// The iter slot has room for one pointer, so a type that needs both functions points to this
// struct and sets KU_TYPEF_ITER_PAIR to say so.
const ku_getiter_iternext_custom_t pair_funs = {pair_getiter, pair_iternext};

class RuntimeIter : public Runtime {
  protected:
    void SetUp() override {
        Runtime::SetUp();
        // KU_TYPEF_ITER_NEXT tells the runtime that the iter slot holds the next function, and
        // that an object of this type is its own iterator.
        counter = make_type(&counter_holder, "Counter", KU_TYPEF_ITER_NEXT,
                            {{ku_slot::iter, fn(counter_iternext)}});
        // pair_getiter is a bare function and can't see the fixture, so the type reaches it
        // through a global that is set anew for each test.
        counter_type_for_pair = counter;
    }
    test_type_t counter_holder;
    const ku_obj_type_t *counter = nullptr;
};

TEST_F(RuntimeIter, OwnIterator) {
    ku_obj_t c = new_thing(counter);
    ku_obj_iter_buf_t buf;
    // The object itself comes back and the buffer isn't used.
    EXPECT_EQ(ku_getiter(c, &buf), c);
    EXPECT_EQ(drain(c), (std::vector<ku_obj_t>{I(0), I(1), I(2)}));
    EXPECT_EQ(ku_iternext_allow_raise(c), KU_OBJ_VOID);
    // __next__ is the built-in next bound to it: the end raises.
    ku_obj_t c2 = new_thing(counter, KU_OBJ_VOID, 2);
    ku_obj_t next = ku_load_attr(c2, KU_QSTR___next__);
    EXPECT_EQ(ku_call_function_0(next), I(2));
    // The Counter started at 2, so the first call gave its last item. Here the void end marker has
    // to become a real StopIteration, because Python code can't see the marker.
    EXPECT_EQ(raised_text([&] { ku_call_function_0(next); }), "StopIteration: ");
}

TEST_F(RuntimeIter, GetiterUsesTheCallersBufferOrTheHeap) {
    ku_obj_t t = tuple({I(1), I(2)});
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_getiter(t, &buf);
    // With a buffer the iterator is built in place and needs no heap memory, but it mustn't be
    // kept once the buffer is gone.
    EXPECT_EQ(it, KU_OBJ_FROM_PTR(&buf));
    EXPECT_EQ(ku_obj_get_type(it), &ku_type_polymorph_iter);
    EXPECT_EQ(drain(it), (std::vector<ku_obj_t>{I(1), I(2)}));
    ku_obj_t heap_it = ku_getiter(t, nullptr);
    // A null buffer asks for an iterator that can outlive the caller's frame. A nonzero block size
    // shows that it is on the garbage-collected heap.
    EXPECT_NE(gc_nbytes(heap_it), 0u);
    EXPECT_EQ(drain(heap_it), (std::vector<ku_obj_t>{I(1), I(2)}));
}

TEST_F(RuntimeIter, PairOfFunctions) {
    test_type_t holder;
    const ku_obj_type_t *pair = make_type(&holder, "Pair", KU_TYPEF_ITER_PAIR, {{ku_slot::iter, &pair_funs}});
    ku_obj_t p = new_thing(pair, KU_OBJ_VOID, 2);
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_getiter(p, &buf);
    EXPECT_EQ(ku_obj_get_type(it), counter);
    // The pair's own iternext serves the object itself.
    EXPECT_EQ(drain(p), (std::vector<ku_obj_t>{I(2), I(1)}));
    ku_obj_t dest[2];
    ku_load_method(p, KU_QSTR___next__, dest);
    EXPECT_EQ(dest[1], p);
}

TEST_F(RuntimeIter, GenericSubscriptIterator) {
    test_type_t holder;
    const ku_obj_type_t *seq = make_type(&holder, "Seq", 0,
                                         {{ku_slot::unary_op, fn(seq_unary_op)},
                                          {ku_slot::subscr, fn(seq_subscr)},
                                          {ku_slot::iter, fn(ku_obj_generic_subscript_getiter)}});
    ku_obj_t s = new_thing(seq, KU_OBJ_VOID, 3);
    ku_obj_iter_buf_t buf;
    // Both placements must behave alike: the length 3 gives the indices 0, 1 and 2, and thus 0, 10
    // and 20.
    EXPECT_EQ(drain(ku_getiter(s, &buf)), (std::vector<ku_obj_t>{I(0), I(10), I(20)}));
    EXPECT_EQ(drain(ku_getiter(s, nullptr)), (std::vector<ku_obj_t>{I(0), I(10), I(20)}));
}

// __getitem__(i) is i * 100 below the thing's n; at n it raises the
// exception held in the thing (a class or an instance).
ku_obj_t getitem(ku_obj_t self, ku_obj_t index) {
    ku_int_t i = ku_obj_small_int_value(index);
    if (i < thing(self)->n) {
        return I(i * 100);
    }
    // The thing may hold a class or an instance, and ku_make_raise_obj turns either into an object
    // to raise. The jump doesn't return, so no value is needed after it.
    nlr_jump(ku_make_raise_obj(thing(self)->a));
}
KU_DEFINE_CONST_FUN_OBJ_2(getitem_obj, getitem);

TEST_F(RuntimeIter, GetitemIteratorEndsAtExactlyIndexErrorOrStopIteration) {
    test_type_t holder, sub_holder;
    ku_obj_dict_t *d = new_dict({{ku_obj_new_qstr(KU_QSTR___getitem__), KU_OBJ_FROM_PTR(&getitem_obj)}});
    const ku_obj_type_t *indexed = make_type(&holder, "Indexed", 0, {{ku_slot::locals_dict, d}});
    // Borrows the slots of the built-in exceptions, so that the class can be instantiated when it
    // is raised and printed when it is reported. The parent slot makes it a subclass of
    // IndexError.
    const ku_obj_type_t *sub_index_error = make_type(
        &sub_holder, "SubIndexError", 0,
        {{ku_slot::make_new, fn(ku_obj_exception_make_new)}, {ku_slot::print, fn(ku_obj_exception_print)},
         {ku_slot::attr, fn(ku_obj_exception_attr)}, {ku_slot::parent, &ku_type_IndexError}});

    ku_obj_t ends_index = new_thing(indexed, type_obj(&ku_type_IndexError), 3);
    ku_obj_iter_buf_t buf;
    // Index 3 raises IndexError, which the iterator takes as the end and doesn't pass on.
    EXPECT_EQ(drain(ku_getiter(ends_index, &buf)), (std::vector<ku_obj_t>{I(0), I(100), I(200)}));
    ku_obj_t ends_stop = new_thing(indexed, type_obj(&ku_type_StopIteration), 1);
    EXPECT_EQ(drain(ku_getiter(ends_stop, nullptr)), std::vector<ku_obj_t>{I(0)});

    ku_obj_t raises_sub = new_thing(indexed, type_obj(sub_index_error), 1);
    ku_obj_t it = ku_getiter(raises_sub, &buf);
    EXPECT_EQ(ku_iternext(it), I(0));
    // A subclass of IndexError isn't taken for the end, so it reaches the caller.
    EXPECT_EQ(raised_text([&] { ku_iternext(it); }), "SubIndexError: ");
    ku_obj_t raises_value = new_thing(indexed, type_obj(&ku_type_ValueError), 0);
    EXPECT_EQ(raised_text([&] { ku_iternext(ku_getiter(raises_value, &buf)); }), "ValueError: ");
}

TEST_F(Runtime, NotIterable) {
    EXPECT_EQ(raised_text([] { ku_getiter(I(5), nullptr); }), "TypeError: 'int' object isn't iterable");
    // Stepping needs an iterator and getting one needs an iterable, so the two failures have
    // separate messages.
    EXPECT_EQ(raised_text([] { ku_iternext(I(5)); }), "TypeError: 'int' object isn't an iterator");
    EXPECT_EQ(raised_text([] { ku_iternext_allow_raise(ku_const_none); }),
              "TypeError: 'NoneType' object isn't an iterator");
}

TEST_F(Runtime, IternextChecksTheCStack) {
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_getiter(tuple({I(1)}), &buf);
    // So low a limit makes the next stack check fail, whatever the actual depth.
    ku_stack_set_limit(1);
    nlr_buf_t nlr;
    ku_obj_t exc = KU_OBJ_VOID;
    // nlr_push returns 0 when it sets the handler and nonzero when a raise lands here. The handler
    // is written out because formatting the exception has to wait until the limit is back up.
    if (nlr_push(&nlr) == 0) {
        ku_iternext(it);
        // Only the normal path removes the handler; a raise has already taken it off by the time
        // it lands in the other branch.
        nlr_pop();
    } else {
        exc = KU_OBJ_FROM_PTR(nlr.ret_val);
    }
    ku_stack_set_limit(1 << 20); // printing checks the stack as well
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(text_of(exc, PRINT_EXC), "RuntimeError: maximum recursion depth exceeded");
    // The check comes before the iterator moves, so the failed step lost no item.
    EXPECT_EQ(ku_iternext(it), I(1));
}

// A __next__ method: yields n down to 1, then raises StopIteration(42).
ku_obj_t method_next(ku_obj_t self) {
    thing_t *t = thing(self);
    if (t->n == 0) {
        // n stays 0, so later calls raise again with the same value.
        ku_raise_StopIteration(I(42));
    }
    return I(t->n--);
}
KU_DEFINE_CONST_FUN_OBJ_1(method_next_obj, method_next);

TEST_F(Runtime, NextMethodAndTheStopValue) {
    test_type_t holder;
    ku_obj_dict_t *d = new_dict({{ku_obj_new_qstr(KU_QSTR___next__), KU_OBJ_FROM_PTR(&method_next_obj)}});
    const ku_obj_type_t *stepper = make_type(&holder, "Stepper", 0, {{ku_slot::locals_dict, d}});
    ku_obj_t s = new_thing(stepper, KU_OBJ_VOID, 2);
    EXPECT_EQ(drain(s), (std::vector<ku_obj_t>{I(2), I(1)}));
    // The loop form hides the StopIteration, but its value is saved in the thread state for code
    // that needs it.
    EXPECT_EQ(KU_STATE_THREAD(stop_iteration_arg), I(42));
    // Without the handler the StopIteration propagates.
    EXPECT_EQ(raised_text([&] { ku_iternext_allow_raise(s); }), "StopIteration: 42");
    // Native iterators clear the stop value.
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_getiter(ku_const_empty_tuple, &buf);
    EXPECT_EQ(ku_iternext(it), KU_OBJ_VOID);
    // Cleared by the native end, so that the 42 of the earlier iterator can't be taken for the
    // value of this one.
    EXPECT_EQ(KU_STATE_THREAD(stop_iteration_arg), KU_OBJ_VOID);
}

// readline() of a stream-flagged type: the strings of its tuple, then "".
ku_obj_t readline(ku_obj_t self) {
    thing_t *t = thing(self);
    size_t len;
    ku_obj_t *items;
    ku_obj_tuple_get(t->a, &len, &items);
    // Past the last line it returns the empty string, which ends the iteration. n stops at the
    // length, so further calls give the same answer.
    return static_cast<size_t>(t->n) < len ? items[t->n++] : ku_obj_new_qstr(KU_QSTR_);
}
KU_DEFINE_CONST_FUN_OBJ_1(readline_obj, readline);

TEST_F(Runtime, StreamsIterateByLine) {
    test_type_t holder;
    ku_obj_dict_t *d = new_dict({{ku_obj_new_qstr(KU_QSTR_readline), KU_OBJ_FROM_PTR(&readline_obj)}});
    const ku_obj_type_t *stream = make_type(&holder, "Stream", KU_TYPEF_ITER_STREAM, {{ku_slot::locals_dict, d}});
    ku_obj_t s = new_thing(stream, tuple({QO("one\n"), QO("two")}));
    EXPECT_EQ(ku_getiter(s, nullptr), s);
    // The lines keep their newline, and the final empty string is the end mark and not an item.
    EXPECT_EQ(drain(s), (std::vector<ku_obj_t>{QO("one\n"), QO("two")}));
}

// ---------------------------------------------------------------------------
// Calls.

// What the recorder was last called with.
struct call_record_t {
    size_t n_args = 0, n_kw = 0;
    std::vector<ku_obj_t> args;
};
call_record_t record;

ku_obj_t recorder_call(ku_obj_t, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    record.n_args = n_args;
    record.n_kw = n_kw;
    // The words are the positional arguments followed by key and value pairs, hence 2 * n_kw. They
    // are copied because the array belongs to the caller and may be released after the call.
    record.args.assign(args, args + n_args + 2 * n_kw);
    return ku_const_none;
}

// keys() and __getitem__ of a mapping that is not a dict: the keys are its
// tuple, the value of each is 100 plus its position there.
ku_obj_t mapping_keys(ku_obj_t self) {
    return thing(self)->a;
}
KU_DEFINE_CONST_FUN_OBJ_1(mapping_keys_obj, mapping_keys);
ku_obj_t mapping_getitem(ku_obj_t self, ku_obj_t key) {
    size_t len;
    ku_obj_t *items;
    ku_obj_tuple_get(thing(self)->a, &len, &items);
    for (size_t i = 0; i < len; i++) {
        // Compares object words, which works because both sides are interned strings.
        if (items[i] == key) {
            return I(100 + static_cast<ku_int_t>(i));
        }
    }
    ku_raise_type_arg(&ku_type_KeyError, key);
}
KU_DEFINE_CONST_FUN_OBJ_2(mapping_getitem_obj, mapping_getitem);

class RuntimeCall : public Runtime {
  protected:
    void SetUp() override {
        Runtime::SetUp();
        // The record is a global, as a call slot has no place for test state, and has to be reset
        // for each test.
        record = call_record_t();
        recorder_type = make_type(&recorder_holder, "Recorder", 0, {{ku_slot::call, fn(recorder_call)}});
        recorder = new_thing(recorder_type);
        counter = make_type(&counter_holder, "Counter", KU_TYPEF_ITER_NEXT, {{ku_slot::iter, fn(counter_iternext)}});
        ku_obj_dict_t *d = new_dict({{QO("keys"), KU_OBJ_FROM_PTR(&mapping_keys_obj)},
                                     {ku_obj_new_qstr(KU_QSTR___getitem__), KU_OBJ_FROM_PTR(&mapping_getitem_obj)}});
        mapping = make_type(&mapping_holder, "Mapping", 0, {{ku_slot::locals_dict, d}});
    }
    // Calls through the * / ** path: [args] = fun, [self,] values, pairs;
    // the bitmap is appended. The words are copied to a plain array, since a
    // raise skips destructors.
    ku_obj_t call_var(bool have_self, size_t n_pos, size_t n_kw, std::initializer_list<ku_obj_t> args,
                      ku_uint_t star) {
        ku_obj_t words[16];
        // Strictly less, because the bitmap takes one more word after the arguments.
        EXPECT_LT(args.size(), std::size(words));
        std::copy(args.begin(), args.end(), words);
        // Bit i marks positional value i as a starred iterable. Self is not counted, so bit 0
        // belongs to the first value after it.
        words[args.size()] = I(static_cast<ku_int_t>(star));
        // Both counts share one word: the low byte holds the positional values and the next byte
        // the keyword pairs, so 3 and 1 become 0x103.
        return ku_call_method_n_kw_var(have_self, n_pos | (n_kw << 8), words);
    }
    test_type_t recorder_holder, counter_holder, mapping_holder;
    const ku_obj_type_t *recorder_type = nullptr, *counter = nullptr, *mapping = nullptr;
    ku_obj_t recorder = KU_OBJ_VOID;
};

TEST_F(RuntimeCall, PositionalAndKeywordPairsPassThrough) {
    ku_obj_t k = QO("key");
    ku_obj_t args[] = {I(1), I(2), k, I(3)};
    ku_call_function_n_kw(recorder, 2, 1, args);
    EXPECT_EQ(record.n_args, 2u);
    EXPECT_EQ(record.n_kw, 1u);
    EXPECT_EQ(record.args, (std::vector<ku_obj_t>{I(1), I(2), k, I(3)}));

    ku_call_function_2(recorder, I(8), I(9));
    EXPECT_EQ(record.args, (std::vector<ku_obj_t>{I(8), I(9)}));
    ku_call_function_0(recorder);
    EXPECT_EQ(record.n_args, 0u);

    // With self, the call starts at args[1]; without, at args[2].
    ku_obj_t with_self[] = {recorder, I(10), I(11)};
    ku_call_method_n_kw(1, 0, with_self);
    EXPECT_EQ(record.args, (std::vector<ku_obj_t>{I(10), I(11)}));
    ku_obj_t without_self[] = {recorder, KU_OBJ_VOID, I(11)};
    ku_call_method_n_kw(1, 0, without_self);
    EXPECT_EQ(record.args, std::vector<ku_obj_t>{I(11)});

    EXPECT_EQ(raised_text([] { ku_call_function_0(I(3)); }), "TypeError: 'int' object isn't callable");
}

TEST_F(RuntimeCall, StarArgumentsFromAnyIterable) {
    // f(0, *(1, 2), *[3], *Counter, 9, *()) with self 'me'
    ku_obj_t me = QO("me");
    // A fresh Counter gives 0, 1 and 2. In the bitmap below, bits 1, 2, 3 and 5 mark the tuple,
    // the list, the Counter and the empty tuple, while 0 and 9 are passed as they are.
    ku_obj_t it = new_thing(counter);
    call_var(true, 6, 0, {recorder, me, I(0), tuple({I(1), I(2)}), list({I(3)}), it, I(9), ku_const_empty_tuple},
             0b101110);
    EXPECT_EQ(record.n_kw, 0u);
    EXPECT_EQ(record.args, (std::vector<ku_obj_t>{me, I(0), I(1), I(2), I(3), I(0), I(1), I(2), I(9)}));

    // No self word at all when have_self is false; a void self is absent.
    call_var(false, 1, 0, {recorder, tuple({I(4), I(5)})}, 0b1);
    EXPECT_EQ(record.args, (std::vector<ku_obj_t>{I(4), I(5)}));
    call_var(true, 1, 0, {recorder, KU_OBJ_VOID, I(6)}, 0);
    EXPECT_EQ(record.args, std::vector<ku_obj_t>{I(6)});
}

TEST_F(RuntimeCall, StarIterableWithoutLengthGrowsTheArray) {
    test_type_t holder;
    // Items 0..199 through the getitem iterator, length unknown to the hint.
    ku_obj_dict_t *d = new_dict({{ku_obj_new_qstr(KU_QSTR___getitem__), KU_OBJ_FROM_PTR(&getitem_obj)}});
    const ku_obj_type_t *indexed = make_type(&holder, "Indexed", 0, {{ku_slot::locals_dict, d}});
    ku_obj_t many = new_thing(indexed, type_obj(&ku_type_IndexError), 200);
    ku_obj_t key = QO("k");
    // Bit 1 stars the middle value. The 200 items and the two plain values make 202 positional
    // arguments, and the keyword pair has to move along behind them to words 202 and 203.
    call_var(false, 3, 1, {recorder, I(-1), many, I(-2), key, I(7)}, 0b10);
    // Stops the test on a wrong count, so that the fixed positions read below exist.
    ASSERT_EQ(record.n_args, 202u);
    ASSERT_EQ(record.n_kw, 1u);
    EXPECT_EQ(record.args.front(), I(-1));
    EXPECT_EQ(record.args[1], I(0));
    // The last item, from index 199.
    EXPECT_EQ(record.args[200], I(19900));
    EXPECT_EQ(record.args[201], I(-2));
    EXPECT_EQ(record.args[202], key);
    EXPECT_EQ(record.args[203], I(7));
}

TEST_F(RuntimeCall, DoubleStarFromADictAndFromAMapping) {
    ku_obj_t a = QO("a");
    ku_obj_t heap_key = ku_obj_new_str("heap_only_key", 13); // not interned yet
    // Guards the premise: if the key were interned already, the test would say nothing about
    // interning on the way through.
    ASSERT_FALSE(ku_obj_is_qstr(heap_key));
    ku_obj_dict_t *kw = new_dict({{a, I(1)}, {heap_key, I(2)}});
    ku_obj_t b = QO("b");
    // f(x=0, **{'a': 1, 'heap_only_key': 2}, **Mapping(('b',)))
    ku_obj_t m = new_thing(mapping, tuple({b}));
    ku_obj_t x = QO("x");
    // A void key marks the value after it as a ** mapping. Three pairs go in and four come out: x,
    // two from the dict and one from the mapping.
    call_var(false, 0, 3, {recorder, x, I(0), KU_OBJ_VOID, KU_OBJ_FROM_PTR(kw), KU_OBJ_VOID, m}, 0);
    ASSERT_EQ(record.n_kw, 4u);
    EXPECT_EQ(record.n_args, 0u);
    EXPECT_EQ(record.args[0], x);
    EXPECT_EQ(record.args[1], I(0));
    // The dict in table order, every key interned.
    std::vector<std::pair<std::string, ku_obj_t>> pairs;
    for (size_t i = 2; i < 6; i += 2) {
        ASSERT_TRUE(ku_obj_is_qstr(record.args[i]));
        pairs.emplace_back(qstr_str(ku_obj_qstr_value(record.args[i])), record.args[i + 1]);
    }
    // The order of the dict's pairs depends on the hash table, so the two are sorted before they
    // are compared.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, ku_obj_t>>{{"a", I(1)}, {"heap_only_key", I(2)}}));
    EXPECT_EQ(record.args[6], b);
    // The value came from calling __getitem__ with the key: 100 plus position 0.
    EXPECT_EQ(record.args[7], I(100));
}

TEST_F(RuntimeCall, DoubleStarKeysMustBeStrings) {
    ku_obj_dict_t *kw = new_dict({{I(1), I(2)}});
    EXPECT_EQ(raised_text([&] { call_var(false, 0, 1, {recorder, KU_OBJ_VOID, KU_OBJ_FROM_PTR(kw)}, 0); }),
              "TypeError: can't convert 'int' object to str implicitly");
}

ku_obj_t sum_var(size_t n, const ku_obj_t *args) {
    ku_int_t total = 0;
    for (size_t i = 0; i < n; i++) {
        total += ku_obj_small_int_value(args[i]);
    }
    return I(total);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sum_var_obj, 0, 2, sum_var);

TEST_F(RuntimeCall, NativeFunctionsThroughTheStarPath) {
    ku_obj_t sum = KU_OBJ_FROM_PTR(&sum_var_obj);
    EXPECT_EQ(call_var(false, 1, 0, {sum, tuple({I(4), I(5)})}, 0b1), I(9));
    // The count is checked after expansion: one starred word turns into three arguments.
    EXPECT_EQ(raised_text([&] { call_var(false, 1, 0, {sum, tuple({I(1), I(2), I(3)})}, 0b1); }),
              "TypeError: function expected at most 2 arguments, got 3");
    ku_obj_dict_t *kw = new_dict({{QO("a"), I(1)}});
    // Keywords that come from a ** dict are refused just like written ones.
    EXPECT_EQ(raised_text([&] { call_var(false, 0, 1, {sum, KU_OBJ_VOID, KU_OBJ_FROM_PTR(kw)}, 0); }),
              "TypeError: function doesn't take keyword arguments");
    ku_obj_t add = KU_OBJ_FROM_PTR(&add_to_obj);
    test_type_t holder;
    const ku_obj_type_t *plain = make_type(&holder, "Plain", 0, {});
    // The self word becomes the first argument of the function: 5 + 6 = 11.
    EXPECT_EQ(call_var(true, 1, 0, {add, new_thing(plain, KU_OBJ_VOID, 5), list({I(6)})}, 0b1), I(11));
}

// ---------------------------------------------------------------------------
// Unpacking.

class RuntimeUnpack : public RuntimeIter {};

TEST_F(RuntimeUnpack, SequenceFillsInReverse) {
    ku_obj_t items[3];
    // items[0] gets the last value and the first value goes to the end. The three sources below
    // take different routes but have to agree on this order.
    ku_unpack_sequence(tuple({I(1), I(2), I(3)}), 3, items);
    EXPECT_EQ(std::vector<ku_obj_t>(items, items + 3), (std::vector<ku_obj_t>{I(3), I(2), I(1)}));
    ku_unpack_sequence(list({I(4), I(5)}), 2, items);
    EXPECT_EQ(std::vector<ku_obj_t>(items, items + 2), (std::vector<ku_obj_t>{I(5), I(4)}));
    ku_unpack_sequence(new_thing(counter), 3, items);
    EXPECT_EQ(std::vector<ku_obj_t>(items, items + 3), (std::vector<ku_obj_t>{I(2), I(1), I(0)}));
}

TEST_F(RuntimeUnpack, SequenceLengthErrors) {
    ku_obj_t items[4];
    // An iterator has no length to ask for, so the Counter with two targets is found too long by
    // taking a third item. "Too many" reports the expected count and "need more" the count that
    // was available.
    struct {
        ku_obj_t seq;
        size_t n;
        const char *expected;
    } cases[] = {
        {list({I(1), I(2), I(3)}), 2, "ValueError: too many values to unpack (expected 2)"},
        {tuple({I(1), I(2)}), 3, "ValueError: need more than 2 values to unpack"},
        {new_thing(counter), 2, "ValueError: too many values to unpack (expected 2)"},
        {new_thing(counter), 4, "ValueError: need more than 3 values to unpack"},
        {I(3), 1, "TypeError: 'int' object isn't iterable"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised_text([&] { ku_unpack_sequence(c.seq, c.n, items); }), c.expected);
    }
}

TEST_F(RuntimeUnpack, StarredTargetGetsAListOfTheMiddle) {
    // a, *b, c = range-like 0..4, from a tuple and from an iterator.
    ku_obj_t five = tuple({I(0), I(1), I(2), I(3), I(4)});
    test_type_t holder;
    const ku_obj_type_t *seq = make_type(&holder, "Seq", 0,
                                         {{ku_slot::unary_op, fn(seq_unary_op)},
                                          {ku_slot::subscr, fn(seq_subscr)},
                                          {ku_slot::iter, fn(ku_obj_generic_subscript_getiter)}});
    for (ku_obj_t source : {five, new_thing(seq, KU_OBJ_VOID, 5)}) {
        // The items of the Seq are ten times those of the tuple, so one set of expectations serves
        // both.
        ku_int_t scale = source == five ? 1 : 10;
        ku_obj_t items[3];
        // The low byte counts the targets before the star and the next byte those after it. The
        // results are in reverse again: c, then the list for b, then a.
        ku_unpack_ex(source, 1 | (1 << 8), items);
        EXPECT_EQ(items[0], I(4 * scale));
        EXPECT_EQ(list_items(items[1]), (std::vector<ku_obj_t>{I(1 * scale), I(2 * scale), I(3 * scale)}));
        EXPECT_EQ(items[2], I(0));
    }
    // *a, b = (1,): an empty list on the left.
    ku_obj_t items[2];
    // One target after the star and none before it. The fixed target is served first, so the star
    // is left with nothing.
    ku_unpack_ex(tuple({I(1)}), 0 | (1 << 8), items);
    EXPECT_EQ(items[0], I(1));
    EXPECT_TRUE(list_items(items[1]).empty());
    // a, b, *c over a Counter: c gets what is left.
    ku_obj_t items3[3];
    // The Counter gives 0 and 1 to a and b, and the list collects the remaining 2.
    ku_unpack_ex(new_thing(counter), 2, items3);
    EXPECT_EQ(list_items(items3[0]), std::vector<ku_obj_t>{I(2)});
    EXPECT_EQ(items3[1], I(1));
    EXPECT_EQ(items3[2], I(0));
}

TEST_F(RuntimeUnpack, StarredTooShort) {
    ku_obj_t items[4];
    // The star may take nothing, so two items are the least that will do here.
    EXPECT_EQ(raised_text([&] { ku_unpack_ex(tuple({I(1)}), 1 | (1 << 8), items); }),
              "ValueError: need more than 1 values to unpack");
    // An iterator that runs out on the left reports what it gave.
    EXPECT_EQ(raised_text([&] { ku_unpack_ex(new_thing(counter), 4, items); }),
              "ValueError: need more than 3 values to unpack");
    // One that runs out on the right reports the left count.
    EXPECT_EQ(raised_text([&] { ku_unpack_ex(new_thing(counter), 2 | (2 << 8), items); }),
              "ValueError: need more than 2 values to unpack");
}

// ---------------------------------------------------------------------------
// Names and namespaces.

TEST_F(Runtime, InitialStateIsTheMainModule) {
    // At module level, locals and globals are one and the same dict, so a name stored either way
    // is seen both ways.
    EXPECT_EQ(ku_locals_get(), &KU_STATE_VM(dict_main));
    EXPECT_EQ(ku_globals_get(), &KU_STATE_VM(dict_main));
    EXPECT_EQ(ku_load_name(KU_QSTR___name__), ku_obj_new_qstr(KU_QSTR___main__));
    EXPECT_EQ(list_items(KU_STATE_VM(sys_mutable[0])), std::vector<ku_obj_t>{ku_obj_new_qstr(KU_QSTR_)});
    EXPECT_TRUE(list_items(KU_STATE_VM(ku_sys_argv_obj)).empty());
    EXPECT_EQ(KU_STATE_VM(ku_module_builtins_override_dict), KU_OBJ_VOID);
    EXPECT_EQ(KU_STATE_VM(ku_loaded_modules_dict).map.used, 0u);
}

TEST_F(Runtime, NameLookupOrder) {
    qstr x = Q("x");
    ku_store_global(x, I(1));
    EXPECT_EQ(ku_load_name(x), I(1));
    // A function's namespace: locals first, then globals.
    ku_obj_dict_t *locals = new_dict({});
    ku_locals_set(locals);
    EXPECT_EQ(ku_load_name(x), I(1));
    // Goes to the locals alone; the global x keeps the value 1, as the global lookup below shows.
    ku_store_name(x, I(2));
    EXPECT_EQ(ku_load_name(x), I(2));
    EXPECT_EQ(ku_load_global(x), I(1));
    EXPECT_EQ(dict_value(locals, ku_obj_new_qstr(x)), I(2));
    ku_delete_name(x);
    // Deleting removed just the local entry, so the global shows through again.
    EXPECT_EQ(ku_load_name(x), I(1));
    // Put back before the next part, which works on globals.
    ku_locals_set(ku_globals_get());

    // The override dict comes after the globals.
    qstr y = Q("y");
    EXPECT_EQ(raised_text([&] { ku_load_global(y); }), "NameError: name 'y' isn't defined");
    KU_STATE_VM(ku_module_builtins_override_dict) = KU_OBJ_FROM_PTR(new_dict({{ku_obj_new_qstr(y), I(3)}}));
    EXPECT_EQ(ku_load_name(y), I(3));
    // A global with the same name hides the override without changing it, so deleting the global
    // brings 3 back.
    ku_store_global(y, I(4));
    EXPECT_EQ(ku_load_global(y), I(4));
    ku_delete_global(y);
    EXPECT_EQ(ku_load_global(y), I(3));

    // Deleting an unknown name fails as a dict operation, with KeyError, whereas looking one up
    // raises NameError.
    EXPECT_EQ(raised_text([&] { ku_delete_global(Q("nowhere")); }), "KeyError: nowhere");
    // __build_class__ comes from the builtins when nothing overrides it.
    EXPECT_TRUE(ku_obj_is_callable(ku_load_build_class()));
}

TEST_F(Runtime, JumpCallbackRestoresTheNamespaces) {
    ku_obj_dict_t *main_dict = ku_globals_get();
    ku_obj_dict_t *other = new_dict({});
    std::string err = raised_text([&] {
        nlr_jump_callback_node_globals_locals_t ctx;
        // The current dicts have to be saved before the switch below, as they are what the
        // callback puts back.
        ctx.globals = ku_globals_get();
        ctx.locals = ku_locals_get();
        // Links ctx, a local of this lambda, into the handler chain, so ctx must stay alive until
        // the callback has run.
        nlr_push_jump_callback(&ctx.callback, ku_globals_locals_set_from_nlr_jump_callback);
        ku_globals_set(other);
        ku_locals_set(other);
        // Raises because the dict just installed is empty. The raise leaves the lambda without
        // restoring anything, which is the callback's job.
        ku_load_global(Q("missing"));
    });
    EXPECT_EQ(err, "NameError: name 'missing' isn't defined");
    EXPECT_EQ(ku_globals_get(), main_dict);
    EXPECT_EQ(ku_locals_get(), main_dict);
    // The callback was taken off the chain as it ran, so it can't run a second time on a dead
    // frame.
    EXPECT_EQ(KU_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

// ---------------------------------------------------------------------------
// Imports.

TEST_F(RuntimeCall, ImportFromAPackageImportsTheSubmodule) {
    test_type_t holder;
    ku_obj_dict_t *d = new_dict({{ku_obj_new_qstr(KU_QSTR___name__), QO("pkg")}, {QO("present"), I(5)}});
    // A plain thing serves as the module: its attributes come from the table of its type, and
    // __name__ supplies the first part of the dotted name.
    const ku_obj_type_t *module_like = make_type(&holder, "mod", 0, {{ku_slot::locals_dict, d}});
    ku_obj_t mod = new_thing(module_like);
    EXPECT_EQ(ku_import_from(mod, Q("present")), I(5));
    // Without a __path__ there is no package to search, so a missing name is an error at once.
    EXPECT_EQ(raised_text([&] { ku_import_from(mod, Q("absent")); }), "ImportError: can't import name absent");

    // With __path__ the name is imported as pkg.sub through __import__.
    KU_STATE_VM(ku_module_builtins_override_dict) =
        KU_OBJ_FROM_PTR(new_dict({{ku_obj_new_qstr(KU_QSTR___import__), recorder}}));
    // Changes the table that the type already points to, so the object counts as a package from
    // the next lookup on.
    ku_map_lookup(&d->map, QO("__path__"), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = QO("/pkg");
    ku_import_from(mod, Q("sub"));
    ASSERT_EQ(record.n_args, 5u);
    // The arguments follow the built-in __import__: dotted name, globals, locals, the from list
    // and the level. A true from list asks for the submodule itself and not the top package, and
    // level 0 makes the import absolute.
    EXPECT_EQ(record.args[0], QO("pkg.sub"));
    EXPECT_EQ(record.args[1], KU_OBJ_FROM_PTR(ku_globals_get()));
    EXPECT_EQ(record.args[2], ku_const_none);
    EXPECT_EQ(record.args[3], ku_const_true);
    EXPECT_EQ(record.args[4], I(0));
}

TEST_F(RuntimeCall, ImportAllCopiesThePublicNames) {
    test_type_t holder;
    const ku_obj_type_t *module_type = make_type(&holder, "module", 0, {});
    ku_obj_module_t module = {{module_type}, new_dict({{QO("a"), I(1)}, {QO("_b"), I(2)}, {QO("c"), I(3)}})};
    ku_obj_dict_t *locals = new_dict({});
    // The names are copied into whatever the current locals are. An empty dict there makes the
    // count of two below exact.
    ku_locals_set(locals);
    ku_import_all(KU_OBJ_FROM_PTR(&module));
    // Restored before the checks, so that a failing one can't leave the test's dict in place.
    ku_locals_set(ku_globals_get());
    EXPECT_EQ(locals->map.used, 2u);
    EXPECT_EQ(dict_value(locals, QO("a")), I(1));
    EXPECT_EQ(dict_value(locals, QO("c")), I(3));
    EXPECT_EQ(dict_value(locals, QO("_b")), KU_OBJ_VOID);
}

TEST_F(RuntimeCall, JumpCallbackCallsAFunction) {
    std::string err = raised_text([&] {
        nlr_jump_callback_node_call_function_1_t ctx;
        ctx.func = recorder;
        ctx.arg = I(12);
        nlr_push_jump_callback(&ctx.callback, ku_call_function_1_from_nlr_jump_callback);
        ku_raise_ZeroDivisionError();
    });
    // The callback's own call doesn't disturb the raise: the original exception still arrives, and
    // the record shows that the function got 12 on the way.
    EXPECT_EQ(err, "ZeroDivisionError: division by zero");
    EXPECT_EQ(record.args, std::vector<ku_obj_t>{I(12)});
}

// ---------------------------------------------------------------------------
// Raising and resuming.

TEST_F(Runtime, RaiseObjects) {
    ku_obj_t from_class = ku_make_raise_obj(type_obj(&ku_type_ValueError));
    EXPECT_EQ(ku_obj_get_type(from_class), &ku_type_ValueError);
    ku_obj_t instance = ku_obj_new_exception(&ku_type_KeyError);
    // An instance is passed through unchanged, so what it holds is kept.
    EXPECT_EQ(ku_make_raise_obj(instance), instance);
    // The TypeError is returned and not raised here, so a caller can raise the result without
    // looking at it first.
    EXPECT_EQ(text_of(ku_make_raise_obj(I(5)), PRINT_EXC), "TypeError: exceptions must derive from BaseException");
    EXPECT_EQ(text_of(ku_make_raise_obj(type_obj(&ku_type_int)), PRINT_EXC),
              "TypeError: exceptions must derive from BaseException");
}

ku_obj_t record_send(ku_obj_t self, ku_obj_t value) {
    // Keeps the value that was sent. The return value 77 differs from what __next__ gives, so the
    // result tells which method ran.
    thing(self)->a = value;
    return I(77);
}
KU_DEFINE_CONST_FUN_OBJ_2(record_send_obj, record_send);

ku_obj_t record_close(ku_obj_t self) {
    thing(self)->n = -1;
    return I(88);
}
KU_DEFINE_CONST_FUN_OBJ_1(record_close_obj, record_close);

TEST_F(RuntimeIter, ResumeNativeIterator) {
    ku_obj_t c = new_thing(counter, KU_OBJ_VOID, 2);
    ku_obj_t ret;
    // The second argument is a value to send and the third an exception to throw; the one not used
    // is void. A Counter at 2 has one item left, so the first resume yields and the second
    // finishes with None.
    EXPECT_EQ(ku_resume(c, ku_const_none, KU_OBJ_VOID, &ret), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(2));
    EXPECT_EQ(ku_resume(c, ku_const_none, KU_OBJ_VOID, &ret), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, ku_const_none);
    // Throwing into an object without throw(): the exception comes back.
    ku_obj_t exc = ku_obj_new_exception(&ku_type_ValueError);
    // The exception is handed back through ret with a status code and not raised, so the caller
    // decides what to do with it.
    EXPECT_EQ(ku_resume(c, KU_OBJ_VOID, exc, &ret), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ret, exc);
    EXPECT_EQ(ku_resume(c, KU_OBJ_VOID, type_obj(&ku_type_StopIteration), &ret), KU_VM_RETURN_EXCEPTION);
    // Passed on unchanged, a StopIteration could be mistaken for a normal end, so it is turned
    // into a RuntimeError.
    EXPECT_EQ(text_of(ret, PRINT_EXC), "RuntimeError: generator raised StopIteration");
}

TEST_F(Runtime, ResumeThroughMethods) {
    test_type_t holder;
    ku_obj_dict_t *d = new_dict({{ku_obj_new_qstr(KU_QSTR___next__), KU_OBJ_FROM_PTR(&method_next_obj)},
                                 {ku_obj_new_qstr(KU_QSTR_send), KU_OBJ_FROM_PTR(&record_send_obj)},
                                 {ku_obj_new_qstr(KU_QSTR_close), KU_OBJ_FROM_PTR(&record_close_obj)}});
    const ku_obj_type_t *coro = make_type(&holder, "Coro", 0, {{ku_slot::locals_dict, d}});
    ku_obj_t o = new_thing(coro, KU_OBJ_VOID, 1);
    ku_obj_t ret;
    EXPECT_EQ(ku_resume(o, ku_const_none, KU_OBJ_VOID, &ret), KU_VM_RETURN_YIELD);
    // Sending None goes to __next__ even though the object has a send(), so 1 comes back and not
    // 77.
    EXPECT_EQ(ret, I(1));
    EXPECT_EQ(ku_resume(o, I(5), KU_OBJ_VOID, &ret), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ret, I(77));
    EXPECT_EQ(thing(o)->a, I(5));
    // GeneratorExit is a request to finish: close() is called and its result, 88, is returned as a
    // normal end.
    EXPECT_EQ(ku_resume(o, KU_OBJ_VOID, type_obj(&ku_type_GeneratorExit), &ret), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, I(88));
    EXPECT_EQ(thing(o)->n, -1);
    // No send(): the lookup error propagates.
    EXPECT_EQ(raised_text([&] { ku_resume(I(1), I(2), KU_OBJ_VOID, &ret); }),
              "AttributeError: 'int' object has no attribute 'send'");
}

} // namespace
