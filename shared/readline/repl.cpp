// What the friendly prompt asks about the text typed so far: whether a
// statement needs more lines, and completions of the dotted name at its
// end. Completion candidates are interned strings: a name that was never
// interned cannot name anything, so walking the pools finds them all.
#include <cstring>

#include "py/map.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/readline/readline.h"

// Answers two questions about the text at the prompt by scanning it. ku_repl_continue_with_input
// tracks quotes and brackets over the whole text and combines them with the kind of the first
// word. ku_repl_autocomplete walks from the main module along the dots to an object, then tries
// the interned strings as its attributes, or as built-in module names after "import". One pass
// counts the matches and measures their common start; a second one prints them when there is
// nothing to insert. Bytes from 0x80 up count as name characters in both.
static bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (static_cast<unsigned char>(c) >= 0x80);
}

// A match of n characters means that text[n] is at worst the terminating null, which is not a name
// character. So "if" alone and "if(" match, while "iffy" does not.
static bool starts_with_word(const char *text, const char *word) {
    size_t n = std::strlen(word);
    return std::strncmp(text, word, n) == 0 && !is_ident_char(text[n]);
}

static bool is_compound_statement(const char *text) {
    static constexpr const char *COMPOUND_WORDS[] = {"if",   "while", "for",   "try",
                                                     "with", "def",   "class", "async"};
    if (text[0] == '@') {
        return true;
    }
    for (const char *w : COMPOUND_WORDS) {
        if (starts_with_word(text, w)) {
            return true;
        }
    }
    return false;
}

enum class quote_t { NONE, SINGLE, DOUBLE, TRIPLE_SINGLE, TRIPLE_DOUBLE };

bool ku_repl_continue_with_input(const char *text) {
    size_t len = std::strlen(text);
    if (len == 0) {
        return false;
    }
    bool compound = is_compound_statement(text);
    quote_t q = quote_t::NONE;
    int paren = 0;
    int bracket = 0;
    int brace = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        bool in_quote = q != quote_t::NONE;
        // An escaped quote must not close the string, so both characters are skipped. The i + 1
        // test keeps the look-ahead inside the text.
        if (c == '\\' && in_quote && i + 1 < len &&
            (text[i + 1] == '\'' || text[i + 1] == '"' || text[i + 1] == '\\')) {
            i++;
            continue;
        }
        if (c == '\'' || c == '"') {
            bool triple = i + 2 < len && text[i + 1] == c && text[i + 2] == c;
            quote_t single_kind = c == '\'' ? quote_t::SINGLE : quote_t::DOUBLE;
            quote_t triple_kind = c == '\'' ? quote_t::TRIPLE_SINGLE : quote_t::TRIPLE_DOUBLE;
            // Three equal quotes open a triple string or close one of the same kind. Two alone, as
            // in an empty string, fail the test and open and close a plain one.
            if (triple && (q == quote_t::NONE || q == triple_kind)) {
                q = q == quote_t::NONE ? triple_kind : quote_t::NONE;
                i += 2;
            } else if (q == quote_t::NONE) {
                q = single_kind;
            } else if (q == single_kind) {
                q = quote_t::NONE;
            }
            continue;
        }
        if (in_quote) {
            continue;
        }
        switch (c) {
            case '(': paren++; break;
            case ')': paren--; break;
            case '[': bracket++; break;
            case ']': bracket--; break;
            case '{': brace++; break;
            case '}': brace--; break;
            default: break;
        }
    }
    if (q == quote_t::TRIPLE_SINGLE || q == quote_t::TRIPLE_DOUBLE) {
        return true;
    }
    bool single_open = q == quote_t::SINGLE || q == quote_t::DOUBLE;
    // A further line cannot complete a plain string, so print('abc is not continued on account of
    // its open bracket. A surplus closing bracket gives a count below 0, which does not ask for
    // more input here either.
    if ((paren > 0 || bracket > 0 || brace > 0) && !single_open) {
        return true;
    }
    if (text[len - 1] == '\\') {
        return true;
    }
    // An empty line ends a compound statement: "if x:" alone asks for more, but once the caller
    // has added a newline and nothing was typed after it, the text ends in that newline.
    return compound && text[len - 1] != '\n';
}

// ---------------------------------------------------------------------------
// Completion.

constexpr size_t WORD_SLOT_LEN = 16;
constexpr size_t MAX_LINE_LEN = 4 * WORD_SLOT_LEN;

static bool is_name_char(char c) {
    return is_ident_char(c) || c == '.';
}

static bool is_builtin_module(qstr q) {
    ku_obj_t key = ku_obj_new_qstr(q);
    return ku_map_lookup(const_cast<ku_map_t *>(&ku_builtin_module_map), key, KU_MAP_LOOKUP) !=
               nullptr ||
           ku_map_lookup(const_cast<ku_map_t *>(&ku_builtin_extensible_module_map), key,
                         KU_MAP_LOOKUP) != nullptr;
}

static bool has_attr(ku_obj_t obj, qstr q) {
    ku_obj_t dest[2] = {KU_OBJ_VOID, KU_OBJ_VOID};
    ku_uint_t warnings = KU_STATE_THREAD(warnings_action);
    ku_load_method_protected(obj, q, dest, true);
    KU_STATE_THREAD(warnings_action) = warnings;
    return dest[0] != KU_OBJ_VOID;
}

