// Floats and complex numbers against the model of the single-precision
// object word in tests/unit/gen/gen_float_cases.py (float_cases.inc): repr
// and str, the e/f/g formats with their precisions, reading numbers back
// (every repr reads back to its word), the decimal scaling, the operators
// with their messages, and complex numbers; then the constructors, literals
// in source text, equality and hashing across types, and that floats never
// touch the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/kuprint.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "support/interpreter.h"

namespace {

// The word is a whole object word for ku_obj_from_word, not the bits of a float. The two encodings
// differ: NaN is 0x00400002 as an object word but 0x7FC00000 as float bits, so columns named word
// and columns named bits can't be swapped.
struct float_repr_case_t {
    uint32_t word;
    const char *text;
};

struct float_format_case_t {
    uint32_t bits; // the float handed to the printer
    char fmt;
    int prec;
    char sign; // '\0', '+' or ' '
    const char *text;
};

// The kind decides which result columns count: word for 'f', real_bits and imag_bits for 'c', and
// none of them for 'e', where the test expects a raise instead.
struct float_parse_case_t {
    const char *text;
    bool allow_imag;
    bool force_complex;
    char kind; // 'f' float word, 'c' complex parts, 'e' invalid syntax
    uint32_t word;
    uint32_t real_bits;
    uint32_t imag_bits;
};

struct float_reader_case_t {
    const char *text;
    // An offset from the start of text, so the test expects the returned pointer to equal text +
    // end. With -1 the bits column is not looked at.
    int end; // where reading stops, -1 for null
    uint32_t bits;
};

// One call of ku_format_mantissa, with the columns in argument order. As an example of how the
// first ones fit together, mantissa 15 with cap 100 and d 2 lays out as 1.5.
struct float_layout_case_t {
    uint32_t mantissa;
    uint32_t cap;
    int d;
    int max_exp_zeros;
    int trailing_zeros;
    int dec;
    int e;
    uint8_t fmt_flags;
    const char *text;
};

struct float_decimal_exp_case_t {
    uint32_t num_bits;
    int dec_exp;
    uint32_t result_bits;
};

// The operands are object words, unlike the complex table, whose operands are float bits. What r0
// and r1 hold depends on kind: object words for 'f' and 't', a truth value in r0 for 'b', raw
// float bits for 'a'.
struct float_binary_case_t {
    ku_binary_op_t op;
    uint32_t lhs;
    uint32_t rhs;
    char kind; // 'f' float word, 'b' bool, 't' (quotient, remainder) words,
               // 'a' complex close to (r0, r1) as float bits, 'e' the error
    uint32_t r0;
    uint32_t r1;
    const char *error;
};

struct float_unary_case_t {
    ku_unary_op_t op;
    uint32_t word;
    char kind; // 'f' float word, 'b' bool, 'i' small int
    // Wide enough for both readings: an unsigned 32-bit object word for 'f', which the test casts
    // back to uint32_t, and a signed integer for 'i'.
    int64_t result;
};

struct complex_binary_case_t {
    ku_binary_op_t op;
    uint32_t a, b, c, d; // (a + bj) op (c + dj), parts as float bits
    char kind;           // 'c' exact parts, 'a' close to them, 'b' bool,
                         // 'e' the error in text, 'u' unsupported
    uint32_t real_bits;
    // Read for kinds 'c' and 'a'. For 'b' the truth value sits in real_bits and this column is
    // ignored.
    uint32_t imag_bits;
    const char *text; // repr of an exact result, or the error
};

struct complex_print_case_t {
    uint32_t real_bits;
    uint32_t imag_bits;
    const char *text;
};

#include "float_cases.inc"

// Collection stays on: every value the tests hold sits on the C stack.
class Float : public InterpreterTest<256 * 1024, true> {};

// Copying the bytes keeps the exact bit pattern, including the sign of a zero, and avoids the
// undefined behaviour of reading a uint32_t through a float pointer.
ku_float_t from_bits(uint32_t bits) {
    ku_float_t f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bits_of(ku_float_t f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::string repr(ku_obj_t o) {
    return text_of(o, PRINT_REPR);
}

// With no lexer given, bad syntax raises a ValueError through the nlr chain, so text that may fail
// needs an nlr_push or raised_text around the call.
ku_obj_t parse(const char *text, bool allow_imag = false, bool force_complex = false) {
    return ku_parse_num_decimal(text, std::strlen(text), allow_imag, force_complex, nullptr);
}

// The fill of '\0' and the width of -1 leave the text unpadded, so the result can be compared with
// a table's text directly.
std::string print_float(ku_float_t f, char fmt, unsigned flags, int prec) {
    capture_t out;
    ku_print_float(&out.print, f, fmt, flags, '\0', -1, prec);
    return out.text();
}

bool is_complex(ku_obj_t o) {
    return ku_obj_is_obj(o) && ku_obj_get_type(o) == &ku_type_complex;
}

// Equal parts: the same bits, or both NaN.
bool same_part(ku_float_t got, uint32_t want_bits) {
    ku_float_t want = from_bits(want_bits);
    // NaN needs its own branch because its payload may vary. For other values comparing bits is
    // stricter than ==, which would accept 0.0 where -0.0 is wanted.
    return std::isnan(want) ? std::isnan(got) : bits_of(got) == want_bits;
}

// A complex result of powf, logf and the like, which may differ in the last
// bits between libraries: close to the expected one relative to its size.
bool close_to(ku_float_t re, ku_float_t im, uint32_t want_re, uint32_t want_im) {
    ku_float_t wr = from_bits(want_re);
    ku_float_t wi = from_bits(want_im);
    // The floor of 1 makes the tolerance absolute for small results, where a part that should be
    // zero may come out as a tiny residue. For an expected 3+4j the scale is 5, so a distance of
    // up to 5e-5 passes; for an expected 0.001 the limit stays 1e-5.
    ku_float_t scale = std::fmax(1.0f, std::hypot(wr, wi));
    // The distance is taken over both parts together, so an error in a small part is weighed
    // against the size of the whole number. If the distance is NaN the comparison is false and the
    // check fails.
    return std::hypot(re - wr, im - wi) <= 1e-5f * scale;
}

// Goes straight to the type's make_new slot, so the counts and arguments reach the constructor
// exactly as the test gives them. A raise passes through to the caller, which is why the failing
// calls sit inside raised_text.
ku_obj_t call_type(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    return KU_TYPE_GET_SLOT(type, make_new)(type, n_args, n_kw, args);
}

// ---------------------------------------------------------------------------
// Text.

TEST_F(Float, ReprAndStrAreTheShortestTextOfTheWord) {
    for (const auto &c : float_repr_cases) {
        ku_obj_t o = ku_obj_from_word(c.word);
        // The accessors and the printer would take another path for a word that is not a float, so
        // a bad table row stops the test here.
        ASSERT_TRUE(ku_obj_is_float(o));
        EXPECT_EQ(repr(o), c.text) << std::hex << c.word;
        EXPECT_EQ(text_of(o, PRINT_STR), c.text) << std::hex << c.word;
    }
}

TEST_F(Float, EveryReprReadsBackToItsWord) {
    for (const auto &c : float_repr_cases) {
        std::string text = repr(ku_obj_from_word(c.word));
        ku_obj_t back = parse(text.c_str());
        EXPECT_EQ(ku_obj_word(back), c.word) << text;
        // Blanks before the number and a newline after it must not change the word read.
        EXPECT_EQ(ku_obj_word(parse(("  " + text + "\n").c_str())), c.word) << text;
    }
}

TEST_F(Float, FormatsWithEveryPrecision) {
    for (const auto &c : float_format_cases) {
        // The printer takes the sign as a flag while ku_format_float below takes the character
        // itself, so the table's character is translated for the first call and passed unchanged
        // to the second.
        unsigned flags = c.sign == '+' ? PRINT_FLAG_SIGN : c.sign == ' ' ? PRINT_FLAG_SPACE_SIGN : 0;
        ku_float_t f = from_bits(c.bits);
        EXPECT_EQ(print_float(f, c.fmt, flags, c.prec), c.text)
            << std::hex << c.bits << std::dec << " '%" << c.fmt << "' prec " << c.prec;

        // This direct call checks the length contract and not the text: the returned length must
        // match the terminated string and stay below 33, which leaves room for the terminator.
        char buf[33];
        int len = ku_format_float(f, buf, sizeof buf, c.fmt, c.prec, c.sign);
        EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
        EXPECT_LT(len, static_cast<int>(sizeof buf));
    }
}

// The shapes the conversion promises, on values read from text.
TEST_F(Float, PromisedShapes) {
    struct shape_t {
        const char *value;
        char fmt;
        unsigned flags;
        int prec;
        const char *text;
    };
    // With this flag a whole number keeps a decimal part, as in 10000000000.0, while the rows for
    // 1e+20, inf and nan show that nothing is added to an exponent form or to a special value.
    constexpr unsigned FP = PRINT_FLAG_FORCE_POINT;
    // The precision of 99 in the 'g' rows gives the shortest text and not 99 digits, and -1 gives
    // the default of six decimals in the 'e' row. In the 9.996 row rounding to two decimals
    // carries into a new leading digit and gives 10.00.
    const shape_t shapes[] = {
        {"0.1", 'g', FP, 99, "0.1"},
        {"1e10", 'g', FP, 99, "10000000000.0"},
        {"1e20", 'g', FP, 99, "1e+20"},
        {"1.5e-5", 'g', FP, 99, "1.5e-05"},
        {"-0.0", 'g', FP, 99, "-0.0"},
        {"inf", 'g', FP, 99, "inf"},
        {"nan", 'g', FP, 99, "nan"},
        {"1.0", 'e', 0, -1, "1.000000e+00"},
        {"9.996", 'f', 0, 2, "10.00"},
        {"1e30", 'f', 0, 2, "1000000000000000000000000000000.00"},
        {"nan", 'f', PRINT_FLAG_SIGN, -1, "+nan"},
        {"-inf", 'E', 0, -1, "-INF"},
    };
    for (const auto &s : shapes) {
        ku_float_t f = ku_obj_float_get(parse(s.value));
        EXPECT_EQ(print_float(f, s.fmt, s.flags, s.prec), s.text) << s.value;
    }
}

TEST_F(Float, PrintfConversionsUseTheFormatter) {
    for (const auto &c : float_format_cases) {
        // The format string built below has no place for a sign flag, so rows with a sign can't be
        // expressed. Rows with a negative precision are left out as well.
        if (c.sign != '\0' || c.prec < 0) {
            continue;
        }
        // Builds a format such as "%.*f", where the star takes the precision from the argument
        // list. That is why c.prec comes before the value in the call.
        char fmt[8] = {'%', '.', '*', c.fmt, '\0'};
        capture_t out;
        ku_printf(&out.print, fmt, c.prec, static_cast<double>(from_bits(c.bits)));
        EXPECT_EQ(out.text(), c.text) << fmt << " " << c.prec;
    }
}

TEST_F(Float, PaddingAndPercent) {
    ku_float_t f = ku_obj_float_get(parse("-1.5"));
    std::string plain = print_float(f, 'f', 0, 2);
    capture_t out;
    ku_print_float(&out.print, f, 'f', PRINT_FLAG_ZERO_AFTER_SIGN, '0', 9, 2);
    // The plain text is -1.50, five characters. The zeros go between the sign and the digits: 8 -
    // 5 + 1 gives four of them, so the result is -00001.50, exactly nine wide.
    EXPECT_EQ(out.text(), "-" + std::string(8 - plain.size() + 1, '0') + plain.substr(1));
    capture_t pct;
    ku_print_float(&pct.print, f, 'f', PRINT_FLAG_PERCENT | PRINT_FLAG_LEFT, ' ', 9, 2);
    // The percent sign counts towards the width: five characters, the sign and three blanks make
    // nine. The value itself is not multiplied by 100, so -1.5 prints as -1.50%.
    EXPECT_EQ(pct.text(), plain + "%" + std::string(9 - plain.size() - 1, ' '));
}

TEST_F(Float, LayingOutDigits) {
    for (const auto &c : float_layout_cases) {
        char buf[40];
        // Filling the buffer with a visible character makes a missing terminator show up in the
        // string comparison, which a zeroed buffer would hide.
        std::memset(buf, 'x', sizeof buf);
        // The two pointers are the start of the buffer, from which the length is counted, and the
        // place where writing begins. They coincide here and differ in the last check of this
        // test.
        int len = ku_format_mantissa(c.mantissa, c.cap, buf, buf, c.d, c.max_exp_zeros,
                                     c.trailing_zeros, c.dec, c.e, c.fmt_flags);
        EXPECT_STREQ(buf, c.text) << c.mantissa << " d" << c.d << " dec" << c.dec << " e" << c.e;
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.text)));
    }
    // The text goes where it is asked, the length counts from the buffer.
    char buf[40] = "+";
    // Writing starts after the '+', so 1.5 adds three characters and the returned length of 4
    // includes the one already there.
    EXPECT_EQ(ku_format_mantissa(15, 100, buf, buf + 1, 2, 6, 0, 0, 0, FMT_FLAG_GENERAL), 4);
    EXPECT_STREQ(buf, "+1.5");
}

