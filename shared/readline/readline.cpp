// The line editor: one static state `rl` edits the bytes of rl.line from
// orig_line_len on. cursor_pos is a byte offset that always sits on a
// character boundary; a partly typed UTF-8 character has its lead byte at
// cursor_pos and utf8_cont_chars of its continuation bytes after it, and is
// drawn only when complete. Any byte other than its next continuation byte
// drops it first, so no key ever sees a half character under the cursor.
#include "shared/readline/readline.h"

#include <cstdio>
#include <cstring>

#include "py/kuhal.h"
#include "py/misc.h"
#include "py/state.h"

// Turns single key codes into edits of a byte buffer and keeps the terminal picture in step with
// it. readline_init must run first: it binds the state to a buffer and prints the prompt.
// readline_process_char then takes one code at a time, and readline loops on it until a result of
// 0 or more ends the line. The escape-sequence state picks the handler for each code. Edits change
// the buffer first and then redraw from the cursor, using the character count from before the key
// to see whether old text must be erased.
constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;
constexpr int CHAR_BS = 8;
constexpr int CHAR_TAB = 9;
constexpr int CHAR_CTRL_L = 12;
constexpr int CHAR_CR = 13;
constexpr int CHAR_ESC = 27;
constexpr int CHAR_DEL = 127;

// How much of an escape sequence has arrived; it is kept between calls because each call gets one
// code. Delete, for example, is ESC [ 3 ~ and passes through ESEQ_ESC, ESEQ_ESC_BRACKET and
// ESEQ_ESC_BRACKET_DIGIT before the ~ acts and the state returns to ESEQ_NONE.
enum class eseq_t : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

constexpr uint8_t AUTO_INDENT_ENABLED = 0x01;
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 0x02;

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    eseq_t escape_seq;
    // Index into the history, 0 being the newest entry; -1 means that no entry is shown.
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    uint8_t utf8_cont_needed; // continuation bytes the pending lead byte wants
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    // Only the pointer is kept, so the text must stay valid while the line is edited: Ctrl-L and a
    // completion listing print it again.
    const char *prompt;
};

static readline_t rl;

void readline_init0() {
    for (int i = 0; i < READLINE_HIST_SIZE; i++) {
        KU_STATE_VM(readline_hist)[i] = nullptr;
    }
}

static bool is_cont_byte(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Goes by the lead byte alone: 0xC3, which starts a two-byte character, gives 1 and 0xE2 gives 2.
// ASCII gives 0, which makes process_printable treat it as complete at once.
static size_t cont_bytes_for_lead(uint8_t b) {
    if (b >= 0xC0 && b <= 0xDF) {
        return 1;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 2;
    }
    if (b >= 0xF0 && b <= 0xF7) {
        return 3;
    }
    return 0;
}

static size_t char_count(const char *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (!is_cont_byte(static_cast<uint8_t>(s[i]))) {
            n++;
        }
    }
    return n;
}

static size_t line_char_len() {
    return char_count(rl.line->buf, rl.line->len);
}

static void print_strn(const char *s, size_t len) {
    if (len > 0) {
        ku_hal_stdout_tx_strn(s, len);
    }
}

// Short moves use backspaces, longer ones one escape sequence.
static void move_cursor_back(size_t n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        ku_hal_stdout_tx_strn("\b\b\b\b", n);
        return;
    }
    // Large enough for the longest case: ESC and [, the 20 digits of a 64-bit size_t, the D and
    // the terminating null make 24.
    char seq[24];
    int len = std::snprintf(seq, sizeof(seq), "\x1b[%zuD", n);
    ku_hal_stdout_tx_strn(seq, static_cast<size_t>(len));
}

// Redraws the line from the cursor to its end and leaves the terminal
// cursor [forward] bytes further on, where cursor_pos then points.
static void redraw_from_cursor(size_t last_char_len, size_t forward) {
    // A shorter line would leave old characters standing at its end, so the terminal is erased to
    // the right before printing. When a backspace turns abc into ab, 2 < 3 triggers this.
    if (line_char_len() < last_char_len) {
        ku_hal_stdout_tx_str("\x1b[K");
    }
    print_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    size_t new_pos = rl.cursor_pos + forward;
    // Printing left the terminal cursor at the end of the line. With X inserted at offset 1 of
    // abcd, forward is 1: Xbcd is printed, the cursor goes back 3 over bcd, and cursor_pos becomes
    // 2.
    move_cursor_back(char_count(rl.line->buf + new_pos, rl.line->len - new_pos));
    rl.cursor_pos = new_pos;
}

