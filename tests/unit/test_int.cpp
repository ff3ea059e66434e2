// The int type: operators against CPython's results with the normal form
// (results that fit are small ints), printing through the printer, parsing
// with bases, prefixes and underscores and its messages, int(), from_bytes,
// to_bytes, bit_length, conversions, and hashing and equality across the
// small and the heap representation of one value.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "int_cases.h"
#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/smallint.h"
#include "support/interpreter.h"

namespace {

// Collection stays on: every value the tests hold sits on the C stack.
class Int : public InterpreterTest<1024 * 1024, true> {};

// Parses [text] in base 10. The null last argument means there is no lexer, so bad text raises
// ValueError rather than SyntaxError. The result is in normal form except for "-1073741824", which
// comes back as a heap int although the value fits a small int.
ku_obj_t num(const char *text) {
    return ku_parse_num_integer(text, std::strlen(text), 10, nullptr);
}

// Shows the value alone: a small and a heap int of one value print the same text, so the tests
// check the representation separately.
std::string repr(ku_obj_t o) {
    return text_of(o, PRINT_REPR);
}

bool fits_small(const std::string &text) {
    // strtoll sets errno on overflow but does not clear it on success, so it is reset first.
    // "18446744073709551616" is refused through ERANGE, "1073741824" parses but fails the range
    // test, and text with anything after the digits fails the test on *end.
    errno = 0;
    char *end;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= KU_SMALL_INT_MIN && v <= KU_SMALL_INT_MAX;
}

// The normal form of an integer result whose value is [text].
void expect_normal_form(ku_obj_t o, const std::string &text) {
    // The check works in both directions: a heap int whose value would fit a small int fails just
    // as a wrong type does.
    if (fits_small(text)) {
        EXPECT_TRUE(ku_obj_is_small_int(o)) << text << " should be a small int";
    } else {
        EXPECT_TRUE(ku_obj_is_obj(o) && ku_obj_get_type(o) == &ku_type_int) << text << " should be a heap int";
    }
}

ku_obj_t str(const char *s) {
    return ku_obj_new_str(s, std::strlen(s));
}

// Builds a bytes object from pairs of hex digits, so "3432" gives the bytes 0x34 0x32. The length
// is halved by integer division, which means an odd last digit is dropped.
ku_obj_t bytes_from_hex(const char *hex) {
    size_t len = std::strlen(hex) / 2;
    // The object is allocated before its storage and stays in a local, so a collection started by
    // the second allocation still finds it on the stack.
    auto *o = ku_obj_malloc<ku_obj_str_t>(&ku_type_bytes);
    // One byte more than the contents, so an empty [hex] still asks for a block of one byte.
    auto *data = static_cast<uint8_t *>(m_malloc(len + 1));
    for (size_t i = 0; i < len; ++i) {
        // The zero ends the two-digit text; without it strtoul would read on past the pair.
        char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        data[i] = static_cast<uint8_t>(std::strtoul(byte, nullptr, 16));
    }
    o->len = len;
    o->data = data;
    // The hash is taken over the stored bytes, so it has to follow the loop that fills them.
    o->hash = qstr_compute_hash(data, len);
    return KU_OBJ_FROM_PTR(o);
}

std::string hex_of(ku_obj_t bytes) {
    size_t len;
    const char *data = ku_obj_str_get_data(bytes, &len);
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char b[3];
        // The cast keeps the byte in 0..255. Where char is signed, 0x80 would otherwise widen to
        // ffffff80, and the three-character buffer would keep only "ff".
        std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(data[i]));
        out += b;
    }
    return out;
}

// Calls method [name] of [self] with positional [args] and the keyword
// `signed` when [is_signed] is given.
ku_obj_t call_method(ku_obj_t self, qstr name, std::initializer_list<ku_obj_t> args,
                     ku_obj_t is_signed = KU_OBJ_VOID) {
    // The first two slots belong to ku_load_method, the positional arguments follow, and a keyword
    // takes two more. Eight slots therefore hold six positional arguments, or four together with
    // `signed`.
    ku_obj_t call[8];
    ku_load_method(self, name, call);
    size_t n = 2;
    for (ku_obj_t a : args) {
        call[n++] = a;
    }
    size_t n_kw = 0;
    // A keyword is passed as a name and value pair after the positional arguments. n_kw counts
    // pairs, so it is 1 although two slots are filled.
    if (is_signed != KU_OBJ_VOID) {
        call[n++] = ku_obj_new_qstr(KU_QSTR_signed);
        call[n++] = is_signed;
        n_kw = 1;
    }
    // The positional count is args.size() and not n, because n also includes the two leading slots
    // and the keyword pair.
    return ku_call_method_n_kw(args.size(), n_kw, call);
}

ku_obj_t qstr_obj(qstr q) {
    return ku_obj_new_qstr(q);
}