// ---------------------------------------------------------------------------
// Reading numbers.

TEST_F(Float, ParsesAsTheModelReads) {
    for (const auto &c : float_parse_cases) {
        nlr_buf_t nlr;
        // nlr_push returns 0 when the buffer is first set up. A raise inside the block comes back
        // to the same point with a nonzero value, which leads to the else branch with the
        // exception in ret_val.
        if (nlr_push(&nlr) == 0) {
            ku_obj_t o = ku_parse_num_decimal(c.text, std::strlen(c.text), c.allow_imag,
                                              c.force_complex, nullptr);
            // Must come before the checks below: a failing ASSERT returns from the function, and a
            // buffer still on the chain would then point into a dead stack frame.
            nlr_pop();
            ASSERT_NE(c.kind, 'e') << '"' << c.text << "\" should not parse";
            if (c.kind == 'f') {
                ASSERT_TRUE(ku_obj_is_float(o)) << c.text;
                EXPECT_EQ(ku_obj_word(o), c.word) << c.text;
            } else {
                ASSERT_TRUE(is_complex(o)) << c.text;
                ku_float_t re, im;
                ku_obj_complex_get(o, &re, &im);
                // Compared by same_part and not by ==, since a part may be NaN and the sign of a
                // zero part matters.
                EXPECT_TRUE(same_part(re, c.real_bits)) << c.text << " real " << re;
                EXPECT_TRUE(same_part(im, c.imag_bits)) << c.text << " imag " << im;
            }
        } else {
            EXPECT_EQ(c.kind, 'e') << '"' << c.text << "\" should parse";
            EXPECT_EQ(text_of(static_cast<ku_obj_t>(nlr.ret_val), PRINT_EXC),
                      "ValueError: invalid syntax for number")
                << c.text;
        }
    }
}

