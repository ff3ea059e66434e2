// Stand-in until the terminal issue lands: the board starts no display
// console, so the console's display side never takes text.
#include "supervisor/shared/display_console.h"

bool supervisor_terminal_started() {
    return false;
}

uint32_t supervisor_terminal_write(const char *, uint32_t length) {
    return length;
}