TEST_F(Int, BinaryOperatorsMatchCPython) {
    for (const auto &c : int_binary_cases) {
        ku_obj_t a = num(c.lhs);
        ku_obj_t b = num(c.rhs);
        // The int operator is called directly instead of through ku_binary_op, so small operands
        // take the int type's own code too and not the runtime's fast path.
        ku_obj_t r = ku_obj_int_binary_op(c.op, a, b);
        // KU_OBJ_VOID is the answer for an unsupported operation and not a printable object, so
        // the test stops here before repr sees it.
        ASSERT_NE(r, KU_OBJ_VOID) << c.lhs << " op " << c.op << " " << c.rhs;
        EXPECT_EQ(repr(r), c.expected) << c.lhs << " op " << c.op << " " << c.rhs;
        // The results come in three kinds. Divmod gives a tuple, whose two items are each checked
        // against their own text. Operators above KU_BINARY_OP_MORE_EQUAL give integers, checked
        // with the table's flag. The rest are comparisons, which must return one of the two bool
        // constants. The split depends on the order of the operator enum.
        if (c.op == KU_BINARY_OP_DIVMOD) {
            ku_obj_t *items;
            size_t n;
            ku_obj_tuple_get(r, &n, &items);
            ASSERT_EQ(n, 2u);
            expect_normal_form(items[0], repr(items[0]));
            expect_normal_form(items[1], repr(items[1]));
        } else if (c.op > KU_BINARY_OP_MORE_EQUAL) {
            EXPECT_EQ(ku_obj_is_small_int(r), c.small) << c.lhs << " op " << c.op << " " << c.rhs;
        } else {
            EXPECT_TRUE(r == ku_const_true || r == ku_const_false);
        }
    }
}

TEST_F(Int, InPlaceFormsAreThePlainOnes) {
    ku_obj_t a = num("18446744073709551616");
    ku_obj_t b = num("-4294967297");
    for (int op = KU_BINARY_OP_INPLACE_OR; op <= KU_BINARY_OP_INPLACE_POWER; ++op) {
        // These four have no integer result to compare here. Matrix multiplication is unsupported
        // for ints, and since b is negative, both shifts would raise ValueError and the power
        // would be a float.
        if (op == KU_BINARY_OP_INPLACE_MAT_MULTIPLY || op == KU_BINARY_OP_INPLACE_POWER ||
            op == KU_BINARY_OP_INPLACE_LSHIFT || op == KU_BINARY_OP_INPLACE_RSHIFT) {
            continue;
        }
        auto inplace = static_cast<ku_binary_op_t>(op);
        // Each plain operator stands 13 places after its in-place form in the enum. Adding an
        // operator to just one of the two groups would pair the wrong ones.
        auto plain = static_cast<ku_binary_op_t>(op + 13);
        EXPECT_EQ(repr(ku_obj_int_binary_op(inplace, a, b)), repr(ku_obj_int_binary_op(plain, a, b)));
    }
    // Unsupported operators are reported by returning KU_OBJ_VOID and not by raising, both for an
    // arithmetic operator and for a containment test.
    EXPECT_EQ(ku_obj_int_binary_op(KU_BINARY_OP_MAT_MULTIPLY, a, b), KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_int_binary_op(KU_BINARY_OP_IN, a, b), KU_OBJ_VOID);
}

TEST_F(Int, UnaryOperatorsMatchCPython) {
    for (const auto &c : int_unary_cases) {
        ku_obj_t r = ku_obj_int_unary_op(c.op, num(c.value));
        EXPECT_EQ(repr(r), c.expected) << c.op << " " << c.value;
        EXPECT_EQ(ku_obj_is_small_int(r), c.small) << c.op << " " << c.value;
    }
    // The comparisons below are on object words, so unary plus and the int conversion must hand
    // back the same heap object and not an equal copy.
    ku_obj_t big = num("-99999999999999999999");
    EXPECT_EQ(ku_obj_int_unary_op(KU_UNARY_OP_POSITIVE, big), big);
    EXPECT_EQ(ku_obj_int_unary_op(KU_UNARY_OP_INT_MAYBE, big), big);
    EXPECT_EQ(ku_obj_int_unary_op(KU_UNARY_OP_BOOL, big), ku_const_true);
    EXPECT_EQ(ku_obj_int_unary_op(KU_UNARY_OP_LEN, big), KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_int_unary_op(KU_UNARY_OP_FLOAT_MAYBE, big), KU_OBJ_VOID);
}

