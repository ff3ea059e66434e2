// The line editor of the prompt.
#pragma once

#include "py/vstr.h"

void readline_init0();
// Reads one line into [line] after printing [prompt]; returns 0 for a line,
// or the control character that ended it (Ctrl-C 3, Ctrl-D 4, ...).
int readline(vstr_t *line, const char *prompt);
