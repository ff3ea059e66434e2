// The nRF5340 DK needs no board-specific start-up or reset work.
#include "supervisor/board.h"

void board_init() {
}

void reset_board() {
}

void stack_init() {
}
