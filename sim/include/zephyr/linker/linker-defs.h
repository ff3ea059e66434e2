// The board's memory map as the linker script gives it: `_end` is the end of
// the firmware's static data and `__kernel_ram_end` the end of the RAM the
// kernel manages. On the simulated board both name the bounds of a block of
// the simulator's own static memory standing for that RAM (sim/board_ram.cpp),
// since the host's own `_end` is where its C library's heap begins.
#pragma once

extern char _end[] __asm__("sim_board_ram_free_start");
extern char __kernel_ram_end[] __asm__("sim_board_ram_end");