// The edge cases named for integers, through the runtime's dispatch (small
// fast path, promotion on overflow, the int type's slots).
TEST_F(Int, RuntimeDispatchEdgeCases) {
    auto small = [](ku_int_t v) { return ku_obj_new_small_int(v); };
    auto op = [](ku_binary_op_t o, ku_obj_t a, ku_obj_t b) { return ku_binary_op(o, a, b); };

    // 2^30 is one past the largest small int, so the power is promoted to a heap int. Taking 1
    // away gives 1073741823, which must drop back to a small int.
    ku_obj_t p30 = op(KU_BINARY_OP_POWER, small(2), small(30));
    EXPECT_FALSE(ku_obj_is_small_int(p30));
    EXPECT_EQ(repr(p30), repr(num("1073741824")));
    ku_obj_t p30m1 = op(KU_BINARY_OP_SUBTRACT, p30, small(1));
    EXPECT_TRUE(ku_obj_is_small_int(p30m1));
    EXPECT_EQ(ku_obj_small_int_value(p30m1), KU_SMALL_INT_MAX);

    ku_obj_t p40 = op(KU_BINARY_OP_LSHIFT, small(1), small(40));
    ku_obj_t m40 = ku_unary_op(KU_UNARY_OP_NEGATIVE, p40);
    // Floor division rounds down: -1099511627776 divided by 3 gives -366503875926 with remainder
    // 2, not -366503875925 with remainder -1. The runtime's path and the direct call must agree on
    // it.
    EXPECT_EQ(repr(op(KU_BINARY_OP_DIVMOD, m40, small(3))), repr(ku_obj_int_binary_op(KU_BINARY_OP_DIVMOD, num("-1099511627776"), num("3"))));
    // Bitwise operators treat a negative number as two's complement, so setting bit 0 of -2^40
    // gives -2^40 + 1, which is still negative.
    EXPECT_EQ(ku_obj_int_sign(op(KU_BINARY_OP_OR, m40, small(1))), -1);

    ku_obj_t m70 = ku_unary_op(KU_UNARY_OP_NEGATIVE, op(KU_BINARY_OP_POWER, small(2), small(70)));
    // The low three bits of -2^70 are zero, so this shift is exact. The odd value after it is the
    // one that shows the rounding.
    EXPECT_EQ(repr(op(KU_BINARY_OP_RSHIFT, m70, small(3))),
              repr(ku_unary_op(KU_UNARY_OP_NEGATIVE, op(KU_BINARY_OP_POWER, small(2), small(67)))));
    ku_obj_t m70_odd = op(KU_BINARY_OP_SUBTRACT, m70, small(1));
    // Towards -infinity: (-2^70 - 1) >> 3 = -2^67 - 1.
    EXPECT_EQ(repr(op(KU_BINARY_OP_RSHIFT, m70_odd, small(3))),
              repr(op(KU_BINARY_OP_SUBTRACT, ku_unary_op(KU_UNARY_OP_NEGATIVE, op(KU_BINARY_OP_POWER, small(2), small(67))), small(1))));

    EXPECT_EQ(raised_text([&] { op(KU_BINARY_OP_LSHIFT, p40, small(-1)); }),
              "ValueError: negative shift count");
    EXPECT_EQ(raised_text([&] { op(KU_BINARY_OP_RSHIFT, p40, num("-5")); }),
              "ValueError: negative shift count");
    // The shift count must fit a machine word. 2^40 does not, so the call fails while converting
    // the count.
    EXPECT_EQ(raised_text([&] { op(KU_BINARY_OP_LSHIFT, small(1), p40); }),
              "OverflowError: overflow converting long int to machine word");

    // True is 1 on the right of a heap int.
    EXPECT_EQ(repr(op(KU_BINARY_OP_ADD, p40, ku_const_true)), repr(num("1099511627777")));
    EXPECT_EQ(repr(ku_obj_int_binary_op(KU_BINARY_OP_MULTIPLY, p40, ku_const_false)), "0");
    // None is no number. The int operator answers KU_OBJ_VOID and leaves raising an error to its
    // caller.
    EXPECT_EQ(ku_obj_int_binary_op(KU_BINARY_OP_ADD, p40, ku_const_none), KU_OBJ_VOID);
}

TEST_F(Int, DivisionByZero) {
    ku_obj_t big = num("123456789012345678901234567890");
    ku_obj_t zero = ku_obj_new_small_int(0);
    // A heap dividend with a small zero divisor must give one and the same message for the integer
    // divisions, true division and an in-place form.
    for (ku_binary_op_t op : {KU_BINARY_OP_FLOOR_DIVIDE, KU_BINARY_OP_MODULO, KU_BINARY_OP_DIVMOD,
                              KU_BINARY_OP_TRUE_DIVIDE, KU_BINARY_OP_INPLACE_MODULO}) {
        EXPECT_EQ(raised_text([&] { ku_obj_int_binary_op(op, big, zero); }),
                  "ZeroDivisionError: division by zero")
            << op;
    }
    // Zero to a negative power is a float division by zero.
    EXPECT_EQ(raised_text([&] { ku_obj_int_binary_op(KU_BINARY_OP_POWER, zero, num("-1")); }),
              "ZeroDivisionError: division by zero");
}

TEST_F(Int, FloatResults) {
    ku_obj_t r = ku_obj_int_binary_op(KU_BINARY_OP_TRUE_DIVIDE, num("1099511627776"), num("1048576"));
    ASSERT_TRUE(ku_obj_is_float(r));
    // 2^40 / 2^20 is 2^20. Powers of two in this range are exact in single precision, so comparing
    // with equality is sound here and for 2^-40 below.
    EXPECT_EQ(ku_obj_float_get(r), 1048576.0f);
    r = ku_obj_int_binary_op(KU_BINARY_OP_POWER, num("1099511627776"), num("-1"));
    ASSERT_TRUE(ku_obj_is_float(r));
    EXPECT_EQ(ku_obj_float_get(r), std::ldexp(1.0f, -40));
    // Operands beyond the single-float range still divide to the right value.
    r = ku_obj_int_binary_op(KU_BINARY_OP_TRUE_DIVIDE, ku_obj_int_binary_op(KU_BINARY_OP_LSHIFT, num("3"), num("300")),
                             ku_obj_int_binary_op(KU_BINARY_OP_LSHIFT, num("1"), num("299")));
    // 3 * 2^300 over 2^299 is 6. Converting each operand to a single float first would give
    // infinity over infinity, which is NaN.
    ASSERT_TRUE(ku_obj_is_float(r));
    EXPECT_EQ(ku_obj_float_get(r), 6.0f);
    r = ku_obj_int_binary_op(KU_BINARY_OP_TRUE_DIVIDE, num("-1"), ku_obj_int_binary_op(KU_BINARY_OP_LSHIFT, num("1"), num("200")));
    EXPECT_EQ(ku_obj_float_get(r), -0.0f);
    // -1 / 2^200 is too small for a single float and rounds to zero but keeps its sign. Since -0.0
    // == 0.0 holds, only signbit can tell the two apart.
    EXPECT_TRUE(std::signbit(ku_obj_float_get(r)));
    // 2^300 / 7 is beyond the single-float range, and the quotient becomes infinity instead of
    // raising OverflowError.
    r = ku_obj_int_binary_op(KU_BINARY_OP_TRUE_DIVIDE, ku_obj_int_binary_op(KU_BINARY_OP_LSHIFT, num("1"), num("300")), num("7"));
    EXPECT_TRUE(std::isinf(ku_obj_float_get(r)));
    EXPECT_EQ(ku_obj_int_as_float(num("-1099511627776")), -std::ldexp(1.0f, 40));
}

