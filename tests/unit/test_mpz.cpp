// The big-number routines on their own: CPython's results for the shared
// case table computed with mpz_* directly, results written over an operand,
// conversions in and out, and the representation invariants (no leading
// zero digit, zero never negative) after every operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "int_cases.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "supervisor/shared/background_callback.h"
#include "support/interpreter.h"

namespace {

class Mpz : public InterpreterTest<1024 * 1024> {};

bool well_formed(const mpz_t *z) {
    if (z->len > z->alloc) {
        return false;
    }
    if (z->len == 0) {
        return z->neg == 0;
    }
    return z->dig[z->len - 1] != 0;
}

std::string text(const mpz_t *z, unsigned base = 10) {
    std::vector<char> buf(ku_int_format_size(mpz_max_num_bits(z), static_cast<int>(base), nullptr, '\0'));
    size_t n = mpz_as_str_inpl(z, base, nullptr, 'a', '\0', buf.data());
    EXPECT_LT(n, buf.size());
    return std::string(buf.data(), n);
}

// A number from decimal text (with an optional '-').
void set(mpz_t *z, const char *s) {
    bool neg = *s == '-';
    if (neg) {
        ++s;
    }
    size_t len = std::strlen(s);
    ASSERT_EQ(mpz_set_from_str(z, s, len, neg, 10), len);
}

struct num_t {
    mpz_t z;
    num_t() {
        mpz_init_zero(&z);
    }
    explicit num_t(const char *s) {
        mpz_init_zero(&z);
        set(&z, s);
    }
    ~num_t() {
        mpz_deinit(&z);
    }
    num_t(const num_t &) = delete;
    num_t &operator=(const num_t &) = delete;
};

// The operators that write one big number. [dest] may be [a] or [b].
void apply(ku_binary_op_t op, mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    switch (op) {
        case KU_BINARY_OP_ADD:
            mpz_add_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_AND:
            mpz_and_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_OR:
            mpz_or_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_XOR:
            mpz_xor_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_POWER:
            mpz_pow_inpl(dest, a, b);
            break;
        case KU_BINARY_OP_LSHIFT:
        case KU_BINARY_OP_RSHIFT: {
            ku_int_t n;
            ASSERT_TRUE(mpz_as_int_checked(b, &n));
            if (op == KU_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(dest, a, static_cast<size_t>(n));
            } else {
                mpz_shr_inpl(dest, a, static_cast<size_t>(n));
            }
            break;
        }
        case KU_BINARY_OP_FLOOR_DIVIDE: {
            num_t rem;
            mpz_divmod_inpl(dest, &rem.z, a, b);
            break;
        }
        case KU_BINARY_OP_MODULO: {
            num_t quo;
            mpz_divmod_inpl(&quo.z, dest, a, b);
            break;
        }
        default:
            FAIL() << "not a number-valued operator: " << op;
    }
}

// CPython's text for the case, computed with the big-number routines.
std::string evaluate(const int_binary_case_t &c) {
    num_t a(c.lhs);
    num_t b(c.rhs);
    int cmp = mpz_cmp(&a.z, &b.z);
    switch (c.op) {
        case KU_BINARY_OP_LESS:
            return cmp < 0 ? "True" : "False";
        case KU_BINARY_OP_MORE:
            return cmp > 0 ? "True" : "False";
        case KU_BINARY_OP_EQUAL:
            return cmp == 0 ? "True" : "False";
        case KU_BINARY_OP_LESS_EQUAL:
            return cmp <= 0 ? "True" : "False";
        case KU_BINARY_OP_MORE_EQUAL:
            return cmp >= 0 ? "True" : "False";
        case KU_BINARY_OP_DIVMOD: {
            num_t q;
            num_t r;
            mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
            EXPECT_TRUE(well_formed(&q.z) && well_formed(&r.z));
            return "(" + text(&q.z) + ", " + text(&r.z) + ")";
        }
        default: {
            num_t r;
            apply(c.op, &r.z, &a.z, &b.z);
            EXPECT_TRUE(well_formed(&r.z)) << c.lhs << " op " << c.op << " " << c.rhs;
            return text(&r.z);
        }
    }
}

TEST_F(Mpz, OperatorsMatchCPython) {
    for (const auto &c : int_binary_cases) {
        EXPECT_EQ(evaluate(c), c.expected) << c.lhs << " op " << c.op << " " << c.rhs;
    }
}

// Every routine must give the same result when it writes over an operand.
TEST_F(Mpz, ResultMayOverwriteAnOperand) {
    for (const auto &c : int_binary_cases) {
        if (c.op < KU_BINARY_OP_OR || c.op > KU_BINARY_OP_POWER) {
            continue;
        }
        {
            num_t a(c.lhs);
            num_t b(c.rhs);
            apply(c.op, &a.z, &a.z, &b.z);
            EXPECT_EQ(text(&a.z), c.expected) << "dest = lhs: " << c.lhs << " op " << c.op << " " << c.rhs;
            EXPECT_TRUE(well_formed(&a.z));
        }
        if (c.op != KU_BINARY_OP_LSHIFT && c.op != KU_BINARY_OP_RSHIFT) {
            num_t a(c.lhs);
            num_t b(c.rhs);
            apply(c.op, &b.z, &a.z, &b.z);
            EXPECT_EQ(text(&b.z), c.expected) << "dest = rhs: " << c.lhs << " op " << c.op << " " << c.rhs;
        }
    }
}

TEST_F(Mpz, SquaringAndDivisionInPlace) {
    const char *big = "-340282366920938463463374607431768211457";
    const char *divisor = "-98765432109876543210";
    num_t a(big);
    num_t square;
    mpz_mul_inpl(&square.z, &a.z, &a.z);
    mpz_mul_inpl(&a.z, &a.z, &a.z);
    EXPECT_EQ(mpz_cmp(&a.z, &square.z), 0);
    // Quotient written over the dividend, remainder over the divisor.
    num_t b(divisor);
    num_t q;
    num_t r;
    mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
    mpz_divmod_inpl(&a.z, &b.z, &a.z, &b.z);
    EXPECT_EQ(mpz_cmp(&a.z, &q.z), 0);
    EXPECT_EQ(mpz_cmp(&b.z, &r.z), 0);
    // The division is exact up to the remainder: q * d + r gives it back.
    num_t d(divisor);
    mpz_mul_inpl(&q.z, &q.z, &d.z);
    mpz_add_inpl(&q.z, &q.z, &r.z);
    EXPECT_EQ(mpz_cmp(&q.z, &square.z), 0);
}

// A number from hexadecimal text (with an optional '-'): the digit
// boundaries of the cases below are then visible in their text.
void set_hex(mpz_t *z, const char *s) {
    bool neg = *s == '-';
    if (neg) {
        ++s;
    }
    size_t len = std::strlen(s);
    ASSERT_EQ(mpz_set_from_str(z, s, len, neg, 16), len);
}

std::string hex_digits(size_t n, const char *digit) {
    std::string t;
    for (size_t i = 0; i < n; ++i) {
        t += digit;
    }
    return t;
}

// Sums and differences whose carry or borrow runs through several digits,
// into the part of the longer operand beyond the shorter one, or cancels
// the top digits; also written over each operand.
TEST_F(Mpz, CarriesAndBorrowsAcrossDigits) {
    struct {
        const char *a, *b, *sum, *diff;
    } cases[] = {
        {"1234ffffffffffff", "1", "1235000000000000", "1234fffffffffffe"},
        {"1", "1234ffffffffffff", "1235000000000000", "-1234fffffffffffe"},
        {"abcd000000000000", "-1", "abccffffffffffff", "abcd000000000001"},
        {"-1", "abcd000000000000", "abccffffffffffff", "-abcd000000000001"},
        {"ffffffffffffffffffff", "ffffffffffffffffffff", "1fffffffffffffffffffe", "0"},
        {"ffff0000ffff", "ffff0001", "1000000000000", "fffe0001fffe"},
        {"1000000000000000000000000", "-ffffffffffffffffffffffff", "1", "1ffffffffffffffffffffffff"},
        {"123456789abcdef", "-123456789abcdee", "1", "2468acf13579bdd"},
        {"-8000000080000000", "-80000000800000000000", "-80008000800080000000", "7fff80007fff80000000"},
        {"1ffffffff", "7fffffff00000001", "8000000100000000", "-7ffffffd00000002"},
    };
    for (const auto &c : cases) {
        for (bool subtract : {false, true}) {
            const char *expected = subtract ? c.diff : c.sum;
            for (int dest = 0; dest < 3; ++dest) {
                num_t a;
                num_t b;
                num_t r;
                set_hex(&a.z, c.a);
                set_hex(&b.z, c.b);
                mpz_t *d = dest == 0 ? &r.z : dest == 1 ? &a.z : &b.z;
                if (subtract) {
                    mpz_sub_inpl(d, &a.z, &b.z);
                } else {
                    mpz_add_inpl(d, &a.z, &b.z);
                }
                EXPECT_EQ(text(d, 16), expected) << c.a << (subtract ? " - " : " + ") << c.b;
                EXPECT_TRUE(well_formed(d));
            }
        }
    }
    // All-ones numbers of every length up to past two blocks of the loops:
    // + 1 carries out of the top, - 1 borrows back down through every digit.
    for (size_t k = 1; k <= 35; ++k) {
        num_t all_ones;
        set_hex(&all_ones.z, hex_digits(k, "ffff").c_str());
        num_t one("1");
        num_t sum;
        mpz_add_inpl(&sum.z, &all_ones.z, &one.z);
        EXPECT_EQ(text(&sum.z, 16), "1" + hex_digits(k, "0000")) << k;
        EXPECT_EQ(sum.z.len, k + 1);
        mpz_sub_inpl(&sum.z, &sum.z, &one.z);
        EXPECT_EQ(mpz_cmp(&sum.z, &all_ones.z), 0) << k;
        EXPECT_TRUE(well_formed(&sum.z));
        // Both operands that long: the carry runs through every word.
        num_t twice;
        mpz_add_inpl(&twice.z, &all_ones.z, &all_ones.z);
        num_t shifted;
        mpz_shl_inpl(&shifted.z, &all_ones.z, 1);
        EXPECT_EQ(mpz_cmp(&twice.z, &shifted.z), 0) << k;
        mpz_sub_inpl(&twice.z, &twice.z, &all_ones.z);
        EXPECT_EQ(mpz_cmp(&twice.z, &all_ones.z), 0) << k;
        mpz_sub_inpl(&twice.z, &sum.z, &twice.z);
        EXPECT_EQ(text(&twice.z, 16), "0") << k;
        EXPECT_TRUE(well_formed(&twice.z));
    }
}

// Products of lengths around the steps of the row loops (one and two
// digits, blocks of sixteen, odd tails), each side the shorter in turn:
// all-ones digits (the largest carries in every row) and factors with zero
// digits between two ones (rows that add nothing). The expected values come
// from shifts and sums alone.
TEST_F(Mpz, ProductsOfEveryShape) {
    num_t one("1");
    const size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 18, 33};
    for (size_t i : lengths) {
        for (size_t j : lengths) {
            // (B^i - 1)(B^j - 1) = B^(i+j) - B^i - B^j + 1
            num_t a;
            num_t b;
            set_hex(&a.z, hex_digits(i, "ffff").c_str());
            set_hex(&b.z, hex_digits(j, "ffff").c_str());
            num_t expected;
            num_t t;
            mpz_shl_inpl(&expected.z, &one.z, 16 * (i + j));
            mpz_shl_inpl(&t.z, &one.z, 16 * i);
            mpz_sub_inpl(&expected.z, &expected.z, &t.z);
            mpz_shl_inpl(&t.z, &one.z, 16 * j);
            mpz_sub_inpl(&expected.z, &expected.z, &t.z);
            mpz_add_inpl(&expected.z, &expected.z, &one.z);
            num_t p;
            mpz_mul_inpl(&p.z, &a.z, &b.z);
            EXPECT_EQ(mpz_cmp(&p.z, &expected.z), 0) << i << " x " << j;
            EXPECT_TRUE(well_formed(&p.z));
            // a * (B^(j-1) + 1) = a B^(j-1) + a, one factor negative.
            num_t sparse;
            mpz_shl_inpl(&sparse.z, &one.z, 16 * (j - 1));
            mpz_add_inpl(&sparse.z, &sparse.z, &one.z);
            mpz_neg_inpl(&sparse.z, &sparse.z);
            mpz_shl_inpl(&expected.z, &a.z, 16 * (j - 1));
            mpz_add_inpl(&expected.z, &expected.z, &a.z);
            mpz_neg_inpl(&expected.z, &expected.z);
            mpz_mul_inpl(&p.z, &sparse.z, &a.z);
            EXPECT_EQ(mpz_cmp(&p.z, &expected.z), 0) << j << " x " << i << " sparse";
            mpz_mul_inpl(&a.z, &a.z, &sparse.z); // over an operand
            EXPECT_EQ(mpz_cmp(&a.z, &expected.z), 0) << i << " x " << j << " sparse";
            EXPECT_TRUE(well_formed(&a.z));
        }
    }
}

