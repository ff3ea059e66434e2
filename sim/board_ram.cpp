// The RAM of the board between the end of the firmware's static data and the
// end of kernel RAM, which the port gives its heap: a block of this process's
// zero-filled static memory, its bounds named as <zephyr/linker/linker-defs.h>
// declares them.
#include "sim/sim.h"

// The assembler needs the size as text.
#define FREE_RAM_BYTES 351232
#define TEXT(x) #x
#define AS_TEXT(x) TEXT(x)
static_assert(FREE_RAM_BYTES == sim::board_free_ram_size);

asm(".pushsection .bss.sim_board_ram,\"aw\",@nobits\n"
    ".balign 8\n"
    ".globl sim_board_ram_free_start\n"
    "sim_board_ram_free_start:\n"
    ".skip " AS_TEXT(FREE_RAM_BYTES) "\n"
    ".globl sim_board_ram_end\n"
    "sim_board_ram_end:\n"
    ".popsection\n");
