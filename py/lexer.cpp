// The lexer. Invariants that the code below relies on:
// - chr0 is the current character, chr1 and chr2 the two after it; line
//   endings are already LF by the time a character reaches chr1, and a source
//   that does not end in LF gets one before the end marker, so every line,
//   the last one included, ends in '\n'.
// - indent_level[0] is 0 and the stack is strictly increasing; num_indent_level
//   is at least 1.
// - fstring_args is empty except between an f-string token and the end of
//   reading its generated ".format(...)" text; fstring_args_idx is non-zero
//   exactly while that text is the input.
#include "py/lexer.h"

#include <algorithm>
#include <string_view>

#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"

// First capacity of the indentation stack and its growth step when full.
static constexpr size_t LEXER_INDENT_LEVEL_INIT = 10;
static constexpr size_t LEXER_INDENT_LEVEL_GROW = 8;
// Indentation columns are stored in 16 bits; a deeper indentation is INVALID.
static constexpr size_t LEXER_MAX_INDENT = UINT16_MAX;
// First capacity of the token text buffer.
static constexpr size_t LEXER_VSTR_INIT = 32;
// Tab stops are every 8 columns.
static constexpr size_t LEXER_TAB_SIZE = 8;

// Keyword texts in byte order: the lookup stops at the first greater entry,
// and the token kind of entry i is KU_TOKEN_KW_FALSE + i.
static constexpr std::string_view tok_kw[] = {
    "False",  "None",   "True",    "__debug__", "and",    "as",       "assert", "async",
    "await",  "break",  "class",   "continue",  "def",    "del",      "elif",   "else",
    "except", "finally", "for",    "from",      "global", "if",       "import", "in",
    "is",     "lambda", "nonlocal", "not",      "or",     "pass",     "raise",  "return",
    "try",    "while",  "with",    "yield",
};
static_assert(std::size(tok_kw) == KU_TOKEN_KW_YIELD - KU_TOKEN_KW_FALSE + 1);
static_assert(std::is_sorted(std::begin(tok_kw), std::end(tok_kw)));
static_assert(tok_kw[KU_TOKEN_KW___DEBUG__ - KU_TOKEN_KW_FALSE] == "__debug__");

// Operators: each plain character starts an operator and is followed by
// options: 'e' + c = take c and stop; 'c' + c = take c and go on with the
// following options, or stop if it is not c. Every start character and every
// option is one index into tok_enc_kind. '!' and '.' are handled apart.
static constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

static constexpr ku_token_kind_t tok_enc_kind[] = {
    KU_TOKEN_DEL_PAREN_OPEN,       KU_TOKEN_DEL_PAREN_CLOSE,     KU_TOKEN_DEL_BRACKET_OPEN,
    KU_TOKEN_DEL_BRACKET_CLOSE,    KU_TOKEN_DEL_BRACE_OPEN,      KU_TOKEN_DEL_BRACE_CLOSE,
    KU_TOKEN_DEL_COMMA,            KU_TOKEN_DEL_SEMICOLON,       KU_TOKEN_OP_TILDE,
    KU_TOKEN_DEL_COLON,            KU_TOKEN_OP_ASSIGN,           KU_TOKEN_OP_LESS,
    KU_TOKEN_OP_LESS_EQUAL,        KU_TOKEN_OP_DBL_LESS,         KU_TOKEN_DEL_DBL_LESS_EQUAL,
    KU_TOKEN_OP_MORE,              KU_TOKEN_OP_MORE_EQUAL,       KU_TOKEN_OP_DBL_MORE,
    KU_TOKEN_DEL_DBL_MORE_EQUAL,   KU_TOKEN_OP_STAR,             KU_TOKEN_DEL_STAR_EQUAL,
    KU_TOKEN_OP_DBL_STAR,          KU_TOKEN_DEL_DBL_STAR_EQUAL,  KU_TOKEN_OP_PLUS,
    KU_TOKEN_DEL_PLUS_EQUAL,       KU_TOKEN_OP_MINUS,            KU_TOKEN_DEL_MINUS_EQUAL,
    KU_TOKEN_DEL_MINUS_MORE,       KU_TOKEN_OP_AMPERSAND,        KU_TOKEN_DEL_AMPERSAND_EQUAL,
    KU_TOKEN_OP_PIPE,              KU_TOKEN_DEL_PIPE_EQUAL,      KU_TOKEN_OP_SLASH,
    KU_TOKEN_DEL_SLASH_EQUAL,      KU_TOKEN_OP_DBL_SLASH,        KU_TOKEN_DEL_DBL_SLASH_EQUAL,
    KU_TOKEN_OP_PERCENT,           KU_TOKEN_DEL_PERCENT_EQUAL,   KU_TOKEN_OP_CARET,
    KU_TOKEN_DEL_CARET_EQUAL,      KU_TOKEN_OP_AT,               KU_TOKEN_DEL_AT_EQUAL,
    KU_TOKEN_DEL_EQUAL,            KU_TOKEN_OP_DBL_EQUAL,
};

