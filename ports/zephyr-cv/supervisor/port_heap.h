// The port heap's set-up over a table of RAM regions: the board has one, from
// the end of the firmware's static data to the end of kernel RAM; a chip
// with a further bank would list it too.
#pragma once

#include <cstddef>

struct port_ram_region_t {
    char *start;
    char *end;
};

// Makes the heap afresh over [regions]; what was allocated before is lost.
void port_heap_init_regions(const port_ram_region_t *regions, size_t count);
