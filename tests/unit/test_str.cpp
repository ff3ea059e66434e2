// str and bytes: when results are interned or share data, the UTF-8 gate,
// code-point indexing, the methods' edge cases, the firmware's own message
// texts (which CPython words differently, so the Python programs under
// tests/py/strings cannot check them), and both formatting languages.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "py/gc.h"
#include "py/kuprint.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "support/interpreter.h"

namespace {

class Str : public InterpreterTest<256 * 1024> {};

// Measures with strlen, so the text ends at the first zero byte. Data that contains one needs the
// bytes helper that takes a length.
ku_obj_t str(const char *s) {
    return ku_obj_new_str(s, std::strlen(s));
}
ku_obj_t bytes(const char *s, size_t len) {
    return ku_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), len);
}
ku_obj_t bytes(const char *s) {
    return bytes(s, std::strlen(s));
}
ku_obj_t num(ku_int_t v) {
    return ku_obj_new_small_int(v);
}
ku_obj_t tuple(std::initializer_list<ku_obj_t> items) {
    return ku_obj_new_tuple(items.size(), items.begin());
}
std::string repr(ku_obj_t o) {
    return text_of(o, PRINT_REPR);
}
// An interned str is not a heap object, although its type is str as well, so both conditions are
// needed to tell a fresh string from a qstr.
bool is_heap_of(ku_obj_t o, const ku_obj_type_t *type) {
    return ku_obj_is_obj(o) && ku_obj_get_type(o) == type;
}

// self.name(*args) with the keyword pairs [kw] (name, value, name, value...).
ku_obj_t call(ku_obj_t self, const char *name, std::initializer_list<ku_obj_t> args,
              std::initializer_list<ku_obj_t> kw = {}) {
    // ku_load_method fills the first two words, and the arguments follow from index 2, with the
    // keyword pairs last. The array leaves 14 words for arguments and pairs together, and nothing
    // checks that limit.
    ku_obj_t words[16];
    ku_load_method(self, qstr_from_str(name), words);
    size_t n = 2;
    for (ku_obj_t a : args) {
        words[n++] = a;
    }
    for (ku_obj_t k : kw) {
        words[n++] = k;
    }
    // The keyword count is in pairs, so half the number of words in kw.
    return ku_call_method_n_kw(args.size(), kw.size() / 2, words);
}

// Keyword names are passed as qstrs, so the name is interned first.
ku_obj_t kwname(const char *name) {
    return ku_obj_new_qstr(qstr_from_str(name));
}

// Calls the constructor directly with 0 keyword arguments, which reaches its argument checks
// without looking up the type's name.
ku_obj_t make_str(std::initializer_list<ku_obj_t> args) {
    return ku_obj_str_make_new(&ku_type_str, args.size(), 0, args.begin());
}
ku_obj_t make_bytes(std::initializer_list<ku_obj_t> args) {
    return ku_obj_bytes_make_new(&ku_type_bytes, args.size(), 0, args.begin());
}

// A tuple supplies one value per conversion; other objects stand for a single value, or for the
// mapping when the format uses keys.
ku_obj_t modulo(const char *fmt, ku_obj_t args) {
    return ku_binary_op(KU_BINARY_OP_MODULO, str(fmt), args);
}

ku_obj_t slice(ku_obj_t start, ku_obj_t stop, ku_obj_t step) {
    return ku_obj_new_slice(start, stop, step);
}

// ---------------------------------------------------------------------------
// Creation, interning and sharing.

TEST_F(Str, ExistingInternedTextComesBackAsItsQstr) {
    ku_obj_t known = str("startswith");
    EXPECT_EQ(known, ku_obj_new_qstr(KU_QSTR_startswith));
    // This text must not be interned before this point, by this or other code, or the heap branch
    // under test would not be reached.
    ku_obj_t fresh = str("t_str_nowhere_interned");
    ASSERT_TRUE(is_heap_of(fresh, &ku_type_str));
    auto *s = ku_obj_to_ptr<ku_obj_str_t>(fresh);
    // The hash is stored at creation and has to equal the qstr hash of the same bytes; that is
    // what lets the two forms of a text find each other in a dict.
    EXPECT_EQ(s->hash, qstr_compute_hash(s->data, s->len));
    EXPECT_EQ(s->data[s->len], 0) << "heap text is NUL-terminated";
    // Equal texts in both forms are equal and hash alike.
    ku_obj_t interned = ku_obj_new_str_via_qstr("t_str_nowhere_interned", 22);
    // 22 is the length of the text without its final zero byte.
    EXPECT_TRUE(ku_obj_is_qstr(interned));
    EXPECT_TRUE(ku_obj_equal(fresh, interned));
    EXPECT_EQ(ku_unary_op(KU_UNARY_OP_HASH, fresh), ku_unary_op(KU_UNARY_OP_HASH, interned));
    // Now that it is interned, making it again gives the qstr.
    EXPECT_EQ(str("t_str_nowhere_interned"), interned);
}