// Floor division with CPython's results: divisors of one and two digits,
// quotients just below and at one digit, operands of each sign, and
// quotient digits whose first estimate is one too large (alone, and as the
// top digit of a longer quotient). The quotient alone must agree, also
// written over either operand.
TEST_F(Mpz, DivisionAtDigitBoundaries) {
    struct {
        const char *a, *b, *quo, *rem;
    } cases[] = {
        {"ffffffffffffffffffff", "ffff", "10001000100010001", "0"},
        {"-ffffffffffffffffffff", "ffff", "-10001000100010001", "0"},
        {"ffffffffffffffffffff", "-3", "-55555555555555555555", "0"},
        {"80000000000000000007", "8000", "10000000000000000", "7"},
        {"75bcd15000000000000", "1", "75bcd15000000000000", "0"},
        {"-1000000000000000000000000", "7", "-24924924924924924924924a", "6"},
        {"ffffffffffffffffffffffff", "10000", "ffffffffffffffffffff", "ffff"},
        {"ffffffffffffffffffffffff", "ffffffff", "10000000100000001", "0"},
        {"-ffffffffffffffffffffffff", "80000000", "-20000000000000000", "1"},
        {"100000000000000000001", "12345", "e1004ffb1c6e431b", "38ba"},
        {"ffffffffffffffff", "-ffffffff", "-100000001", "0"},
        {"1234abcdffff00010000", "1234abcdffff0001", "10000", "0"},
        {"1234abcdffff0000ffff", "1234abcdffff0001", "ffff", "1234abcdffff0000"},
        {"7f70b2a1fff90007", "1234abcdffff0001", "7", "0"},
        {"1234abcdffff0000", "1234abcdffff0001", "0", "1234abcdffff0000"},
        {"1234abcdffff0001", "1234abcdffff0001", "1", "0"},
        {"-a3da0a3dfff7000e", "1234abcdffff0001", "-a", "1234abcdfffefffc"},
        {"a3da0a3dfff7000e", "-1234abcdffff0001", "-a", "-1234abcdfffefffc"},
        {"-a3da0a3dfff70009", "-1234abcdffff0001", "9", "0"},
        {"a3da0a3dfff70009", "-1234abcdffff0001", "-9", "0"},
        {"874ffbd3447e38d7", "d22d9a2ed2bd", "a4cf", "d22d99a0be04"},
        {"ba15eedc812227ab1a3d", "cb4a0000ffff7fff", "ea55", "cb4996cd9cd68492"},
        {"4850909fa48de0cf5495dca5", "8000ffff80000000ffff", "909f", "8000ecdd60cec3f76d44"},
        {"874ffbd3447e38d700003039", "d22d9a2ed2bd", "a4cfffffff52", "c645cbd36caf"},
        {"ba15eedc812227ab1a3d00003039", "cb4a0000ffff7fff", "ea55ffff7b85", "7165890dbdc22bbe"},
        {"4850909fa48de0cf5495dca500003039", "8000ffff80000000ffff", "909fffffd9bc",
         "712b0d46d45264409f5"},
        {"-874ffbd3447e38d7", "d22d9a2ed2bd", "-a4d0", "8e14b9"},
    };
    for (const auto &c : cases) {
        num_t a;
        num_t b;
        set_hex(&a.z, c.a);
        set_hex(&b.z, c.b);
        num_t q;
        num_t r;
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        EXPECT_EQ(text(&q.z, 16), c.quo) << c.a << " // " << c.b;
        EXPECT_EQ(text(&r.z, 16), c.rem) << c.a << " % " << c.b;
        EXPECT_TRUE(well_formed(&q.z) && well_formed(&r.z));
        num_t q_only;
        mpz_div_inpl(&q_only.z, &a.z, &b.z);
        EXPECT_EQ(text(&q_only.z, 16), c.quo) << c.a << " // " << c.b << " alone";
        EXPECT_TRUE(well_formed(&q_only.z));
        num_t a2;
        set_hex(&a2.z, c.a);
        mpz_div_inpl(&a2.z, &a2.z, &b.z);
        EXPECT_EQ(text(&a2.z, 16), c.quo) << c.a << " // " << c.b << " over the dividend";
        num_t b2;
        set_hex(&b2.z, c.b);
        mpz_div_inpl(&b2.z, &a.z, &b2.z);
        EXPECT_EQ(text(&b2.z, 16), c.quo) << c.a << " // " << c.b << " over the divisor";
    }
}

