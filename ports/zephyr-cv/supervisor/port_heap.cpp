// The port heap: memory that outlives a run of the interpreter (its heap and
// value stack, the saved traceback, drivers' buffers). A TLSF instance owns
// the RAM from the end of the firmware's static data to the end of kernel
// RAM; the C library's allocator keeps an arena of its own and serves what
// the pool cannot, or everything when its arena turned out to lie in that
// RAM (then the region is left to it). Which heap a pointer goes back to is
// decided by where it lies: inside a pool it is TLSF's, anywhere else the C
// library's, so a block that came from the fallback is never handed to TLSF.
//
// Interrupts are locked around every call into TLSF: drivers' threads may
// free their buffers while the main thread allocates.
#include "ports/zephyr-cv/supervisor/port_heap.h"

#include <zephyr/irq.h>
#include <zephyr/linker/linker-defs.h>
#include <zephyr/sys/printk.h>

#include <cstdint>
#include <cstdlib>

#include "lib/tlsf/tlsf.h"
#include "py/gc.h"
#include "py/obj.h"
#include "supervisor/port.h"

// A region smaller than this is what the linker left over, not RAM to manage.
static constexpr size_t MIN_REGION_SIZE = 1024;
// What the heap answers when it has no pool: the C library's allocator cannot
// tell, and the interpreter's heap grows by at most this much at a time.
static constexpr size_t NO_POOL_LARGEST_FREE = 65536;
// A further region starts this far in, past the word its bank may reserve.
static constexpr size_t FURTHER_POOL_OFFSET = 4;

static size_t valid_pool_count;
static tlsf_t heap;
static pool_t pools;
static size_t tlsf_heap_used;
static char *zephyr_malloc_bottom;
static char *zephyr_malloc_top;
// Every pool's bounds, to tell TLSF's pointers from the C library's.
static port_ram_region_t pool_bounds[TLSF_MAX_POOLS];

static const char *fault_text(tlsf_fault fault) {
    switch (fault) {
    case tlsf_fault::not_in_pool:
        return "not in the heap";
    case tlsf_fault::not_a_block:
        return "not a block";
    case tlsf_fault::double_free:
        return "already free";
    case tlsf_fault::damaged_header:
        return "heap damaged next to it";
    default:
        return "";
    }
}

static void report_fault(tlsf_t, const void *ptr, tlsf_fault fault) {
    printk("Port heap: refused %p: %s\n", ptr, fault_text(fault));
}

static bool in_pool(const void *ptr) {
    auto *p = static_cast<const char *>(ptr);
    for (size_t i = 0; i < valid_pool_count; i++) {
        if (p >= pool_bounds[i].start && p < pool_bounds[i].end) {
            return true;
        }
    }
    return false;
}

void port_heap_init_regions(const port_ram_region_t *regions, size_t count) {
    valid_pool_count = 0;
    heap = nullptr;
    pools = nullptr;
    tlsf_heap_used = 0;
    zephyr_malloc_bottom = nullptr;
    zephyr_malloc_top = nullptr;
    // Where the C library's allocator works: its arena may be one of these
    // regions, which must then be left to it.
    void *probe = malloc(32);
    uintptr_t probe_at = reinterpret_cast<uintptr_t>(probe);
    free(probe);
    for (size_t i = 0; i < count; i++) {
        char *start = regions[i].start;
        char *end = regions[i].end;
        size_t size = (size_t)(end - start);
        if (end <= start || size < MIN_REGION_SIZE) {
            printk("Skipping region because the linker filled it up.\n");
            return;
        }
        if (probe_at >= reinterpret_cast<uintptr_t>(start) &&
            probe_at < reinterpret_cast<uintptr_t>(end)) {
            zephyr_malloc_bottom = start;
            zephyr_malloc_top = end;
            printk("Skipping region because Zephyr malloc is within bounds\n");
            return;
        }
        if (valid_pool_count == TLSF_MAX_POOLS) {
            return;
        }
        printk("Init heap at %p - %p with size %d\n", (void *)start, (void *)end, (int)size);
        if (heap == nullptr) {
            heap = tlsf_create_with_pool(start, size, size);
            if (heap == nullptr) {
                return;
            }
            tlsf_set_fault_handler(heap, report_fault);
            pools = tlsf_get_pool(heap);
        } else if (tlsf_add_pool(heap, start + FURTHER_POOL_OFFSET, size - FURTHER_POOL_OFFSET) ==
                   nullptr) {
            return;
        }
        pool_bounds[valid_pool_count++] = {start, end};
    }
}

void port_heap_init() {
    const port_ram_region_t regions[] = {{_end, __kernel_ram_end}};
    port_heap_init_regions(regions, sizeof(regions) / sizeof(regions[0]));
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable; // every RAM address is reachable by DMA on this chip
    void *block = nullptr;
    if (valid_pool_count > 0) {
        unsigned key = irq_lock();
        block = tlsf_malloc(heap, size);
        if (block != nullptr) {
            tlsf_heap_used += tlsf_block_size(block);
        }
        irq_unlock(key);
    }
    if (block == nullptr) {
        block = malloc(size);
    }
    return block;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (!in_pool(ptr)) {
        free(ptr);
        return;
    }
    unsigned key = irq_lock();
    if (tlsf_check_block(heap, ptr) == tlsf_fault::none) {
        tlsf_heap_used -= tlsf_block_size(ptr);
    }
    // A refused pointer is reported there.
    (void)tlsf_free(heap, ptr);
    irq_unlock(key);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (!in_pool(ptr)) {
        return realloc(ptr, size);
    }
    unsigned key = irq_lock();
    size_t old_size = 0;
    if (tlsf_check_block(heap, ptr) == tlsf_fault::none) {
        old_size = tlsf_block_size(ptr);
    }
    void *moved = tlsf_realloc(heap, ptr, size);
    if (moved != nullptr) {
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(moved);
    } else if (size == 0) {
        tlsf_heap_used -= old_size;
    }
    irq_unlock(key);
    return moved;
}

void corvy_free_obj(ku_obj_t obj) {
    if (obj == ku_const_none) {
        return;
    }
    if (gc_alloc_possible() && gc_ptr_on_heap(obj)) {
        gc_free(obj);
    } else {
        port_free(obj);
    }
}

static void note_largest(void *, size_t size, bool used, void *user) {
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) {
        *largest = size;
    }
}

size_t port_heap_get_largest_free_size() {
    if (valid_pool_count == 0) {
        return NO_POOL_LARGEST_FREE;
    }
    unsigned key = irq_lock();
    size_t largest = 0;
    tlsf_walk_pool(pools, note_largest, &largest);
    size_t fit = tlsf_fit_size(heap, largest);
    irq_unlock(key);
    return fit;
}
