// The printf engine and padding: every conversion, flags, width and
// precision, grouped zero padding, centring, integer objects and the float
// wrapper, captured through a vstr print target.
#define KU_COMPRESSED_TEST_TABLE
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/kuprint.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"
#include "supervisor/shared/translate/compressed_string.h"

#include "tests/unit/support/interpreter.h"

namespace {

// The character passes through unsigned char first, so one with the high bit set cannot
// sign-extend and set flag bits above its own eight.
constexpr unsigned sep(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) << PRINT_FLAG_SEP_POS;
}

// Fixture for output captured in memory: print_ writes into vstr_, and each helper prints once and
// hands the returned count to take(), which empties the buffer. A test can therefore chain many
// expectations without one seeing the output of another. Tests that care about how output is split
// into writes bypass print_ and build their own target.
class Print : public InterpreterTest<> {
  protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        // The base SetUp has to come first and TearDown runs in the reverse order, so the buffer
        // exists only while the interpreter is up.
        vstr_init_print(&vstr_, 16, &print_);
    }
    void TearDown() override {
        vstr_clear(&vstr_);
        InterpreterTest::TearDown();
    }

    // What has been printed since the last call; the returned count must
    // match the bytes written.
    std::string take(int count) {
        // Built from pointer and length, so the buffer needs no terminator and a zero byte in the
        // output would show up in the comparison.
        std::string s(vstr_.buf, vstr_.len);
        // A non-fatal check: the reset below still runs after a mismatch, so one wrong count does
        // not spill old text into the next expectation.
        EXPECT_EQ(count, static_cast<int>(vstr_.len)) << '"' << s << '"';
        vstr_reset(&vstr_);
        return s;
    }
    // Arguments go through C varargs, so nothing converts them to what the format expects: each
    // must already have the type its conversion reads, after the default promotions (float to
    // double, char and bool to int).
    std::string fmt(const char *f, ...) {
        va_list ap;
        va_start(ap, f);
        int n = ku_vprintf(&print_, f, ap);
        va_end(ap);
        return take(n);
    }
    std::string strn(const char *s, unsigned flags, char fill, int width) {
        return take(ku_print_strn(&print_, s, std::strlen(s), flags, fill, width));
    }
    // base_char gives the letter case of digits and prefix: 255 in base 16 with PRINT_FLAG_PREFIX
    // is 0xff for 'a' and 0XFF for 'A'. A prec of -1 means no precision.
    std::string integer(ku_obj_t x, unsigned base, int base_char, unsigned flags, char fill,
                        int width, int prec) {
        return take(ku_print_ku_int(&print_, x, base, base_char, flags, fill, width, prec));
    }
    std::string flt(float f, char format, unsigned flags, char fill, int width, int prec) {
        return take(ku_print_float(&print_, f, format, flags, fill, width, prec));
    }

    vstr_t vstr_;
    ku_print_t print_;
};

// ---------------------------------------------------------------------------
// Padding.

TEST_F(Print, PrintStr) {
    EXPECT_EQ(take(ku_print_str(&print_, "hello")), "hello");
    EXPECT_EQ(take(ku_print_str(&print_, "")), "");
}

// Centring gives the left side half the pad, rounded down. "ab" in width 5 has a pad of 3, so 1
// goes left and 2 right; in width 3 the pad of 1 gives 0 left and 1 right.
TEST_F(Print, PaddingAndJustification) {
    struct Case {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    };
    const Case cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", PRINT_FLAG_LEFT, ' ', 5, "ab   "},
        {"ab", PRINT_FLAG_CENTER, ' ', 5, " ab  "}, // the odd byte goes right
        {"ab", PRINT_FLAG_CENTER, ' ', 4, " ab "},
        {"ab", PRINT_FLAG_CENTER, ' ', 3, "ab "}, // a pad of 1 is all on the right
        {"ab", 0, '*', 4, "**ab"},               // other fills one byte at a time
        {"ab", PRINT_FLAG_LEFT, '*', 4, "ab**"},
        {"ab", 0, '\0', 4, "  ab"}, // fill 0 means spaces
        {"ab", 0, '0', 4, "00ab"},
        {"abc", 0, ' ', 2, "abc"}, // negative pad: no padding
        {"abc", 0, ' ', 3, "abc"},
        {"", 0, ' ', 3, "   "},
        {"x", 0, ' ', 40, "                                       x"},
        {"x", PRINT_FLAG_LEFT, '0', 20, "x0000000000000000000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(strn(c.text, c.flags, c.fill, c.width), c.want)
            << '"' << c.text << "\" flags " << c.flags << " width " << c.width;
    }
}