// Dividends b q + r built around a known one-digit quotient q, with the
// remainder r at 0, 1 and b - 1: the quotient alone comes out as q for
// operands of one sign, and as -q or -q - 1 for mixed signs.
TEST_F(Mpz, OneDigitQuotientsAtTheirEdges) {
    const char *divisors[] = {"10001", "ffffffff", "8000ffff0000", "1ffff00000001",
                              "3fff0000ffff0000ffff"};
    const ku_int_t quotients[] = {1, 2, 0x7fff, 0x8000, 0xfffe, 0xffff};
    num_t one("1");
    for (const char *divisor : divisors) {
        num_t b;
        set_hex(&b.z, divisor);
        num_t b_minus_1;
        mpz_sub_inpl(&b_minus_1.z, &b.z, &one.z);
        num_t neg_b;
        mpz_neg_inpl(&neg_b.z, &b.z);
        const mpz_t *remainders[] = {nullptr, &one.z, &b_minus_1.z};
        for (ku_int_t qv : quotients) {
            for (const mpz_t *r : remainders) {
                num_t q;
                mpz_set_from_int(&q.z, qv);
                num_t a;
                mpz_mul_inpl(&a.z, &b.z, &q.z);
                if (r != nullptr) {
                    mpz_add_inpl(&a.z, &a.z, r);
                }
                num_t got;
                mpz_div_inpl(&got.z, &a.z, &b.z);
                EXPECT_EQ(mpz_cmp(&got.z, &q.z), 0) << divisor << " * " << qv;
                num_t neg_a;
                mpz_neg_inpl(&neg_a.z, &a.z);
                mpz_div_inpl(&got.z, &neg_a.z, &neg_b.z);
                EXPECT_EQ(mpz_cmp(&got.z, &q.z), 0) << divisor << " * " << qv << " negated";
                // Mixed signs round down: -q, or -q - 1 with a remainder.
                num_t floor_q;
                mpz_set_from_int(&floor_q.z, r == nullptr ? -qv : -qv - 1);
                mpz_div_inpl(&got.z, &neg_a.z, &b.z);
                EXPECT_EQ(mpz_cmp(&got.z, &floor_q.z), 0) << "-" << divisor << " * " << qv;
                EXPECT_TRUE(well_formed(&got.z));
            }
        }
    }
}