TEST_F(Int, NormalFormOfConstructors) {
    EXPECT_TRUE(ku_obj_is_small_int(ku_obj_new_int(KU_SMALL_INT_MAX)));
    EXPECT_TRUE(ku_obj_is_small_int(ku_obj_new_int(KU_SMALL_INT_MIN)));
    // 2^30 still fits the machine word but is the first value above the small range, so it needs a
    // heap int.
    ku_obj_t o = ku_obj_new_int(KU_SMALL_INT_MAX + 1);
    EXPECT_FALSE(ku_obj_is_small_int(o));
    EXPECT_EQ(repr(o), "1073741824");
    // The magnitude 2147483648 has no positive 32-bit signed form, so a constructor that merely
    // negated the word would get this value wrong.
    EXPECT_EQ(repr(ku_obj_new_int(INT32_MIN)), "-2147483648");
    EXPECT_TRUE(ku_obj_is_small_int(ku_obj_new_int_from_uint(0x3FFFFFFFu)));
    // With all 32 bits set, the word must be read as unsigned; read as signed it would print -1.
    EXPECT_EQ(repr(ku_obj_new_int_from_uint(0xFFFFFFFFu)), "4294967295");
    // The 64-bit forms always give a heap integer.
    ku_obj_t five = ku_obj_new_int_from_ll(5);
    EXPECT_FALSE(ku_obj_is_small_int(five));
    EXPECT_EQ(repr(five), "5");
    EXPECT_EQ(repr(ku_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(repr(ku_obj_new_int_from_ull(UINT64_MAX)), "18446744073709551615");
    // A heap integer inside the small range returns to normal form through
    // any arithmetic.
    ku_obj_t plus = ku_obj_int_binary_op(KU_BINARY_OP_ADD, five, ku_obj_new_small_int(0));
    EXPECT_TRUE(ku_obj_is_small_int(plus));
}

TEST_F(Int, PrintingMatchesCPythonFormat) {
    for (const auto &c : int_format_cases) {
        capture_t out;
        // Turns the table's columns into printer flags. The separator character itself is stored
        // in the bits from PRINT_FLAG_SEP_POS upwards. It passes through uint8_t first, so that a
        // negative char cannot spread sign bits over the other flags.
        unsigned flags = (c.prefix ? PRINT_FLAG_PREFIX : 0) | (c.octal_letter ? PRINT_FLAG_OCTAL_LETTER : 0) |
                         (c.sign == '+' ? PRINT_FLAG_SIGN : 0) | (c.sign == ' ' ? PRINT_FLAG_SPACE_SIGN : 0) |
                         (c.left ? PRINT_FLAG_LEFT : 0) |
                         (static_cast<unsigned>(static_cast<uint8_t>(c.comma)) << PRINT_FLAG_SEP_POS);
        int n = ku_print_ku_int(&out.print, num(c.value), c.base, c.upper ? 'A' : 'a', flags, ' ', c.width, 0);
        EXPECT_EQ(out.text(), c.expected) << c.value << " base " << c.base;
        // The return value counts every character written, padding and prefix included, so it
        // equals the length of the expected text.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
    }
}

TEST_F(Int, PrintKindsAndLongText) {
    ku_obj_t big = ku_obj_int_binary_op(KU_BINARY_OP_POWER, num("10"), num("300"));
    std::string t = text_of(big, PRINT_STR);
    EXPECT_EQ(t, "1" + std::string(300, '0'));
    EXPECT_EQ(text_of(big, PRINT_JSON), t);
    EXPECT_EQ(text_of(ku_obj_new_small_int(-42), PRINT_STR), "-42");

    // The formatter grows a short buffer on the heap.
    char stack[4];
    // buf and size are both input and output: the formatter starts with the four-byte array and,
    // when the text does not fit, replaces them with a heap block and its size. The caller then
    // owns that block and frees it.
    char *buf = stack;
    size_t size = sizeof stack;
    size_t len;
    char *s = ku_obj_int_formatted(&buf, &size, &len, big, 16, "0x", 'a', '\0');
    EXPECT_NE(buf, stack);
    // The block must hold the text and its terminating zero.
    EXPECT_GE(size, len + 1);
    EXPECT_EQ(std::string(s, 2), "0x");
    // 10^300 has 997 bits, which makes 250 hex digits at four bits each; the other 2 characters
    // are the prefix.
    EXPECT_EQ(len, 2 + 250u);
    m_free(buf);
}

TEST_F(Int, FormatSizeCoversTheText) {
    for (const auto &c : int_format_cases) {
        // Neither function called here takes a field width or a sign flag, so rows that use them
        // are left out.
        if (c.width != 0 || c.sign != '\0') {
            continue;
        }
        // Base 16's prefix is used for each base. That does no harm, because this test compares
        // lengths and not the text.
        const char *prefix = c.prefix ? "0x" : "";
        ku_obj_t v = num(c.value);
        size_t need = ku_int_format_size(ku_obj_int_bit_length(v), static_cast<int>(c.base), prefix, c.comma);
        char small_buf[1];
        char *buf = small_buf;
        // A size of zero forces the formatter to allocate, so the size it reports afterwards is
        // the one it asked for and can be compared with [need].
        size_t size = 0;
        size_t len;
        ku_obj_int_formatted(&buf, &size, &len, v, static_cast<int>(c.base), prefix, 'a', c.comma);
        // Strictly less, because [need] also counts the terminating zero.
        EXPECT_LT(len, need) << c.value;
        EXPECT_EQ(size, need);
        m_free(buf);
    }
}

TEST_F(Int, ParsingMatchesCPython) {
    for (const auto &c : int_parse_cases) {
        ku_obj_t v = ku_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr);
        EXPECT_EQ(repr(v), c.expected) << "'" << c.text << "' base " << c.base;
        // int(text, base) parses the same.
        ku_obj_t args[2] = {str(c.text), ku_obj_new_small_int(c.base)};
        // The arguments after the type are the positional count, the keyword count and the array,
        // here the text and its base.
        EXPECT_EQ(repr(ku_obj_int_make_new(&ku_type_int, 2, 0, args)), c.expected);
    }
}

TEST_F(Int, ParsedValuesInNormalFormExceptMinusTwoToThe30) {
    EXPECT_TRUE(ku_obj_is_small_int(num("1073741823")));
    EXPECT_TRUE(ku_obj_is_small_int(num("-1073741823")));
    EXPECT_FALSE(ku_obj_is_small_int(num("1073741824")));
    // The machine accumulation overflows on the magnitude 2^30, so this
    // one value takes the big-number path.
    ku_obj_t m = num("-1073741824");
    EXPECT_FALSE(ku_obj_is_small_int(m));
    EXPECT_EQ(repr(m), "-1073741824");
}

TEST_F(Int, ParseErrors) {
    // The message names the base in effect. Under base 0, "0b102" has been resolved to base 2 by
    // its prefix, while "010" and "0_1" start with a zero but no prefix and still report 0. "0x"
    // has a prefix but no digits. The 30-digit text goes wrong only after its value has outgrown a
    // machine word, so the big-number path must also notice a stray character.
    struct {
        const char *text;
        int base;
        const char *message;
    } cases[] = {
        {"0x1F", 10, "ValueError: invalid syntax for integer with base 10"},
        {"010", 0, "ValueError: invalid syntax for integer with base 0"},
        {"0_1", 0, "ValueError: invalid syntax for integer with base 0"},
        {"", 10, "ValueError: invalid syntax for integer with base 10"},
        {"   ", 10, "ValueError: invalid syntax for integer with base 10"},
        {"-", 10, "ValueError: invalid syntax for integer with base 10"},
        {"_", 10, "ValueError: invalid syntax for integer with base 10"},
        {"12 3", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1.5", 10, "ValueError: invalid syntax for integer with base 10"},
        {"0x", 16, "ValueError: invalid syntax for integer with base 16"},
        {"0b102", 0, "ValueError: invalid syntax for integer with base 2"},
        {"2", 2, "ValueError: invalid syntax for integer with base 2"},
        {"123456789012345678901234567890x", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1", 1, "ValueError: base must be 2-36"},
        {"1", 37, "ValueError: base must be 2-36"},
        {"1", -1, "ValueError: base must be 2-36"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised_text([&] { ku_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr); }),
                  c.message)
            << "'" << c.text << "' base " << c.base;
    }
}

// Underscores are ignored wherever they stand, below and beyond the
// small-int range alike.
TEST_F(Int, UnderscoresAnywhere) {
    EXPECT_EQ(repr(num("1_000")), "1000");
    // Leading, doubled and trailing underscores all drop out, leaving 10. At least one digit is
    // still required: "_" alone is an error.
    EXPECT_EQ(repr(num("_1__0_")), "10");
    // The 20 digits outgrow the small range partway, so underscores are met both before and after
    // the switch to big numbers.
    EXPECT_EQ(repr(num("1_2345_6789_0123_4567_890")), "12345678901234567890");
    EXPECT_EQ(repr(num("-9_999_999_999_999_999_999_")), "-9999999999999999999");
}

TEST_F(Int, LiteralErrorIsASyntaxErrorAtTheLexer) {
    ku_lexer_t lex{};
    // The lexer is otherwise zeroed. The source name and line are set because they must reappear
    // in the traceback checked at the end.
    lex.source_name = KU_QSTR_int;
    lex.line = 7;
    nlr_buf_t nlr;
    ku_obj_t exc = KU_OBJ_VOID;
    // nlr_push returns 0 when the buffer is set up, and control comes back here with a nonzero
    // result if the parse raises, with the exception in ret_val. nlr_pop therefore belongs only to
    // the path on which nothing was raised.
    if (nlr_push(&nlr) == 0) {
        // Passing the lexer is what turns the ValueError into a SyntaxError. Base 0 with a first
        // digit other than zero resolves to 10, the base named in the message.
        ku_parse_num_integer("12x", 3, 0, &lex);
        nlr_pop();
    } else {
        exc = static_cast<ku_obj_t>(nlr.ret_val);
    }
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_TRUE(ku_obj_exception_match(exc, &ku_type_SyntaxError));
    EXPECT_EQ(text_of(exc, PRINT_EXC), "SyntaxError: invalid syntax for integer with base 10");
    size_t n;
    size_t *tb;
    ku_obj_exception_get_traceback(exc, &n, &tb);
    // A single traceback entry takes three words: the source name, the line and a third one that
    // is 0 here.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], KU_QSTR_int);
    EXPECT_EQ(tb[1], 7u);
    EXPECT_EQ(tb[2], 0u);
}

TEST_F(Int, NewFromStrAdvancesPastTheDigits) {
    const char *text = "123456789012345678901234567890 rest";
    const char *p = text;
    // The sign is passed as a flag, so the text holds digits only. The pointer is passed by
    // address and moved past the 30 digits, stopping at the space although the given length covers
    // the rest.
    ku_obj_t v = ku_obj_new_int_from_str_len(&p, std::strlen(text), true, 10);
    EXPECT_EQ(repr(v), "-123456789012345678901234567890");
    EXPECT_EQ(p, text + 30);
}

TEST_F(Int, Constructor) {
    // Small ints are compared here as object words, which checks the value and the small form at
    // once.
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 0, 0, nullptr), ku_obj_new_small_int(0));
    ku_obj_t big = num("-12345678901234567890");
    // A heap int is returned as the same object, not copied.
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 1, 0, &big), big);
    ku_obj_t t = ku_const_true;
    // A bool becomes the plain small int 1 and does not stay the True object.
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 1, 0, &t), ku_obj_new_small_int(1));
    ku_obj_t s = str(" 12 ");
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 1, 0, &s), ku_obj_new_small_int(12));
    s = str("  -123456789012345678901234567890\n");
    EXPECT_EQ(repr(ku_obj_int_make_new(&ku_type_int, 1, 0, &s)), "-123456789012345678901234567890");
    // Bytes are parsed as text just like a str.
    ku_obj_t b = bytes_from_hex("3432"); // b"42"
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 1, 0, &b), ku_obj_new_small_int(42));
    // The same "0x1F" is tried with three bases: 16 accepts the matching prefix, 0 takes the base
    // from it, and 10 refuses the x.
    ku_obj_t two[2] = {str("0x1F"), ku_obj_new_small_int(16)};
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 2, 0, two), ku_obj_new_small_int(31));
    two[1] = ku_obj_new_small_int(0);
    EXPECT_EQ(ku_obj_int_make_new(&ku_type_int, 2, 0, two), ku_obj_new_small_int(31));
    two[1] = ku_obj_new_small_int(10);
    EXPECT_EQ(raised_text([&] { ku_obj_int_make_new(&ku_type_int, 2, 0, two); }),
              "ValueError: invalid syntax for integer with base 10");
    // With no base given the default is 10, not 0, so a prefix is refused.
    s = str("0x10");
    EXPECT_EQ(raised_text([&] { ku_obj_int_make_new(&ku_type_int, 1, 0, &s); }),
              "ValueError: invalid syntax for integer with base 10");

    ku_obj_t none = ku_const_none;
    EXPECT_EQ(raised_text([&] { ku_obj_int_make_new(&ku_type_int, 1, 0, &none); }),
              "TypeError: can't convert NoneType to int");
    ku_obj_t three[3] = {str("1"), ku_obj_new_small_int(10), ku_obj_new_small_int(10)};
    // rfind with position 0 can match only at the start, so this checks the exception type and
    // leaves the wording open.
    EXPECT_EQ(raised_text([&] { ku_obj_int_make_new(&ku_type_int, 3, 0, three); }).rfind("TypeError: ", 0), 0u);
    // One positional argument, then the keyword's name and value: a count of 1 and 1 over three
    // slots.
    ku_obj_t kw[3] = {str("1"), qstr_obj(KU_QSTR_base), ku_obj_new_small_int(10)};
    EXPECT_EQ(raised_text([&] { ku_obj_int_make_new(&ku_type_int, 1, 1, kw); }),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(Int, FromFloatIsExactTruncation) {
    for (const auto &c : int_float_cases) {
        ku_obj_t v = ku_obj_new_int_from_float(c.value);
        EXPECT_EQ(repr(v), c.expected) << c.value;
        EXPECT_EQ(ku_obj_is_small_int(v), c.small) << c.value;
    }
    // int() of a float object truncates the value the word carries.
    for (ku_float_t f : {3.75f, -3.75f, 1e20f, -1073741824.0f}) {
        ku_obj_t fo = ku_obj_new_float(f);
        ku_obj_t v = ku_obj_int_make_new(&ku_type_int, 1, 0, &fo);
        // The expected value is made from the float read back from the object, not from f, so any
        // precision lost in storing it affects both sides alike. Truncation is towards zero: -3.75
        // gives -3.
        EXPECT_EQ(repr(v), repr(ku_obj_new_int_from_float(ku_obj_float_get(fo))));
    }
    EXPECT_EQ(raised_text([] { ku_obj_new_int_from_float(NAN); }), "ValueError: can't convert NaN to int");
    EXPECT_EQ(raised_text([] { ku_obj_new_int_from_float(INFINITY); }), "OverflowError: can't convert inf to int");
    // Both infinities share one message, which carries no sign.
    EXPECT_EQ(raised_text([] { ku_obj_new_int_from_float(-INFINITY); }), "OverflowError: can't convert inf to int");
    ku_obj_t nan = ku_obj_new_float(NAN);
    EXPECT_EQ(raised_text([&] { ku_obj_int_make_new(&ku_type_int, 1, 0, &nan); }),
              "ValueError: can't convert NaN to int");
}

TEST_F(Int, MachineWordConversions) {
    // This value is above the small range and so a heap int, but it is the largest that still fits
    // a signed 32-bit word. One more raises.
    EXPECT_EQ(ku_obj_int_get_checked(num("2147483647")), 2147483647);
    EXPECT_EQ(ku_obj_int_get_checked(num("-2147483647")), -2147483647);
    EXPECT_EQ(raised_text([] { ku_obj_int_get_checked(num("2147483648")); }),
              "OverflowError: overflow converting long int to machine word");
    EXPECT_EQ(raised_text([] { ku_obj_get_int(num("-98765432109876543210")); }),
              "OverflowError: overflow converting long int to machine word");
    // Truncation keeps the low 32 bits: 4294967301 is 2^32 + 5, leaving 5. Likewise 2^31 leaves
    // just the sign bit, giving INT32_MIN, and 2^64 - 1 leaves all ones, giving -1.
    EXPECT_EQ(ku_obj_int_get_truncated(num("4294967301")), 5);
    EXPECT_EQ(ku_obj_int_get_truncated(num("-4294967301")), -5);
    EXPECT_EQ(ku_obj_int_get_truncated(num("2147483648")), INT32_MIN);
    EXPECT_EQ(ku_obj_get_int_truncated(num("18446744073709551615")), -1);
    EXPECT_EQ(ku_obj_int_sign(num("-98765432109876543210")), -1);
    EXPECT_EQ(ku_obj_int_sign(num("98765432109876543210")), 1);
    EXPECT_EQ(ku_obj_int_sign(ku_obj_new_small_int(0)), 0);
    EXPECT_EQ(ku_obj_int_sign(ku_obj_new_small_int(-3)), -1);
}

TEST_F(Int, SmallAndHeapFormsOfOneValueAgree) {
    // The parser's one exception to the normal form supplies the heap version of -2^30, while the
    // next line builds the small version of the same value.
    ku_obj_t heap = num("-1073741824");
    ku_obj_t small = ku_obj_new_small_int(KU_SMALL_INT_MIN);
    ASSERT_FALSE(ku_obj_is_small_int(heap));
    // Equality is tried in both orders, since either form may be the left operand.
    EXPECT_TRUE(ku_obj_equal(heap, small));
    EXPECT_TRUE(ku_obj_equal(small, heap));
    // Equal values must hash alike, or a dict entry stored under one form could not be found with
    // the other.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, heap), ku_unary_op(KU_UNARY_OP_HASH, small));
    EXPECT_EQ(ku_obj_int_binary_op(KU_BINARY_OP_LESS_EQUAL, heap, small), ku_const_true);
    EXPECT_EQ(ku_obj_int_binary_op(KU_BINARY_OP_LESS, heap, small), ku_const_false);
    EXPECT_EQ(ku_obj_int_binary_op(KU_BINARY_OP_MORE, ku_obj_new_small_int(-5), heap), ku_const_true);
    EXPECT_FALSE(ku_obj_equal(heap, ku_obj_new_small_int(-5)));
    // Hashes are the value wrapped to 32 bits (as a small int).
    ku_obj_t h = ku_unary_op(KU_UNARY_OP_HASH, num("4294967301"));
    EXPECT_EQ(h, ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_small_int(5)));
    EXPECT_TRUE(ku_obj_is_small_int(ku_unary_op(KU_UNARY_OP_HASH, num("-98765432109876543210"))));
    // Two separate heap objects are equal by value, not by identity.
    EXPECT_TRUE(ku_obj_equal(num("98765432109876543210"), num("98765432109876543210")));
}