// Counted from the right, a separator falls on every 4th place for ',' and every 5th for '_'. If
// the requested width would put one in front, the field grows by one digit: "1,234" in width 8
// would start with ',' and so becomes the nine characters 0,001,234, while "1_ffff" in width 10
// becomes eleven. Text that already fills the width is left alone.
TEST_F(Print, GroupedZeroPadding) {
    struct Case {
        const char *text;
        char sep;
        int width;
        const char *want;
    };
    const Case cases[] = {
        {"1,234", ',', 10, "00,001,234"}, // five characters 00,00 in front
        {"1,234", ',', 8, "0,001,234"},   // width 8 becomes 9: never a leading ','
        {"1,234", ',', 9, "0,001,234"},
        {"1,234", ',', 6, "01,234"},
        {"1,234", ',', 5, "1,234"}, // fits: no padding, no widening
        {"123", ',', 4, "0,123"},
        {"123", ',', 30, "00,000,000,000,000,000,000,123"},
        {"1_ffff", '_', 10, "0_0001_ffff"}, // '_' groups four digits
        {"1_ffff", '_', 8, "001_ffff"},
        {"ffff", '_', 24, "0000_0000_0000_0000_ffff"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(strn(c.text, sep(c.sep), '0', c.width), c.want)
            << '"' << c.text << "\" width " << c.width;
    }
}

// The recording target sees every call of the print function.
struct recorder_t {
    std::string out;
    std::vector<size_t> calls;
};

// Matches the print function type of ku_print_t; data is the first member of that struct, here the
// recorder. The piece is appended by its length, so it need not be terminated.
void record(void *data, const char *str, size_t len) {
    auto *r = static_cast<recorder_t *>(data);
    r->out.append(str, len);
    r->calls.push_back(len);
}

TEST_F(Print, PaddingIsWrittenInChunksAndTheTextOnce) {
    recorder_t r;
    ku_print_t print = {&r, record};
    EXPECT_EQ(ku_print_strn(&print, "abc", 3, 0, ' ', 40), 40);
    // The pad is 40 - 3 = 37 spaces, written as 16 + 16 + 5, and then the text in a single call.
    EXPECT_EQ(r.calls, (std::vector<size_t>{16, 16, 5, 3}));
    EXPECT_EQ(r.out, std::string(37, ' ') + "abc");

    // Assigning clears the recorder in place; print keeps pointing at the same object, so it can
    // be used again.
    r = {};
    EXPECT_EQ(ku_print_strn(&print, "1,234", 5, sep(','), '0', 14), 14);
    // The fill is 14 - 5 = 9 bytes, 00,000,00, sent as "00,0", "00,0" and "0". A full chunk is one
    // separator period long, so the same four bytes can be repeated and the commas stay in step.
    EXPECT_EQ(r.calls, (std::vector<size_t>{4, 4, 1, 5}));
    EXPECT_EQ(r.out, "00,000,001,234");

    r = {};
    EXPECT_EQ(ku_print_strn(&print, "ab", 2, 0, '-', 4), 4);
    // A fill other than space or zero costs one call per byte.
    EXPECT_EQ(r.calls, (std::vector<size_t>{1, 1, 2}));

    r = {};
    // Nothing to print means no call at all, not a call with length 0.
    EXPECT_EQ(ku_print_strn(&print, "", 0, 0, ' ', 0), 0);
    EXPECT_TRUE(r.calls.empty());
}

// ---------------------------------------------------------------------------
// The format engine.

TEST_F(Print, IntegerConversions) {
    struct Case {
        const char *format;
        int value;
        const char *want;
    };
    // Every conversion here reads a single int, so one table and one loop serve them all; %b takes
    // any nonzero value as true. With a zero flag the sign counts towards the width and stays in
    // front: -42 with %05d has two digits and a sign, which leaves room for two zeros, -0042.
    const Case cases[] = {
        {"%d", 42, "42"},
        {"%d", 0, "0"},
        {"%d", -7, "-7"},
        {"%d", INT_MIN, "-2147483648"},
        {"%d", INT_MAX, "2147483647"},
        {"%5d", 42, "   42"},
        {"%-5d", 42, "42   "},
        {"%05d", -42, "-0042"},
        {"%05d", 42, "00042"},
        {"%+d", 0, "+0"},
        {"%+d", -3, "-3"},
        {"% d", 7, " 7"},
        {"%+5d", 42, "  +42"},
        {"%+05d", 42, "+0042"},
        {"%-+5d|", 3, "+3   |"},
        {"%.3d", 5, "5"}, // precision has no effect on integers
        {"%ld", 5, "5"},
        {"%u", -1, "4294967295"},
        {"%+u", 5, "5"}, // unsigned conversions carry no sign
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%x", -1, "ffffffff"},
        {"%08x", 0xbeef, "0000beef"},
        {"%4X", 0xab, "  AB"},
        {"%c", 'A', "A"},
        {"%3c", 'A', "  A"},
        {"%-3c|", 'A', "A  |"},
        {"%b", 1, "true"},
        {"%b", 0, "false"},
        {"%6b", 7, "  true"},
        {"%-6b|", 0, "false |"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fmt(c.format, c.value), c.want) << c.format << " " << c.value;
    }
}

TEST_F(Print, LiteralsAndPercent) {
    EXPECT_EQ(fmt("plain text"), "plain text");
    EXPECT_EQ(fmt(""), "");
    EXPECT_EQ(fmt("%%"), "%");
    EXPECT_EQ(fmt("100%%!"), "100%!");
    EXPECT_EQ(fmt("%5%|"), "%|"); // flags and width ignored
    EXPECT_EQ(fmt("a%db%dc", 1, 2), "a1b2c");
}

TEST_F(Print, LiteralRunsAreOneWriteEach) {
    recorder_t r;
    ku_print_t print = {&r, record};
    EXPECT_EQ(ku_printf(&print, "abc%ddef%%gh", 7), 10);
    EXPECT_EQ(r.out, "abc7def%gh");
    // The runs are "abc", "7", "def", "%" and "gh", 10 bytes in all. The escaped percent is a
    // write of its own and is not merged with the literal text on either side.
    EXPECT_EQ(r.calls, (std::vector<size_t>{3, 1, 3, 1, 2}));
}

TEST_F(Print, Strings) {
    // A typed variable, so that the variadic call passes a real const char pointer, which is what
    // %s reads.
    const char *null_str = nullptr;
    EXPECT_EQ(fmt("%s", "hello"), "hello");
    EXPECT_EQ(fmt("%.3s", "abcdef"), "abc");
    EXPECT_EQ(fmt("%.10s", "abc"), "abc"); // stops at the terminator
    EXPECT_EQ(fmt("%.0s|", "abc"), "|");
    EXPECT_EQ(fmt("%5s", "ab"), "   ab");
    EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
    // Precision cuts before width pads: "ab" is cut to "a", then four spaces bring it to 5.
    EXPECT_EQ(fmt("%5.1s", "ab"), "    a");
    EXPECT_EQ(fmt("%.*s", 2, "abcdef"), "ab");
    EXPECT_EQ(fmt("%.*s|", -4, "abcdef"), "|"); // a negative '*' is 0
    EXPECT_EQ(fmt("%s", null_str), "(null)");
    // The replacement text for a null pointer obeys precision like any other string.
    EXPECT_EQ(fmt("%.3s", null_str), "(nu");
    EXPECT_EQ(fmt("%.0s|", null_str), "|");
    EXPECT_EQ(fmt("%.*s|", 0, null_str), "|");
}

TEST_F(Print, Qstrs) {
    // The casts give the argument exactly the type %q reads, as varargs would not convert it.
    EXPECT_EQ(fmt("[%q]", static_cast<qstr>(1)), "[]"); // qstr 1 is the empty name
    EXPECT_EQ(fmt("%q", static_cast<qstr>(KU_QSTR___init__)), "__init__");
    EXPECT_EQ(fmt("%.4q", static_cast<qstr>(KU_QSTR___init__)), "__in");
    EXPECT_EQ(fmt("%10q|", static_cast<qstr>(KU_QSTR_len)), "       len|");
    EXPECT_EQ(fmt("%-5q|", static_cast<qstr>(KU_QSTR_len)), "len  |");
}

TEST_F(Print, Pointers) {
    EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234abcd)), "0x1234abcd");
    // %P changes only the digits to upper case; the 0x prefix stays lower case.
    EXPECT_EQ(fmt("%P", reinterpret_cast<void *>(0xabc)), "0xABC");
    EXPECT_EQ(fmt("%p", static_cast<void *>(nullptr)), "0x0");
}