// Long divisions with quotients of many digits: q * b + r gives the
// dividend back and the remainder lies between 0 and the divisor, for
// divisors of 1 to 6 digits whose top digit has each possible number of
// leading zero bits.
TEST_F(Mpz, LongDivisionGivesTheDividendBack) {
    num_t a;
    set_hex(&a.z, "-8000ffff00017fff0000fffe80000001ffff00008001fffffffe0000ffff8000");
    for (size_t m = 1; m <= 6; ++m) {
        for (unsigned top_bits = 1; top_bits <= 16; ++top_bits) {
            // b: m digits, the top one with [top_bits] significant bits.
            num_t b;
            set_hex(&b.z, hex_digits(m - 1, "f00d").c_str());
            num_t top;
            mpz_set_from_int(&top.z, static_cast<ku_int_t>((1u << top_bits) - 1 - (top_bits > 2)));
            mpz_shl_inpl(&top.z, &top.z, 16 * (m - 1));
            mpz_add_inpl(&b.z, &b.z, &top.z);
            num_t q;
            num_t r;
            mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
            num_t back;
            mpz_mul_inpl(&back.z, &q.z, &b.z);
            mpz_add_inpl(&back.z, &back.z, &r.z);
            EXPECT_EQ(mpz_cmp(&back.z, &a.z), 0) << m << " digits, " << top_bits << " bits";
            num_t zero;
            EXPECT_GE(mpz_cmp(&r.z, &zero.z), 0);
            EXPECT_LT(mpz_cmp(&r.z, &b.z), 0);
            num_t q_only;
            mpz_div_inpl(&q_only.z, &a.z, &b.z);
            EXPECT_EQ(mpz_cmp(&q_only.z, &q.z), 0);
        }
    }
}

