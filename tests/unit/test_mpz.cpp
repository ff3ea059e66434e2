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