TEST_F(Float, ParsedNanIsTheCanonicalWord) {
    EXPECT_EQ(ku_obj_word(parse("nan")), 0x00400002u);
    // The minus sign and the letter case leave no trace: every spelling tried here gives one word,
    // so NaNs read from text can be compared as words.
    EXPECT_EQ(ku_obj_word(parse("-NaN")), 0x00400002u);
    ku_float_t f = ku_obj_float_get(parse("nan"));
    EXPECT_EQ(bits_of(f), 0x7FC00000u);
}

TEST_F(Float, ReaderStopsWhereTheNumberEnds) {
    for (const auto &c : float_reader_cases) {
        ku_float_t v = 0;
        const char *p = ku_parse_float_internal(c.text, std::strlen(c.text), &v);
        // When no number is found the returned pointer is null, and the value is not checked
        // because the row gives no expected one.
        if (c.end < 0) {
            EXPECT_EQ(p, nullptr) << c.text;
        } else {
            EXPECT_EQ(p, c.text + c.end) << c.text;
            EXPECT_EQ(bits_of(v), c.bits) << c.text;
        }
    }
    // Only [len] bytes are read.
    const char text[] = "1234";
    ku_float_t v;
    // The buffer holds 1234 but the length is 2, so reading must stop after 12 although another
    // digit follows.
    EXPECT_EQ(ku_parse_float_internal(text, 2, &v), text + 2);
    EXPECT_EQ(ku_obj_new_float(v), ku_obj_new_float(ku_obj_float_get(parse("12"))));
}

