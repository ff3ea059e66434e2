// The display side of the console: the supervisor's terminal on the
// primary display, which shows console text and the status line.
#pragma once

#include <cstdint>

// Whether a display console is running.
bool supervisor_terminal_started();
// Writes [length] bytes to the display console; the count it accepted.
uint32_t supervisor_terminal_write(const char *text, uint32_t length);