TEST_F(Mpz, UnaryMatchesCPython) {
    for (const auto &c : int_unary_cases) {
        num_t v(c.value);
        num_t r;
        switch (c.op) {
            case KU_UNARY_OP_NEGATIVE:
                mpz_neg_inpl(&r.z, &v.z);
                break;
            case KU_UNARY_OP_INVERT:
                mpz_not_inpl(&r.z, &v.z);
                break;
            case KU_UNARY_OP_ABS:
                mpz_abs_inpl(&r.z, &v.z);
                break;
            default:
                FAIL();
        }
        EXPECT_EQ(text(&r.z), c.expected) << c.op << " " << c.value;
        EXPECT_TRUE(well_formed(&r.z));
        // In place as well.
        mpz_not_inpl(&v.z, &v.z);
        mpz_not_inpl(&v.z, &v.z);
        EXPECT_EQ(text(&v.z), c.value);
    }
}

TEST_F(Mpz, ZeroIsNeverNegative) {
    num_t a("-5");
    num_t b("5");
    num_t r;
    mpz_add_inpl(&r.z, &a.z, &b.z);
    EXPECT_TRUE(well_formed(&r.z));
    mpz_neg_inpl(&r.z, &r.z);
    EXPECT_TRUE(well_formed(&r.z));
    num_t zero;
    mpz_mul_inpl(&r.z, &a.z, &zero.z);
    EXPECT_TRUE(well_formed(&r.z));
    mpz_set_from_str(&r.z, "000", 3, true, 10);
    EXPECT_TRUE(well_formed(&r.z));
    mpz_set_from_float(&r.z, -0.75f);
    EXPECT_TRUE(well_formed(&r.z));
    mpz_set_from_int(&r.z, -1);
    mpz_shl_inpl(&r.z, &zero.z, 40);
    EXPECT_TRUE(well_formed(&r.z));
}