TEST_F(Print, FloatConversions) {
    // All values in this test are exact in binary, so the expected texts do not depend on how the
    // formatter rounds.
    EXPECT_EQ(fmt("%.2f", 1.5), "1.50");
    EXPECT_EQ(fmt("%f", 0.25), "0.250000");
    EXPECT_EQ(fmt("%g", 0.5), "0.5");
    EXPECT_EQ(fmt("%08.3f", -1.5), "-001.500"); // zero padding after the sign
    EXPECT_EQ(fmt("%+.1f", 2.0), "+2.0");
    EXPECT_EQ(fmt("%8.1f|", 2.0), "     2.0|");
    EXPECT_EQ(fmt("%-8.1f|", 2.0), "2.0     |");
    EXPECT_EQ(fmt("%.1e", 1000.0), "1.0e+03");
    EXPECT_EQ(fmt("%.1E", 1000.0), "1.0E+03");
}

// Messages of the build with their plain texts.
const ku_compressed_test_entry_t *longest_message() {
    const ku_compressed_test_entry_t *best = &ku_compressed_test_table[0];
    // The table ends at an entry whose msg is null. With an empty table this returns that end
    // entry, which is why the caller checks msg before using the result. Of equally long messages
    // the first is kept.
    for (const ku_compressed_test_entry_t *e = ku_compressed_test_table; e->msg; ++e) {
        if (e->len > best->len) {
            best = e;
        }
    }
    return best;
}