TEST_F(Int, ToBytesMatchesCPython) {
    for (const auto &c : int_to_bytes_cases) {
        ku_obj_t v = num(c.value);
        ku_obj_t order = qstr_obj(c.big_endian ? KU_QSTR_big : KU_QSTR_little);
        ku_obj_t sig = ku_obj_new_bool(c.is_signed);
        // A row without hex text is one whose value does not fit the length and must raise
        // OverflowError.
        if (c.hex != nullptr) {
            ku_obj_t b = KU_OBJ_VOID;
            // Running the call inside raised_text makes an unexpected exception show up as a text
            // mismatch. b then stays KU_OBJ_VOID, and the checks on the bytes are skipped.
            EXPECT_EQ(raised_text([&] {
                          b = call_method(v, KU_QSTR_to_bytes, {ku_obj_new_small_int(c.length), order}, sig);
                      }),
                      "")
                << c.value << " " << c.length << (c.is_signed ? " signed" : "");
            if (b != KU_OBJ_VOID) {
                EXPECT_EQ(ku_obj_get_type(b), &ku_type_bytes);
                EXPECT_EQ(hex_of(b), c.hex) << c.value << " " << c.length;
            }
        } else {
            std::string expected = "OverflowError: value must fit in " + std::to_string(c.length) + " byte(s)";
            EXPECT_EQ(raised_text([&] {
                          call_method(v, KU_QSTR_to_bytes, {ku_obj_new_small_int(c.length), order}, sig);
                      }),
                      expected)
                << c.value << " " << c.length << (c.is_signed ? " signed" : "");
        }
    }
}

