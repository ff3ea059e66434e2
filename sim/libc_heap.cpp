// The board's C-library allocator: blocks from the host's allocator, within
// the budget of the board's arena (sim::libc_arena_size, counted in the
// bytes the host actually reserves for each block, so that the
// bookkeeping of many small blocks counts as it would on the board).
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/sim.h"

namespace {

std::mutex &arena_lock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

size_t in_use;
size_t budget = sim::libc_arena_size;

} // namespace

namespace sim {

size_t libc_heap_set_budget(size_t bytes) {
    std::lock_guard lock(arena_lock());
    size_t was = budget;
    budget = bytes;
    return was;
}

size_t libc_heap_in_use() {
    std::lock_guard lock(arena_lock());
    return in_use;
}

} // namespace sim

// Arena lock held.
static void *take(size_t size) {
    if (in_use > budget || size > budget - in_use) {
        return nullptr;
    }
    void *p = malloc(size);
    if (p == nullptr) {
        return nullptr;
    }
    size_t got = malloc_usable_size(p);
    if (got > budget - in_use) {
        free(p);
        return nullptr;
    }
    in_use += got;
    return p;
}

// Arena lock held.
static void give_back(void *ptr) {
    in_use -= malloc_usable_size(ptr);
    free(ptr);
}

extern "C" void *sim_libc_malloc(size_t size) noexcept {
    std::lock_guard lock(arena_lock());
    return take(size);
}

extern "C" void sim_libc_free(void *ptr) noexcept {
    if (ptr == nullptr) {
        return;
    }
    std::lock_guard lock(arena_lock());
    give_back(ptr);
}

// A new block and a copy, so that a growth past the budget leaves the old
// block as it was.
extern "C" void *sim_libc_realloc(void *ptr, size_t size) noexcept {
    std::lock_guard lock(arena_lock());
    if (ptr == nullptr) {
        return take(size);
    }
    if (size == 0) {
        give_back(ptr);
        return nullptr;
    }
    size_t had = malloc_usable_size(ptr);
    if (size <= had) {
        return ptr;
    }
    void *p = take(size);
    if (p == nullptr) {
        return nullptr;
    }
    memcpy(p, ptr, had < size ? had : size);
    give_back(ptr);
    return p;
}
