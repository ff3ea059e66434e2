// A two-level segregated-fit allocator: allocation and free in constant time
// over one or more pools of memory, with neighbouring free blocks merged at
// once. Free blocks are kept in lists by size class: a first level of powers
// of two, each cut into TLSF_SL_COUNT equal second-level ranges; two bitmaps
// say which lists are not empty, so a search is a couple of bit scans.
//
// A search starts at the class above the request's (unless the request sits
// on a class boundary), so any block found fits without walking a list. The
// price is that a block serves only requests up to its class's lower bound:
// tlsf_fit_size gives that bound, which is the largest request a free block
// of a given size is sure to meet.
//
// Every block header carries a check word derived from its address and its
// size, so a free or realloc of something that is not a live block (a double
// free, a pointer into the middle of a block, a header overwritten by a
// neighbour's overflow) is refused and reported, never acted on.
#pragma once

#include <cstddef>
#include <cstdint>

// Second-level lists per first-level class (log2).
constexpr unsigned TLSF_SL_LOG2 = 5;
constexpr unsigned TLSF_SL_COUNT = 1u << TLSF_SL_LOG2;
// Payloads start and sizes step on this boundary: two words on the 32-bit
// board, enough for any scalar it has.
constexpr size_t TLSF_ALIGN = 8;
// Bytes of header in front of every payload (size word and check word).
constexpr size_t TLSF_BLOCK_OVERHEAD = 8;
// The smallest payload: a free block keeps two list links and its address at
// its end.
constexpr size_t TLSF_MIN_PAYLOAD = 16;
// Sizes below this have linear classes, TLSF_ALIGN apart.
constexpr size_t TLSF_SMALL_BLOCK = TLSF_SL_COUNT * TLSF_ALIGN;
// Pools one instance can hold: the board has one RAM region for the heap, and
// a chip with a second bank would add one more.
constexpr unsigned TLSF_MAX_POOLS = 4;

struct tlsf_control;
typedef tlsf_control *tlsf_t;
typedef void *pool_t;

enum class tlsf_fault : uint8_t {
    none,
    not_in_pool,    // the pointer is outside every pool or misaligned
    not_a_block,    // no valid header in front of it
    double_free,    // the block is already free
    damaged_header, // a neighbour's header or link is damaged
};

// Called with the instance, the pointer given and what is wrong with it.
typedef void (*tlsf_fault_fn)(tlsf_t tlsf, const void *ptr, tlsf_fault fault);

// Bytes of control structure an instance with blocks up to [max_block_size]
// needs at the start of its memory.
size_t tlsf_control_size(size_t max_block_size);
// Makes an instance at the start of [mem] and gives it the rest as its first
// pool. [max_block_size] is the largest block size class it keeps lists for
// (0: the size of this pool); pools added later may not exceed it. Null when
// [bytes] cannot hold the control structure and a pool.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_block_size);
// Adds [bytes] at [mem] as a further pool; null when too small or too large.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
pool_t tlsf_get_pool(tlsf_t tlsf);
void tlsf_set_fault_handler(tlsf_t tlsf, tlsf_fault_fn fn);

// Null when no free block can meet [size]. A size of 0 gets the smallest block.
void *tlsf_malloc(tlsf_t tlsf, size_t size);
// Refuses (and reports) anything but a live block; null is ignored.
tlsf_fault tlsf_free(tlsf_t tlsf, void *ptr);
// Grows in place when the next block is free and large enough, shrinks in
// place, or moves. Null when the block cannot grow (it is left as it was), or
// after freeing it when [size] is 0, or for a refused pointer.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);

// Whether [ptr] is a live block, as free and realloc judge it (nothing is
// reported).
tlsf_fault tlsf_check_block(tlsf_t tlsf, const void *ptr);
// The payload size of a live block.
size_t tlsf_block_size(const void *ptr);
// The largest request that a free block of payload [block_size] meets.
size_t tlsf_fit_size(tlsf_t tlsf, size_t block_size);
// True when [ptr] lies inside one of the instance's pools.
bool tlsf_owns(tlsf_t tlsf, const void *ptr);

// Calls [walker] for every block of [pool] in address order, the sentinel at
// the end excepted; a damaged header ends the walk.
typedef void (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);
// Checks every invariant of the instance (the lists against the bitmaps,
// every block's header, neighbours, and list membership); returns how many
// were broken.
int tlsf_check(tlsf_t tlsf);