TEST_F(Str, TextMustBeWellFormedUtf8) {
    // In order: a lead byte with nothing after it, a lone continuation byte, overlong forms of two
    // and three bytes, the surrogate U+D800, U+110000 just past the last code point, and a byte
    // that does not occur in UTF-8.
    const char *bad[] = {"\xc3", "\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xff"};
    for (const char *b : bad) {
        EXPECT_EQ(raised_text([&] { str(b); }), "UnicodeError: ") << repr(bytes(b));
        // Converting from bytes must pass the same check as creating a str, or bad text could slip
        // in that way. The exception carries no message, so the expected text ends after the
        // colon.
        EXPECT_EQ(raised_text([&] { make_str({bytes(b), str("utf-8")}); }), "UnicodeError: ");
    }
    // An empty result means that nothing was raised; the text holds a two-byte and a four-byte
    // character.
    EXPECT_EQ(raised_text([&] { str("h\xc3\xa9llo \xf0\x9f\x98\x80"); }), "");
}

TEST_F(Str, VstrIsTakenOverOrFreed) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    vstr_add_str(&vstr, "split");
    // The text is already interned, so the qstr is returned and the buffer is not needed. It is
    // still gone from the vstr afterwards, so in both successful cases the caller has nothing left
    // to free.
    EXPECT_EQ(ku_obj_new_str_from_vstr(&vstr), ku_obj_new_qstr(KU_QSTR_split));
    EXPECT_EQ(vstr.buf, nullptr);

    vstr_init(&vstr, 32);
    vstr_add_str(&vstr, "t_str_taken_over");
    ku_obj_t o = ku_obj_new_str_from_vstr(&vstr);
    ASSERT_TRUE(is_heap_of(o, &ku_type_str));
    EXPECT_EQ(vstr.buf, nullptr);
    EXPECT_EQ(ku_obj_to_ptr<ku_obj_str_t>(o)->len, 16u);
    // A buffer that is not text is refused and stays with the caller.
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "\xe9t\xe9");
    // Byte 0xe9 announces two continuation bytes but a "t" follows. Because the refusal leaves the
    // buffer in place, the same vstr can then become a bytes object, which has no encoding to
    // check.
    EXPECT_EQ(raised_text([&] { ku_obj_new_str_from_vstr(&vstr); }), "UnicodeError: ");
    EXPECT_NE(vstr.buf, nullptr);
    EXPECT_TRUE(is_heap_of(ku_obj_new_bytes_from_vstr(&vstr), &ku_type_bytes));
}

TEST_F(Str, ConversionsBetweenStrAndBytesShareTheData) {
    ku_obj_t b = bytes("t_str_shared_text");
    ku_obj_t s = make_str({b, str("utf-8")});
    ASSERT_TRUE(is_heap_of(s, &ku_type_str));
    // Comparing the data pointers shows that nothing was copied. Sharing works because neither
    // type allows its contents to change.
    EXPECT_EQ(ku_obj_to_ptr<ku_obj_str_t>(s)->data, ku_obj_to_ptr<ku_obj_str_t>(b)->data);
    ku_obj_t back = make_bytes({s, str("utf-8")});
    EXPECT_EQ(ku_obj_to_ptr<ku_obj_str_t>(back)->data, ku_obj_to_ptr<ku_obj_str_t>(b)->data);
    EXPECT_TRUE(ku_obj_equal(call(s, "encode", {}), b));
    // Already interned text is returned as the qstr, not a copy.
    EXPECT_EQ(make_str({bytes("split"), str("utf-8")}), ku_obj_new_qstr(KU_QSTR_split));
    EXPECT_EQ(call(bytes("split"), "decode", {}), ku_obj_new_qstr(KU_QSTR_split));
    // bytes(b) is b itself; str(s) is s.
    EXPECT_EQ(make_bytes({b}), b);
    EXPECT_EQ(make_str({s}), s);
}