TEST_F(Int, ToBytesDefaultsAndErrors) {
    ku_obj_t v = ku_obj_new_small_int(1024);
    // 1024 is 0x0400, so the low byte 00 comes first in little-endian order.
    EXPECT_EQ(hex_of(call_method(v, KU_QSTR_to_bytes, {ku_obj_new_small_int(2), qstr_obj(KU_QSTR_little)})), "0004");
    // With no arguments the length defaults to one byte.
    EXPECT_EQ(hex_of(call_method(ku_obj_new_small_int(5), KU_QSTR_to_bytes, {})), "05");
    EXPECT_EQ(hex_of(call_method(ku_obj_new_small_int(-1), KU_QSTR_to_bytes, {ku_obj_new_small_int(2)}, ku_const_true)),
              "ffff");
    // A negative length is a ValueError without a message.
    nlr_buf_t nlr;
    // The exception object itself is needed here, to see that its argument tuple is empty, so it
    // is caught by hand and not turned into text.
    ku_obj_t exc = KU_OBJ_VOID;
    if (nlr_push(&nlr) == 0) {
        call_method(v, KU_QSTR_to_bytes, {ku_obj_new_small_int(-1)});
        nlr_pop();
    } else {
        exc = static_cast<ku_obj_t>(nlr.ret_val);
    }
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc), &ku_type_ValueError);
    EXPECT_EQ(ku_obj_exception_get_native(exc)->args->len, 0u);
    // Zero bytes can hold only the value 0: -1 is refused even when signed, while 0 gives an empty
    // result.
    EXPECT_EQ(raised_text([&] { call_method(ku_obj_new_small_int(-1), KU_QSTR_to_bytes, {ku_obj_new_small_int(0)}, ku_const_true); }),
              "OverflowError: value must fit in 0 byte(s)");
    EXPECT_EQ(hex_of(call_method(ku_obj_new_small_int(0), KU_QSTR_to_bytes, {ku_obj_new_small_int(0)})), "");
    EXPECT_EQ(raised_text([&] { call_method(v, KU_QSTR_to_bytes, {ku_obj_new_small_int(2), qstr_obj(KU_QSTR_int)}); }),
              "ValueError: Invalid byteorder");
}