struct completion_t {
    ku_obj_t obj; // whose attributes are candidates
    bool import;  // candidates are built-in modules instead
    // Points into the caller's text and is not terminated at prefix_len, so comparisons must use
    // the length.
    const char *prefix;
    size_t prefix_len;
};

// The candidate text of [q], or null when [q] is not a candidate.
static const char *candidate(const completion_t &c, qstr q, size_t *len) {
    const char *d = reinterpret_cast<const char *>(qstr_data(q, len));
    if (*len == 0 || *len < c.prefix_len || std::strncmp(d, c.prefix, c.prefix_len) != 0) {
        return nullptr;
    }
    // Names that start with an underscore are offered only once the user has typed a first
    // character.
    if (c.prefix_len == 0 && d[0] == '_') {
        return nullptr;
    }
    bool ok = c.import ? is_builtin_module(q) : has_attr(c.obj, q);
    return ok ? d : nullptr;
}

static qstr qstr_total() {
    const qstr_pool_t *pool = KU_STATE_VM(last_pool);
    // Ids run on from pool to pool, so the newest pool's start plus its length is one past the
    // highest id.
    return pool->total_prev_len + pool->len;
}

static void print_spaces(const ku_print_t *print, size_t n) {
    for (size_t i = 0; i < n; i++) {
        ku_print_str(print, " ");
    }
}

static void list_candidates(const completion_t &c, const ku_print_t *print) {
    size_t line_len = MAX_LINE_LEN; // the first word starts a new line
    qstr total = qstr_total();
    for (qstr q = 1; q < total; q++) {
        size_t d_len;
        const char *d = candidate(c, q, &d_len);
        if (d == nullptr) {
            continue;
        }
        // Pads to the next 16-column slot with at least two blanks between words. After a 5-letter
        // word gap is 11 and the next starts at column 16; after a 15-letter word gap is 1,
        // becomes 17, and the next starts at column 32.
        size_t gap = (line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - line_len;
        if (gap < 2) {
            gap += WORD_SLOT_LEN;
        }
        if (line_len + gap + d_len <= MAX_LINE_LEN) {
            print_spaces(print, gap);
            ku_print_strn(print, d, d_len, 0, ' ', 0);
            line_len += gap + d_len;
        } else {
            ku_print_str(print, "\n");
            ku_print_strn(print, d, d_len, 0, ' ', 0);
            line_len = d_len;
        }
    }
    ku_print_str(print, "\n");
}

size_t ku_repl_autocomplete(const char *text, size_t len, const ku_print_t *print,
                            const char **compl_str) {
    const char *top = text + len;
    const char *str = top;
    while (str > text && is_name_char(str[-1])) {
        str--;
    }
    completion_t c = {KU_OBJ_FROM_PTR(&ku_module___main__), false, nullptr, 0};
    // Every component before the last dot must name an object.
    for (;;) {
        // For sys.pa the first round finds sys in the main module and makes it c.obj; the second
        // reaches the end and leaves pa as the prefix.
        const char *start = str;
        while (str < top && *str != '.') {
            str++;
        }
        if (str == top) {
            c.prefix = start;
            c.prefix_len = static_cast<size_t>(top - start);
            break;
        }
        qstr q = qstr_find_strn(start, static_cast<size_t>(str - start));
        if (q == KU_QSTRnull) {
            return 0;
        }
        ku_obj_t dest[2] = {KU_OBJ_VOID, KU_OBJ_VOID};
        ku_load_method_protected(c.obj, q, dest, true);
        if (dest[0] == KU_OBJ_VOID) {
            return 0;
        }
        c.obj = dest[0];
        str++;
    }
    c.import = len >= 7 && std::strncmp(text, "import ", 7) == 0;

    const char *first = nullptr;
    size_t common = 0;
    size_t n_found = 0;
    qstr total = qstr_total();
    for (qstr q = 1; q < total; q++) {
        size_t d_len;
        const char *d = candidate(c, q, &d_len);
        if (d == nullptr) {
            continue;
        }
        if (n_found == 0) {
            first = d;
            common = d_len;
        } else {
            // All matches share the prefix, so comparing starts behind it. With p typed, print and
            // property bring common down to 2, and r is inserted.
            size_t i = c.prefix_len;
            while (i < common && i < d_len && first[i] == d[i]) {
                i++;
            }
            common = i;
        }
        n_found++;
    }
    if (n_found == 0) {
        // A partly typed "import" at the start of the line.
        if (len > 0 && len <= 6 && c.prefix == text && std::strncmp(text, "import ", len) == 0) {
            *compl_str = "import " + len;
            // For "imp", len is 3: the result is 4 and *compl_str points at "ort" and a space.
            return 7 - len;
        }
        return 0;
    }
    // A single match that is already typed in full gives 0 here, so nothing is inserted.
    if (n_found == 1 || common > c.prefix_len) {
        *compl_str = first + c.prefix_len;
        return common - c.prefix_len;
    }
    list_candidates(c, print);
    return static_cast<size_t>(-1);
}