static void cursor_home() {
    move_cursor_back(char_count(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    rl.cursor_pos = rl.orig_line_len;
}

// Printing the remaining text is what moves the terminal cursor right, since it overwrites each
// character with itself.
static void cursor_end() {
    print_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

// Replaces the edited text with history entry [rl.hist_cur] (or nothing).
static void show_history(size_t last_char_len) {
    // Must come before the cut, because the distance to go back is counted from the old text in
    // the buffer.
    cursor_home();
    rl.line->len = rl.orig_line_len;
    if (rl.hist_cur >= 0) {
        vstr_add_str(rl.line, KU_STATE_VM(readline_hist)[rl.hist_cur]);
    }
    redraw_from_cursor(last_char_len, rl.line->len - rl.orig_line_len);
}

void readline_push_history(const char *text) {
    size_t len = std::strlen(text);
    const char **hist = KU_STATE_VM(readline_hist);
    if (len == 0 || (hist[0] != nullptr && std::strcmp(hist[0], text) == 0)) {
        return;
    }
    // The history needs its own copy because the prompt reuses its line buffer. When memory is
    // short the line is simply not remembered and the slots stay as they were.
    char *copy = static_cast<char *>(m_malloc_maybe(len + 1));
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy, text, len + 1);
    for (int i = READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = copy;
}

// Takes a partly typed character out of the line: it was never drawn.
static void drop_pending_char() {
    if (rl.utf8_cont_needed == 0) {
        return;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, 1u + rl.utf8_cont_chars);
    rl.utf8_cont_chars = 0;
    rl.utf8_cont_needed = 0;
}

static void insert_bytes(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, static_cast<uint8_t>(s[i]));
    }
}

static void process_backspace(size_t last_char_len) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    const char *buf = rl.line->buf;
    size_t n = 1;
    size_t typed = rl.cursor_pos - rl.orig_line_len;
    // Only spaces before the cursor means indentation, so one key takes back a whole level of
    // four: six typed spaces become two. Auto-indent spaces count too, as they lie after
    // orig_line_len.
    if (typed >= 4) {
        bool all_spaces = true;
        for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
            if (buf[i] != ' ') {
                all_spaces = false;
                break;
            }
        }
        if (all_spaces) {
            n = 4;
        }
    }
    // Steps back from a continuation byte to its lead byte: with C3 A9 before the cursor, A9
    // raises n to 2 and C3 stops the loop. The bound keeps it out of the fixed text.
    while (rl.cursor_pos - n > rl.orig_line_len &&
           is_cont_byte(static_cast<uint8_t>(buf[rl.cursor_pos - n]))) {
        n++;
    }
    // The characters have to be counted before the cut removes them. cursor_pos must then point at
    // the gap, where both the cut and the redraw begin.
    move_cursor_back(char_count(buf + rl.cursor_pos - n, n));
    rl.cursor_pos -= n;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
    redraw_from_cursor(last_char_len, 0);
}

