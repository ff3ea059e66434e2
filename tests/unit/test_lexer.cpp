// Lexer and reader tests. A source is lexed to END and its token stream is
// rendered as one line of text ("NAME(x) = INT(1) NEWLINE END"), so that each
// case is one row of a table and a failure shows the whole stream.
#include <string>
#include <string_view>
#include <vector>

#include "py/lexer.h"
#include "py/reader.h"
#include "support/interpreter.h"

namespace {

// Operator and delimiter texts by token number, from KU_TOKEN_OP_ASSIGN on.
const char *const op_text[] = {
    ":=", "~",  "<",  ">",  "==", "<=", ">=", "!=", "|",   "^",   "&",  "<<", ">>", "+",
    "-",  "*",  "@",  "//", "/",  "%",  "**", "|=", "^=",  "&=",  "<<=", ">>=", "+=", "-=",
    "*=", "@=", "//=", "/=", "%=", "**=", "(", ")", "[",   "]",   "{",  "}",  ",",  ":",
    ".",  ";",  "=",  "->",
};
static_assert(std::size(op_text) == KU_TOKEN_NUMBER_OF - KU_TOKEN_OP_ASSIGN);

const char *const kw_text[] = {
    "False",  "None",    "True",     "__debug__", "and",    "as",     "assert", "async",
    "await",  "break",   "class",    "continue",  "def",    "del",    "elif",   "else",
    "except", "finally", "for",      "from",      "global", "if",     "import", "in",
    "is",     "lambda",  "nonlocal", "not",       "or",     "pass",   "raise",  "return",
    "try",    "while",   "with",     "yield",
};
static_assert(std::size(kw_text) == KU_TOKEN_KW_YIELD - KU_TOKEN_KW_FALSE + 1);

// Token text with control and non-ASCII bytes written as \xHH.
std::string escaped(const vstr_t &v) {
    std::string out;
    for (size_t i = 0; i < v.len; ++i) {
        auto c = static_cast<unsigned char>(v.buf[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string render_token(const ku_lexer_t *lex) {
    ku_token_kind_t k = lex->tok_kind;
    std::string text = escaped(lex->vstr);
    switch (k) {
        case KU_TOKEN_END: return "END";
        case KU_TOKEN_INVALID: return "INVALID";
        case KU_TOKEN_DEDENT_MISMATCH: return "MISMATCH";
        case KU_TOKEN_LONELY_STRING_OPEN: return "LONELY";
        case KU_TOKEN_MALFORMED_FSTRING: return "MALFORMED";
        case KU_TOKEN_NEWLINE: return "NEWLINE";
        case KU_TOKEN_INDENT: return "INDENT";
        case KU_TOKEN_DEDENT: return "DEDENT";
        case KU_TOKEN_NAME: return "NAME(" + text + ")";
        case KU_TOKEN_INTEGER: return "INT(" + text + ")";
        case KU_TOKEN_FLOAT_OR_IMAG: return "FLOAT(" + text + ")";
        case KU_TOKEN_STRING: return "STR(" + text + ")";
        case KU_TOKEN_BYTES: return "BYTES(" + text + ")";
        case KU_TOKEN_ELLIPSIS: return "...";
        default: break;
    }
    if (k >= KU_TOKEN_KW_FALSE && k <= KU_TOKEN_KW_YIELD) {
        return kw_text[k - KU_TOKEN_KW_FALSE];
    }
    if (k >= KU_TOKEN_OP_ASSIGN && k < KU_TOKEN_NUMBER_OF) {
        return op_text[k - KU_TOKEN_OP_ASSIGN];
    }
    return "?" + std::to_string(k);
}

// Token limit of one rendered stream: a lexer that stops advancing fails
// the comparison instead of looping.
constexpr int MAX_TOKENS = 300;

bool is_error_token(ku_token_kind_t k) {
    return k >= KU_TOKEN_INVALID && k <= KU_TOKEN_MALFORMED_FSTRING;
}

// The stream up to END or up to the first error token, where the parser stops.
std::string render_lexer(ku_lexer_t *lex) {
    std::string out;
    for (int i = 0; i < MAX_TOKENS; ++i) {
        if (!out.empty()) {
            out += ' ';
        }
        out += render_token(lex);
        if (lex->tok_kind == KU_TOKEN_END || is_error_token(lex->tok_kind)) {
            return out;
        }
        ku_lexer_to_next(lex);
    }
    return out + " <no END>";
}

// The lexer reads [src] in place: its text must outlive the lexer.
ku_lexer_t *lexer_for(std::string_view src) {
    return ku_lexer_new_from_str_len(KU_QSTR__0x3c_module_0x3e_, src.data(), src.size(),
                                     KU_READER_MEM_NOT_OWNED);
}

std::string lex_all(const std::string &src) {
    ku_lexer_t *lex = lexer_for(src);
    std::string out = render_lexer(lex);
    ku_lexer_free(lex);
    return out;
}

struct lex_case_t {
    const char *src;
    const char *tokens;
};

class LexerTest : public InterpreterTest<> {
protected:
    void check_table(const std::vector<lex_case_t> &cases) {
        for (const auto &c : cases) {
            EXPECT_EQ(lex_all(c.src), c.tokens) << "source: " << c.src;
        }
    }
};

TEST_F(LexerTest, EndOfFile) {
    check_table({
        {"", "END"},
        {"x", "NAME(x) NEWLINE END"},
        {"x\n", "NAME(x) NEWLINE END"},
        {"x\n\n\n", "NAME(x) NEWLINE END"},
        {"\n\n", "NEWLINE END"},
        {"   ", "NEWLINE END"},
        {"# only a comment", "NEWLINE END"},
        {"x  # trailing comment", "NAME(x) NEWLINE END"},
        {"x = 1", "NAME(x) = INT(1) NEWLINE END"},
        // A file ending inside a block: NEWLINE, then one DEDENT per level.
        {"if a:\n  if b:\n    c", "if NAME(a) : NEWLINE INDENT if NAME(b) : NEWLINE INDENT NAME(c) "
                                 "NEWLINE DEDENT DEDENT END"},
        // A backslash-newline at the very end joins the line with nothing:
        // no NEWLINE, and the parser reports the unexpected end.
        {"x\\\n", "NAME(x) END"},
    });
}

TEST_F(LexerTest, Indentation) {
    check_table({
        {"if a:\n    b\n    c\nd\n",
         "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT NAME(d) NEWLINE END"},
        // Dedent across several levels at once.
        {"a\n b\n  c\n   d\ne\n",
         "NAME(a) NEWLINE INDENT NAME(b) NEWLINE INDENT NAME(c) NEWLINE INDENT NAME(d) NEWLINE "
         "DEDENT DEDENT DEDENT NAME(e) NEWLINE END"},
        // Dedent to a middle level.
        {"a\n b\n   c\n b\n", "NAME(a) NEWLINE INDENT NAME(b) NEWLINE INDENT NAME(c) NEWLINE "
                              "DEDENT NAME(b) NEWLINE DEDENT END"},
        // Blank lines, comment lines and white-space lines do not count.
        {"a\n  b\n\n# c\n      \n    # deeper comment\n  c\n",
         "NAME(a) NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        // A dedent to a column that was never used.
        {"if a:\n    b\n  c\n",
         "if NAME(a) : NEWLINE INDENT NAME(b) MISMATCH"},
        {"a\n  b\n    c\n   d\n",
         "NAME(a) NEWLINE INDENT NAME(b) NEWLINE INDENT NAME(c) MISMATCH"},
        // Tabs go to the next multiple of 8: a tab, 8 spaces and 2 spaces plus
        // a tab are the same indentation; a tab plus a space is deeper.
        {"a\n\tb\n        c\n  \td\n\t e\n",
         "NAME(a) NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE NAME(d) NEWLINE INDENT NAME(e) "
         "NEWLINE DEDENT DEDENT END"},
        {"a\n\t\tb\n                c\n",
         "NAME(a) NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        {"a\n    b\n\tc\n", "NAME(a) NEWLINE INDENT NAME(b) NEWLINE INDENT NAME(c) NEWLINE "
                           "DEDENT DEDENT END"},
        // Code indented on the first line: the first token becomes INDENT.
        {"  x\n", "INDENT NEWLINE END"},
        // A leading comment or blank line is not indented code.
        {"# c\nx\n", "NEWLINE NAME(x) NEWLINE END"},
        {"\nx\n", "NEWLINE NAME(x) NEWLINE END"},
        {"\n  x\n", "NEWLINE INDENT NAME(x) NEWLINE DEDENT END"},
    });
}

TEST_F(LexerTest, LineEndingsAndJoining) {
    check_table({
        // CR LF and lone CR are LF.
        {"if a:\r\n  b\r\nc", "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE DEDENT NAME(c) NEWLINE END"},
        {"if a:\r  b\rc", "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE DEDENT NAME(c) NEWLINE END"},
        {"x\r\r\ny\r", "NAME(x) NEWLINE NAME(y) NEWLINE END"},
        {"'''a\r\nb\rc'''", "STR(a\\x0ab\\x0ac) NEWLINE END"},
        // Backslash continuation: no NEWLINE and no indentation change.
        {"x = 1 + \\\n        2\ny", "NAME(x) = INT(1) + INT(2) NEWLINE NAME(y) NEWLINE END"},
        {"x = 1 + \\\r\n  2", "NAME(x) = INT(1) + INT(2) NEWLINE END"},
        // Newlines inside brackets of every kind, comments there too.
        {"f(1,\n  [2,\n 3],\n{4:  # c\n5})\nz",
         "NAME(f) ( INT(1) , [ INT(2) , INT(3) ] , { INT(4) : INT(5) } ) NEWLINE NAME(z) "
         "NEWLINE END"},
        {"(\n\n)\n  \nx", "( ) NEWLINE NAME(x) NEWLINE END"},
        // A backslash not before a newline is not white space.
        {"a \\ b", "NAME(a) INVALID"},
    });
}

TEST_F(LexerTest, OperatorsLongestMatch) {
    // Every operator between two names, with its token number.
    struct op_case_t {
        const char *text;
        int kind;
    };
    const op_case_t ops[] = {
        {":=", 50},  {"~", 51},   {"<", 52},   {">", 53},   {"==", 54},  {"<=", 55},
        {">=", 56},  {"!=", 57},  {"|", 58},   {"^", 59},   {"&", 60},   {"<<", 61},
        {">>", 62},  {"+", 63},   {"-", 64},   {"*", 65},   {"@", 66},   {"//", 67},
        {"/", 68},   {"%", 69},   {"**", 70},  {"|=", 71},  {"^=", 72},  {"&=", 73},
        {"<<=", 74}, {">>=", 75}, {"+=", 76},  {"-=", 77},  {"*=", 78},  {"@=", 79},
        {"//=", 80}, {"/=", 81},  {"%=", 82},  {"**=", 83}, {"(", 84},   {")", 85},
        {"[", 86},   {"]", 87},   {"{", 88},   {"}", 89},   {",", 90},   {":", 91},
        {".", 92},   {";", 93},   {"=", 94},   {"->", 95},  {"...", 13},
    };
    for (const auto &op : ops) {
        std::string src = std::string("a") + op.text + "b";
        ku_lexer_t *lex = lexer_for(src);
        ku_lexer_to_next(lex);
        EXPECT_EQ(lex->tok_kind, op.kind) << op.text;
        ku_lexer_to_next(lex);
        EXPECT_EQ(lex->tok_kind, KU_TOKEN_NAME) << op.text;
        ku_lexer_free(lex);
    }
    check_table({
        {"a<<<b", "NAME(a) << < NAME(b) NEWLINE END"},
        {"a===b", "NAME(a) == = NAME(b) NEWLINE END"},
        {"a***b", "NAME(a) ** * NAME(b) NEWLINE END"},
        {"a////b", "NAME(a) // // NAME(b) NEWLINE END"},
        {"a->>b", "NAME(a) -> > NAME(b) NEWLINE END"},
        {"a- >b", "NAME(a) - > NAME(b) NEWLINE END"},
        {"a:==b", "NAME(a) := = NAME(b) NEWLINE END"},
        {"a<>b", "NAME(a) < > NAME(b) NEWLINE END"},
        {"a=<b", "NAME(a) = < NAME(b) NEWLINE END"},
        {"....", "... . NEWLINE END"},
        {". ..", ". . . NEWLINE END"},
        {"x..y", "NAME(x) . . NAME(y) NEWLINE END"},
        // '!' only starts "!="; other characters match nothing.
        {"a!b", "NAME(a) INVALID"},
        {"a! =b", "NAME(a) INVALID"},
        {"$", "INVALID"},
        {"?", "INVALID"},
        {"`", "INVALID"},
    });
}

TEST_F(LexerTest, BracketLevelFollowsEveryBracketKind) {
    // After the closing brackets a newline is a token again.
    check_table({
        {"([{\n}])\nx", "( [ { } ] ) NEWLINE NAME(x) NEWLINE END"},
        {"(]\nx", "( ] NEWLINE NAME(x) NEWLINE END"},
    });
}

TEST_F(LexerTest, KeywordsAndNames) {
    for (size_t i = 0; i < std::size(kw_text); ++i) {
        ku_lexer_t *lex = lexer_for(kw_text[i]);
        int expected = KU_TOKEN_KW_FALSE + static_cast<int>(i);
        if (expected == KU_TOKEN_KW___DEBUG__) {
            expected = KU_TOKEN_KW_TRUE;
        }
        EXPECT_EQ(lex->tok_kind, expected) << kw_text[i];
        ku_lexer_free(lex);
    }
    check_table({
        {"Falsey iff _if If NONE None_ and1 yields a zzz _ __", "NAME(Falsey) NAME(iff) NAME(_if) "
         "NAME(If) NAME(NONE) NAME(None_) NAME(and1) NAME(yields) NAME(a) NAME(zzz) NAME(_) "
         "NAME(__) NEWLINE END"},
        {"x1_y2", "NAME(x1_y2) NEWLINE END"},
        // Bytes above 127 are name characters and pass through unchanged.
        {"\xc3\xa9t\xc3\xa9 = 1", "NAME(\\xc3\\xa9t\\xc3\\xa9) = INT(1) NEWLINE END"},
        {"not in is not", "not in is not NEWLINE END"},
    });
}

TEST_F(LexerTest, DebugFollowsOptimisationLevel) {
    EXPECT_EQ(lex_all("__debug__"), "True NEWLINE END");
    KU_STATE_VM(ku_optimise_value) = 1;
    EXPECT_EQ(lex_all("__debug__"), "False NEWLINE END");
    KU_STATE_VM(ku_optimise_value) = 0;
}

TEST_F(LexerTest, Numbers) {
    check_table({
        {"1_000", "INT(1000) NEWLINE END"},
        {"0x1e5", "INT(0x1e5) NEWLINE END"},
        {"0X1E5", "INT(0X1E5) NEWLINE END"},
        {"0b1_0 0o17 0O7 0B1", "INT(0b10) INT(0o17) INT(0O7) INT(0B1) NEWLINE END"},
        {"0xe+1", "INT(0xe) + INT(1) NEWLINE END"},
        {"0 00 123", "INT(0) INT(00) INT(123) NEWLINE END"},
        {"1e5", "FLOAT(1e5) NEWLINE END"},
        {"1E+5 2e-3 3E3", "FLOAT(1e+5) FLOAT(2e-3) FLOAT(3e3) NEWLINE END"},
        {"1j 2J 1.5j 1e3j", "FLOAT(1j) FLOAT(2J) FLOAT(1.5j) FLOAT(1e3j) NEWLINE END"},
        {"1.5 1. .5 1_0.2_5", "FLOAT(1.5) FLOAT(1.) FLOAT(.5) FLOAT(10.25) NEWLINE END"},
        // Validation is the number parser's: letters are simply collected.
        {"12abc 1.2.3", "INT(12abc) FLOAT(1.2.3) NEWLINE END"},
        {"1+2", "INT(1) + INT(2) NEWLINE END"},
        {"1e+", "FLOAT(1e+) NEWLINE END"},
        {"x.y", "NAME(x) . NAME(y) NEWLINE END"},
        {"a[1:2]", "NAME(a) [ INT(1) : INT(2) ] NEWLINE END"},
        {"-1", "- INT(1) NEWLINE END"},
    });
}

TEST_F(LexerTest, StringConcatenationAndPrefixes) {
    check_table({
        {"'ab' 'cd'", "STR(abcd) NEWLINE END"},
        {"'ab' \"cd\" '''ef'''", "STR(abcdef) NEWLINE END"},
        {"'ab' b'cd'", "STR(ab) BYTES(cd) NEWLINE END"},
        {"b'ab' b'cd'", "BYTES(abcd) NEWLINE END"},
        {"b'ab' 'cd' 'ef'", "BYTES(ab) STR(cdef) NEWLINE END"},
        {"'a' # c\n'b'", "STR(a) NEWLINE STR(b) NEWLINE END"},
        {"'a' \\\n 'b'", "STR(ab) NEWLINE END"},
        {"('a'\n 'b'  # c\n\n 'c')", "( STR(abc) ) NEWLINE END"},
        {"'a'\n'b'", "STR(a) NEWLINE STR(b) NEWLINE END"},
        {"u'a' r'\\n'", "STR(a\\x5cn) NEWLINE END"},
        {"b'x' br'\\n' rb'\\t'", "BYTES(x\\x5cn\\x5ct) NEWLINE END"},
        // Only the lowercase prefixes and their allowed pairs.
        {"U'a' B'a' F'a' R'a'", "NAME(U) STR(a) NAME(B) STR(a) NAME(F) STR(a) NAME(R) STR(a) NEWLINE END"},
        {"ub'a'", "NAME(ub) STR(a) NEWLINE END"},
        {"bu'a' rr'a' bf'a' fb'a'", "NAME(bu) STR(a) NAME(rr) STR(a) NAME(bf) STR(a) NAME(fb) "
                                  "STR(a) NEWLINE END"},
        {"ur'a'", "NAME(ur) STR(a) NEWLINE END"},
        {"r", "NAME(r) NEWLINE END"},
        {"b = f", "NAME(b) = NAME(f) NEWLINE END"},
    });
}

TEST_F(LexerTest, QuotesAndTripleQuotes) {
    check_table({
        {"''", "STR() NEWLINE END"},
        {"\"\"\"\"\"\"", "STR() NEWLINE END"},
        {"'a\"b' \"it's\"", "STR(a\"bit's) NEWLINE END"},
        {"'''a\nb'''", "STR(a\\x0ab) NEWLINE END"},
        {"\"\"\"a\"\"b\"c\"\"\"", "STR(a\"\"b\"c) NEWLINE END"},
        {"'''a'' '''", "STR(a'' ) NEWLINE END"},
        {"'''a\\''''", "STR(a') NEWLINE END"},
        {"''''a'''", "STR('a) NEWLINE END"},
        // Open literals.
        {"'abc", "LONELY"},
        {"'ab\ncd'", "LONELY"},
        {"'''abc\n", "LONELY"},
        {"\"abc'", "LONELY"},
        {"'abc\\", "LONELY"},
    });
}

TEST_F(LexerTest, Escapes) {
    check_table({
        {"'\\a\\b\\f\\n\\r\\t\\v'", "STR(\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b) NEWLINE END"},
        {"'\\\\ \\' \\\"'", "STR(\\x5c ' \") NEWLINE END"},
        {"'\\101\\60\\0\\1234'", "STR(A0\\x00S4) NEWLINE END"},
        {"'\\400'", "STR(\\xc4\\x80) NEWLINE END"},
        {"'\\x41\\x4a\\x4A'", "STR(AJJ) NEWLINE END"},
        {"'\\x4'", "INVALID"},
        {"'\\xg1'", "INVALID"},
        {"'\\u00e9\\u20AC'", "STR(\\xc3\\xa9\\xe2\\x82\\xac) NEWLINE END"},
        {"'\\U0001F600'", "STR(\\xf0\\x9f\\x98\\x80) NEWLINE END"},
        {"'\\U0010FFFF'", "STR(\\xf4\\x8f\\xbf\\xbf) NEWLINE END"},
        {"'\\U00110000'", "INVALID"},
        {"'\\u12'", "INVALID"},
        {"'\\q\\8\\ '", "STR(\\x5cq\\x5c8\\x5c ) NEWLINE END"},
        {"'a\\\nb'", "STR(ab) NEWLINE END"},
        {"'''a\\\nb'''", "STR(ab) NEWLINE END"},
        // Bytes: \u, \U and \N are no escapes; codes above 255 are invalid.
        {"b'\\u1234'", "BYTES(\\x5cu1234) NEWLINE END"},
        {"b'\\U00012345'", "BYTES(\\x5cU00012345) NEWLINE END"},
        {"b'\\N{DASH}'", "BYTES(\\x5cN{DASH}) NEWLINE END"},
        {"b'\\400'", "INVALID"},
        {"b'\\377\\xff\\x00'", "BYTES(\\xff\\xff\\x00) NEWLINE END"},
        {"b'\\n\\t'", "BYTES(\\x0a\\x09) NEWLINE END"},
        // Raw literals keep the backslash and the next character.
        {"r'\\''", "STR(\\x5c') NEWLINE END"},
        {"r'\\\\'", "STR(\\x5c\\x5c) NEWLINE END"},
        {"r'a\\\nb'", "STR(a\\x5c\\x0ab) NEWLINE END"},
        {"rb'\\x41' br'\\u0041'", "BYTES(\\x5cx41\\x5cu0041) NEWLINE END"},
        // Other bytes pass through.
        {"'\xc3\xa9' b'\xff'", "STR(\\xc3\\xa9) BYTES(\\xff) NEWLINE END"},
        // A bad escape in one part spoils the whole token.
        {"'ok' '\\x1' 'ok'", "INVALID"},
    });
}

TEST_F(LexerTest, FStrings) {
    check_table({
        {"f'{x!r:>5}'", "STR({!r:>5}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {"f'{a=}'", "STR(a={}) . NAME(format) ( ( NAME(a) ) , ) NEWLINE END"},
        {"f'{a=!r}'", "STR(a={!r}) . NAME(format) ( ( NAME(a) ) , ) NEWLINE END"},
        {"f'{x = }'", "STR(x = {}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {"f'a{{b}}c'", "STR(a{{b}}c) . NAME(format) ( ) NEWLINE END"},
        {"f''", "STR() . NAME(format) ( ) NEWLINE END"},
        {"f'{x}{y:{w}}'", "STR({}{:{}}) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ( NAME(w) ) , ) "
                          "NEWLINE END"},
        {"f'{x!s}'", "STR({!s}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        // Only [] and {} count for depth; '!' without r/s and ':' is expression text.
        {"f'{d[1:2]}'", "STR({}) . NAME(format) ( ( NAME(d) [ INT(1) : INT(2) ] ) , ) NEWLINE END"},
        {"f'{ {1:2}[1] }'", "STR({}) . NAME(format) ( ( { INT(1) : INT(2) } [ INT(1) ] ) , ) "
                            "NEWLINE END"},
        {"f'{a!=b}'", "STR({}) . NAME(format) ( ( NAME(a) != NAME(b) ) , ) NEWLINE END"},
        {"f'{a+b:03}|'", "STR({:03}|) . NAME(format) ( ( NAME(a) + NAME(b) ) , ) NEWLINE END"},
        // A string in a field is lexed as it is, braces and all.
        {"f'{\"{}\".format(1)}'", "STR({}) . NAME(format) ( ( STR({}) . NAME(format) ( INT(1) ) ) , ) "
                                  "NEWLINE END"},
        // Raw f-strings, escapes in the template.
        {"rf'{x}\\n' fr'\\t'", "STR({}\\x5cn\\x5ct) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        {"f'\\x41{x}'", "STR(A{}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        // Adjacent parts share one format call; plain parts keep their braces.
        {"f'{a}' f'{b}'", "STR({}{}) . NAME(format) ( ( NAME(a) ) , ( NAME(b) ) , ) NEWLINE END"},
        {"'a{}' f'{x}' '}'", "STR(a{{}}{}}}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
        // The generated text sits between the string and what follows it.
        {"print(f'{a}', b)\nc", "NAME(print) ( STR({}) . NAME(format) ( ( NAME(a) ) , ) , NAME(b) ) "
                                "NEWLINE NAME(c) NEWLINE END"},
        {"(f'{a}',f'{b}'\n)", "( STR({}) . NAME(format) ( ( NAME(a) ) , ) , STR({}) . NAME(format) "
                              "( ( NAME(b) ) , ) ) NEWLINE END"},
        {"f'{a}'; f'{b}'", "STR({}) . NAME(format) ( ( NAME(a) ) , ) ; STR({}) . NAME(format) "
                           "( ( NAME(b) ) , ) NEWLINE END"},
        {"x = f'{a}'\n  ", "NAME(x) = STR({}) . NAME(format) ( ( NAME(a) ) , ) NEWLINE END"},
        {"f'{a}'", "STR({}) . NAME(format) ( ( NAME(a) ) , ) NEWLINE END"},
        // Errors: empty field, open field, nested f-string.
        {"f'{}'", "INVALID"},
        {"f'{ }'", "INVALID"},
        {"f'{x", "LONELY"},
        {"f'{x\n}'", "LONELY"},
        {"f'{f\"{x}\"}'", "STR({}) . NAME(format) ( ( INVALID"},
    });
}

// The tables stop at an error token; past one the lexer still makes
// progress and reaches END.
TEST_F(LexerTest, LexerReachesEndAfterErrors) {
    for (const char *src : {"f'{}'", "'abc", "f'{x", "$", "'\\x4'", "if a:\n  b\n c\n"}) {
        ku_lexer_t *lex = lexer_for(src);
        int n = 0;
        while (lex->tok_kind != KU_TOKEN_END && n < MAX_TOKENS) {
            ku_lexer_to_next(lex);
            ++n;
        }
        EXPECT_EQ(lex->tok_kind, KU_TOKEN_END) << src;
        ku_lexer_free(lex);
    }
}

TEST_F(LexerTest, Positions) {
    struct pos_t {
        size_t line, column;
    };
    struct pos_case_t {
        const char *src;
        std::vector<pos_t> positions; // of every token up to END
    };
    const pos_case_t cases[] = {
        {"a\nbc = 1\n", {{1, 1}, {1, 2}, {2, 1}, {2, 4}, {2, 6}, {2, 7}, {3, 1}}},
        {"(\tx)", {{1, 1}, {1, 9}, {1, 10}, {1, 11}, {2, 1}}},
        {"\t\tx", {{1, 17}, {1, 18}, {2, 1}}},
        {"(a,\r\n b)", {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {2, 4}, {3, 1}}},
        {"'''a\nb''' c", {{1, 1}, {2, 6}, {2, 7}, {3, 1}}},
        // Tokens after an f-string keep real positions, even after a field
        // spread over two lines.
        {"f'''{a +\nb}''' c\nd",
         {{1, 1}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7},
          {2, 7}, {2, 8}, {3, 1}, {3, 2}, {4, 1}}},
    };
    for (const auto &c : cases) {
        ku_lexer_t *lex = lexer_for(c.src);
        std::vector<std::string> got, want;
        for (int i = 0; i < MAX_TOKENS; ++i) {
            got.push_back(std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column));
            if (lex->tok_kind == KU_TOKEN_END) {
                break;
            }
            ku_lexer_to_next(lex);
        }
        for (const auto &p : c.positions) {
            want.push_back(std::to_string(p.line) + ":" + std::to_string(p.column));
        }
        EXPECT_EQ(got, want) << c.src;
        ku_lexer_free(lex);
    }
}

TEST_F(LexerTest, DeepIndentationGrowsTheStack) {
    // 30 levels: past the first 10 entries and several growth steps.
    std::string src, want;
    const int depth = 30;
    for (int i = 0; i <= depth; ++i) {
        src += std::string(i, ' ') + "x\n";
        want += (i > 0 ? "INDENT " : "") + std::string("NAME(x) NEWLINE ");
    }
    for (int i = 0; i < depth; ++i) {
        want += "DEDENT ";
    }
    EXPECT_EQ(lex_all(src), want + "END");
}

TEST_F(LexerTest, IndentationLimit) {
    // Indentation columns are 16-bit: the largest is accepted, one more is not.
    EXPECT_EQ(lex_all("a\n" + std::string(65535, ' ') + "b\n"),
              "NAME(a) NEWLINE INDENT NAME(b) NEWLINE DEDENT END");
    EXPECT_EQ(lex_all("a\n" + std::string(65536, ' ') + "b\n"), "NAME(a) INVALID");
}

TEST_F(LexerTest, SourceNameIsKept) {
    qstr name = qstr_from_str("t_lexer_src.py");
    ku_lexer_t *lex = ku_lexer_new_from_str_len(name, "x", 1, KU_READER_MEM_NOT_OWNED);
    EXPECT_EQ(lex->source_name, name);
    ku_lexer_free(lex);
    ku_lexer_free(nullptr);
}

TEST_F(LexerTest, MemoryReader) {
    const char text[] = "ab";
    ku_reader_t reader;
    ku_reader_new_mem(&reader, reinterpret_cast<const uint8_t *>(text), 2, KU_READER_MEM_ROM);
    EXPECT_EQ(reader.readbyte(reader.data), uintptr_t('a'));
    EXPECT_EQ(reader.readbyte(reader.data), uintptr_t('b'));
    EXPECT_EQ(reader.readbyte(reader.data), KU_READER_EOF);
    EXPECT_EQ(reader.readbyte(reader.data), KU_READER_EOF);
    void *record = reader.data;
    EXPECT_NE(gc_nbytes(record), 0u);
    reader.close(reader.data);
    EXPECT_EQ(gc_nbytes(record), 0u);
}

TEST_F(LexerTest, MemoryReaderFreesOnlyOwnedBuffers) {
    for (size_t free_len : {KU_READER_MEM_NOT_OWNED, KU_READER_MEM_ROM, size_t{5}}) {
        char *buf = m_new<char>(5);
        memcpy(buf, "x = 1", 5);
        ku_lexer_t *lex = ku_lexer_new_from_str_len(KU_QSTR__0x3c_module_0x3e_, buf, 5, free_len);
        EXPECT_EQ(render_lexer(lex), "NAME(x) = INT(1) NEWLINE END");
        ku_lexer_free(lex);
        bool owned = free_len == 5;
        EXPECT_EQ(gc_nbytes(buf) == 0, owned) << free_len;
        if (!owned) {
            m_free(buf);
        }
    }
}

// A caller-given byte source that counts its calls after the end and its closes.
struct byte_source_t {
    const char *text;
    size_t pos;
    int reads_after_end;
    int closes;
};

uintptr_t source_readbyte(void *data) {
    auto *s = static_cast<byte_source_t *>(data);
    if (s->text[s->pos] == '\0') {
        s->reads_after_end += 1;
        return KU_READER_EOF;
    }
    return static_cast<uint8_t>(s->text[s->pos++]);
}

void source_close(void *data) {
    static_cast<byte_source_t *>(data)->closes += 1;
}

TEST_F(LexerTest, ByteSourceReaderIsClosedOnce) {
    byte_source_t src = {"if a:\r\n\tb", 0, 0, 0};
    ku_reader_t reader;
    ku_reader_new_readbyte(&reader, &src, source_readbyte, source_close);
    ku_lexer_t *lex = ku_lexer_new(KU_QSTR__0x3c_module_0x3e_, reader);
    EXPECT_EQ(render_lexer(lex), "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE DEDENT END");
    EXPECT_EQ(src.closes, 0);
    ku_lexer_free(lex);
    EXPECT_EQ(src.closes, 1);
    EXPECT_EQ(src.pos, strlen(src.text));
}

TEST_F(LexerTest, ByteSourceWithoutClose) {
    byte_source_t src = {"pass", 0, 0, 0};
    ku_reader_t reader;
    ku_reader_new_readbyte(&reader, &src, source_readbyte, nullptr);
    ku_lexer_t *lex = ku_lexer_new(KU_QSTR__0x3c_module_0x3e_, reader);
    EXPECT_EQ(render_lexer(lex), "pass NEWLINE END");
    ku_lexer_free(lex);
}

TEST_F(LexerTest, UnicodeNameEscapeRaises) {
    // Raised while reading the first token: the new lexer closes its reader.
    byte_source_t src = {"'\\N{DASH}'", 0, 0, 0};
    EXPECT_EQ(raised_text([&src] {
                  ku_reader_t reader;
                  ku_reader_new_readbyte(&reader, &src, source_readbyte, source_close);
                  ku_lexer_new(KU_QSTR__0x3c_module_0x3e_, reader);
              }),
              "NotImplementedError: unicode name escapes");
    EXPECT_EQ(src.closes, 1);
    // Raised later: the lexer stays valid for the caller to free.
    ku_lexer_t *lex = lexer_for("x = '\\N{DASH}'");
    ku_lexer_to_next(lex);
    EXPECT_EQ(raised_text([lex] { ku_lexer_to_next(lex); }),
              "NotImplementedError: unicode name escapes");
    ku_lexer_free(lex);
}

byte_source_t opened_source;

void test_opener(ku_reader_t *reader, qstr filename) {
    if (filename != qstr_from_str("t_lexer_main.py")) {
        ku_raise_OSError(2);
    }
    opened_source = {"y = 2\n", 0, 0, 0};
    ku_reader_new_readbyte(reader, &opened_source, source_readbyte, source_close);
}

TEST_F(LexerTest, FileThroughTheRegisteredOpener) {
    qstr name = qstr_from_str("t_lexer_main.py");
    // Without an opener the file is looked for in the mounts, and nothing
    // is mounted.
    EXPECT_EQ(raised_text([name] { ku_lexer_new_from_file(name); }),
              "OSError: [Errno 19] No such device");
    ku_reader_set_file_opener(test_opener);
    ku_lexer_t *lex = ku_lexer_new_from_file(name);
    EXPECT_EQ(lex->source_name, name);
    EXPECT_EQ(render_lexer(lex), "NAME(y) = INT(2) NEWLINE END");
    ku_lexer_free(lex);
    EXPECT_EQ(opened_source.closes, 1);
    EXPECT_EQ(raised_text([] { ku_lexer_new_from_file(qstr_from_str("t_missing.py")); }),
              "OSError: [Errno 2] No such file or directory");
    ku_reader_set_file_opener(nullptr);
}

} // namespace
