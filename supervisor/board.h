// Board hooks; all empty on the nRF5340 DK.
#pragma once

void board_init();
void reset_board();
void stack_init();