TEST_F(Str, CharactersAreInternedOneCharacterStrings) {
    ku_obj_t s = str("h\xc3\xa9llo");
    // KU_OBJ_MARKER as the last argument asks for a load; other values there would be stored.
    ku_obj_t e = ku_obj_subscr(s, num(1), KU_OBJ_MARKER);
    ASSERT_TRUE(ku_obj_is_qstr(e));
    EXPECT_EQ(text_of(e, PRINT_STR), "\xc3\xa9");
    // The same text has 5 characters but 6 bytes, since the second character takes two.
    EXPECT_EQ(ku_obj_len(s), num(5));
    EXPECT_EQ(ku_obj_len(call(s, "encode", {})), num(6));
    ku_obj_iter_buf_t buf;
    ku_obj_t it = ku_getiter(s, &buf);
    std::string joined;
    // KU_OBJ_VOID marks the end of the iteration. The separator after each piece would expose a
    // character split into its bytes.
    for (ku_obj_t c; (c = ku_iternext(it)) != KU_OBJ_VOID;) {
        EXPECT_TRUE(ku_obj_is_qstr(c));
        joined += text_of(c, PRINT_STR) + "|";
    }
    EXPECT_EQ(joined, "h|\xc3\xa9|l|l|o|");
}

TEST_F(Str, CodePointIndexing) {
    // The characters take 1, 2, 3, 4 and 1 bytes, so index 3 has to find byte 6. Negative indexes
    // count characters back from the end, and -5 is the first one.
    ku_obj_t s = str("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"); // a é € 😀 z
    const struct {
        ku_int_t index;
        const char *expected;
    } cases[] = {{0, "a"}, {1, "\xc3\xa9"}, {2, "\xe2\x82\xac"}, {3, "\xf0\x9f\x98\x80"}, {4, "z"},
                 {-1, "z"}, {-2, "\xf0\x9f\x98\x80"}, {-5, "a"}};
    for (const auto &c : cases) {
        EXPECT_EQ(text_of(ku_obj_subscr(s, num(c.index), KU_OBJ_MARKER), PRINT_STR), c.expected) << c.index;
    }
    // 5 and -6 are the first positions outside on either side; 1000 is far beyond.
    for (ku_int_t bad : {5, -6, 1000}) {
        EXPECT_EQ(raised_text([&] { ku_obj_subscr(s, num(bad), KU_OBJ_MARKER); }),
                  "IndexError: string index out of range")
            << bad;
    }
    EXPECT_EQ(text_of(ku_obj_subscr(s, slice(num(1), num(-1), ku_const_none), KU_OBJ_MARKER), PRINT_STR),
              "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Unlike a single index, slice bounds outside the text are clamped, so -100 to 100 gives all
    // of it.
    EXPECT_EQ(text_of(ku_obj_subscr(s, slice(num(-100), num(100), ku_const_none), KU_OBJ_MARKER), PRINT_STR),
              text_of(s, PRINT_STR));
    // A start past the stop is no error and gives the interned empty string.
    EXPECT_EQ(ku_obj_subscr(s, slice(num(3), num(1), ku_const_none), KU_OBJ_MARKER), ku_obj_new_qstr(KU_QSTR_));
    // find and friends count code points too.
    EXPECT_EQ(call(s, "find", {str("z")}), num(4));
    EXPECT_EQ(call(s, "find", {str("\xe2\x82\xac"), num(2)}), num(2));
    // The end -2 means position 3, and an empty text matches right at that end, so searching from
    // the right gives 3.
    EXPECT_EQ(call(s, "rfind", {str(""), ku_const_none, num(-2)}), num(3));
    // An empty text matches before each of the five characters and once at the end, hence 6.
    EXPECT_EQ(call(s, "count", {str("")}), num(6));
}

TEST_F(Str, IndexErrorsAndSteps) {
    ku_obj_t s = str("abc");
    const struct {
        ku_obj_t index;
        const char *expected;
    } cases[] = {
        {ku_obj_new_float(1.0f), "TypeError: string indices must be integers, not float"},
        {str("x"), "TypeError: string indices must be integers, not str"},
        {slice(ku_const_none, ku_const_none, num(2)),
         "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {slice(ku_const_none, ku_const_none, num(-1)),
         "NotImplementedError: only slices with step=1 (aka None) are supported"},
    };
    // A float is refused even when it holds a whole number, and a step other than 1 is refused in
    // both directions.
    for (const auto &c : cases) {
        EXPECT_EQ(raised_text([&] { ku_obj_subscr(s, c.index, KU_OBJ_MARKER); }), c.expected);
    }
    ku_obj_t b = bytes("abc");
    // Indexing bytes yields the number of the byte, here 99, and not a bytes object of length one.
    EXPECT_EQ(ku_obj_subscr(b, num(-1), KU_OBJ_MARKER), num('c'));
    EXPECT_EQ(raised_text([&] { ku_obj_subscr(b, slice(ku_const_none, ku_const_none, num(2)), KU_OBJ_MARKER); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    // Passing a value in place of the marker turns the call into an assignment, which a str must
    // refuse.
    EXPECT_EQ(raised_text([&] { ku_obj_subscr(s, num(0), str("x")); }),
              "TypeError: 'str' object doesn't support item assignment");
}

// ---------------------------------------------------------------------------
// Operators.

TEST_F(Str, OperatorKindsAndMessages) {
    // Adding str to bytes is accepted, and the left operand decides the type of the result.
    EXPECT_EQ(repr(ku_binary_op(KU_BINARY_OP_ADD, bytes("a"), str("b"))), "b'ab'");
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_IN, str("a"), bytes("abc")), ku_const_true);
    // The left operand is the text looked for. A str may be looked for in bytes, but bytes in a
    // str are refused.
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_IN, bytes("a"), str("a")); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_IN, num(1), str("a")); }),
              "TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_ADD, str("a"), num(1)); }),
              "TypeError: unsupported types for __add__: 'str', 'int'");
    // Two bytes times 1073741824 would be 2147483648 bytes, one more than a signed 32-bit number
    // can hold, so the length must be checked before memory is asked for.
    EXPECT_EQ(raised_text([&] { ku_binary_op(KU_BINARY_OP_MULTIPLY, str("ab"), ku_obj_new_int(1 << 30)); }),
              "OverflowError: small int overflow");
    // An empty operand gives the other object itself.
    ku_obj_t heap = str("t_str_concat_operand");
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_ADD, heap, str("")), heap);
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_ADD, str(""), heap), heap);
    // A negative count acts like zero and gives the interned empty string. Below, the number
    // stands on the left, so both operand orders must work.
    EXPECT_EQ(ku_binary_op(KU_BINARY_OP_MULTIPLY, str("ab"), num(-3)), ku_obj_new_qstr(KU_QSTR_));
    EXPECT_EQ(repr(ku_binary_op(KU_BINARY_OP_MULTIPLY, num(3), bytes("ab"))), "b'ababab'");
}