TEST_F(Float, DecimalScaling) {
    for (const auto &c : float_decimal_exp_cases) {
        ku_float_t r = ku_decimal_exp(from_bits(c.num_bits), c.dec_exp);
        EXPECT_EQ(bits_of(r), c.result_bits) << std::hex << c.num_bits << std::dec << " e" << c.dec_exp;
    }
    // No scaling for a zero or a zero exponent, whatever the value.
    ku_float_t tiny = from_bits(0x00000005);
    EXPECT_EQ(bits_of(ku_decimal_exp(tiny, 0)), 0x00000005u);
    // Compared as bits because -0.0f == 0.0f holds, and a lost sign would go unnoticed.
    EXPECT_EQ(bits_of(ku_decimal_exp(-0.0f, 12)), bits_of(-0.0f));
}

TEST_F(Float, LiteralErrorIsASyntaxErrorAtTheLexer) {
    // The number parser gets a lexer with no source behind it. The name and the line are filled in
    // because the traceback is expected to repeat them.
    ku_lexer_t lex{};
    lex.source_name = KU_QSTR_float;
    lex.line = 12;
    nlr_buf_t nlr;
    ku_obj_t exc = KU_OBJ_VOID;
    if (nlr_push(&nlr) == 0) {
        // The exponent has a letter but no digits. If nothing were raised, exc would keep
        // KU_OBJ_VOID and the assertion below would stop the test before the traceback is read.
        ku_parse_num_decimal("1.5e", 4, true, false, &lex);
        nlr_pop();
    } else {
        exc = static_cast<ku_obj_t>(nlr.ret_val);
    }
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_TRUE(ku_obj_exception_match(exc, &ku_type_SyntaxError));
    EXPECT_EQ(text_of(exc, PRINT_EXC), "SyntaxError: invalid syntax for number");
    size_t n;
    size_t *tb;
    ku_obj_exception_get_traceback(exc, &n, &tb);
    // One traceback entry takes three slots: the source name, the line and a third value, which is
    // zero here.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], KU_QSTR_float);
    EXPECT_EQ(tb[1], 12u);
    EXPECT_EQ(tb[2], 0u);
}

TEST_F(Float, LiteralsInSourceText) {
    const char src[] = "x = 1\ny = 1.5j\nz = 2.5e\n";
    qstr name = qstr_from_str("<float test>");
    // The length leaves out the terminating zero that sizeof counts.
    ku_lexer_t *lex = ku_lexer_new_from_str_len(name, src, sizeof src - 1, 0);
    nlr_buf_t nlr;
    ku_obj_t exc = KU_OBJ_VOID;
    if (nlr_push(&nlr) == 0) {
        ku_parse(lex, KU_PARSE_FILE_INPUT);
        nlr_pop();
    } else {
        exc = static_cast<ku_obj_t>(nlr.ret_val);
    }
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(text_of(exc, PRINT_EXC), "SyntaxError: invalid syntax for number");
    size_t n;
    size_t *tb;
    ku_obj_exception_get_traceback(exc, &n, &tb);
    // Unlike the direct call in the test before, this goes through the whole parser, so the check
    // asks for at least one entry and looks at the first.
    ASSERT_GE(n, 3u);
    EXPECT_EQ(tb[0], name);
    EXPECT_EQ(tb[1], 3u);

    // An imaginary literal is a complex constant.
    ku_parse_tree_t tree = ku_parse(ku_lexer_new_from_str_len(name, "1.5j", 4, 0), KU_PARSE_EVAL_INPUT);
    ku_parse_node_t pn = ku_parse_node_struct(tree.root)->nodes[0];
    ASSERT_TRUE(ku_parse_node_is_struct_kind(pn, RULE_const_object));
    // A const_object node stores the constant's object word in its first child slot, where other
    // structs hold parse nodes. It must be converted back as a word and not followed as a node.
    ku_obj_t c = ku_obj_from_word(ku_parse_node_struct(pn)->nodes[0]);
    ASSERT_TRUE(is_complex(c));
    EXPECT_EQ(repr(c), "1.5j");
    // The tree returned by ku_parse belongs to the caller, who has to clear it.
    ku_parse_tree_clear(&tree);
}

