// The garbage-collected heap: 16-byte blocks, a two-bit allocation table, a
// finaliser bit and a trace bit per block, conservative mark and sweep.
#pragma once

#include "py/kuconfig.h"

constexpr size_t BYTES_PER_BLOCK = 16;

// Flags of gc_alloc.
constexpr unsigned GC_FLAG_FINALISER = 1;
constexpr unsigned GC_FLAG_NO_TRACE = 2;

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit();
void gc_sweep_all();

void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
size_t gc_nbytes(const void *ptr); // bytes in the allocation, 0 if not a head

void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();

// Scans the callee-saved registers and the C stack up to the stack top.
void gc_helper_collect_regs_and_stack();
// Clears [n_bytes] of the dead C stack just below the caller (less where
// the stack guard leaves less room).
void gc_helper_clear_stack(size_t n_bytes);

bool gc_is_locked();
void gc_lock();
void gc_unlock();
bool gc_alloc_possible();
bool gc_ptr_on_heap(const void *ptr);
struct ku_state_mem_area_t;
ku_state_mem_area_t *gc_get_ptr_area(const void *ptr);

void gc_info(gc_info_t *info);

// Figures of the heap's life since gc_init.
struct gc_stats_t {
    size_t collections;
    size_t peak_live;  // the most bytes in use right after a collection
    size_t peak_total; // the most bytes of pool the areas held at once
};
void gc_get_stats(gc_stats_t *stats);

// Provided by the supervisor (the root set) and the port.
void gc_collect();
size_t gc_get_max_new_split();