// Text of 40 digits in each base, with underscores between them, reads in
// and prints back as the same digits; parsing stops at a non-digit.
TEST_F(Mpz, TextInEveryBaseRoundTrips) {
    const char *alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (unsigned base = 2; base <= 36; ++base) {
        std::string plain = "1";
        for (unsigned i = 1; i < 40; ++i) {
            plain += alphabet[(i * 7 + 3) % base];
        }
        std::string grouped;
        for (size_t i = 0; i < plain.size(); ++i) {
            grouped += plain[i];
            if (i % 3 == 2) {
                grouped += '_';
            }
        }
        std::string with_tail = grouped + (base < 36 ? alphabet[base] : '!') + "123";
        num_t z;
        size_t n = mpz_set_from_str(&z.z, with_tail.data(), with_tail.size(), true, base);
        EXPECT_EQ(n, grouped.size()) << "base " << base;
        EXPECT_EQ(text(&z.z, base), "-" + plain) << "base " << base;
        EXPECT_TRUE(well_formed(&z.z));
    }
}

TEST_F(Mpz, TextWithPrefixSeparatorAndCapitals) {
    num_t z("-3735928559"); // -0xDEADBEEF
    char buf[64];
    size_t n = mpz_as_str_inpl(&z.z, 16, "0x", 'A', '_', buf);
    EXPECT_EQ(std::string(buf, n), "-0xDEAD_BEEF");
    EXPECT_EQ(buf[n], '\0');
    num_t zero;
    n = mpz_as_str_inpl(&zero.z, 2, "0b", 'a', ',', buf);
    EXPECT_EQ(std::string(buf, n), "0b0");
}