// ---------------------------------------------------------------------------
// Operators.

TEST_F(Float, BinaryOperators) {
    for (const auto &c : float_binary_cases) {
        ku_obj_t lhs = ku_obj_from_word(c.lhs);
        ku_obj_t rhs = ku_obj_from_word(c.rhs);
        // Built before the operation runs, so a failing check can name both operands even when the
        // operator raised.
        std::string what = repr(lhs) + " op" + std::to_string(c.op) + " " + repr(rhs);
        ku_obj_t r = KU_OBJ_VOID;
        // raised_text gives the text of the exception, or an empty string when nothing was raised.
        // The result travels out through the captured r, which stays KU_OBJ_VOID after a raise.
        std::string err = raised_text([&] { r = ku_binary_op(c.op, lhs, rhs); });
        if (c.kind == 'e') {
            EXPECT_EQ(err, c.error) << what;
            continue;
        }
        ASSERT_EQ(err, "") << what;
        switch (c.kind) {
            case 'f':
                EXPECT_EQ(ku_obj_word(r), c.r0) << what << " = " << repr(r);
                break;
            case 'b':
                EXPECT_EQ(r, ku_obj_new_bool(c.r0 != 0)) << what;
                break;
            // The order matters: the quotient is item 0 and the remainder item 1, each compared as
            // a float object word.
            case 't': {
                size_t len;
                ku_obj_t *items;
                ku_obj_tuple_get(r, &len, &items);
                ASSERT_EQ(len, 2u) << what;
                EXPECT_EQ(ku_obj_word(items[0]), c.r0) << what << " = " << repr(r);
                EXPECT_EQ(ku_obj_word(items[1]), c.r1) << what << " = " << repr(r);
                break;
            }
            // Kind 'a': two float operands may still give a complex number, as Python does for a
            // negative base with a fractional exponent. The parts are matched approximately
            // because they come from library functions.
            default: {
                ASSERT_TRUE(is_complex(r)) << what;
                ku_float_t re, im;
                ku_obj_complex_get(r, &re, &im);
                EXPECT_TRUE(close_to(re, im, c.r0, c.r1)) << what << " = " << repr(r);
            }
        }
    }
}

TEST_F(Float, UnaryOperators) {
    for (const auto &c : float_unary_cases) {
        ku_obj_t r = ku_unary_op(c.op, ku_obj_from_word(c.word));
        std::string what = "op" + std::to_string(c.op) + " " + repr(ku_obj_from_word(c.word));
        if (c.kind == 'f') {
            EXPECT_EQ(ku_obj_word(r), static_cast<uint32_t>(c.result)) << what;
        } else if (c.kind == 'b') {
            EXPECT_EQ(r, ku_obj_new_bool(c.result != 0)) << what;
        } else {
            ASSERT_TRUE(ku_obj_is_small_int(r)) << what;
            EXPECT_EQ(ku_obj_small_int_value(r), c.result) << what;
        }
    }
    // Beyond the integer range the hash is still a small int.
    for (const char *t : {"inf", "-inf", "nan", "3e38"}) {
        EXPECT_TRUE(ku_obj_is_small_int(ku_unary_op(KU_UNARY_OP_HASH, parse(t)))) << t;
    }
    // Others are unsupported.
    EXPECT_EQ(raised_text([] { ku_unary_op(KU_UNARY_OP_INVERT, ku_obj_new_float(1)); }),
              "TypeError: unsupported type for __invert__: 'float'");
}

TEST_F(Float, UnsupportedOperandsAreLeftToTheRuntime) {
    ku_obj_t one = ku_obj_new_float(1);
    // The helper reports an operand or operator it can't handle by returning KU_OBJ_VOID and does
    // not raise. ku_binary_op, called at the end of this test, is what turns that into the
    // TypeError.
    EXPECT_EQ(ku_obj_float_binary_op(KU_BINARY_OP_ADD, 1, ku_const_none), KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_float_binary_op(KU_BINARY_OP_OR, 1, one), KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_float_binary_op(KU_BINARY_OP_REVERSE_ADD, 1, one), KU_OBJ_VOID);
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_ADD, one, ku_const_none); }),
              "TypeError: unsupported types for __add__: 'float', 'NoneType'");
}

