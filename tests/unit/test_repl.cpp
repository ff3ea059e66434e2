// The prompt's helpers without a terminal: the continuation rule as a table
// of texts, completion against the names of __main__, and the line editor
// fed one byte at a time through readline_process_char (its terminal output
// goes to the console and is not checked here; the buffer and history are).
#include <gtest/gtest.h>

#include <string>

#include "py/kuhal.h"
#include "py/runtime.h"
#include "py/objmodule.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"

#include "tests/unit/support/interpreter.h"

namespace {

struct continue_case_t {
    const char *text;
    bool continues;
};

constexpr continue_case_t CONTINUE_CASES[] = {
    {"", false},
    {"x = 1", false},
    {"if x:", true},
    {"if x:\n    y = 1\n", false},
    {"if x:\n    y = 1", true},
    {"ifx = 3", false},
    {"if(x):", true},
    {"@decorator", true},
    {"async def f():", true},
    {"classy = 1", false},
    {"x = (1,", true},
    {"x = [1, (2,", true},
    {"x = {1: 2}", false},
    {"s = '('", false},
    {"s = '(", false},       // bracket inside an open single-line quote
    {"s = \"[\" + (", true},
    {"y = 1 + \\", true},
    {"t = '''abc", true},
    {"t = '''abc\ndef", true},
    {"t = '''abc'''", false},
    {"t = \"\"\"a ' b", true},
    {"s = 'it\\'s ('", false},
    {"s = \"a'b\" + (", true},
};

TEST(ReplContinue, Table) {
    for (const auto &c : CONTINUE_CASES) {
        EXPECT_EQ(ku_repl_continue_with_input(c.text), c.continues) << c.text;
    }
}

class Repl : public InterpreterTest<128 * 1024> {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        readline_init0();
        vstr_init(&line, 32);
    }
    void TearDown() override {
        vstr_clear(&line);
        InterpreterTest::TearDown();
    }
    void global(const char *name, ku_int_t v) {
        ku_store_global(qstr_from_str(name), ku_obj_new_small_int(v));
    }
    // Feeds [keys] to a fresh edit of the line; the result of the last key.
    int type(const std::string &keys, const char *prompt = ">>> ") {
        readline_init(&line, prompt);
        return feed(keys);
    }
    int feed(const std::string &keys) {
        int r = -1;
        for (char k : keys) {
            r = readline_process_char(static_cast<uint8_t>(k));
        }
        return r;
    }
    // A new statement: its first line starts with auto-indent enabled.
    void fresh() {
        vstr_reset(&line);
        type("");
    }
    std::string text() const {
        return std::string(line.buf, line.len);
    }
    std::string complete(const std::string &typed, size_t *n, capture_t *out) {
        const char *compl_str = nullptr;
        *n = ku_repl_autocomplete(typed.data(), typed.size(), &out->print, &compl_str);
        if (*n == 0 || *n == static_cast<size_t>(-1)) {
            return "";
        }
        return std::string(compl_str, *n);
    }
    vstr_t line;
};