TEST_F(Mpz, FloatsInAndOut) {
    for (const auto &c : int_float_cases) {
        num_t z;
        mpz_set_from_float(&z.z, c.value);
        EXPECT_EQ(text(&z.z), c.expected) << c.value;
        EXPECT_TRUE(well_formed(&z.z));
    }
    // Values a single float holds exactly come back unchanged.
    for (int e : {1, 23, 24, 64, 100, 126}) {
        for (float m : {1.0f, -1.0f, 1.5f, -3.0f}) {
            ku_float_t f = std::ldexp(m, e);
            num_t z;
            mpz_set_from_float(&z.z, f);
            EXPECT_EQ(mpz_as_float(&z.z), f);
        }
    }
    num_t huge("100000000000000000000000000000000000000000000000000"); // beyond single range
    EXPECT_TRUE(std::isinf(mpz_as_float(&huge.z)));
}

TEST_F(Mpz, MachineWordConversions) {
    struct {
        const char *value;
        bool fits;
        ku_int_t checked;
        ku_int_t truncated;
    } cases[] = {
        {"2147483647", true, 2147483647, 2147483647},
        {"-2147483647", true, -2147483647, -2147483647},
        {"2147483648", false, 0, INT32_MIN},
        {"-2147483648", false, 0, INT32_MIN},
        {"4294967301", false, 0, 5},
        {"-4294967301", false, 0, -5},
        {"0", true, 0, 0},
    };
    for (const auto &c : cases) {
        num_t z(c.value);
        ku_int_t v = 12345;
        EXPECT_EQ(mpz_as_int_checked(&z.z, &v), c.fits) << c.value;
        if (c.fits) {
            EXPECT_EQ(v, c.checked);
        }
        EXPECT_EQ(mpz_as_int_truncated(&z.z), c.truncated) << c.value;
        EXPECT_EQ(mpz_hash(&z.z), c.truncated);
    }
    ku_uint_t u;
    num_t max32("4294967295");
    EXPECT_TRUE(mpz_as_uint_checked(&max32.z, &u));
    EXPECT_EQ(u, 4294967295u);
    num_t over("4294967296");
    EXPECT_FALSE(mpz_as_uint_checked(&over.z, &u));
    num_t minus("-1");
    EXPECT_FALSE(mpz_as_uint_checked(&minus.z, &u));

    num_t ll;
    mpz_set_from_ll(&ll.z, INT64_MIN, true);
    EXPECT_EQ(text(&ll.z), "-9223372036854775808");
    mpz_set_from_ll(&ll.z, -1, false);
    EXPECT_EQ(text(&ll.z), "18446744073709551615");
}