// A float with an integer or bool operand converts it; the float helper that
// integers call for int-op-float gives the same results.
TEST_F(Float, FloatsMeetIntegers) {
    ku_obj_t seven = ku_obj_new_small_int(7);
    ku_obj_t two = ku_obj_new_float(2);
    // The helper takes its left operand as a plain float, already converted, which is the form an
    // integer caller has to hand over.
    ku_float_t seven_f = 7;
    // Comparing objects with EXPECT_EQ compares their words. That works for floats because the
    // value is held in the word itself, so equal results have equal words.
    EXPECT_EQ(ku_obj_float_binary_op(KU_BINARY_OP_TRUE_DIVIDE, seven_f, two),
              ku_binary_op(KU_BINARY_OP_TRUE_DIVIDE, ku_obj_new_float(7), two));
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_MULTIPLY, two, seven),
              ku_binary_op(KU_BINARY_OP_MULTIPLY, two, ku_obj_new_float(7)));
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_LESS, two, seven), ku_const_true);
    // True counts as 1, so 2.0 + True is 3.0.
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_ADD, two, ku_const_true), ku_obj_new_float(3));
    ku_obj_t big = ku_parse_num_integer("100000000000", 12, 10, nullptr);
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_LESS, two, big), ku_const_true);
    // Near 10^11 neighbouring single-precision floats are 8192 apart, so adding 2 is lost in
    // rounding, and 100000000002 reads as the same float as 100000000000.
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_ADD, two, big), parse("100000000002"));
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_MODULO, two, ku_obj_new_small_int(0)); }),
              "ZeroDivisionError: division by zero");
    // A complex right operand makes the operation complex.
    ku_obj_t r = ku_obj_float_binary_op(KU_BINARY_OP_ADD, seven_f, parse("2j", true));
    EXPECT_EQ(r, KU_OBJ_VOID); // the float type's slot sends complex operands on
    r = ku_binary_op(KU_BINARY_OP_ADD, two, parse("2j", true));
    EXPECT_EQ(repr(r), "(2+2j)");
}

TEST_F(Float, EqualityAndHashAcrossTypes) {
    ku_obj_t one_f = ku_obj_new_float(1);
    ku_obj_t one = ku_obj_new_small_int(1);
    EXPECT_TRUE(ku_obj_equal(one_f, one));
    EXPECT_TRUE(ku_obj_equal(one, one_f));
    EXPECT_FALSE(ku_obj_equal(ku_obj_new_float(1.5f), one));
    ku_obj_t nan = parse("nan");
    // The same word on both sides must still compare unequal, so ku_obj_equal may not answer from
    // identity alone when the object is a float.
    EXPECT_FALSE(ku_obj_equal(nan, nan));
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_NOT_EQUAL, nan, nan), ku_const_true);
    // The two operands are parsed separately, so this checks equality of values and does not rest
    // on both sides being one object.
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_EQUAL, parse("1j", true), parse("1j", true)), ku_const_true);
    EXPECT_TRUE(ku_obj_equal(ku_obj_new_complex(2, 0), ku_obj_new_small_int(2)));
    // Values that compare equal must hash alike, otherwise 2.0 and 2 used as dictionary keys would
    // land in different places.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_float(2)),
              ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_small_int(2)));
    // The hash drops the fraction towards zero: -2.5 gives -2, where rounding down would give -3.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_float(-2.5f)), ku_obj_new_small_int(-2));
    // Each part is truncated and the two are combined with exclusive or: 3.5 becomes 3, and 3 ^ 5
    // is 6.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, ku_obj_new_complex(3.5f, 5)), ku_obj_new_small_int(3 ^ 5));
}

// ---------------------------------------------------------------------------
// Complex numbers.

TEST_F(Float, ComplexOperators) {
    for (const auto &c : complex_binary_cases) {
        // The left parts are kept as floats as well as in an object, because
        // ku_obj_complex_binary_op takes them separately while ku_binary_op wants the object.
        ku_float_t a = from_bits(c.a), b = from_bits(c.b);
        ku_obj_t lhs = ku_obj_new_complex(a, b);
        ku_obj_t rhs = ku_obj_new_complex(from_bits(c.c), from_bits(c.d));
        std::string what = repr(lhs) + " op" + std::to_string(c.op) + " " + repr(rhs);
        if (c.kind == 'u') {
            // Asks the complex helper directly, since through ku_binary_op an unsupported operator
            // would surface as an exception and not as KU_OBJ_VOID.
            EXPECT_EQ(ku_obj_complex_binary_op(c.op, a, b, rhs), KU_OBJ_VOID) << what;
            continue;
        }
        ku_obj_t r = KU_OBJ_VOID;
        std::string err = raised_text([&] { r = ku_binary_op(c.op, lhs, rhs); });
        if (c.kind == 'e') {
            EXPECT_EQ(err, c.text) << what;
            continue;
        }
        ASSERT_EQ(err, "") << what;
        if (c.kind == 'b') {
            EXPECT_EQ(r, ku_obj_new_bool(c.real_bits != 0)) << what;
            continue;
        }
        ASSERT_TRUE(is_complex(r)) << what;
        ku_float_t re, im;
        ku_obj_complex_get(r, &re, &im);
        if (c.kind == 'c') {
            // An exact result is checked twice: the bits catch a wrong sign of zero or a last-bit
            // error, and the repr ties the same value to its printed text.
            EXPECT_TRUE(same_part(re, c.real_bits) && same_part(im, c.imag_bits))
                << what << " = " << repr(r);
            EXPECT_EQ(repr(r), c.text) << what;
        } else {
            EXPECT_TRUE(close_to(re, im, c.real_bits, c.imag_bits))
                << what << " = " << repr(r);
        }
    }
}