TEST_F(Print, CompressedMessages) {
    const ku_compressed_test_entry_t *e = longest_message();
    ASSERT_NE(e->msg, nullptr);
    // The message must be longer than the precisions 5 and 3 below, or they would cut nothing.
    ASSERT_GT(e->len, 5u);
    std::string text(e->text, e->len);
    EXPECT_EQ(fmt("%S", e->msg), text);
    EXPECT_EQ(fmt("%.5S", e->msg), text.substr(0, 5));
    EXPECT_EQ(fmt("[%.*S]", 3, e->msg), "[" + text.substr(0, 3) + "]");
    // The expected padding is 300 - e->len spaces, so this line relies on the longest message
    // having at most 300 bytes.
    EXPECT_EQ(fmt("[%300S]", e->msg), "[" + std::string(300 - e->len, ' ') + text + "]");
}

TEST_F(Print, CprintfExpandsTheFormat) {
    // Every message is a format: with its conversions fed from this list
    // it prints as ku_printf of its plain text does.
    for (const ku_compressed_test_entry_t *e = ku_compressed_test_table; e->msg; ++e) {
        std::string text(e->text, e->len);
        // The first pass takes messages without any '%', which can be printed with no arguments.
        bool simple = text.find('%') == std::string::npos;
        if (!simple) {
            continue;
        }
        EXPECT_EQ(take(ku_cprintf(&print_, e->msg)), text);
    }
    for (const ku_compressed_test_entry_t *e = ku_compressed_test_table; e->msg; ++e) {
        std::string text(e->text, e->len);
        // Formats whose only conversions are %d.
        size_t n_d = 0;
        bool only_d = true;
        // Anything after '%' other than a plain 'd' rules the message out, including "%%" and
        // "%5d". The inner ++i steps over the 'd' just matched.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%') {
                if (i + 1 < text.size() && text[i + 1] == 'd') {
                    ++n_d;
                    ++i;
                } else {
                    only_d = false;
                }
            }
        }
        // Three arguments are supplied below, so at most three conversions may read them. A
        // message with fewer leaves the rest unread, which varargs allow.
        if (!only_d || n_d == 0 || n_d > 3) {
            continue;
        }
        // Taken before fmt() is called, because both print into the same buffer and the second
        // would otherwise be appended to the first. Three different values make a swapped argument
        // visible.
        std::string got = take(ku_cprintf(&print_, e->msg, 11, 22, 33));
        EXPECT_EQ(got, fmt(text.c_str(), 11, 22, 33));
    }
}

