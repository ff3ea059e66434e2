// Settings that the host (the simulated board's command line) gives a run.
#pragma once

#include <cstddef>

struct corvane_host_config_t {
    size_t heap_size;    // 0: the board's default start size, growing as needed
    bool heap_fixed;     // one heap of heap_size bytes that never grows
    size_t pystack_size; // 0: the default
    const char *flash_path;
};
extern corvane_host_config_t corvane_host_config;
