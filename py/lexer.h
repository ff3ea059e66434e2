// The lexer: turns a reader's bytes into tokens one at a time. It keeps a
// three-character window (chr0 is the current character), an indentation
// stack whose entry 0 is always 0, and one reused buffer for the text of the
// current token; it never interns and builds no objects. F-strings are
// rewritten into a str.format call whose argument source is injected into
// the window after the template string token.
#pragma once

#include "py/kuconfig.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The numbers are used in the grammar tables: only add at the end.
enum ku_token_kind_t : uint8_t {
    KU_TOKEN_END,                // 0
    KU_TOKEN_INVALID,            // 1
    KU_TOKEN_DEDENT_MISMATCH,    // 2
    KU_TOKEN_LONELY_STRING_OPEN, // 3
    KU_TOKEN_MALFORMED_FSTRING,  // 4: reported by the parser, never produced here

    KU_TOKEN_NEWLINE,        // 5
    KU_TOKEN_INDENT,         // 6
    KU_TOKEN_DEDENT,         // 7
    KU_TOKEN_NAME,           // 8
    KU_TOKEN_INTEGER,        // 9
    KU_TOKEN_FLOAT_OR_IMAG,  // 10
    KU_TOKEN_STRING,         // 11
    KU_TOKEN_BYTES,          // 12
    KU_TOKEN_ELLIPSIS,       // 13

    KU_TOKEN_KW_FALSE,       // 14
    KU_TOKEN_KW_NONE,
    KU_TOKEN_KW_TRUE,
    KU_TOKEN_KW___DEBUG__,
    KU_TOKEN_KW_AND,
    KU_TOKEN_KW_AS,
    KU_TOKEN_KW_ASSERT,
    KU_TOKEN_KW_ASYNC,
    KU_TOKEN_KW_AWAIT,
    KU_TOKEN_KW_BREAK,
    KU_TOKEN_KW_CLASS,
    KU_TOKEN_KW_CONTINUE,
    KU_TOKEN_KW_DEF,
    KU_TOKEN_KW_DEL,
    KU_TOKEN_KW_ELIF,
    KU_TOKEN_KW_ELSE,
    KU_TOKEN_KW_EXCEPT,
    KU_TOKEN_KW_FINALLY,
    KU_TOKEN_KW_FOR,
    KU_TOKEN_KW_FROM,
    KU_TOKEN_KW_GLOBAL,
    KU_TOKEN_KW_IF,
    KU_TOKEN_KW_IMPORT,
    KU_TOKEN_KW_IN,
    KU_TOKEN_KW_IS,
    KU_TOKEN_KW_LAMBDA,
    KU_TOKEN_KW_NONLOCAL,
    KU_TOKEN_KW_NOT,
    KU_TOKEN_KW_OR,
    KU_TOKEN_KW_PASS,
    KU_TOKEN_KW_RAISE,
    KU_TOKEN_KW_RETURN,
    KU_TOKEN_KW_TRY,
    KU_TOKEN_KW_WHILE,
    KU_TOKEN_KW_WITH,
    KU_TOKEN_KW_YIELD,       // 49

    KU_TOKEN_OP_ASSIGN,      // 50 :=
    KU_TOKEN_OP_TILDE,       // ~
    KU_TOKEN_OP_LESS,        // <
    KU_TOKEN_OP_MORE,        // >
    KU_TOKEN_OP_DBL_EQUAL,   // ==
    KU_TOKEN_OP_LESS_EQUAL,  // <=
    KU_TOKEN_OP_MORE_EQUAL,  // >=
    KU_TOKEN_OP_NOT_EQUAL,   // !=
    KU_TOKEN_OP_PIPE,        // |
    KU_TOKEN_OP_CARET,       // ^
    KU_TOKEN_OP_AMPERSAND,   // 60 &
    KU_TOKEN_OP_DBL_LESS,    // <<
    KU_TOKEN_OP_DBL_MORE,    // >>
    KU_TOKEN_OP_PLUS,        // +
    KU_TOKEN_OP_MINUS,       // -
    KU_TOKEN_OP_STAR,        // *
    KU_TOKEN_OP_AT,          // @
    KU_TOKEN_OP_DBL_SLASH,   // //
    KU_TOKEN_OP_SLASH,       // /
    KU_TOKEN_OP_PERCENT,     // %
    KU_TOKEN_OP_DBL_STAR,    // 70 **