static void process_delete(size_t last_char_len) {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    size_t n = 1;
    while (rl.cursor_pos + n < rl.line->len &&
           is_cont_byte(static_cast<uint8_t>(rl.line->buf[rl.cursor_pos + n]))) {
        n++;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
    redraw_from_cursor(last_char_len, 0);
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static void process_tab(size_t last_char_len) {
    const char *buf = rl.line->buf;
    if (rl.line->len == 0 || rl.cursor_pos == 0 || !is_space(buf[rl.cursor_pos - 1])) {
        const char *compl_str = nullptr;
        // Completion runs Python code (a __getattr__), which may read a line
        // of its own through this editor: this edit's state is put back.
        readline_t saved = rl;
        size_t n = ku_repl_autocomplete(buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                                        &ku_plat_print, &compl_str);
        rl = saved;
        if (n == 0) {
            return;
        }
        if (n == static_cast<size_t>(-1)) {
            // The candidates are listed above: start a fresh prompt line.
            ku_hal_stdout_tx_str(rl.prompt);
            print_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(last_char_len, 0);
            return;
        }
        insert_bytes(compl_str, n);
        redraw_from_cursor(last_char_len, n);
        return;
    }
    insert_bytes("    ", 4);
    redraw_from_cursor(last_char_len, 4);
}

static void process_printable(uint8_t b, size_t last_char_len) {
    if (is_cont_byte(b)) {
        if (rl.utf8_cont_chars >= rl.utf8_cont_needed) {
            return; // a stray continuation byte belongs to no character
        }
        // For C3 A9, C3 goes in at cursor_pos with utf8_cont_needed 1 and nothing is drawn. A9
        // then goes in one byte further, the counts match, and the redraw advances by 2 bytes.
        vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars + 1, b);
        rl.utf8_cont_chars++;
    } else {
        rl.utf8_cont_chars = 0;
        rl.utf8_cont_needed = static_cast<uint8_t>(cont_bytes_for_lead(b));
        vstr_ins_byte(rl.line, rl.cursor_pos, b);
    }
    if (rl.utf8_cont_chars == rl.utf8_cont_needed) {
        size_t whole = 1u + rl.utf8_cont_chars;
        rl.utf8_cont_chars = 0;
        rl.utf8_cont_needed = 0;
        redraw_from_cursor(last_char_len, whole);
    }
}

// A character typed in the plain (no escape sequence) state.
static int process_plain(int c, size_t last_char_len) {
    bool nothing_typed = rl.line->len == rl.orig_line_len;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && nothing_typed) {
        return c;
    }
    switch (c) {
        case CHAR_CTRL_A:
            cursor_home();
            return -1;
        case CHAR_CTRL_C:
            return c;
        case CHAR_CTRL_E:
            cursor_end();
            return -1;
        case CHAR_CTRL_B:
        case CHAR_CTRL_D:
            return -1;
        case CHAR_CTRL_L:
            ku_hal_stdout_tx_str("\x1b[;H\x1b[2J");
            ku_hal_stdout_tx_str(rl.prompt);
            print_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(last_char_len, 0);
            return -1;
        case CHAR_CR:
            ku_hal_stdout_tx_str("\r\n");
            readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
            return 0;
        case CHAR_ESC:
            rl.escape_seq = eseq_t::ESEQ_ESC;
            return -1;
        case CHAR_BS:
        case CHAR_DEL:
            process_backspace(last_char_len);
            return -1;
        default:
            break;
    }
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        if (c == CHAR_TAB) {
            rl.auto_indent_state = 0;
            return -1;
        }
        if (c == ' ' && rl.cursor_pos == rl.line->len &&
            rl.line->len >= rl.orig_line_len + 4) {
            // Of the four indent spaces one stays, standing for the typed one.
            rl.auto_indent_state = 0;
            vstr_cut_tail_bytes(rl.line, 3);
            rl.cursor_pos -= 3;
            move_cursor_back(3);
            return -1;
        }
    }
    if (c == CHAR_TAB) {
        process_tab(last_char_len);
        return -1;
    }
    if (c < 0x20) {
        return -1;
    }
    process_printable(static_cast<uint8_t>(c), last_char_len);
    return -1;
}

static void process_bracket(int c, size_t last_char_len) {
    if (c >= '0' && c <= '9') {
        rl.escape_seq_buf[0] = static_cast<char>(c);
        rl.escape_seq = eseq_t::ESEQ_ESC_BRACKET_DIGIT;
        return;
    }
    rl.escape_seq = eseq_t::ESEQ_NONE;
    const char **hist = KU_STATE_VM(readline_hist);
    switch (c) {
        case 'A':
            if (rl.hist_cur + 1 < READLINE_HIST_SIZE && hist[rl.hist_cur + 1] != nullptr) {
                rl.hist_cur++;
                show_history(last_char_len);
            }
            break;
        case 'B':
            if (rl.hist_cur >= 0) {
                rl.hist_cur--;
                show_history(last_char_len);
            }
            break;
        case 'C':
            // The terminal steps over a character, so the cursor does too.
            if (rl.cursor_pos < rl.line->len) {
                size_t n = 1;
                while (rl.cursor_pos + n < rl.line->len &&
                       is_cont_byte(static_cast<uint8_t>(rl.line->buf[rl.cursor_pos + n]))) {
                    n++;
                }
                print_strn(rl.line->buf + rl.cursor_pos, n);
                rl.cursor_pos += n;
            }
            break;
        case 'D':
            if (rl.cursor_pos > rl.orig_line_len) {
                ku_hal_stdout_tx_str("\b");
                rl.cursor_pos--;
                while (rl.cursor_pos > rl.orig_line_len &&
                       is_cont_byte(static_cast<uint8_t>(rl.line->buf[rl.cursor_pos]))) {
                    rl.cursor_pos--;
                }
            }
            break;
        case 'F':
            cursor_end();
            break;
        case 'H':
            cursor_home();
            break;
        default:
            break;
    }
}