TEST_F(Str, BufferIsReadOnly) {
    ku_buffer_info_t info;
    ku_obj_t b = bytes("xyz");
    ASSERT_TRUE(ku_get_buffer(b, &info, KU_BUF_READ));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    // Asking for write access returns false and raises nothing, which leaves the choice of error
    // to the caller.
    EXPECT_FALSE(ku_get_buffer(b, &info, KU_BUF_WRITE));
    // An interned string can be read through the buffer interface too, although it is not a heap
    // object.
    ASSERT_TRUE(ku_get_buffer(ku_obj_new_qstr(KU_QSTR_split), &info, KU_BUF_READ));
    EXPECT_EQ(std::string(static_cast<const char *>(info.buf), info.len), "split");
}

// ---------------------------------------------------------------------------
// Methods: results that are self, and the firmware's own messages.

TEST_F(Str, MethodsReturnSelfWhenNothingChanges) {
    ku_obj_t s = str("t_str_unchanged");
    // These compare identity, not text: a method that changes nothing must hand back the same
    // object and allocate no copy. That covers a replace limited to 0 and a width of 3 for 15
    // characters.
    EXPECT_EQ(call(s, "strip", {}), s);
    EXPECT_EQ(call(s, "lstrip", {str("x")}), s);
    EXPECT_EQ(call(s, "replace", {str("q"), str("r")}), s);
    EXPECT_EQ(call(s, "replace", {str("t"), str("r"), num(0)}), s);
    EXPECT_EQ(call(s, "center", {num(3)}), s);
    EXPECT_EQ(call(str("   "), "strip", {}), ku_obj_new_qstr(KU_QSTR_));
    ku_obj_t parts = call(s, "partition", {str("#")});
    ku_obj_t *items;
    size_t n;
    ku_obj_tuple_get(parts, &n, &items);
    ASSERT_EQ(n, 3u);
    // When the separator is not found, the first of the three parts is the string itself.
    EXPECT_EQ(items[0], s);
}