    KU_TOKEN_DEL_PIPE_EQUAL,      // 71 |=
    KU_TOKEN_DEL_CARET_EQUAL,     // ^=
    KU_TOKEN_DEL_AMPERSAND_EQUAL, // &=
    KU_TOKEN_DEL_DBL_LESS_EQUAL,  // <<=
    KU_TOKEN_DEL_DBL_MORE_EQUAL,  // >>=
    KU_TOKEN_DEL_PLUS_EQUAL,      // +=
    KU_TOKEN_DEL_MINUS_EQUAL,     // -=
    KU_TOKEN_DEL_STAR_EQUAL,      // *=
    KU_TOKEN_DEL_AT_EQUAL,        // @=
    KU_TOKEN_DEL_DBL_SLASH_EQUAL, // 80 //=
    KU_TOKEN_DEL_SLASH_EQUAL,     // /=
    KU_TOKEN_DEL_PERCENT_EQUAL,   // %=
    KU_TOKEN_DEL_DBL_STAR_EQUAL,  // **=
    KU_TOKEN_DEL_PAREN_OPEN,      // (
    KU_TOKEN_DEL_PAREN_CLOSE,     // )
    KU_TOKEN_DEL_BRACKET_OPEN,    // [
    KU_TOKEN_DEL_BRACKET_CLOSE,   // ]
    KU_TOKEN_DEL_BRACE_OPEN,      // {
    KU_TOKEN_DEL_BRACE_CLOSE,     // }
    KU_TOKEN_DEL_COMMA,           // 90 ,
    KU_TOKEN_DEL_COLON,           // :
    KU_TOKEN_DEL_PERIOD,          // .
    KU_TOKEN_DEL_SEMICOLON,       // ;
    KU_TOKEN_DEL_EQUAL,           // =
    KU_TOKEN_DEL_MINUS_MORE,      // 95 ->

    KU_TOKEN_NUMBER_OF,           // 96
};

static_assert(KU_TOKEN_ELLIPSIS == 13);
static_assert(KU_TOKEN_KW_FALSE == 14 && KU_TOKEN_KW_YIELD == 49);
static_assert(KU_TOKEN_OP_ASSIGN == 50 && KU_TOKEN_OP_DBL_STAR == 70);
static_assert(KU_TOKEN_DEL_PIPE_EQUAL == 71 && KU_TOKEN_DEL_MINUS_MORE == 95);
static_assert(KU_TOKEN_NUMBER_OF == 96);
static_assert(sizeof(ku_token_kind_t) == 1);

// Window characters are 32-bit; the end of input is stored as -1.
constexpr unichar KU_LEXER_EOF = static_cast<unichar>(-1);

struct ku_lexer_t {
    qstr source_name; // file name, used in error messages
    ku_reader_t reader;

    unichar chr0, chr1, chr2;                   // look-ahead window
    unichar chr0_saved, chr1_saved, chr2_saved; // window while f-string args are read

    size_t line;   // position of chr0, from 1
    size_t column; // from 1

    int emit_dent;            // pending INDENT (> 0) or DEDENT (< 0) tokens
    int nested_bracket_level; // newlines are not tokens while > 0

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level; // indentation columns; entry 0 is 0

    size_t tok_line;   // start of the current token
    size_t tok_column;
    ku_token_kind_t tok_kind;
    vstr_t vstr;       // text of the current token

    vstr_t fstring_args;     // generated ".format(...)" source
    size_t fstring_args_idx; // read position in it; 0 = not reading from it
};

// Allocates a lexer over [reader] (which it owns from now on and closes in
// ku_lexer_free) and reads the first token.
ku_lexer_t *ku_lexer_new(qstr src_name, ku_reader_t reader);
// A lexer over [len] bytes at [str]; [free_len] as for ku_reader_new_mem.
ku_lexer_t *ku_lexer_new_from_str_len(qstr src_name, const char *str, size_t len,
                                      size_t free_len);
// A lexer over the file [filename], which is also the source name.
ku_lexer_t *ku_lexer_new_from_file(qstr filename);
// Advances to the next token: tok_kind, tok_line, tok_column and vstr.
void ku_lexer_to_next(ku_lexer_t *lex);
// Closes the reader and frees the lexer and its buffers; null is allowed.
void ku_lexer_free(ku_lexer_t *lex);