static void process_bracket_digit(int c, size_t last_char_len) {
    rl.escape_seq = eseq_t::ESEQ_NONE;
    if (c != '~') {
        return;
    }
    switch (rl.escape_seq_buf[0]) {
        case '1':
        case '7':
            cursor_home();
            break;
        case '4':
        case '8':
            cursor_end();
            break;
        case '3':
            process_delete(last_char_len);
            break;
        default:
            break;
    }
}

int readline_process_char(int c) {
    if (rl.escape_seq != eseq_t::ESEQ_NONE || !is_cont_byte(static_cast<uint8_t>(c))) {
        drop_pending_char();
    }
    size_t last_char_len = line_char_len();
    int ret = -1;
    switch (rl.escape_seq) {
        case eseq_t::ESEQ_NONE:
            ret = process_plain(c, last_char_len);
            break;
        case eseq_t::ESEQ_ESC:
            if (c == '[') {
                rl.escape_seq = eseq_t::ESEQ_ESC_BRACKET;
            } else if (c == 'O') {
                rl.escape_seq = eseq_t::ESEQ_ESC_O;
            } else {
                rl.escape_seq = eseq_t::ESEQ_NONE;
            }
            break;
        case eseq_t::ESEQ_ESC_BRACKET:
            process_bracket(c, last_char_len);
            break;
        case eseq_t::ESEQ_ESC_BRACKET_DIGIT:
            process_bracket_digit(c, last_char_len);
            break;
        case eseq_t::ESEQ_ESC_O:
            rl.escape_seq = eseq_t::ESEQ_NONE;
            if (c == 'F') {
                cursor_end();
            } else if (c == 'H') {
                cursor_home();
            }
            break;
    }
    rl.auto_indent_state &= static_cast<uint8_t>(~AUTO_INDENT_JUST_ADDED);
    return ret;
}

size_t readline_cursor_pos() {
    return rl.cursor_pos;
}

bool readline_sequence_pending() {
    return rl.escape_seq != eseq_t::ESEQ_NONE || rl.utf8_cont_needed != 0;
}

static bool all_spaces(const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (s[i] != ' ') {
            return false;
        }
    }
    return true;
}

// Indents a new line as deep as the last one, one level deeper after ":".
static void auto_indent() {
    vstr_t *line = rl.line;
    size_t len = line->len;
    if (len <= 1 || line->buf[len - 1] != '\n') {
        return;
    }
    const char *buf = line->buf;
    size_t start = len - 1;
    while (start > 0 && buf[start - 1] != '\n') {
        start--;
    }
    size_t last_len = len - 1 - start;
    size_t spaces = 0;
    while (spaces < last_len && buf[start + spaces] == ' ') {
        spaces++;
    }
    // One blank line still keeps its indent, but after two blank lines in a row none is added, so
    // that Enter on the then empty line can end the statement.
    if (start > 0 && spaces == last_len) {
        size_t prev_end = start - 1;
        size_t prev_start = prev_end;
        while (prev_start > 0 && buf[prev_start - 1] != '\n') {
            prev_start--;
        }
        if (all_spaces(buf + prev_start, prev_end - prev_start)) {
            return;
        }
    }
    // Rounded down to whole levels: 6 spaces give 1. After the line "if x:" spaces is 0 and the
    // colon raises levels to 1, so four spaces are added.
    size_t levels = spaces / 4;
    if (buf[len - 2] == ':') {
        levels++;
    }
    for (size_t i = 0; i < levels; i++) {
        vstr_add_str(line, "    ");
        ku_hal_stdout_tx_str("    ");
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.escape_seq = eseq_t::ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.orig_line_len = line->len;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_cont_needed = 0;
    rl.prompt = prompt;
    // An edit left by a raise never cleared its just-added mark.
    rl.auto_indent_state &= static_cast<uint8_t>(~AUTO_INDENT_JUST_ADDED);
    ku_hal_stdout_tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    if (rl.auto_indent_state & AUTO_INDENT_ENABLED) {
        auto_indent();
    }
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = ku_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
