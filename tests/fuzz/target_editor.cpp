// The line editor fuzz target: arbitrary bytes typed into the prompt's line
// editor, one at a time, as the friendly prompt feeds them (a finished line
// starts the next one, or a continuation line when the statement goes on).
// After every byte the editor's state must be sound (the cursor within the
// edited text and on a character boundary, the fixed text before it
// untouched), and once no key sequence is under way the terminal must show
// what the editor holds: a small model of the terminal follows everything
// the editor writes, and its current row must be the prompt and the edited
// text, with the terminal cursor where the editor's cursor is.
//
// The first byte of an input chooses the start: bit 0 a statement that
// already has a first line ("if x:\n", so the edit is a continuation line
// after an automatic indent), bit 1 a filled history.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/host_config.h"
#include "tests/fuzz/console_tap.h"
#include "tests/fuzz/target.h"

namespace {

alignas(16) uint8_t fuzz_heap[FUZZ_HEAP_BYTES];
alignas(16) uint8_t fuzz_pystack[FUZZ_PYSTACK_BYTES];
fuzz_outcome last_outcome = fuzz_outcome::returned;

// Keys of one input at most: the editor redraws in time linear in the line,
// so a longer input only costs time.
constexpr size_t MAX_KEYS = 8192;

[[noreturn]] void invariant_broken(const char *what, size_t key) {
    fprintf(stderr, "editor fuzz target: %s (after key %zu)\n", what, key);
    abort();
}

bool is_cont(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// A terminal of unbounded width: rows of character cells (a cell holds one
// character's bytes) and a cursor column. It understands exactly what the
// editor writes; anything else is a finding.
struct terminal_t {
    std::vector<std::string> row;
    size_t col = 0;
    std::string esc; // an escape sequence being received
    bool bad = false;
    const char *why = nullptr;

    void fail(const char *what) {
        if (!bad) {
            bad = true;
            why = what;
        }
    }
    void put_cell(const std::string &cell) {
        if (row.size() < col + 1) {
            row.resize(col + 1);
        }
        row[col++] = cell;
    }
    void escape_done() {
        const std::string &e = esc;
        if (e == "\x1b[K") {
            if (row.size() > col) {
                row.resize(col);
            }
        } else if (e == "\x1b[;H") {
            col = 0;
        } else if (e == "\x1b[2J") {
            row.clear();
        } else if (e.size() > 3 && e.back() == 'D') {
            size_t n = std::strtoul(e.c_str() + 2, nullptr, 10);
            if (n > col) {
                fail("cursor moved back past the row start");
                n = col;
            }
            col -= n;
        } else {
            fail("unknown escape sequence");
        }
        esc.clear();
    }
    void feed(const char *s, size_t len) {
        for (size_t i = 0; i < len; i++) {
            uint8_t b = static_cast<uint8_t>(s[i]);
            if (!esc.empty()) {
                esc += static_cast<char>(b);
                if (esc.size() > 2 && ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))) {
                    escape_done();
                } else if (esc.size() > 12) {
                    fail("runaway escape sequence");
                    esc.clear();
                }
                continue;
            }
            if (b == 0x1b) {
                esc = "\x1b";
            } else if (b == '\b') {
                if (col == 0) {
                    fail("backspace at the row start");
                } else {
                    col--;
                }
            } else if (b == '\r') {
                col = 0;
            } else if (b == '\n') {
                row.clear();
                col = 0;
            } else if (b < 0x20 || b == 0x7f) {
                fail("control byte written");
            } else if (is_cont(b)) {
                // Continues the character in the cell just written.
                if (col == 0 || row.size() < col || row[col - 1].empty()) {
                    fail("continuation byte with no character");
                } else {
                    row[col - 1] += static_cast<char>(b);
                }
            } else {
                put_cell(std::string(1, static_cast<char>(b)));
            }
        }
    }
};

terminal_t term;

void sink(const char *text, size_t len) {
    term.feed(text, len);
}

std::vector<std::string> cells_of(const std::string &s) {
    std::vector<std::string> cells;
    for (char ch : s) {
        if (is_cont(static_cast<uint8_t>(ch)) && !cells.empty()) {
            cells.back() += ch;
        } else {
            cells.emplace_back(1, ch);
        }
    }
    return cells;
}

struct edit_t {
    vstr_t line;
    std::string fixed;  // the text before the edit, which it must leave alone
    const char *prompt;
};

void start_edit(edit_t *e, const char *prompt) {
    e->fixed.assign(e->line.buf, e->line.len);
    e->prompt = prompt;
    readline_init(&e->line, prompt);
}