TEST_F(Float, ComplexPrinting) {
    for (const auto &c : complex_print_cases) {
        ku_obj_t o = ku_obj_new_complex(from_bits(c.real_bits), from_bits(c.imag_bits));
        EXPECT_EQ(repr(o), c.text);
        EXPECT_EQ(text_of(o, PRINT_STR), c.text);
    }
}

TEST_F(Float, ComplexUnaryAndAttributes) {
    ku_obj_t z = ku_obj_new_complex(3, -4);
    // Unary plus hands back the very object it was given. The comparison is of object words, so an
    // equal copy would fail.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_POSITIVE, z), z);
    ku_obj_t neg = ku_unary_op(KU_UNARY_OP_NEGATIVE, z);
    ku_float_t re, im;
    ku_obj_complex_get(neg, &re, &im);
    EXPECT_EQ(re, -3.0f);
    EXPECT_EQ(im, 4.0f);
    // The square root of 9 + 16 is exactly 5, so the result can be compared as a word. It is a
    // float, no longer a complex number.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_ABS, z), ku_obj_new_float(5));
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_BOOL, z), ku_const_true);
    // A negative zero part still counts as zero, so the number is false.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_BOOL, ku_obj_new_complex(0, -0.0f)), ku_const_false);
    // The square of 1e-30 underflows to zero in single precision, so a truth test made from the
    // squared magnitude would wrongly call this false. The parts themselves have to be tested.
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_BOOL, ku_obj_new_complex(0, 1e-30f)), ku_const_true);

    EXPECT_EQ(ku_load_attr(z, KU_QSTR_real), ku_obj_new_float(3));
    EXPECT_EQ(ku_load_attr(z, KU_QSTR_imag), ku_obj_new_float(-4));
    EXPECT_NE(raised_text([&] { ku_load_attr(z, KU_QSTR_append); }), "");
    // The attributes are read-only. Reading the parts back afterwards shows that the refused store
    // left the real part at 3.
    EXPECT_NE(raised_text([&] { ku_store_attr(z, KU_QSTR_real, ku_obj_new_float(1)); }), "");
    ku_obj_complex_get(z, &re, &im);
    EXPECT_EQ(re, 3.0f);
}

TEST_F(Float, FloatAndComplexMix) {
    // Covers both operand orders: a float on the left, 0.5 * (1+2j) = 0.5+1j, and then an integer
    // on the right, (1+2j) - 1 = 0+2j.
    ku_obj_t one_half = ku_obj_new_float(0.5f);
    ku_obj_t z = ku_obj_new_complex(1, 2);
    ku_obj_t r = ku_binary_op(KU_BINARY_OP_MULTIPLY, one_half, z);
    ku_float_t re, im;
    ku_obj_complex_get(r, &re, &im);
    EXPECT_EQ(re, 0.5f);
    EXPECT_EQ(im, 1.0f);
    r = ku_binary_op(KU_BINARY_OP_SUBTRACT, z, ku_obj_new_small_int(1));
    ku_obj_complex_get(r, &re, &im);
    EXPECT_EQ(re, 0.0f);
    EXPECT_EQ(im, 2.0f);
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_FLOOR_DIVIDE, z, ku_obj_new_small_int(1)); }),
              "TypeError: can't truncate-divide a complex number");
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_TRUE_DIVIDE, parse("1j", true),
                                             ku_obj_new_float(0)); }),
              "ZeroDivisionError: complex divide by zero");
    // Ordering is not defined for complex numbers.
    EXPECT_NE(raised_text([&] { ku_binary_op(KU_BINARY_OP_LESS, z, z); }), "");
}

// ---------------------------------------------------------------------------
// Constructors.

TEST_F(Float, FloatConstructor) {
    // Without arguments the constructor gives 0.0.
    EXPECT_EQ(call_type(&ku_type_float, 0, 0, nullptr), ku_obj_new_float(0));
    struct arg_case_t {
        ku_obj_t arg;
        ku_obj_t want;
    };
    ku_obj_t three_half = parse("1.5");
    const char b[] = "2.5";
    // Text may have blanks around it and underscores between digits, so "1_0.5 " reads as 10.5,
    // and bytes are read like a string. The last row is 2^24 + 1, which single precision can't
    // hold: it lies halfway between two floats and rounds to the even one, 16777216.
    const arg_case_t cases[] = {
        {ku_obj_new_str(" 1.5 ", 5), three_half},
        {ku_obj_new_str("1_0.5 ", 6), parse("10.5")},
        {ku_obj_new_bytes(reinterpret_cast<const uint8_t *>(b), 3), parse("2.5")},
        {three_half, three_half},
        {ku_const_true, ku_obj_new_float(1)},
        {ku_obj_new_small_int(-7), ku_obj_new_float(-7)},
        {ku_parse_num_integer("16777217", 8, 10, nullptr), parse("16777216")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call_type(&ku_type_float, 1, 0, &c.arg), c.want) << repr(c.arg);
    }
    EXPECT_EQ(ku_obj_float_get(call_type(&ku_type_float, 1, 0, &cases[0].arg)), 1.5f);

    ku_obj_t none = ku_const_none;
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_float, 1, 0, &none); }),
              "TypeError: can't convert NoneType to float");
    ku_obj_t bad = ku_obj_new_str("1.5x", 4);
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_float, 1, 0, &bad); }),
              "ValueError: invalid syntax for number");
    ku_obj_t two[2] = {three_half, three_half};
    // The expected message comes from the argument checker itself, called with the same counts and
    // the limits 0 to 1, so a change in its wording does not break this test.
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_float, 2, 0, two); }),
              raised_text([] { ku_arg_check_num_kw_array(2, 0, 0, 1, false); }));
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_float, 0, 1, two); }),
              raised_text([] { ku_arg_check_num_kw_array(0, 1, 0, 1, false); }));
}