// Number of indices the encoded string uses (start characters and options,
// not counting the special '!' and '.').
static constexpr size_t tok_enc_count() {
    size_t n = 0;
    for (const char *t = tok_enc; *t != '\0'; ++t) {
        if (*t == '!' || *t == '.') {
            continue;
        }
        if (*t == 'e' || *t == 'c') {
            ++t;
        }
        ++n;
    }
    return n;
}
static_assert(std::size(tok_enc_kind) == 44);
static_assert(tok_enc_count() == std::size(tok_enc_kind));

// ---- character classes of the window ----

static bool is_end(const ku_lexer_t *lex) {
    return lex->chr0 == KU_LEXER_EOF;
}

static bool is_physical_newline(const ku_lexer_t *lex) {
    return lex->chr0 == '\n';
}

static bool is_char(const ku_lexer_t *lex, unichar c) {
    return lex->chr0 == c;
}

static bool is_char_or(const ku_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}

static bool is_char_following(const ku_lexer_t *lex, unichar c) {
    return lex->chr1 == c;
}

static bool is_quote(unichar c) {
    return c == '\'' || c == '"';
}

static bool is_space(unichar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static bool is_digit(unichar c) {
    return c >= '0' && c <= '9';
}

static bool is_letter(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool is_hex_digit(unichar c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static unichar hex_digit_value(unichar c) {
    if (is_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// Bytes above 127 start and continue names (UTF-8 text passes through).
static bool is_head_of_identifier(unichar c) {
    return is_letter(c) || c == '_' || (c >= 0x80 && c != KU_LEXER_EOF);
}

static bool is_tail_of_identifier(unichar c) {
    return is_head_of_identifier(c) || is_digit(c);
}

// ---- reading characters ----

static unichar read_reader_byte(ku_lexer_t *lex) {
    uintptr_t b = lex->reader.readbyte(lex->reader.data);
    if (b == KU_READER_EOF) {
        return KU_LEXER_EOF;
    }
    return static_cast<unichar>(b);
}

// The next input byte: from the generated f-string arguments while they are
// being read (0 once they are used up), otherwise from the reader.
static unichar read_input_byte(ku_lexer_t *lex) {
    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return static_cast<uint8_t>(lex->fstring_args.buf[lex->fstring_args_idx++]);
        }
        return 0;
    }
    return read_reader_byte(lex);
}

static void next_char(ku_lexer_t *lex) {
    if (is_end(lex)) {
        return;
    }
    // Generated text has no place in the source: the position stays at the
    // character after the f-string until the real input comes back, so line
    // numbers after a multi-line field stay right.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column - 1 + LEXER_TAB_SIZE) / LEXER_TAB_SIZE) * LEXER_TAB_SIZE + 1;
        } else {
            lex->column += 1;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_input_byte(lex);

    if (lex->fstring_args_idx != 0 && lex->chr0 == 0) {
        // The generated text is used up: back to the real input.
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
    }

    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_input_byte(lex);
        }
    }

    if (lex->chr2 == KU_LEXER_EOF && lex->chr1 != KU_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Skips white space, comments and backslash-newline pairs. A newline stops
// the skip (result true) only when [stop_at_newline] and outside brackets.
static bool skip_whitespace(ku_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && is_char_following(lex, '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- string and bytes literals ----

// Length of the literal prefix at the window (0 for a bare quote), or -1
// when the window does not start a literal. Prefixes are lowercase; 'u'
// only stands alone.
static int literal_prefix_len(const ku_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (is_quote(c0)) {
        return 0;
    }
    if ((c0 == 'u' || c0 == 'b' || c0 == 'r' || c0 == 'f') && is_quote(c1)) {
        return 1;
    }
    bool pair = (c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') || (c0 == 'f' && c1 == 'r') ||
                (c0 == 'r' && c1 == 'f');
    if (pair && is_quote(c2)) {
        return 2;
    }
    return -1;
}

// Doubles every brace of [vstr] from byte [start] on, so that text which is
// not an f-string stays literal inside a str.format template.
static void double_braces(vstr_t *vstr, size_t start) {
    for (size_t i = start; i < vstr->len; ++i) {
        char c = vstr->buf[i];
        if (c == '{' || c == '}') {
            vstr_ins_byte(vstr, i, static_cast<uint8_t>(c));
            ++i;
        }
    }
}

// Reads [n] hex digits into [value]; false if one is missing.
static bool read_hex_digits(ku_lexer_t *lex, size_t n, unichar *value) {
    unichar v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!is_hex_digit(lex->chr0)) {
            return false;
        }
        v = v * 16 + hex_digit_value(lex->chr0);
        next_char(lex);
    }
    *value = v;
    return true;
}

// Outcome of one escape sequence.
enum class escape_result_t { ok, invalid };

// Decodes the escape whose backslash has been consumed (chr0 is the
// character after it) and appends its value to the token text.
static escape_result_t parse_escape(ku_lexer_t *lex, bool is_bytes) {
    vstr_t *vstr = &lex->vstr;
    unichar c = lex->chr0;
    if (c == KU_LEXER_EOF) {
        // The caller sees the end and reports the open literal.
        return escape_result_t::ok;
    }
    next_char(lex);
    unichar code;
    switch (c) {
        case '\n':
            // Backslash-newline continues the literal on the next line.
            return escape_result_t::ok;
        case '\\':
        case '\'':
        case '"':
            vstr_add_byte(vstr, static_cast<uint8_t>(c));
            return escape_result_t::ok;
        case 'a': code = 7; break;
        case 'b': code = 8; break;
        case 'f': code = 12; break;
        case 'n': code = 10; break;
        case 'r': code = 13; break;
        case 't': code = 9; break;
        case 'v': code = 11; break;
        case 'x':
            if (!read_hex_digits(lex, 2, &code)) {
                return escape_result_t::invalid;
            }
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                // Not an escape in bytes: kept as written.
                vstr_add_byte(vstr, '\\');
                vstr_add_byte(vstr, static_cast<uint8_t>(c));
                return escape_result_t::ok;
            }
            if (!read_hex_digits(lex, c == 'u' ? 4 : 8, &code)) {
                return escape_result_t::invalid;
            }
            break;
        case 'N':
            if (!is_bytes) {
                ku_raise_NotImplementedError(KU_ERROR_TEXT("unicode name escapes"));
            }
            // In bytes \N is no escape.
            vstr_add_byte(vstr, '\\');
            vstr_add_byte(vstr, 'N');
            return escape_result_t::ok;
        default:
            if (c < '0' || c > '7') {
                // Unknown escape: the backslash stays.
                vstr_add_byte(vstr, '\\');
                vstr_add_byte(vstr, static_cast<uint8_t>(c));
                return escape_result_t::ok;
            }
            // Octal: one to three digits, the first already read.
            code = c - '0';
            for (int i = 1; i < 3 && lex->chr0 >= '0' && lex->chr0 <= '7'; ++i) {
                code = code * 8 + (lex->chr0 - '0');
                next_char(lex);
            }
            break;
    }
    if (is_bytes) {
        if (code > 0xFF) {
            return escape_result_t::invalid;
        }
        vstr_add_byte(vstr, static_cast<uint8_t>(code));
    } else {
        if (code >= 0x110000) {
            return escape_result_t::invalid;
        }
        vstr_add_char(vstr, code);
    }
    return escape_result_t::ok;
}

// Copies one replacement field's expression (chr0 is just after its '{')
// into the generated arguments as "(expr)," and puts its '{' into the
// template; the conversion, format spec and '}' follow as template text.
// False for a field without an expression, which would otherwise pass "()"
// (an empty tuple) to the format call.
static bool parse_fstring_field(ku_lexer_t *lex, bool triple) {
    vstr_t *args = &lex->fstring_args;
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;
    int depth = 0;
    for (;;) {
        unichar c = lex->chr0;
        if (c == KU_LEXER_EOF || (c == '\n' && !triple)) {
            // Left for the literal loop, which reports the open literal.
            break;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') &&
                (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        vstr_add_byte(args, static_cast<uint8_t>(c));
        next_char(lex);
    }
    // Self-documenting field "{expr=}": the text goes into the template too.
    // White space after the '=' belongs to the text, not to the expression.
    size_t end = args->len;
    while (end > expr_start && is_space(static_cast<uint8_t>(args->buf[end - 1]))) {
        --end;
    }
    if (end > expr_start && args->buf[end - 1] == '=') {
        vstr_add_strn(&lex->vstr, args->buf + expr_start, args->len - expr_start);
        vstr_cut_tail_bytes(args, args->len - (end - 1));
        end -= 1;
    }
    bool has_expr = false;
    for (size_t i = expr_start; i < end; ++i) {
        has_expr |= !is_space(static_cast<uint8_t>(args->buf[i]));
    }
    vstr_add_byte(args, ')');
    vstr_add_byte(args, ',');
    vstr_add_byte(&lex->vstr, '{');
    return has_expr;
}

// Reads one literal body; chr0 is its opening quote. Returns the token kind
// for a literal that ends badly (LONELY_STRING_OPEN), INVALID for a bad
// escape, or the given [kind] when it is well formed.
static ku_token_kind_t parse_literal_body(ku_lexer_t *lex, ku_token_kind_t kind, bool is_raw,
                                          bool is_fstring) {
    bool is_bytes = kind == KU_TOKEN_BYTES;
    unichar quote = lex->chr0;
    next_char(lex);
    size_t n_closing = 1;
    if (is_char(lex, quote) && is_char_following(lex, quote)) {
        next_char(lex);
        next_char(lex);
        n_closing = 3;
    }
    bool triple = n_closing == 3;
    ku_token_kind_t result = kind;
    size_t n_found = 0;
    for (;;) {
        if (is_end(lex)) {
            return KU_TOKEN_LONELY_STRING_OPEN;
        }
        unichar c = lex->chr0;
        if (c == quote) {
            ++n_found;
            next_char(lex);
            if (n_found == n_closing) {
                // Quotes that turned out to be part of the closing run were
                // stored as text: take them back.
                vstr_cut_tail_bytes(&lex->vstr, n_closing - 1);
                return result;
            }
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(quote));
            continue;
        }
        n_found = 0;
        if (c == '\n' && !triple) {
            return KU_TOKEN_LONELY_STRING_OPEN;
        }
        if (c == '\\') {
            next_char(lex);
            if (is_raw) {
                // Both kept, so an escaped quote does not end the literal.
                vstr_add_byte(&lex->vstr, '\\');
                if (!is_end(lex)) {
                    vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
                    next_char(lex);
                }
            } else if (parse_escape(lex, is_bytes) == escape_result_t::invalid) {
                result = KU_TOKEN_INVALID;
            }
            continue;
        }
        if (is_fstring && c == '{') {
            if (is_char_following(lex, '{')) {
                vstr_add_byte(&lex->vstr, '{');
                vstr_add_byte(&lex->vstr, '{');
                next_char(lex);
                next_char(lex);
            } else {
                next_char(lex);
                if (!parse_fstring_field(lex, triple)) {
                    result = KU_TOKEN_INVALID;
                }
            }
            continue;
        }
        vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
        next_char(lex);
    }
}

// A token of one or more adjacent literals; the first fixes STRING or BYTES.
static void parse_literals(ku_lexer_t *lex) {
    bool first = true;
    // END stands for "no failure": the token keeps the kind of its first literal.
    ku_token_kind_t failure = KU_TOKEN_END;
    for (;;) {
        int prefix_len = literal_prefix_len(lex);
        if (prefix_len < 0) {
            break;
        }
        bool is_raw = false, is_bytes = false, is_fstring = false;
        unichar p[2] = {lex->chr0, lex->chr1};
        for (int i = 0; i < prefix_len; ++i) {
            is_raw |= p[i] == 'r';
            is_bytes |= p[i] == 'b';
            is_fstring |= p[i] == 'f';
        }
        ku_token_kind_t kind = is_bytes ? KU_TOKEN_BYTES : KU_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
        } else if (kind != lex->tok_kind) {
            // A literal of the other kind is the next token.
            break;
        }
        for (int i = 0; i < prefix_len; ++i) {
            next_char(lex);
        }
        if (is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // An f-string inside a replacement field: its arguments would
                // be generated into the text being read. Not supported.
                failure = KU_TOKEN_INVALID;
                is_fstring = false;
            } else if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
                // Earlier plain literals of this token become template text.
                double_braces(&lex->vstr, 0);
            }
        }
        size_t start = lex->vstr.len;
        ku_token_kind_t r = parse_literal_body(lex, kind, is_raw, is_fstring);
        if (!is_fstring && lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
            double_braces(&lex->vstr, start);
        }
        if (r == KU_TOKEN_LONELY_STRING_OPEN) {
            failure = r;
            break;
        }
        if (r == KU_TOKEN_INVALID) {
            failure = r;
        }
        first = false;
        skip_whitespace(lex, true);
    }
    if (failure != KU_TOKEN_END) {
        lex->tok_kind = failure;
    }
}

// ---- names, numbers, operators ----

static void parse_name(ku_lexer_t *lex) {
    while (is_tail_of_identifier(lex->chr0)) {
        vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
        next_char(lex);
    }
    lex->tok_kind = KU_TOKEN_NAME;
    std::string_view text(lex->vstr.buf, lex->vstr.len);
    for (size_t i = 0; i < std::size(tok_kw); ++i) {
        int cmp = text.compare(tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = static_cast<ku_token_kind_t>(KU_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == KU_TOKEN_KW___DEBUG__) {
                lex->tok_kind =
                    KU_STATE_VM(ku_optimise_value) == 0 ? KU_TOKEN_KW_TRUE : KU_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp < 0) {
            // The table is sorted: no later entry can match.
            break;
        }
    }
}

static void parse_number(ku_lexer_t *lex) {
    lex->tok_kind = KU_TOKEN_INTEGER;
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = KU_TOKEN_FLOAT_OR_IMAG;
    } else if (is_char(lex, '0')) {
        unichar base = lex->chr1 | 0x20;
        if (base == 'b' || base == 'o' || base == 'x') {
            forced_integer = true;
            vstr_add_byte(&lex->vstr, '0');
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr1));
            next_char(lex);
            next_char(lex);
        }
    }
    for (;;) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = KU_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
                next_char(lex);
            }
        } else if (is_letter(c) || is_digit(c) || c == '.') {
            if (!forced_integer && (c == '.' || c == 'j' || c == 'J')) {
                lex->tok_kind = KU_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

static void parse_operator(ku_lexer_t *lex) {
    const char *t = tok_enc;
    size_t idx = 0;
    while (*t != '\0' && static_cast<unichar>(static_cast<uint8_t>(*t)) != lex->chr0) {
        if (*t == 'e' || *t == 'c') {
            t += 2;
            ++idx;
        } else {
            if (*t != '!' && *t != '.') {
                ++idx;
            }
            t += 1;
        }
    }
    next_char(lex);
    if (*t == '\0') {
        lex->tok_kind = KU_TOKEN_INVALID;
        return;
    }
    if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KU_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KU_TOKEN_INVALID;
        }
        return;
    }
    if (*t == '.') {
        if (is_char(lex, '.') && is_char_following(lex, '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KU_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = KU_TOKEN_DEL_PERIOD;
        }
        return;
    }
    ku_token_kind_t kind = tok_enc_kind[idx];
    for (++t; *t == 'e' || *t == 'c'; t += 2) {
        ++idx;
        bool matched = lex->chr0 == static_cast<unichar>(static_cast<uint8_t>(t[1]));
        if (matched) {
            next_char(lex);
            kind = tok_enc_kind[idx];
        }
        if ((t[0] == 'e') == matched) {
            // 'e' stops on a match, 'c' stops on a miss.
            break;
        }
    }
    lex->tok_kind = kind;
    if (kind == KU_TOKEN_DEL_PAREN_OPEN || kind == KU_TOKEN_DEL_BRACKET_OPEN ||
        kind == KU_TOKEN_DEL_BRACE_OPEN) {
        lex->nested_bracket_level += 1;
    } else if (kind == KU_TOKEN_DEL_PAREN_CLOSE || kind == KU_TOKEN_DEL_BRACKET_CLOSE ||
               kind == KU_TOKEN_DEL_BRACE_CLOSE) {
        lex->nested_bracket_level -= 1;
    }
}

// ---- indentation ----

// After a NEWLINE: compares the next line's indentation [n] with the stack
// and sets the pending INDENT/DEDENTs.
static void process_indent(ku_lexer_t *lex, size_t n) {
    size_t top = lex->indent_level[lex->num_indent_level - 1];
    if (n == top) {
        return;
    }
    if (n > top) {
        if (n > LEXER_MAX_INDENT) {
            lex->tok_kind = KU_TOKEN_INVALID;
            return;
        }
        if (lex->num_indent_level >= lex->alloc_indent_level) {
            lex->indent_level = m_renew(lex->indent_level,
                                        lex->alloc_indent_level + LEXER_INDENT_LEVEL_GROW);
            lex->alloc_indent_level += LEXER_INDENT_LEVEL_GROW;
        }
        lex->indent_level[lex->num_indent_level++] = static_cast<uint16_t>(n);
        lex->emit_dent += 1;
        return;
    }
    while (lex->num_indent_level > 1 && lex->indent_level[lex->num_indent_level - 1] > n) {
        lex->num_indent_level -= 1;
        lex->emit_dent -= 1;
    }
    if (lex->indent_level[lex->num_indent_level - 1] != n) {
        lex->tok_kind = KU_TOKEN_DEDENT_MISMATCH;
    }
}

// ---- interface ----

void ku_lexer_to_next(ku_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // The previous token was an f-string template: its generated
        // arguments become the input now.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = static_cast<uint8_t>(lex->fstring_args.buf[0]);
        lex->chr1 = static_cast<uint8_t>(lex->fstring_args.buf[1]);
        lex->chr2 = static_cast<uint8_t>(lex->fstring_args.buf[2]);
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = KU_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KU_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        skip_whitespace(lex, false);
        lex->tok_kind = KU_TOKEN_NEWLINE;
        process_indent(lex, lex->column - 1);
    } else if (is_end(lex)) {
        lex->tok_kind = KU_TOKEN_END;
    } else if (literal_prefix_len(lex) >= 0) {
        parse_literals(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        parse_name(lex);
    } else if (is_digit(lex->chr0) || (is_char(lex, '.') && is_digit(lex->chr1))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

// Shifts the first three characters into the window. next_char does nothing
// at the end, so the shifting is done here, with the same line-ending rules.
static void prime_window(ku_lexer_t *lex) {
    // An empty window (all end markers), so that an empty source stays empty
    // instead of gaining a newline.
    lex->chr0 = lex->chr1 = lex->chr2 = KU_LEXER_EOF;
    for (int i = 0; i < 3; ++i) {
        lex->column += 1;
        lex->chr0 = lex->chr1;
        lex->chr1 = lex->chr2;
        lex->chr2 = read_reader_byte(lex);
        if (lex->chr1 == '\r') {
            lex->chr1 = '\n';
            if (lex->chr2 == '\n') {
                lex->chr2 = read_reader_byte(lex);
            }
        }
        if (lex->chr2 == KU_LEXER_EOF && lex->chr1 != KU_LEXER_EOF && lex->chr1 != '\n') {
            lex->chr2 = '\n';
        }
    }
}

ku_lexer_t *ku_lexer_new(qstr src_name, ku_reader_t reader) {
    // The lexer owns the reader from here on: every failure closes it, so a
    // file is never left open behind a raise.
    ku_lexer_t *lex = m_new_maybe<ku_lexer_t>(1);
    if (lex == nullptr) {
        reader.close(reader.data);
        m_malloc_fail(sizeof(ku_lexer_t));
    }
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    // Priming shifts three characters in; each moves the column by one.
    lex->column = static_cast<size_t>(-2);
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->fstring_args_idx = 0;

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex->indent_level = m_new<uint16_t>(LEXER_INDENT_LEVEL_INIT);
        lex->alloc_indent_level = LEXER_INDENT_LEVEL_INIT;
        lex->num_indent_level = 1;
        lex->indent_level[0] = 0;
        vstr_init(&lex->vstr, LEXER_VSTR_INIT);
        vstr_init(&lex->fstring_args, 0);
        prime_window(lex);
        ku_lexer_to_next(lex);
        nlr_pop();
    } else {
        // The heap hands out zeroed memory: what was not allocated yet is
        // null, which ku_lexer_free passes over.
        ku_lexer_free(lex);
        nlr_jump(nlr.ret_val);
    }
    // Code indented on the first line: the parser reports "unexpected indent".
    if (lex->tok_column != 1 && lex->tok_kind != KU_TOKEN_NEWLINE) {
        lex->tok_kind = KU_TOKEN_INDENT;
    }
    return lex;
}

ku_lexer_t *ku_lexer_new_from_str_len(qstr src_name, const char *str, size_t len,
                                      size_t free_len) {
    ku_reader_t reader;
    ku_reader_new_mem(&reader, reinterpret_cast<const uint8_t *>(str), len, free_len);
    return ku_lexer_new(src_name, reader);
}

ku_lexer_t *ku_lexer_new_from_file(qstr filename) {
    ku_reader_t reader;
    ku_reader_open_file(&reader, filename);
    return ku_lexer_new(filename, reader);
}

void ku_lexer_free(ku_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    if (lex->reader.close != nullptr) {
        lex->reader.close(lex->reader.data);
    }
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(lex->indent_level);
    m_del(lex);
}