// from_bytes binds nothing: looked up on an instance (as on the class) it
// receives the bytes first.
TEST_F(Int, FromBytesMatchesCPython) {
    // The receiver's value plays no part in the results; it only gives the method lookup an int to
    // start from.
    ku_obj_t any = ku_obj_new_small_int(7);
    for (const auto &c : int_from_bytes_cases) {
        ku_obj_t b = bytes_from_hex(c.hex);
        ku_obj_t order = qstr_obj(c.big_endian ? KU_QSTR_big : KU_QSTR_little);
        ku_obj_t v = call_method(any, KU_QSTR_from_bytes, {b, order});
        EXPECT_EQ(repr(v), c.expected) << c.hex;
        expect_normal_form(v, c.expected);
    }
    // byteorder defaults to big.
    EXPECT_EQ(call_method(any, KU_QSTR_from_bytes, {bytes_from_hex("0001")}), ku_obj_new_small_int(1));
    EXPECT_EQ(raised_text([&] {
                  // A true `signed` is refused whatever the bytes are; 01 would read the same
                  // either way.
                  call_method(any, KU_QSTR_from_bytes, {bytes_from_hex("01"), qstr_obj(KU_QSTR_little)}, ku_const_true);
              }),
              "NotImplementedError: signed=True");
    EXPECT_EQ(raised_text([&] { call_method(any, KU_QSTR_from_bytes, {bytes_from_hex("01"), str("middle")}); }),
              "ValueError: Invalid byteorder");
    EXPECT_EQ(raised_text([&] { call_method(any, KU_QSTR_from_bytes, {}); }), "TypeError: 'bytes' argument required");
}

