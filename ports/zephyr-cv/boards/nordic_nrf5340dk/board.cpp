// The nRF5340 DK's start-up and between-runs work: nothing at start-up; at
// each reset the bus singletons are kept but unlocked.
#include "supervisor/board.h"

#include "shared-bindings/board/__init__.h"

void board_init() {
}

void reset_board() {
    reset_board_buses();
}

void stack_init() {
}