void check(const edit_t &e, size_t key) {
    const vstr_t &line = e.line;
    size_t orig = e.fixed.size();
    size_t cursor = readline_cursor_pos();
    if (line.len > line.alloc) {
        invariant_broken("length past the buffer", key);
    }
    if (line.len < orig || std::memcmp(line.buf, e.fixed.data(), orig) != 0) {
        invariant_broken("the text before the edit changed", key);
    }
    if (cursor < orig || cursor > line.len) {
        invariant_broken("cursor outside the edited text", key);
    }
    if (term.bad) {
        invariant_broken(term.why, key);
    }
    if (readline_sequence_pending()) {
        return;
    }
    if (cursor < line.len && is_cont(static_cast<uint8_t>(line.buf[cursor]))) {
        invariant_broken("cursor inside a character", key);
    }
    std::string edited(line.buf + orig, line.len - orig);
    std::vector<std::string> want = cells_of(e.prompt + edited);
    // Blanks past the end of the text look the same as nothing (a space
    // typed after an automatic indent only steps back over the indent).
    bool same = term.row.size() >= want.size() &&
                std::equal(want.begin(), want.end(), term.row.begin());
    for (size_t i = want.size(); same && i < term.row.size(); i++) {
        same = term.row[i] == " " || term.row[i].empty();
    }
    if (!same) {
        invariant_broken("the terminal row is not the prompt and the text", key);
    }
    size_t want_col = cells_of(e.prompt).size() + cells_of(edited.substr(0, cursor - orig)).size();
    if (term.col != want_col) {
        invariant_broken("the terminal cursor is not at the editor's cursor", key);
    }
}

// A few names, so that completion has candidates to insert and to list.
void add_names() {
    static const char *const NAMES[] = {"apple", "apricot", "banana", "\xc3\xa9t\xc3\xa9", "bandana"};
    for (const char *n : NAMES) {
        ku_store_global(qstr_from_str(n), ku_obj_new_small_int(1));
    }
}

// Static, as nothing with a destructor may be alive across a raise.
edit_t e;

void run_keys(const uint8_t *keys, size_t n, uint8_t setup) {
    vstr_init(&e.line, 32);
    if (setup & 2) {
        static const char *const HIST[] = {"x = 1", "print('\xe2\x82\xac')", "if y:", "    pass"};
        for (const char *h : HIST) {
            readline_push_history(h);
        }
    }
    // The editor keeps its auto-indent switch from the statement's first
    // line; an edit of an empty line starts a statement afresh.
    readline_init(&e.line, "");
    if (setup & 1) {
        vstr_add_str(&e.line, "if x:\n");
    }
    term = terminal_t();
    start_edit(&e, (setup & 1) ? "... " : ">>> ");
    check(e, 0);
    for (size_t i = 0; i < n; i++) {
        int r = readline_process_char(keys[i]);
        if (r < 0) {
            check(e, i + 1);
            continue;
        }
        // As the friendly prompt goes on after a line.
        if (r == 0 && ku_repl_continue_with_input(vstr_null_terminated_str(&e.line))) {
            vstr_add_byte(&e.line, '\n');
            start_edit(&e, "... ");
        } else {
            if (r != 0) {
                term.feed("\r\n", 2);
            }
            vstr_reset(&e.line);
            start_edit(&e, ">>> ");
        }
        check(e, i + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    corvane_host_config.heap_fixed = true;
    console_tap = {nullptr, 0, 0, sink, nullptr};
    ku_stack_set_top(__builtin_frame_address(0));
    ku_stack_set_limit(FUZZ_CSTACK_BYTES);
    gc_init(fuzz_heap, fuzz_heap + sizeof fuzz_heap);
    ku_init();
    ku_pystack_init(fuzz_pystack, fuzz_pystack + sizeof fuzz_pystack);
    readline_init0();

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        add_names();
        if (size > 0) {
            size_t n = size - 1 < MAX_KEYS ? size - 1 : MAX_KEYS;
            run_keys(data + 1, n, data[0]);
        }
        nlr_pop();
        last_outcome = fuzz_outcome::returned;
    } else {
        // A line that outgrows the heap; the prompt reports it and goes on.
        if (!ku_obj_exception_match(static_cast<ku_obj_t>(nlr.ret_val), &ku_type_MemoryError)) {
            invariant_broken("the editor raised something other than MemoryError", 0);
        }
        last_outcome = fuzz_outcome::raised;
    }
    if (KU_STATE_THREAD(nlr_top) != nullptr) {
        invariant_broken("a protected region was left pushed", 0);
    }
    ku_deinit();
    gc_deinit();
    return 0;
}

fuzz_outcome fuzz_last_outcome() {
    return last_outcome;
}