TEST_F(Float, ComplexConstructor) {
    struct case_t {
        size_t n;
        ku_obj_t args[2];
        ku_float_t real;
        ku_float_t imag;
        const char *text;
    };
    ku_obj_t two_j = parse("2j", true);
    // With two arguments the result is the first plus the second times 1j, even when they are
    // complex themselves. So (1, 2j) gives 1 + 2j*1j = 1 - 2 = -1, and (2j, 2j) gives 2j - 2.
    const case_t cases[] = {
        {0, {}, 0, 0, "0j"},
        {1, {ku_obj_new_str("1+2j", 4)}, 1, 2, "(1+2j)"},
        {1, {ku_obj_new_str("j", 1)}, 0, 1, "1j"},
        {1, {ku_obj_new_str(" 2j ", 4)}, 0, 2, "2j"},
        {1, {ku_obj_new_float(1.5f)}, 1.5f, 0, "(1.5+0j)"},
        {1, {ku_obj_new_small_int(3)}, 3, 0, "(3+0j)"},
        {2, {ku_obj_new_small_int(1), two_j}, -1, 0, "(-1+0j)"},
        {2, {ku_obj_new_small_int(0), ku_obj_new_small_int(2)}, 0, 2, "2j"},
        {2, {ku_obj_new_small_int(1), ku_obj_new_small_int(-2)}, 1, -2, "(1-2j)"},
        {2, {two_j, two_j}, -2, 2, "(-2+2j)"},
    };
    for (const auto &c : cases) {
        ku_obj_t o = call_type(&ku_type_complex, c.n, 0, c.args);
        ASSERT_TRUE(is_complex(o)) << c.text;
        ku_float_t re, im;
        ku_obj_complex_get(o, &re, &im);
        EXPECT_EQ(re, c.real) << c.text;
        EXPECT_EQ(im, c.imag) << c.text;
        EXPECT_EQ(repr(o), c.text);
    }
    // A single complex argument comes back as the same object and is not copied.
    EXPECT_EQ(call_type(&ku_type_complex, 1, 0, &two_j), two_j);

    ku_obj_t none = ku_const_none;
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_complex, 1, 0, &none); }),
              "TypeError: can't convert NoneType to complex");
    // After the imaginary part nothing more may follow, so a third term makes the whole string
    // invalid.
    ku_obj_t bad = ku_obj_new_str("1+2j+3", 6);
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_complex, 1, 0, &bad); }),
              "ValueError: invalid syntax for number");
    // Text is parsed in the one-argument form. With two arguments a string is refused, even one
    // like "1" that would read as a number.
    ku_obj_t str_pair[2] = {ku_obj_new_str("1", 1), ku_obj_new_small_int(2)};
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_complex, 2, 0, str_pair); }),
              "TypeError: can't convert str to float");
    ku_obj_t three[3] = {none, none, none};
    EXPECT_EQ(raised_text([&] { call_type(&ku_type_complex, 3, 0, three); }),
              raised_text([] { ku_arg_check_num_kw_array(3, 0, 0, 2, false); }));
}

// ---------------------------------------------------------------------------

TEST_F(Float, FloatsNeverTouchTheHeap) {
    gc_info_t before;
    gc_info(&before);
    // The running sum feeds each result into the next operation, so the loop covers computed
    // floats as well as those built from the table's words.
    ku_obj_t acc = ku_obj_new_float(0);
    for (const auto &c : float_repr_cases) {
        ku_obj_t o = ku_obj_from_word(c.word);
        acc = ku_binary_op(KU_BINARY_OP_ADD, acc, o);
        ku_binary_op(KU_BINARY_OP_MULTIPLY, o, o);
        ku_binary_op(KU_BINARY_OP_LESS, o, acc);
        capture_t out;
        ku_obj_print_helper(&out.print, o, PRINT_REPR);
        parse(c.text);
    }
    gc_info_t after;
    gc_info(&after);
    // Equal use before and after means that the arithmetic, the comparison, the printing and the
    // parsing in the loop left nothing allocated on the heap.
    EXPECT_EQ(after.used, before.used);
}

} // namespace