TEST_F(Repl, CompletesAUniqueNameAndACommonPrefix) {
    global("zebra_one", 1);
    global("zebra_two", 2);
    global("yak", 3);
    capture_t out;
    size_t n;
    EXPECT_EQ(complete("ya", &n, &out), "k");
    EXPECT_EQ(complete("x = ze", &n, &out), "bra_");
    EXPECT_EQ(complete("zebra_t", &n, &out), "wo");
    EXPECT_EQ(complete("qqq", &n, &out), "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out.text(), "");
}

TEST_F(Repl, SeveralCandidatesAreListedInSlots) {
    global("zebra_one", 1);
    global("zebra_two", 2);
    global("zebra_three_with_a_very_very_long_name_x", 3);
    capture_t out;
    size_t n;
    complete("zebra_", &n, &out);
    EXPECT_EQ(n, static_cast<size_t>(-1));
    // Names come in interning order; each starts at a 16-column slot with
    // a gap of at least 2, and a word that does not fit starts a new line.
    EXPECT_EQ(out.text(), "\nzebra_one       zebra_two\nzebra_three_with_a_very_very_long_name_x\n");
}

TEST_F(Repl, AttributesAfterADotAndImport) {
    capture_t out;
    size_t n;
    EXPECT_EQ(complete("impo", &n, &out), "rt ");
    EXPECT_EQ(complete("x impo", &n, &out), "");
    EXPECT_EQ(complete("import sy", &n, &out), "s");
    ku_store_global(qstr_from_str("sys"), ku_module_get_builtin(qstr_from_str("sys"), false));
    EXPECT_EQ(complete("sys.pat", &n, &out), "h");
    EXPECT_EQ(complete("nosuchthing.pat", &n, &out), "");
    EXPECT_EQ(n, 0u);
}

TEST_F(Repl, EmptyTextListsPublicNamesOfMain) {
    global("apple_name", 1);
    global("banana_name", 1);
    global("_hidden_name", 2);
    capture_t out;
    size_t n;
    complete("", &n, &out);
    EXPECT_NE(out.text().find("apple_name"), std::string::npos);
    EXPECT_NE(out.text().find("banana_name"), std::string::npos);
    EXPECT_EQ(out.text().find("_hidden_name"), std::string::npos);
    EXPECT_EQ(out.text().find("__name__"), std::string::npos);
}

TEST_F(Repl, ControlKeysOnAnEmptyLineAndAfterText) {
    for (int c = 1; c <= 5; c++) {
        vstr_reset(&line);
        EXPECT_EQ(type(std::string(1, static_cast<char>(c))), c);
    }
    vstr_reset(&line);
    EXPECT_EQ(type("ab\x04\x02"), -1); // ignored after text
    EXPECT_EQ(feed("\x03"), 3);        // Ctrl-C whatever the line holds
    vstr_reset(&line);
    EXPECT_EQ(type("abc\r"), 0);
    EXPECT_EQ(text(), "abc");
}

TEST_F(Repl, EditingKeys) {
    EXPECT_EQ(type("prnt\x1b[H\x1b[C\x1b[Ci\x1b[F(1)\r"), 0);
    EXPECT_EQ(text(), "print(1)");
    vstr_reset(&line);
    EXPECT_EQ(type("abcd\x1b[D\x1b[D\x1b[3~\x01X\x05Y\r"), 0);
    EXPECT_EQ(text(), "XabdY");
    vstr_reset(&line);
    EXPECT_EQ(type("xyz\x1b[1~-\x1b[4~+\x1bOH<\x1bOF>\r"), 0);
    EXPECT_EQ(text(), "<-xyz+>");
}

TEST_F(Repl, AutoIndentAndTheSpacesAfterIt) {
    vstr_add_str(&line, "if x:\n");
    type("");
    EXPECT_EQ(text(), "if x:\n    ");
    feed(" "); // a typed space replaces the indent by one space
    EXPECT_EQ(text(), "if x:\n ");

    fresh();
    vstr_add_str(&line, "if x:\n    if y:\n");
    type("");
    EXPECT_EQ(text(), "if x:\n    if y:\n        ");
    feed("\x7f"); // eight spaces: four go
    EXPECT_EQ(text(), "if x:\n    if y:\n    ");

    fresh();
    vstr_add_str(&line, "if x:\n    a\n    \n");
    type(""); // one blank-looking line keeps the indent
    EXPECT_EQ(text(), "if x:\n    a\n    \n    ");

    fresh();
    vstr_add_str(&line, "if x:\n    a\n    \n    \n");
    type(""); // two blank-looking lines in a row: no indent
    EXPECT_EQ(text(), "if x:\n    a\n    \n    \n");

    vstr_reset(&line);
    type("a   \x7f\r"); // a letter and three spaces: one goes
    EXPECT_EQ(text(), "a  ");
}

TEST_F(Repl, Utf8CharactersAreWholeUnits) {
    EXPECT_EQ(type("s\xe2\x82\xac\xc3\xa9"), -1);
    EXPECT_EQ(text(), "s\xe2\x82\xac\xc3\xa9");
    feed("\x7f");
    EXPECT_EQ(text(), "s\xe2\x82\xac");
    feed("\x7f");
    EXPECT_EQ(text(), "s");
    feed("\x80"); // a stray continuation byte is dropped
    EXPECT_EQ(text(), "s");
}

// A half-typed character is dropped by whatever other key arrives, so the
// key acts as if it had never been typed; the continuation byte that
// follows is then a stray one and dropped too.
TEST_F(Repl, AnyKeyInsideAHalfCharacterActsAsWithoutIt) {
    static const char *const KEYS[] = {
        "\x01", "\x02", "\x03", "\x04", "\x05", "\x08", "\x09", "\x0c", "\r", "\n",
        "\x7f", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[A", "\x1b[B", "\x1b[3~",
        "\x1b[1~", "\x1b[4~", "\x1bOH", "\x1bOF", "\x1bx", "\x1b", "a", " ", "\xc3",
    };
    static const char *const HALVES[] = {"\xcc", "\xe2", "\xe2\x82", "\xf0\x9f", "\xf0\x9f\x98"};
    static const char *const BEFORE[] = {"", "c", "ab\x1b[D", "x\xe2\x82\xac"};
    for (const char *before : BEFORE) {
        for (const char *half : HALVES) {
            for (const char *key : KEYS) {
                auto fresh_history = [] {
                    readline_init0();
                    readline_push_history("hist");
                };
                fresh_history();
                vstr_reset(&line);
                int want_ret = type(std::string(before) + key);
                feed("\x95z\r");
                std::string want = text();
                fresh_history();
                vstr_reset(&line);
                int got_ret = type(std::string(before) + half + key);
                feed("\x95z\r");
                EXPECT_EQ(got_ret, want_ret) << before << "|" << half << "|" << key;
                EXPECT_EQ(text(), want) << before << "|" << half << "|" << key;
            }
        }
    }
}

TEST_F(Repl, CursorKeysStepOverWholeCharacters) {
    EXPECT_EQ(type("a\xe2\x82\xac" "b\x1b[D\x1b[DX\x1b[C\x1b[CY\r"), 0);
    EXPECT_EQ(text(), "aX\xe2\x82\xac" "bY");
    vstr_reset(&line);
    EXPECT_EQ(type("\xf0\x9f\x98\x80\xc3\xa9\x1b[D\x1b[D\x1b[C-\x1b[3~\r"), 0);
    EXPECT_EQ(text(), "\xf0\x9f\x98\x80-");
}

// An edit left by a raise (a pending exception while waiting for a key)
// right after an automatic indent must not carry its mark into the next.
TEST_F(Repl, AnIndentMarkDoesNotOutliveItsEdit) {
    vstr_add_str(&line, "if x:\n");
    type("");
    EXPECT_EQ(text(), "if x:\n    ");
    vstr_reset(&line);
    EXPECT_EQ(type(" a\r"), 0);
    EXPECT_EQ(text(), " a");
}

TEST_F(Repl, HistoryKeepsEightDistinctEntries) {
    for (int i = 0; i < 9; i++) {
        vstr_reset(&line);
        type(std::to_string(100 + i) + "\r");
    }
    vstr_reset(&line);
    type("108\r"); // the same as the newest: not stored again
    vstr_reset(&line);
    type("\r"); // empty: not stored
    const char **hist = KU_STATE_VM(readline_hist);
    EXPECT_STREQ(hist[0], "108");
    EXPECT_STREQ(hist[7], "101");
    vstr_reset(&line);
    type("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A");
    EXPECT_EQ(text(), "101");
    feed("\x1b[B");
    EXPECT_EQ(text(), "102");
    for (int i = 0; i < 10; i++) {
        feed("\x1b[B");
    }
    EXPECT_EQ(text(), "");
}

} // namespace

namespace {

// An interrupt that came in as the program began to read (so it was taken
// as the interrupt, not queued as a byte) ends the wait for a byte.
TEST_F(Repl, WaitForAByteRaisesAPendingInterrupt) {
    ku_obj_t kbd = ku_obj_new_exception(&ku_type_KeyboardInterrupt);
    KU_STATE_THREAD(ku_pending_exception) = kbd;
    EXPECT_EQ(raised_text([] { ku_hal_stdin_rx_chr(); }), "KeyboardInterrupt: ");
    EXPECT_EQ(KU_STATE_THREAD(ku_pending_exception), KU_OBJ_VOID);
}

} // namespace