TEST_F(Str, MethodMessages) {
    // Each case holds a function and not a finished object, so its strings are created and its
    // exception raised inside raised_text. The lambdas capture nothing, which lets them convert to
    // plain function pointers.
    const struct {
        const char *expected;
        ku_obj_t (*fn)();
    } cases[] = {
        {"ValueError: substring not found", [] { return call(str("abc"), "index", {str("d")}); }},
        {"ValueError: substring not found", [] { return call(str("abc"), "rindex", {str("a"), num(1)}); }},
        {"ValueError: empty separator", [] { return call(str("abc"), "split", {str("")}); }},
        {"ValueError: empty separator", [] { return call(str("abc"), "rsplit", {str(""), num(1)}); }},
        {"ValueError: empty separator", [] { return call(str("abc"), "partition", {str("")}); }},
        {"NotImplementedError: rsplit(None,n)", [] { return call(str("a b"), "rsplit", {ku_const_none, num(1)}); }},
        {"TypeError: join expects a list of str/bytes objects consistent with self object",
         [] { return call(str("x"), "join", {tuple({str("a"), num(1)})}); }},
        {"TypeError: join expects a list of str/bytes objects consistent with self object",
         [] { return call(bytes("x"), "join", {tuple({bytes("a"), str("b")})}); }},
        {"TypeError: can't convert 'bytes' object to str implicitly",
         [] { return call(str("abc"), "find", {bytes("a")}); }},
        {"TypeError: can't convert 'str' object to bytes implicitly",
         [] { return call(bytes("abc"), "count", {str("a")}); }},
        {"TypeError: can't convert 'int' object to str implicitly",
         [] { return call(str("abc"), "startswith", {tuple({str("x"), num(1)})}); }},
        {"ValueError: non-hex digit", [] { return call(bytes(""), "fromhex", {str("0g")}); }},
        {"ValueError: non-hex digit", [] { return call(bytes(""), "fromhex", {str("012")}); }},
        {"ValueError: non-hex digit", [] { return call(bytes(""), "fromhex", {str("0 1")}); }},
        {"ValueError: bytes value out of range", [] { return make_bytes({tuple({num(1), num(256)})}); }},
        {"ValueError: bytes value out of range", [] { return make_bytes({tuple({num(-1)})}); }},
        {"TypeError: string argument without an encoding", [] { return make_bytes({str("abc")}); }},
        {"TypeError: wrong number of arguments", [] { return make_bytes({num(3), str("utf-8")}); }},
        {"ValueError: ", [] { return make_bytes({num(-1)}); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised_text(c.fn), c.expected);
    }
    // One positional argument, then a name and its value: the two counts passed are 1 and 1
    // although the array has three entries.
    ku_obj_t kw_args[] = {str("abc"), kwname("encoding"), str("utf-8")};
    EXPECT_EQ(raised_text([&] { ku_obj_str_make_new(&ku_type_str, 1, 1, kw_args); }),
              "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
}

TEST_F(Str, SplitKeywordsAndBytes) {
    // Without a separator leading blanks are skipped, then one split is made at the run after "a".
    // The remainder keeps its inner and trailing blanks.
    EXPECT_EQ(repr(call(str(" a b  c "), "split", {}, {kwname("maxsplit"), num(1)})), "['a', 'b  c ']");
    // Splitting from the right uses its single split on the last comma, so the first one stays in
    // the text.
    EXPECT_EQ(repr(call(str("a,b,c"), "rsplit", {}, {kwname("sep"), str(","), kwname("maxsplit"), num(1)})),
              "['a,b', 'c']");
    // A carriage return followed by a line feed counts as one line end, and the final line end
    // does not produce an empty last line.
    EXPECT_EQ(repr(call(str("a\r\nb\rc\n"), "splitlines", {}, {kwname("keepends"), ku_const_true})),
              "['a\\r\\n', 'b\\r', 'c\\n']");
    EXPECT_EQ(repr(call(bytes("a,b"), "split", {bytes(",")})), "[b'a', b'b']");
    EXPECT_EQ(repr(call(bytes("\x01\xff", 2), "hex", {str(":")})), "'01:ff'");
    // Blanks may stand between byte pairs; inside a pair, as in the "0 1" message case, they are
    // an error.
    EXPECT_EQ(repr(call(bytes(""), "fromhex", {str("01 ff")})), "b'\\x01\\xff'");
    EXPECT_EQ(repr(call(bytes("-"), "join", {tuple({bytes("a"), bytes("b")})})), "b'a-b'");
}

// Text operations never split a character: replace with an empty old text
// inserts between characters, strip matches whole characters, and center
// measures characters.
TEST_F(Str, MultiByteCharactersStayWhole) {
    // Two characters have three places for an insertion, before each and at the end. Working on
    // bytes would find five and cut both characters apart.
    EXPECT_EQ(text_of(call(str("\xc3\xa9\xc3\xab"), "replace", {str(""), str("-")}), PRINT_STR),
              "-\xc3\xa9-\xc3\xab-");
    // The two characters share their first byte, 0xc3, and differ in the second. Stripping byte by
    // byte would eat into the one that has to stay.
    EXPECT_EQ(text_of(call(str("\xc3\xab\xc3\xa9"), "strip", {str("\xc3\xa9")}), PRINT_STR), "\xc3\xab");
    EXPECT_EQ(text_of(call(str("\xc3\xa9x\xc3\xa9"), "strip", {str("\xc3\xa9")}), PRINT_STR), "x");
    EXPECT_EQ(text_of(call(str("\xc3\xa9"), "center", {num(3)}), PRINT_STR), " \xc3\xa9 ");
    // Width 3 pads one character with two blanks although it has two bytes, and precision 1 keeps
    // one whole character.
    EXPECT_EQ(text_of(modulo("[%3s|%.1s]", tuple({str("\xc3\xa9"), str("\xc3\xa9\xc3\xab")})), PRINT_STR),
              "[  \xc3\xa9|\xc3\xa9]");
}

// The field is padded so that the text starts at (width - length) / 2.
TEST_F(Str, CenterPutsTheExtraSpaceRight) {
    // Three blanks are spare and 3 / 2 rounds down to 1, so one goes left and two go right. The
    // next line has three spare as well, with an odd text in an even field.
    EXPECT_EQ(repr(call(str("ab"), "center", {num(5)})), "' ab  '");
    EXPECT_EQ(repr(call(str("abc"), "center", {num(6)})), "' abc  '");
}

TEST_F(Str, ReprQuotesAndEscapes) {
    // Double quotes are chosen when the text has a single quote and no double one; with both,
    // single quotes are used and the inner one is escaped. Code points that do not print get 2, 4
    // or 8 hex digits by size, while a printable accented letter stays as it is. One literal is
    // split so that its "b" is not read as part of the hex escape.
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"it's", "\"it's\""},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\xe2\x80\x8b" "b", "'a\\u200bb'"},
        {"\xc2\xad\xc2\xa0\x7f", "'\\xad\\xa0\\x7f'"},
        {"\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
        {"\xef\xbf\xbf", "'\\uffff'"},
        {"\xc3\xa9\t\\", "'\xc3\xa9\\t\\\\'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr(str(c.text)), c.expected);
    }
    // The length is passed because the data starts with a zero byte. In bytes, 0xe9 is escaped as
    // a number, as no encoding is assumed.
    EXPECT_EQ(repr(bytes("\x00\xe9'\n", 4)), "b\"\\x00\\xe9'\\n\"");
    // Raw printing writes the bytes as they are, with no prefix, quotes or escapes.
    EXPECT_EQ(text_of(bytes("raw\xff", 4), PRINT_RAW), "raw\xff");
}

// ---------------------------------------------------------------------------
// printf-style formatting.

TEST_F(Str, ModuloFormatting) {
    // The minus flag overrides the zero flag, so 42 becomes "42   ", while zero padding goes after
    // a sign and counts it: "-0042". A star takes its width or precision from the tuple before the
    // value itself. For -255 the sign precedes the 0x prefix, and %d cuts -2.9 towards zero to -2.
    const struct {
        const char *fmt;
        ku_obj_t (*args)();
        const char *expected;
    } cases[] = {
        {"%5.2f|%-4d|%x|%#o", [] { return tuple({ku_obj_new_float(3.14159f), num(7), num(255), num(8)}); },
         " 3.14|7   |ff|0o10"},
        {"%(a)s", [] {
             // Named conversions look their value up in a dict, which is passed directly and not
             // inside a tuple.
             ku_obj_t d = ku_obj_new_dict(1);
             ku_obj_dict_store(d, str("a"), num(1));
             return d;
         },
         "1"},
        {"%c%c%c", [] { return tuple({num(65), str("\xc3\xa9"), num(0x20ac)}); }, "A\xc3\xa9\xe2\x82\xac"},
        {"%-05d|%05d|%+d|% d", [] { return tuple({num(42), num(-42), num(0), num(7)}); }, "42   |-0042|+0| 7"},
        {"%*d|%.*s", [] { return tuple({num(4), num(1), num(2), str("abc")}); }, "   1|ab"},
        {"%#X|%#x|%d", [] { return tuple({num(255), num(-255), ku_obj_new_float(-2.9f)}); }, "0XFF|-0xff|-2"},
        {"%r|%s|%%", [] { return tuple({str("a"), bytes("b")}); }, "'a'|b'b'|%"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text_of(modulo(c.fmt, c.args()), PRINT_STR), c.expected) << c.fmt;
    }
    // A bytes format gives bytes: %s inserts the contents, %r the quoted form, and %c with 200 a
    // single byte 0xc8 instead of an encoded character.
    EXPECT_EQ(repr(ku_binary_op(KU_BINARY_OP_MODULO, bytes("%s|%r|%c"), tuple({bytes("x"), bytes("y"), num(200)}))),
              "b\"x|b'y'|\\xc8\"");
}

TEST_F(Str, ModuloFormattingMessages) {
    // Too few and too many values have different messages. In "%*d" the single value is used up as
    // the width, so the number itself is missing. For "a%y" index 2 is the position of the bad
    // character counted from 0, and 0x79 is its code.
    const struct {
        const char *fmt;
        ku_obj_t (*args)();
        const char *expected;
    } cases[] = {
        {"%s", [] { return ku_const_empty_tuple; }, "TypeError: format string needs more arguments"},
        {"%d %d", [] { return tuple({num(1)}); }, "TypeError: format string needs more arguments"},
        {"%*d", [] { return tuple({num(1)}); }, "TypeError: format string needs more arguments"},
        {"%d", [] { return tuple({num(1), num(2)}); }, "TypeError: format string didn't convert all arguments"},
        {"abc%", [] { return num(1); }, "ValueError: incomplete format"},
        {"%-5", [] { return num(1); }, "ValueError: incomplete format"},
        {"a%y", [] { return num(1); }, "ValueError: unsupported format character 'y' (0x79) at index 2"},
        {"%c", [] { return str("ab"); }, "TypeError: %c needs int or char"},
        {"%c", [] { return ku_obj_new_float(1.0f); }, "TypeError: %c needs int or char"},
        {"%(a)s", [] { return tuple({num(1)}); }, "TypeError: format needs a dict"},
        {"%(a", [] { return ku_obj_new_dict(0); }, "ValueError: incomplete format key"},
        {"%(b)s", [] { return ku_obj_new_dict(0); }, "KeyError: b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised_text([&] { modulo(c.fmt, c.args()); }), c.expected) << c.fmt;
    }
}

// ---------------------------------------------------------------------------
// str.format.

ku_obj_t format(const char *fmt, std::initializer_list<ku_obj_t> args, std::initializer_list<ku_obj_t> kw = {}) {
    return call(str(fmt), "format", args, kw);
}

TEST_F(Str, FormatMethod) {
    // Explicit left alignment with a zero fill puts the zeros behind the number: 42000. A str
    // aligns left by default, so "ab" becomes "ab000". Underscores group hex digits by four,
    // commas group decimal digits by three. True prints as a word without a specification and as
    // the number 1 with a width.
    const struct {
        const char *fmt;
        ku_obj_t (*value)();
        const char *expected;
    } cases[] = {
        {"{:>6}", [] { return str("ab"); }, "    ab"},
        {"{:06.2f}", [] { return ku_obj_new_float(-1.5f); }, "-01.50"},
        {"{:,}", [] { return ku_obj_new_int(1234567); }, "1,234,567"},
        {"{:_x}", [] { return ku_obj_new_int(0x12345678); }, "1234_5678"},
        {"{:x}|{:#X}|{:#b}|{:#o}", nullptr, "ff|0XFF|0b11|0o7"},
        {"{:*^9}", [] { return str("mid"); }, "***mid***"},
        {"{:=+6d}", [] { return num(42); }, "+   42"},
        {"{:05}", [] { return num(-42); }, "-0042"},
        {"{:<05}", [] { return num(42); }, "42000"},
        {"{:05}", [] { return str("ab"); }, "ab000"},
        {"{:c}", [] { return num(0x20ac); }, "\xe2\x82\xac"},
        {"{!r:>5}", [] { return str("a"); }, "  'a'"},
        {"{:.2}", [] { return str("\xc3\xa9\xc3\xab\xc3\xa0"); }, "\xc3\xa9\xc3\xab"},
        {"{:>4}", [] { return ku_const_true; }, "   1"},
        {"{}", [] { return ku_const_true; }, "True"},
        {"{{}}{{", [] { return num(0); }, "{}{"},
    };
    for (const auto &c : cases) {
        // The row without a value function has four fields and gets 255, 255, 3 and 7; the other
        // rows get a single value.
        ku_obj_t r = c.value != nullptr ? format(c.fmt, {c.value()}) : format(c.fmt, {num(255), num(255), num(3), num(7)});
        EXPECT_EQ(text_of(r, PRINT_STR), c.expected) << c.fmt;
    }
    EXPECT_EQ(text_of(format("{0}{1}{0}", {str("a"), str("b")}), PRINT_STR), "aba");
    // The inner braces take the next automatic argument, so the text is used first and 3 becomes
    // its width.
    EXPECT_EQ(text_of(format("{:{}}|", {str("a"), num(3)}), PRINT_STR), "a  |");
    EXPECT_EQ(text_of(format("{x}-{y!r}", {}, {kwname("x"), num(1), kwname("y"), str("z")}), PRINT_STR), "1-'z'");
}

TEST_F(Str, FormatMethodMessages) {
    // Numbered and automatic fields cannot be mixed, and each order has its own message. Stray
    // braces are reported by kind: a closing one without an opening one, or the reverse.
    const struct {
        const char *fmt;
        const char *expected;
    } cases[] = {
        {"{:s}", "ValueError: unknown format code 's' for object of type 'int'"},
        {"{:q}", "ValueError: invalid format specifier"},
        {"{:=}", "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:+}", "ValueError: sign not allowed in string format specifier"},
        {"{0}{}", "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"{}{0}", "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"{a.b}", "NotImplementedError: attributes not supported"},
        {"{0[1]}", "NotImplementedError: attributes not supported"},
        {"{5}", "IndexError: tuple index out of range"},
        {"{}{}{}", "IndexError: tuple index out of range"},
        {"{nope}", "KeyError: nope"},
        {"a}b", "ValueError: unmatched '}' in format"},
        {"a{b", "ValueError: unmatched '{' in format"},
        {"{!x}", "ValueError: bad conversion specifier"},
        {"{!rx}", "ValueError: expected ':' after format specifier"},
    };
    for (const auto &c : cases) {
        // The type code s is wrong just for a non-string, so that case gets a number and the
        // others a str. The value is passed twice, so three automatic fields or index 5 run past
        // the end.
        ku_obj_t value = std::strcmp(c.fmt, "{:s}") == 0 ? num(1) : str("v");
        EXPECT_EQ(raised_text([&] { format(c.fmt, {value, value}); }), c.expected) << c.fmt;
    }
    // Kept out of the table because it needs an int: a sign makes no sense for a number printed as
    // a character. The bytes case below likewise needs its own value.
    EXPECT_EQ(raised_text([] { format("{:+c}", {num(65)}); }),
              "ValueError: sign not allowed with integer format specifier 'c'");
    EXPECT_EQ(raised_text([] { format("{:>3}", {bytes("a")}); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
}

} // namespace