TEST_F(Mpz, BytesTwosComplement) {
    num_t z("-4294967296"); // -2^32
    uint8_t buf[6];
    mpz_as_bytes(&z.z, true, sizeof buf, buf);
    const uint8_t expected[6] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
    mpz_as_bytes(&z.z, false, sizeof buf, buf);
    const uint8_t expected_le[6] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(buf, expected_le, sizeof buf), 0);

    const uint8_t in[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    num_t r;
    mpz_set_from_bytes(&r.z, true, sizeof in, in);
    EXPECT_EQ(text(&r.z, 16), "102030405");
    mpz_set_from_bytes(&r.z, false, sizeof in, in);
    EXPECT_EQ(text(&r.z, 16), "504030201");
    const uint8_t zeros[4] = {0, 0, 0, 0};
    mpz_set_from_bytes(&r.z, true, sizeof zeros, zeros);
    EXPECT_TRUE(well_formed(&r.z));
    EXPECT_TRUE(mpz_is_zero(&r.z));
}

TEST_F(Mpz, FixedOperandIsOnlyRead) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t small;
    mpz_init_fixed_from_int(&small, dig, MPZ_NUM_DIG_FOR_INT, -(1 << 30));
    num_t big("340282366920938463463374607431768211456");
    num_t r;
    mpz_mul_inpl(&r.z, &small, &big.z);
    mpz_divmod_inpl(&r.z, &big.z, &r.z, &small);
    EXPECT_EQ(text(&r.z), "340282366920938463463374607431768211456");
    EXPECT_TRUE(mpz_is_zero(&big.z));
    EXPECT_EQ(text(&small), "-1073741824");
    EXPECT_EQ(small.dig, dig);
}

TEST_F(Mpz, SizeInBits) {
    for (const auto &c : int_bit_length_cases) {
        num_t z(c.value);
        EXPECT_EQ(mpz_max_num_bits(&z.z), c.bits) << c.value;
    }
}

// A queued background callback runs while a long multiplication is still
// going, not only after it.
int callback_runs;
background_callback_t callback;

TEST_F(Mpz, LongMultiplicationRunsBackgroundWork) {
    num_t a;
    mpz_set_from_int(&a.z, 3);
    num_t e;
    mpz_set_from_int(&e.z, 3000);
    num_t big;
    mpz_pow_inpl(&big.z, &a.z, &e.z);
    callback_runs = 0;
    background_callback_add(&callback, [](void *) { ++callback_runs; }, nullptr);
    num_t r;
    mpz_mul_inpl(&r.z, &big.z, &big.z);
    EXPECT_EQ(callback_runs, 1);
}

TEST_F(Mpz, ExhaustedHeapRaisesMemoryError) {
    num_t one("1");
    num_t r;
    std::string msg = raised_text([&] { mpz_shl_inpl(&r.z, &one.z, 100000000); });
    EXPECT_EQ(msg, "MemoryError: memory allocation failed, allocating 12500004 bytes");
    EXPECT_TRUE(well_formed(&r.z));
}

} // namespace