TEST_F(Int, BitLengthMatchesCPython) {
    for (const auto &c : int_bit_length_cases) {
        ku_obj_t v = num(c.value);
        EXPECT_EQ(call_method(v, KU_QSTR_bit_length, {}), ku_obj_new_small_int(static_cast<ku_int_t>(c.bits)))
            << c.value;
    }
}

TEST_F(Int, SmallIntFloorDivisionAndModulo) {
    // Against the definition: q = floor(a / b) and a = q * b + r with r
    // of the divisor's sign, over the small-int range's edges.
    const ku_int_t values[] = {KU_SMALL_INT_MIN, KU_SMALL_INT_MIN + 1, -7, -2, -1, 1, 2, 7, KU_SMALL_INT_MAX};
    for (ku_int_t a : values) {
        for (ku_int_t b : values) {
            // The reference result is floored in floating point. Operands of at most 2^30 in
            // magnitude leave enough precision that the quotient is not rounded across an integer.
            // The list has no zero, so the division is defined, and KU_SMALL_INT_MIN / -1 gives
            // 2^30, one past the small range.
            long long q = static_cast<long long>(std::floor(static_cast<long double>(a) / b));
            long long r = static_cast<long long>(a) - q * b;
            EXPECT_EQ(ku_small_int_floor_divide(a, b), q) << a << " // " << b;
            EXPECT_EQ(ku_small_int_modulo(a, b), r) << a << " % " << b;
        }
    }
    // C's own division would truncate -3.5 to -3 with remainder -1. Flooring gives -4, and -7 -
    // (-4 * 2) leaves 1, which has the divisor's sign.
    EXPECT_EQ(ku_small_int_floor_divide(-7, 2), -4);
    EXPECT_EQ(ku_small_int_modulo(-7, 2), 1);
    EXPECT_EQ(ku_small_int_modulo(7, -2), -1);
}

TEST_F(Int, BufferOverflowCheck) {
    // The arguments are the value, the byte count and whether the bytes are signed. 256 is one
    // past the unsigned one-byte limit, and 128 below is one past the signed one.
    EXPECT_EQ(raised_text([] { ku_small_int_buffer_overflow_check(256, 1, false); }),
              "OverflowError: value must fit in 1 byte(s)");
    // A negative value does not fit unsigned bytes, however many there are.
    EXPECT_EQ(raised_text([] { ku_small_int_buffer_overflow_check(-1, 4, false); }),
              "OverflowError: value must fit in 4 byte(s)");
    EXPECT_EQ(raised_text([] { ku_small_int_buffer_overflow_check(128, 1, true); }),
              "OverflowError: value must fit in 1 byte(s)");
    // The accepted edges share one lambda, so the empty text shows that none of them raised: -128
    // signed and 255 unsigned in one byte, 0 in no bytes, and both ends of the small range in
    // four.
    EXPECT_EQ(raised_text([] {
                  ku_small_int_buffer_overflow_check(-128, 1, true);
                  ku_small_int_buffer_overflow_check(255, 1, false);
                  ku_small_int_buffer_overflow_check(0, 0, false);
                  ku_small_int_buffer_overflow_check(KU_SMALL_INT_MAX, 4, false);
                  ku_small_int_buffer_overflow_check(KU_SMALL_INT_MIN, 4, true);
              }),
              "");
}

} // namespace
