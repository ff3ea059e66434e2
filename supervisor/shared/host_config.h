// Settings that the host (the simulated board's command line) gives a run.
#pragma once

#include <cstddef>

// What the garbage-collected heaps of a host's runs needed, over all the
// interpreters the process started (for measuring programs' memory): the
// collections added up, the peaks the largest of any.
struct corvane_heap_stats_t {
    size_t collections;
    size_t peak_live;  // the most bytes in use right after a collection
    size_t peak_total; // the largest heap, in bytes of pool
};

struct corvane_host_config_t {
    size_t heap_size;    // 0: the board's default start size, growing as needed
    bool heap_fixed;     // one heap of heap_size bytes that never grows
    size_t pystack_size; // 0: the default
    const char *flash_path;
    // Runs from the host: the flash's filesystem is "/" (else the host
    // mounts its own folder there through mount_root, once the heap exists).
    bool run_on_flash;
    void (*mount_root)();
    // Runs from the host write what the program printed byte for byte,
    // without the console's "\n" to "\r\n" translation.
    bool plain_newlines;
    // When set, each interpreter adds its heap's figures here at its end.
    corvane_heap_stats_t *heap_stats;
};
extern corvane_host_config_t corvane_host_config;