// ---------------------------------------------------------------------------
// Integer objects.

TEST_F(Print, IntegerObjects) {
    struct Case {
        ku_int_t value;
        unsigned base;
        char base_char;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *want;
    };
    const unsigned ZS = PRINT_FLAG_ZERO_AFTER_SIGN;
    const unsigned PX = PRINT_FLAG_PREFIX;
    // For integer objects the group size follows the base, not the separator: decimal groups by
    // three even with '_' (1_234_567), hexadecimal and binary by four even with ',' (0000,ffff).
    // The sign uses up width before the digits are padded: -1234 in width 9 leaves 8 for the
    // digits, which would start with ',', so they grow to 9 and the whole to 10.
    const Case cases[] = {
        {0, 10, 'a', 0, ' ', 0, -1, "0"},
        {-42, 10, 'a', 0, ' ', 0, -1, "-42"},
        {42, 10, 'a', PRINT_FLAG_SIGN, ' ', 0, -1, "+42"},
        {42, 10, 'a', PRINT_FLAG_SPACE_SIGN, ' ', 0, -1, " 42"},
        {-42, 10, 'a', PRINT_FLAG_SIGN, ' ', 0, -1, "-42"},
        {255, 16, 'a', PX, ' ', 0, -1, "0xff"},
        {255, 16, 'A', PX, ' ', 0, -1, "0XFF"},
        {-255, 16, 'a', PX, ' ', 0, -1, "-0xff"},
        {255, 16, 'a', PX | PRINT_FLAG_SIGN, ' ', 0, -1, "+0xff"},
        {5, 2, 'a', PX, ' ', 0, -1, "0b101"},
        {5, 2, 'A', PX, ' ', 0, -1, "0B101"},
        {8, 8, 'a', PX, ' ', 0, -1, "010"},
        {8, 8, 'a', PX | PRINT_FLAG_OCTAL_LETTER, ' ', 0, -1, "0o10"},
        {10, 10, 'a', PX, ' ', 0, -1, "10"}, // decimal has no prefix
        {KU_SMALL_INT_MIN, 2, 'a', 0, ' ', 0, -1,
         "-1000000000000000000000000000000"},
        {KU_SMALL_INT_MIN, 2, 'a', PX | sep('_'), ' ', 0, -1,
         "-0b100_0000_0000_0000_0000_0000_0000_0000"},
        {1234567, 10, 'a', sep(','), ' ', 0, -1, "1,234,567"},
        {-1234567, 10, 'a', sep('_'), ' ', 0, -1, "-1_234_567"},
        {0x12345678, 16, 'a', sep('_'), ' ', 0, -1, "1234_5678"},
        {123, 10, 'a', sep(','), ' ', 0, -1, "123"},
        // Padding as a whole.
        {-42, 16, 'a', PX, ' ', 8, -1, "   -0x2a"},
        {42, 10, 'a', PRINT_FLAG_LEFT, ' ', 5, -1, "42   "},
        {42, 10, 'a', PRINT_FLAG_CENTER, ' ', 6, -1, "  42  "},
        {-42, 10, 'a', PRINT_FLAG_LEFT, '0', 6, -1, "-42000"},
        // Zero after the sign: sign and prefix first, digits padded.
        {42, 10, 'a', ZS | PRINT_FLAG_SIGN, '0', 6, -1, "+00042"},
        {-42, 16, 'a', ZS | PX, '0', 7, -1, "-0x002a"},
        {1234, 10, 'a', ZS | sep(','), '0', 8, -1, "0,001,234"},
        {-1234, 10, 'a', ZS | sep(','), '0', 9, -1, "-0,001,234"},
        {1234, 10, 'a', ZS | sep('_'), '0', 10, -1, "00_001_234"},
        {0xffff, 16, 'a', ZS | sep('_'), '0', 9, -1, "0000_ffff"},
        {0xffff, 16, 'a', ZS | sep(','), '0', 9, -1, "0000,ffff"},
        {42, 10, 'a', ZS, '*', 6, -1, "****42"},
        // Precision: digits padded with '0', spaces around the whole.
        {5, 10, 'a', 0, ' ', 0, 3, "005"},
        {-5, 10, 'a', 0, ' ', 6, 3, "  -005"},
        {-5, 10, 'a', PRINT_FLAG_LEFT, ' ', 6, 3, "-005  "},
        {5, 16, 'a', PX, ' ', 8, 3, "   0x005"},
        {5, 16, 'a', PX | PRINT_FLAG_SIGN, ' ', 0, 3, "+0x005"},
        {12345, 10, 'a', 0, ' ', 0, 3, "12345"},
        {5, 10, 'a', 0, ' ', 0, 1, "5"},
        // Fill '0' without justification: precision becomes the width.
        {7, 10, 'a', 0, '0', 0, 4, "0007"},
        {7, 10, 'a', 0, '0', 6, 4, "000007"},
    };
    for (const Case &c : cases) {
        // The value is wrapped as a small int, so table entries must lie in that range;
        // KU_SMALL_INT_MIN, here -2^30, is its lower end.
        EXPECT_EQ(integer(ku_obj_new_small_int(c.value), c.base, c.base_char, c.flags, c.fill,
                          c.width, c.prec),
                  c.want)
            << c.value << " base " << c.base << " flags " << std::hex << c.flags;
    }
}

