// The line editor of the prompt. One static editor state edits the tail of
// a caller-owned buffer: bytes before orig_line_len (earlier lines of a
// statement) are fixed, the cursor is a byte offset at or after it. The
// history is 8 heap texts in the interpreter state, newest first.
#pragma once

#include "py/kuprint.h"
#include "py/vstr.h"

constexpr int READLINE_HIST_SIZE = 8;

void readline_init0();
// Reads one line into [line] after printing [prompt]; returns 0 for a line,
// or the control character (1 to 5) typed when nothing had been typed yet;
// Ctrl-C (3) is returned whatever the line holds.
int readline(vstr_t *line, const char *prompt);
void readline_init(vstr_t *line, const char *prompt);
// -1 while the line is still being edited, else as readline.
int readline_process_char(int c);
void readline_push_history(const char *text);
// Where the editor's cursor is (a byte offset in the line), and whether a
// key sequence (an escape sequence or a partly typed character) is under
// way: for checks of the editor from outside.
size_t readline_cursor_pos();
bool readline_sequence_pending();

// Whether the friendly prompt must read another line before executing.
bool ku_repl_continue_with_input(const char *text);
// Completes the dotted name at the end of [text]: 0 no match; the number of
// characters to insert (found at *compl_str); or all ones when several
// matches were listed on [print].
size_t ku_repl_autocomplete(const char *text, size_t len, const ku_print_t *print,
                            const char **compl_str);