TEST_F(Print, IntegerObjectsFromIntLikes) {
    // True and False are accepted as the integers 1 and 0, and zero still gets its prefix.
    EXPECT_EQ(integer(ku_const_true, 10, 'a', 0, ' ', 0, -1), "1");
    EXPECT_EQ(integer(ku_const_false, 16, 'a', PRINT_FLAG_PREFIX, ' ', 0, -1), "0x0");
}

// ---------------------------------------------------------------------------
// Floats.

TEST_F(Print, FloatWrapper) {
    const unsigned ZS = PRINT_FLAG_ZERO_AFTER_SIGN;
    // PRINT_FLAG_FORCE_POINT adds ".0" only to text that would otherwise look like an integer: 1
    // becomes 1.0, while 1.5, 1e+10, inf and nan stay as they are.
    EXPECT_EQ(flt(1.0f, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "1.0");
    EXPECT_EQ(flt(1.5f, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "1.5");
    EXPECT_EQ(flt(1e10f, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "1e+10");
    EXPECT_EQ(flt(INFINITY, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "inf");
    EXPECT_EQ(flt(NAN, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "nan");
    EXPECT_EQ(flt(-INFINITY, 'G', PRINT_FLAG_FORCE_POINT, ' ', 0, -1), "-INF");
    // PRINT_FLAG_PERCENT only appends the sign; the value is not multiplied by 100.
    EXPECT_EQ(flt(50.0f, 'f', PRINT_FLAG_PERCENT, ' ', 0, 1), "50.0%");
    EXPECT_EQ(flt(2.0f, 'f', PRINT_FLAG_SIGN, ' ', 0, 1), "+2.0");
    EXPECT_EQ(flt(2.0f, 'f', PRINT_FLAG_SPACE_SIGN, ' ', 0, 1), " 2.0");
    EXPECT_EQ(flt(-0.0f, 'f', 0, ' ', 0, 1), "-0.0");
    EXPECT_EQ(flt(-1.5f, 'f', ZS, '0', 8, 2), "-0001.50");
    EXPECT_EQ(flt(1.5f, 'f', ZS | PRINT_FLAG_SIGN, '0', 7, 2), "+001.50");
    EXPECT_EQ(flt(1.5f, 'f', ZS, '0', 7, 2), "0001.50");
    EXPECT_EQ(flt(-1.5f, 'f', 0, ' ', 8, 2), "   -1.50");
    // Zero padding applies to infinity too: the sign comes first, then two zeros fill +inf to 6.
    EXPECT_EQ(flt(INFINITY, 'g', ZS | PRINT_FLAG_SIGN, '0', 6, -1), "+00inf");
    // The pad of 9 - 4 = 5 splits into 2 left and 3 right, as for strings.
    EXPECT_EQ(flt(-1.5f, 'f', PRINT_FLAG_CENTER, '*', 9, 1), "**-1.5***");
    // The largest fixed text that fits still gets its ".0" and '%'.
    std::string big = flt(1e30f, 'f', PRINT_FLAG_FORCE_POINT | PRINT_FLAG_PERCENT, ' ', 0, 0);
    // Only the last byte is compared. The float nearest to 1e30 is not exactly that power of ten,
    // so the 31 digits in front depend on the formatter.
    EXPECT_EQ(big.back(), '%');
}

} // namespace
