// The garbage-collected heap.
//
// The heap is a list of areas. Each area is a pool of 16-byte blocks and
// three tables in front of it:
//   - the allocation table (ATB), two bits per block: FREE, HEAD (first block
//     of an allocation), TAIL (continuation of the nearest HEAD before it) or
//     MARK (a HEAD reached during the current collection);
//   - the finaliser table (FTB), one bit per block, set on a HEAD whose object
//     wants __del__ run before it is freed;
//   - the trace table, one bit per block, set on a HEAD whose contents may
//     hold pointers and must be scanned by the marker.
// There is no per-object header: an allocation's length is its HEAD plus the
// run of TAILs after it.
//
// Invariants the code relies on:
//   - Outside a collection no block is MARK; during one, MARK blocks are
//     exactly the reached ones and bit 0 of gc_lock_depth is set.
//   - In an area, every ATB byte below gc_last_free_atb_index is known full
//     for one-block requests, so searches start there; every block above
//     gc_last_used_block is FREE, so sweeps stop there.
//   - Areas before gc_last_free_area have no free block worth searching,
//     and gc_last_free_area is never past the ceiling's area (below).
// Marking is conservative: a word keeps a block alive only if it addresses
// the block's first byte (16-byte aligned, inside a pool, on a HEAD).
//
// Placement keeps small objects apart from large blocks, since nothing
// ever moves: a program's small long-lived objects (dict keys, records)
// are made among many temporary ones, and wherever they land they cut the
// free space into pieces that a large block (a dict's table, a long list)
// cannot use. Areas in list order make one address order. Small requests
// take the first fit from the bottom, and only below a ceiling; when that
// region is full a collection runs first, so survivors stay low and the
// region above the ceiling stays whole. Large requests take the highest
// fit from the top. The ceiling is placed after each collection from what
// it left (place_small_ceiling): free room below it for twice the small
// survivors, free room above it for the large ones again and one and a
// half of the largest. Either kind may still go anywhere rather than fail.
#include "py/gc.h"

#include <bit>
#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

namespace {

using area_t = ku_state_mem_area_t;

enum block_kind : uint8_t {
    BLOCK_FREE = 0,
    BLOCK_HEAD = 1,
    BLOCK_TAIL = 2,
    BLOCK_MARK = 3,
};

constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BLOCKS_PER_FTB = 8;
constexpr size_t WORDS_PER_BLOCK = BYTES_PER_BLOCK / sizeof(void *);
// Bits of area per ATB byte: 8 of ATB, one FTB and one trace bit for each of
// its 4 blocks, and the 4 blocks of pool.
constexpr size_t AREA_BITS_PER_ATB_BYTE =
    8 + BLOCKS_PER_ATB + BLOCKS_PER_ATB + BLOCKS_PER_ATB * BYTES_PER_BLOCK * 8;
static_assert(AREA_BITS_PER_ATB_BYTE == 528);
// An added area carries its own record in its first bytes.
constexpr size_t AREA_RECORD_BYTES = sizeof(area_t);
static_assert(AREA_RECORD_BYTES == 36);
// Bit 0 of gc_lock_depth marks a running collection; gc_lock counts above it.
constexpr uint16_t GC_COLLECT_BIT = 1;
constexpr uint16_t GC_LOCK_STEP = 2;
// Requests of this many blocks (256 bytes) or more are large: placed from
// the top. The top-down search steps sixteen blocks at a time.
constexpr size_t LARGE_BLOCKS = 16;
// With the mark stack full, allocations of up to this many blocks (a tuple
// of up to six items, a str object) are traced on the spot, this many
// levels deep (a record and the string in it): a bounded recursion.
constexpr size_t SPOT_TRACE_BLOCKS = 2;
constexpr unsigned SPOT_TRACE_DEPTH = 1;
// The small region is never made smaller than this (32 KiB) where the heap
// has the room: below it, collections would come every few KiB.
constexpr size_t SMALL_REGION_MIN = 2048;
// A collection that leaves less free than this (16 KiB), or less than half
// the heap, freed little: the heap grows rather than collect again soon.
constexpr size_t GROW_BELOW_FREE = 1024;

} // namespace

// ---------------------------------------------------------------------------
// Table access.

static inline size_t area_blocks(const area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

static inline unsigned atb_get(const area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> ((block % BLOCKS_PER_ATB) * 2)) &
           3u;
}

static inline void atb_set(area_t *area, size_t block, unsigned kind) {
    uint8_t *b = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = (block % BLOCKS_PER_ATB) * 2;
    *b = static_cast<uint8_t>((*b & ~(3u << shift)) | (kind << shift));
}

// Marks blocks [first, last] as [kind], whole ATB bytes at a time in the
// middle of a long run.
static inline void set_kinds(area_t *area, size_t first, size_t last, unsigned kind) {
    size_t b = first;
    while (b <= last && b % BLOCKS_PER_ATB != 0) {
        atb_set(area, b++, kind);
    }
    uint8_t all = static_cast<uint8_t>(kind * 0x55u);
    for (; b + BLOCKS_PER_ATB - 1 <= last; b += BLOCKS_PER_ATB) {
        area->gc_alloc_table_start[b / BLOCKS_PER_ATB] = all;
    }
    for (; b <= last; ++b) {
        atb_set(area, b, kind);
    }
}

// True when some block of the ATB byte [a] is FREE.
static inline bool atb_byte_has_free(unsigned a) {
    // A two-bit field is 00 exactly when neither of its bits is set.
    return ((a | (a >> 1)) & 0x55u) != 0x55u;
}

// Blocks in the allocation whose head is [block]: the head and the TAIL
// blocks after it, whole table bytes at a time across a long one.
static inline size_t alloc_length(const area_t *area, size_t block) {
    constexpr uint8_t ALL_TAIL = BLOCK_TAIL * 0x55;
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t limit = area_blocks(area);
    size_t b = block + 1;
    while (b < limit && b % BLOCKS_PER_ATB != 0) {
        if (atb_get(area, b) != BLOCK_TAIL) {
            return b - block;
        }
        ++b;
    }
    while (b < limit && atb[b / BLOCKS_PER_ATB] == ALL_TAIL) {
        b += BLOCKS_PER_ATB;
    }
    while (b < limit && atb_get(area, b) == BLOCK_TAIL) {
        ++b;
    }
    return b - block;
}

static inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / 8] >> (block % 8)) & 1u;
}
static inline void bit_set(uint8_t *table, size_t block) {
    table[block / 8] = static_cast<uint8_t>(table[block / 8] | (1u << (block % 8)));
}
static inline void bit_clear(uint8_t *table, size_t block) {
    table[block / 8] = static_cast<uint8_t>(table[block / 8] & ~(1u << (block % 8)));
}

static inline uint8_t *block_ptr(const area_t *area, size_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}
static inline size_t block_of(const area_t *area, const void *ptr) {
    return static_cast<size_t>(static_cast<const uint8_t *>(ptr) - area->gc_pool_start) /
           BYTES_PER_BLOCK;
}

// The area whose pool holds [ptr], for any alignment; null when none does.
static inline area_t *area_of(const void *ptr) {
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    for (area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Set-up.

// Blocks in all areas.
static size_t heap_blocks() {
    size_t total = 0;
    for (const area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        total += area_blocks(area);
    }
    return total;
}

// The top hint of [area]: every ATB byte from it up is in use. Null when
// the area has none.
static inline size_t *top_hint(const area_t *area) {
    for (size_t k = 0; k < KU_GC_TOP_HINT_AREAS; ++k) {
        if (KU_STATE_MEM(gc_top_hint_area)[k] == area) {
            return &KU_STATE_MEM(gc_top_hint)[k];
        }
    }
    return nullptr;
}

// The top hint of [area], made when it has none: nothing known yet. A new
// area takes the slots in turn.
static size_t *top_hint_made(const area_t *area) {
    size_t *hint = top_hint(area);
    if (hint == nullptr) {
        size_t k = KU_STATE_MEM(gc_top_hint_next);
        KU_STATE_MEM(gc_top_hint_next) = (k + 1) % KU_GC_TOP_HINT_AREAS;
        KU_STATE_MEM(gc_top_hint_area)[k] = const_cast<area_t *>(area);
        hint = &KU_STATE_MEM(gc_top_hint)[k];
        *hint = area->gc_alloc_table_byte_len;
    }
    return hint;
}

// Every area's free space changes in a sweep, and an area may go.
static void clear_top_hints() {
    std::memset(KU_STATE_MEM(gc_top_hint_area), 0, sizeof KU_STATE_MEM(gc_top_hint_area));
}

// FREE blocks among the four of each ATB byte.
struct free_count_table {
    uint8_t count[256];
    constexpr free_count_table() : count() {
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                count[a] = static_cast<uint8_t>(count[a] + (((a >> (2 * j)) & 3u) == BLOCK_FREE));
            }
        }
    }
};
constexpr free_count_table free_counts;

static inline size_t free_in_byte(unsigned a) {
    return free_counts.count[a];
}

// Places the small-object ceiling from the small and the large blocks the
// last collection left (gc_live_small, gc_live_large, gc_live_largest), as
// the point below which the heap has a given number of free blocks,
// wherever the blocks in use lie. The small region gets free room for
// twice its survivors (at least SMALL_REGION_MIN), so that collections
// stay rare, unless that leaves too little free above the ceiling: room
// for the large survivors again, for one and a half of the largest (a
// table that grows is there twice while it is copied), and a sixteenth of
// the heap. But the small region never gets less than half its survivors
// or a sixteenth of the heap, so that a collection it starts frees a third
// of it and the region does not collect for every few blocks.
static void place_small_ceiling(size_t free_total) {
    size_t small = KU_STATE_MEM(gc_live_small);
    size_t large = KU_STATE_MEM(gc_live_large);
    size_t total = heap_blocks();
    size_t want = 2 * small > SMALL_REGION_MIN ? 2 * small : SMALL_REGION_MIN;
    size_t large_room = large + 3 * KU_STATE_MEM(gc_live_largest) / 2 + total / 16;
    size_t target = free_total > large_room ? free_total - large_room : 0;
    if (target > want) {
        target = want;
    }
    size_t least = (small / 2 > total / 16 ? small / 2 : total / 16) + LARGE_BLOCKS;
    if (target < least) {
        target = least;
    }
    // The first ATB byte after which [target] blocks are free.
    area_t *area = &KU_STATE_MEM(area);
    size_t limit = 0;
    for (;;) {
        size_t len = area->gc_alloc_table_byte_len;
        const uint8_t *atb = area->gc_alloc_table_start;
        for (limit = 0; limit < len && target > 0; ++limit) {
            size_t f = free_in_byte(atb[limit]);
            target = f < target ? target - f : 0;
        }
        if (target == 0 || area->next == nullptr) {
            break;
        }
        area = area->next;
    }
    KU_STATE_MEM(gc_small_area) = area;
    KU_STATE_MEM(gc_small_limit) = limit;
}

// Lays out [start, end) as an area: tables at the start, the pool ending at
// [end] (a multiple of 16, so every block is 16-byte aligned).
static void area_init(area_t *area, uint8_t *start, uint8_t *end) {
    KU_ASSERT(end > start);
    size_t len = (static_cast<size_t>(end - start) - 1) * 8 / AREA_BITS_PER_ATB_BYTE;
    // An odd-sized area can leave the tables one byte short of the pool for
    // an odd table length; give up one ATB byte rather than overlap.
    while (len > 0 && start + len + 1 + 2 * ((len * BLOCKS_PER_ATB + 7) / 8) >
                          end - len * BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
        --len;
    }
    size_t n_blocks = len * BLOCKS_PER_ATB;
    size_t side_bytes = (n_blocks + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;

    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = len;
    // One spare byte after the ATB.
    area->gc_finaliser_table_start = start + len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + side_bytes;
    area->gc_pool_end = end;
    area->gc_pool_start = end - n_blocks * BYTES_PER_BLOCK;
    KU_ASSERT(area->gc_pool_start >= area->gc_collect_table_start + side_bytes);
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    std::memset(start, 0, len + 1 + 2 * side_bytes);
}

static inline uint8_t *round_down_16(void *p) {
    return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(p) & ~(BYTES_PER_BLOCK - 1));
}

void gc_init(void *start, void *end) {
    area_init(&KU_STATE_MEM(area), static_cast<uint8_t *>(start), round_down_16(end));
    KU_STATE_THREAD(gc_lock_depth) = 0;
    KU_STATE_MEM(gc_last_free_area) = &KU_STATE_MEM(area);
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    KU_STATE_MEM(gc_stack_overflow) = 0;
    KU_STATE_MEM(gc_collections) = 0;
    KU_STATE_MEM(gc_peak_live_blocks) = 0;
    KU_STATE_MEM(gc_peak_total_blocks) = area_blocks(&KU_STATE_MEM(area));
    KU_STATE_MEM(gc_live_small) = 0;
    KU_STATE_MEM(gc_live_large) = 0;
    KU_STATE_MEM(gc_live_largest) = 0;
    clear_top_hints();
    place_small_ceiling(area_blocks(&KU_STATE_MEM(area)));
}

void gc_add(void *start, void *end) {
    uint8_t *s = static_cast<uint8_t *>(start);
    area_t *area = reinterpret_cast<area_t *>(s);
    area_init(area, s + AREA_RECORD_BYTES, round_down_16(end));
    area_t *prev = &KU_STATE_MEM(area);
    size_t total = area_blocks(prev) + area_blocks(area);
    while (prev->next != nullptr) {
        prev = prev->next;
        total += area_blocks(prev);
    }
    prev->next = area;
    if (total > KU_STATE_MEM(gc_peak_total_blocks)) {
        KU_STATE_MEM(gc_peak_total_blocks) = total;
    }
    // More room moves the ceiling up; searches start again from the bottom
    // so that none starts past it.
    size_t free_total = 0;
    for (const area_t *a = &KU_STATE_MEM(area); a != nullptr; a = a->next) {
        for (size_t i = 0; i < a->gc_alloc_table_byte_len; ++i) {
            free_total += free_in_byte(a->gc_alloc_table_start[i]);
        }
    }
    place_small_ceiling(free_total);
    KU_STATE_MEM(gc_last_free_area) = &KU_STATE_MEM(area);
}

void gc_deinit() {
    gc_sweep_all();
    std::memset(&KU_STATE_MEM(area), 0, sizeof(area_t));
    // Outside an interpreter there is no heap: an allocation now is a
    // programming error that gc_alloc reports through safe mode.
    KU_STATE_MEM(gc_last_free_area) = nullptr;
}

bool gc_is_locked() {
    return KU_STATE_THREAD(gc_lock_depth) != 0;
}

void gc_lock() {
    uint16_t &depth = KU_STATE_THREAD(gc_lock_depth);
    depth = static_cast<uint16_t>(depth + GC_LOCK_STEP);
}

void gc_unlock() {
    KU_ASSERT(KU_STATE_THREAD(gc_lock_depth) >= GC_LOCK_STEP);
    uint16_t &depth = KU_STATE_THREAD(gc_lock_depth);
    depth = static_cast<uint16_t>(depth - GC_LOCK_STEP);
}

bool gc_alloc_possible() {
    return KU_STATE_MEM(area).gc_pool_start != nullptr;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

ku_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    if ((reinterpret_cast<uintptr_t>(ptr) & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    return area_of(ptr);
}

// ---------------------------------------------------------------------------
// Marking.

// Marks the block addressed by [ptr] if it is an unmarked HEAD; true when it
// was newly marked.
static inline bool try_mark(void *ptr, area_t **area_out, size_t *block_out) {
    if ((reinterpret_cast<uintptr_t>(ptr) & (BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    area_t *area = area_of(ptr);
    if (area == nullptr) {
        return false;
    }
    size_t block = block_of(area, ptr);
    if (atb_get(area, block) != BLOCK_HEAD) {
        return false;
    }
    atb_set(area, block, BLOCK_MARK);
    *area_out = area;
    *block_out = block;
    return true;
}

// Queues the newly marked [block] for tracing: blocks without pointers
// need none. When the mark stack is full the block stays untraced and
// gc_stack_overflow asks gc_collect_end to rescan; the caller may instead
// trace a one-block object on the spot.
enum class push_result { done, pushed, full };
static inline push_result push_child(area_t *area, size_t block, size_t *sp) {
    if (!bit_get(area->gc_collect_table_start, block)) {
        return push_result::done;
    }
    if (*sp < KU_GC_STACK_SIZE) {
        KU_STATE_MEM(gc_block_stack)[*sp] = block;
        KU_STATE_MEM(gc_area_stack)[*sp] = area;
        ++*sp;
        return push_result::pushed;
    }
    return push_result::full;
}

// Traces the newly marked [block] on the spot, for want of room on the
// mark stack: its children are pushed while there is room, and when there
// is none, small ones are traced on the spot in turn, [depth] levels down;
// anything else is left to the rescan that gc_stack_overflow asks for.
static void trace_on_the_spot(area_t *area, size_t block, size_t *sp, unsigned depth) {
    size_t n_blocks = alloc_length(area, block);
    if (n_blocks > SPOT_TRACE_BLOCKS) {
        KU_STATE_MEM(gc_stack_overflow) = 1;
        return;
    }
    void **words = reinterpret_cast<void **>(block_ptr(area, block));
    for (size_t k = 0; k < n_blocks * WORDS_PER_BLOCK; ++k) {
        area_t *a;
        size_t b;
        if (!try_mark(words[k], &a, &b) || push_child(a, b, sp) != push_result::full) {
            continue;
        }
        if (depth == 0) {
            KU_STATE_MEM(gc_stack_overflow) = 1;
        } else {
            trace_on_the_spot(a, b, sp, depth - 1);
        }
    }
}

// Traces everything reachable from the marked block [block] depth first on
// the fixed mark stack. A wide object (a long list of records) fills the
// stack; its small items are then traced on the spot, which spares most of
// the heap rescans an overflow costs.
static void mark_subtree(area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        if (bit_get(area->gc_collect_table_start, block)) {
            void **words = reinterpret_cast<void **>(block_ptr(area, block));
            size_t n_words = alloc_length(area, block) * WORDS_PER_BLOCK;
            for (size_t i = 0; i < n_words; ++i) {
                area_t *child_area;
                size_t child;
                if (try_mark(words[i], &child_area, &child) &&
                    push_child(child_area, child, &sp) == push_result::full) {
                    trace_on_the_spot(child_area, child, &sp, SPOT_TRACE_DEPTH);
                }
            }
        }
        if (sp == 0) {
            return;
        }
        --sp;
        block = KU_STATE_MEM(gc_block_stack)[sp];
        area = KU_STATE_MEM(gc_area_stack)[sp];
    }
}

// Roots may be any memory, including C stack frames with sanitizer redzones
// between locals: read them unchecked.
__attribute__((no_sanitize_address)) void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        area_t *area;
        size_t block;
        if (try_mark(ptrs[i], &area, &block)) {
            mark_subtree(area, block);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    area_t *area;
    size_t block;
    if (try_mark(ptr, &area, &block)) {
        mark_subtree(area, block);
    }
}

static void collection_begin() {
    KU_ASSERT((KU_STATE_THREAD(gc_lock_depth) & GC_COLLECT_BIT) == 0);
    uint16_t &depth = KU_STATE_THREAD(gc_lock_depth);
    depth = static_cast<uint16_t>(depth | GC_COLLECT_BIT);
    KU_STATE_MEM(gc_stack_overflow) = 0;
}

// Bytes of dead stack cleared below the collector when it is done: the
// frames a few levels of Python calls build over it (the interpreter loop
// and its call take about 600 bytes a level), and the compiler's and
// finalisers' usual depth.
constexpr size_t GC_CLEAR_STACK_BYTES = 8 * 1024;

void gc_collect_start() {
    collection_begin();
    ++KU_STATE_MEM(gc_collections);
    gc_collect_root(ku_state_root_start(), ku_state_root_words());
    ku_obj_exception_collect_static();
    uint8_t *ps = KU_STATE_THREAD(pystack_start);
    if (ps != nullptr) {
        gc_collect_root(reinterpret_cast<void **>(ps),
                        static_cast<size_t>(KU_STATE_THREAD(pystack_cur) - ps) / sizeof(void *));
    }
}

// Runs __del__ of every unreached object that asked for one. The collection
// bit stays set, so a finaliser cannot allocate.
static void run_finalisers(area_t *area) {
    if (area_blocks(area) == 0) {
        return;
    }
    size_t last_byte = area->gc_last_used_block / BLOCKS_PER_FTB;
    uint8_t *ftb = area->gc_finaliser_table_start;
    for (size_t i = 0; i <= last_byte; ++i) {
        if (ftb[i] == 0) {
            continue;
        }
        for (size_t j = 0; j < BLOCKS_PER_FTB; ++j) {
            size_t block = i * BLOCKS_PER_FTB + j;
            if (!bit_get(ftb, block) || atb_get(area, block) != BLOCK_HEAD) {
                continue;
            }
            ku_obj_t obj = reinterpret_cast<ku_obj_t>(block_ptr(area, block));
            if (*static_cast<void **>(obj) != nullptr) {
                ku_obj_t dest[2];
                ku_load_method_maybe(obj, KU_QSTR___del__, dest);
                if (dest[0] != KU_OBJ_VOID) {
                    ku_call_function_1_protected(dest[0], dest[1]);
                }
            }
            bit_clear(ftb, block);
        }
    }
}

// The sweep of one ATB byte as a table over (byte, whether the tails of an
// unmarked head are being freed): bits 0-7 the byte after the sweep, bit 8
// the freeing state after it, bits 9-11 one more than the last block still
// in use (0 when none), bits 12-14 how many of its blocks are in use.
struct sweep_table {
    uint16_t step[2][256];
    constexpr sweep_table() : step() {
        for (unsigned freeing_in = 0; freeing_in < 2; ++freeing_in) {
            for (unsigned a = 0; a < 256; ++a) {
                bool freeing = freeing_in != 0;
                unsigned out = 0;
                unsigned used = 0;
                unsigned in_use = 0;
                for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                    unsigned next = BLOCK_FREE;
                    switch ((a >> (2 * j)) & 3u) {
                    case BLOCK_HEAD:
                        freeing = true;
                        break;
                    case BLOCK_TAIL:
                        if (!freeing) {
                            next = BLOCK_TAIL;
                            used = j + 1;
                        }
                        break;
                    case BLOCK_MARK:
                        next = BLOCK_HEAD;
                        freeing = false;
                        used = j + 1;
                        break;
                    default:
                        freeing = false; // a tail never follows a free block
                        break;
                    }
                    out |= next << (2 * j);
                    in_use += next != BLOCK_FREE ? 1u : 0u;
                }
                step[freeing_in][a] = static_cast<uint16_t>(out | (freeing ? 1u << 8 : 0u) |
                                                            (used << 9) | (in_use << 12));
            }
        }
    }
};
constexpr sweep_table sweep_steps;

// Frees every unmarked allocation and unmarks the rest; returns the number
// of blocks still in use. Blocks in table bytes that hold only TAIL blocks
// are the body of every large allocation and of no small one, wherever it
// lies, which is all the ceiling needs to know: their number is added to
// [*large], and the longest unbroken row of them, a large allocation's
// body, raises [*largest].
static size_t sweep(area_t *area, size_t *large, size_t *largest) {
    if (area_blocks(area) == 0) {
        return 0;
    }
    constexpr uint8_t ALL_TAIL = BLOCK_TAIL * 0x55;
    unsigned freeing = 0;
    size_t in_use = 0;
    size_t tail_bytes = 0;
    size_t row = 0; // ATB bytes of TAIL blocks in a row
    size_t last_used_end = 0; // one past the last block in use
    uint8_t *atb = area->gc_alloc_table_start;
    // Blocks past the last used one are free.
    size_t end_byte = area->gc_last_used_block / BLOCKS_PER_ATB;
    for (size_t i = 0; i <= end_byte; ++i) {
        unsigned a = atb[i];
        if (a == 0) {
            freeing = 0;
            row = 0;
            continue;
        }
        unsigned st = sweep_steps.step[freeing][a];
        atb[i] = static_cast<uint8_t>(st);
        freeing = (st >> 8) & 1u;
        if ((st >> 9) & 7u) {
            last_used_end = i * BLOCKS_PER_ATB + ((st >> 9) & 7u);
        }
        in_use += st >> 12;
        if (static_cast<uint8_t>(st) == ALL_TAIL) {
            ++tail_bytes;
            if (++row * BLOCKS_PER_ATB > *largest) {
                *largest = row * BLOCKS_PER_ATB;
            }
        } else {
            row = 0;
        }
    }
    area->gc_last_used_block = last_used_end == 0 ? 0 : last_used_end - 1;
    *large += tail_bytes * BLOCKS_PER_ATB;
    return in_use;
}

void gc_collect_end() {
    // Trace again from every marked block until a pass completes without the
    // mark stack overflowing.
    while (KU_STATE_MEM(gc_stack_overflow)) {
        KU_STATE_MEM(gc_stack_overflow) = 0;
        for (area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
            const uint8_t *atb = area->gc_alloc_table_start;
            size_t n = area->gc_alloc_table_byte_len;
            for (size_t i = 0; i < n; ++i) {
                unsigned a = atb[i];
                if (((a & (a >> 1)) & 0x55u) == 0) {
                    continue; // no MARK in these four blocks
                }
                for (size_t block = i * BLOCKS_PER_ATB; block < (i + 1) * BLOCKS_PER_ATB; ++block) {
                    if (atb_get(area, block) == BLOCK_MARK) {
                        mark_subtree(area, block);
                    }
                }
            }
        }
    }

    for (area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        run_finalisers(area);
    }

    area_t *first = &KU_STATE_MEM(area);
    size_t large = 0;
    size_t largest = 0;
    size_t live = sweep(first, &large, &largest);
    // Added areas left empty go back to the port heap; their record lives in
    // their own memory, so unlink before freeing.
    area_t *prev = first;
    while (prev->next != nullptr) {
        area_t *area = prev->next;
        size_t in_use = sweep(area, &large, &largest);
        live += in_use;
        if (in_use != 0) {
            prev = area;
        } else {
            prev->next = area->next;
            port_free(area);
        }
    }
    KU_STATE_MEM(gc_live_small) = live - large;
    KU_STATE_MEM(gc_live_large) = large;
    KU_STATE_MEM(gc_live_largest) = largest;
    place_small_ceiling(heap_blocks() - live);
    clear_top_hints();

    KU_STATE_MEM(gc_last_free_area) = first;
    for (area_t *area = first; area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    if (live > KU_STATE_MEM(gc_peak_live_blocks)) {
        KU_STATE_MEM(gc_peak_live_blocks) = live;
    }
    uint16_t &depth = KU_STATE_THREAD(gc_lock_depth);
    depth = static_cast<uint16_t>(depth & ~GC_COLLECT_BIT);
    gc_helper_clear_stack(GC_CLEAR_STACK_BYTES);
}

void gc_sweep_all() {
    collection_begin();
    gc_collect_end();
}

// ---------------------------------------------------------------------------
// Allocation.

// Bytes of port heap an added area needs for [n_blocks] blocks of pool: its
// record, the tables and the slack of rounding the pool's end down to 16.
static size_t area_size_for_blocks(size_t n_blocks) {
    size_t b = (n_blocks + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB * BLOCKS_PER_ATB;
    size_t size = BYTES_PER_BLOCK * b + 68 + b / BLOCKS_PER_ATB + 2 * ((b + 7) / 8);
    return size & ~(BYTES_PER_BLOCK - 1);
}

// Adds an area from the port heap big enough for [n_blocks] and, when the
// port can supply it, as big as the whole heap so far (so the heap roughly
// doubles each time and the area list stays short).
static bool grow_heap(size_t n_blocks) {
    size_t need = area_size_for_blocks(n_blocks);
    size_t limit = gc_get_max_new_split();
    if (need > limit) {
        return false;
    }
    size_t total_blocks = 0;
    for (area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        total_blocks += area_blocks(area);
    }
    size_t size = area_size_for_blocks(total_blocks);
    if (size < need) {
        size = need;
    }
    if (size > limit) {
        size = limit;
    }
    uint8_t *p = static_cast<uint8_t *>(port_malloc(size, false));
    if (p == nullptr) {
        return false;
    }
    gc_add(p, p + size);
    return true;
}

// For each ATB byte: the run of FREE blocks at its low end (bits 0-2), the
// run at its high end (bits 3-5), and for runs of 1 to 3 blocks the block
// where the first such run inside the byte ends (3 bits each from bit 6; 7
// when there is none), so that a search takes one step per byte.
struct free_runs_table {
    uint16_t runs[256];
    constexpr free_runs_table() : runs() {
        for (unsigned a = 0; a < 256; ++a) {
            auto is_free = [a](unsigned j) { return ((a >> (2 * j)) & 3u) == BLOCK_FREE; };
            unsigned low = 0;
            while (low < BLOCKS_PER_ATB && is_free(low)) {
                ++low;
            }
            unsigned high = 0;
            while (high < BLOCKS_PER_ATB && is_free(BLOCKS_PER_ATB - 1 - high)) {
                ++high;
            }
            unsigned e = low | (high << 3);
            for (unsigned n = 1; n < BLOCKS_PER_ATB; ++n) {
                unsigned end = 7;
                unsigned run = 0;
                for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                    run = is_free(j) ? run + 1 : 0;
                    if (run == n) {
                        end = j;
                        break;
                    }
                }
                e |= end << (3 * n + 3);
            }
            runs[a] = static_cast<uint16_t>(e);
        }
    }
};
constexpr free_runs_table free_runs;
static_assert(std::endian::native == std::endian::little); // word-wide table reads

// First fit from [area]'s search index up to ATB byte [len]: returns the
// last block of the first run of [n_blocks] free blocks, or SIZE_MAX. The
// search index moves up past leading ATB bytes that hold no free block at
// all: that keeps the index's meaning and spares later multi-block requests
// from rescanning a full prefix (filling a heap with them would otherwise
// be quadratic).
static inline size_t find_free_run(area_t *area, size_t n_blocks, size_t len) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t n_free = 0;
    size_t i = area->gc_last_free_atb_index;
    while (i < len && !atb_byte_has_free(atb[i])) {
        ++i;
    }
    area->gc_last_free_atb_index = i;
    if (n_blocks >= 4 * BLOCKS_PER_ATB) {
        // Sixteen blocks at a time: a run this long can use only the free
        // ends of a word of table that is not wholly free.
        for (; i + 4 <= len; i += 4) {
            uint32_t w;
            std::memcpy(&w, atb + i, sizeof w); // blocks ascend with the bits
            size_t low = w == 0 ? 4 * BLOCKS_PER_ATB : std::countr_zero(w) / 2u;
            if (n_free + low >= n_blocks) {
                return i * BLOCKS_PER_ATB + (n_blocks - n_free) - 1;
            }
            n_free = w == 0 ? n_free + 4 * BLOCKS_PER_ATB : std::countl_zero(w) / 2u;
        }
    }
    // Runs that fit in one byte may also lie inside it; longer runs cross
    // byte boundaries and use only the free ends of a byte that is not
    // wholly free.
    unsigned inner_shift = n_blocks < BLOCKS_PER_ATB ? 3 * n_blocks + 3 : 0;
    for (; i < len; ++i) {
        unsigned e = free_runs.runs[atb[i]];
        size_t low = e & 7u;
        if (n_free + low >= n_blocks) {
            return i * BLOCKS_PER_ATB + (n_blocks - n_free) - 1;
        }
        if (inner_shift != 0 && ((e >> inner_shift) & 7u) != 7u) {
            return i * BLOCKS_PER_ATB + ((e >> inner_shift) & 7u);
        }
        n_free = low == BLOCKS_PER_ATB ? n_free + BLOCKS_PER_ATB : (e >> 3) & 7u;
    }
    return SIZE_MAX;
}

// Highest fit in [area] above ATB byte [floor]: returns the first block of
// the highest run of [n_blocks] (at least LARGE_BLOCKS) free blocks, or
// SIZE_MAX. Scanning down, [n_free] counts the free blocks of the stretch
// that ends just below block [top]; the first stretch long enough is the
// highest, and the run takes its top. Whole words of table are read where
// they lie above the floor: a run this long uses only the free ends of a
// word that is not wholly free.
static size_t find_free_run_down(const area_t *area, size_t n_blocks, size_t floor) {
    static_assert(LARGE_BLOCKS >= 4 * BLOCKS_PER_ATB);
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t i = area->gc_alloc_table_byte_len;
    // Above the top hint every block is in use; the scan passes over bytes
    // in use, a word at a time, down to the first free block, and the next
    // search may start there.
    size_t *hint = top_hint_made(area);
    if (*hint < i) {
        i = *hint;
    }
    while (i > floor && i % 4 != 0 && !atb_byte_has_free(atb[i - 1])) {
        --i;
    }
    while (i >= floor + 4 && i % 4 == 0) {
        uint32_t w;
        std::memcpy(&w, atb + i - 4, sizeof w);
        if (((w | (w >> 1)) & 0x55555555u) != 0x55555555u) {
            break; // a free block in these sixteen
        }
        i -= 4;
    }
    while (i > floor && !atb_byte_has_free(atb[i - 1])) {
        --i;
    }
    *hint = i;
    size_t n_free = 0;
    size_t top = i * BLOCKS_PER_ATB;
    while (i > floor) {
        if (i % 4 == 0 && i - floor >= 4) {
            i -= 4;
            uint32_t w;
            std::memcpy(&w, atb + i, sizeof w); // blocks ascend with the bits
            size_t high = w == 0 ? 4 * BLOCKS_PER_ATB : std::countl_zero(w) / 2u;
            if (n_free + high >= n_blocks) {
                return top - n_blocks;
            }
            if (w == 0) {
                n_free += 4 * BLOCKS_PER_ATB;
            } else {
                n_free = std::countr_zero(w) / 2u;
                top = i * BLOCKS_PER_ATB + n_free;
            }
            continue;
        }
        --i;
        unsigned e = free_runs.runs[atb[i]];
        size_t high = (e >> 3) & 7u;
        if (n_free + high >= n_blocks) {
            return top - n_blocks;
        }
        if (high == BLOCKS_PER_ATB) {
            n_free += BLOCKS_PER_ATB;
        } else {
            n_free = e & 7u;
            top = i * BLOCKS_PER_ATB + n_free;
        }
    }
    return SIZE_MAX;
}

// The finaliser and trace bits of a new allocation headed by [block].
static inline void set_alloc_bits(area_t *area, size_t block, unsigned alloc_flags) {
    if (alloc_flags & GC_FLAG_FINALISER) {
        bit_set(area->gc_finaliser_table_start, block);
    }
    if (alloc_flags & GC_FLAG_NO_TRACE) {
        bit_clear(area->gc_collect_table_start, block);
    } else {
        bit_set(area->gc_collect_table_start, block);
    }
}

// Allocates the free run of [n_blocks] ending at [end_block] in [area]:
// table entries, search state, zeroed contents and the allocation's bits.
// Only a block found below the ceiling ([below_ceiling]) moves the search
// start of one-block requests.
static inline void *take_run(area_t *area, size_t end_block, size_t n_blocks,
                             unsigned alloc_flags, bool below_ceiling) {
    size_t start_block = end_block - n_blocks + 1;
    if (n_blocks == 1 && below_ceiling) {
        KU_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    }
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    atb_set(area, start_block, BLOCK_HEAD);
    set_kinds(area, start_block + 1, end_block, BLOCK_TAIL);
    void *ret = block_ptr(area, start_block);
    // Zeroing also clears the first word, so an object whose type is never
    // set has no finaliser to run.
    if (n_blocks == 1) {
        std::memset(ret, 0, BYTES_PER_BLOCK); // inlined: the common case
    } else {
        std::memset(ret, 0, n_blocks * BYTES_PER_BLOCK);
    }
    set_alloc_bits(area, start_block, alloc_flags);
    return ret;
}

static void raise_ceiling_to_the_top() {
    area_t *area = &KU_STATE_MEM(area);
    while (area->next != nullptr) {
        area = area->next;
    }
    KU_STATE_MEM(gc_small_area) = area;
    KU_STATE_MEM(gc_small_limit) = area->gc_alloc_table_byte_len;
}

// Blocks from the ceiling up, in the ceiling's area and the areas after it.
static size_t blocks_above_ceiling() {
    size_t n = 0;
    bool above = false;
    for (const area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        if (area == KU_STATE_MEM(gc_small_area)) {
            above = true;
            n += area_blocks(area) - KU_STATE_MEM(gc_small_limit) * BLOCKS_PER_ATB;
        } else if (above) {
            n += area_blocks(area);
        }
    }
    return n;
}

// True when [block] of [area] lies below the small-object ceiling.
static bool below_ceiling(const area_t *area, size_t block) {
    for (const area_t *a = &KU_STATE_MEM(area); a != KU_STATE_MEM(gc_small_area); a = a->next) {
        if (a == area) {
            return true;
        }
    }
    return area == KU_STATE_MEM(gc_small_area) &&
           block / BLOCKS_PER_ATB < KU_STATE_MEM(gc_small_limit);
}

// The end of a small request's search in [area]: the ceiling's limit in
// its own area, else the whole area.
static inline size_t small_search_end(const area_t *area) {
    return area == KU_STATE_MEM(gc_small_area) ? KU_STATE_MEM(gc_small_limit)
                                               : area->gc_alloc_table_byte_len;
}

// First fit for a small request: below the ceiling from the search start,
// or, when [anywhere], through every area. Sets [*area_out] and returns the
// run's last block, or SIZE_MAX.
static size_t find_small(size_t n_blocks, bool anywhere, area_t **area_out) {
    area_t *area = anywhere ? &KU_STATE_MEM(area) : KU_STATE_MEM(gc_last_free_area);
    for (; area != nullptr; area = area->next) {
        size_t limit = anywhere ? area->gc_alloc_table_byte_len : small_search_end(area);
        size_t end = find_free_run(area, n_blocks, limit);
        if (end != SIZE_MAX) {
            *area_out = area;
            return end;
        }
        if (n_blocks == 1 && area->gc_last_free_atb_index < limit) {
            area->gc_last_free_atb_index = limit;
        }
        if (!anywhere && area == KU_STATE_MEM(gc_small_area)) {
            break;
        }
    }
    return SIZE_MAX;
}

// Highest fit for a large request, from the last area back to the first:
// above the ceiling only, or, when [anywhere], down to the bottom. Sets
// [*area_out] and returns the run's last block, or SIZE_MAX.
static size_t find_large(size_t n_blocks, bool anywhere, area_t **area_out) {
    size_t n_areas = 0;
    size_t n_above = 0; // areas from the ceiling's on
    for (area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        ++n_areas;
        if (area == KU_STATE_MEM(gc_small_area)) {
            n_above = 1;
        } else if (n_above > 0) {
            ++n_above;
        }
    }
    size_t n_searched = anywhere ? n_areas : n_above;
    // The list runs one way only; areas are few, as each one added is as
    // large as all before it.
    for (size_t k = n_areas; k > n_areas - n_searched; --k) {
        area_t *area = &KU_STATE_MEM(area);
        for (size_t m = 1; m < k; ++m) {
            area = area->next;
        }
        size_t floor = !anywhere && area == KU_STATE_MEM(gc_small_area) ? KU_STATE_MEM(gc_small_limit) : 0;
        size_t start = find_free_run_down(area, n_blocks, floor);
        if (start != SIZE_MAX) {
            *area_out = area;
            return start + n_blocks - 1;
        }
    }
    return SIZE_MAX;
}

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (n_blocks == 0 || KU_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if constexpr (kuvio_gc_stress) {
        if (KU_STATE_MEM(gc_auto_collect_enabled) && KU_STATE_MEM(gc_last_free_area) != nullptr) {
            gc_collect();
        }
    }
    if (n_blocks == 1) {
        // The common request, without the set-up of the full search: the
        // first free block below the ceiling in the area searched last.
        area_t *area = KU_STATE_MEM(gc_last_free_area);
        if (area != nullptr) {
            size_t block = find_free_run(area, 1, small_search_end(area));
            if (block != SIZE_MAX) {
                return take_run(area, block, 1, alloc_flags, true);
            }
        }
    }
    bool large = n_blocks >= LARGE_BLOCKS;
    bool collected = !KU_STATE_MEM(gc_auto_collect_enabled);
    bool added = false;
    // A request looks past the ceiling, a small one above and a large one
    // below, once a collection has been tried (or may not be), or at once
    // for a large one that could never fit above it.
    bool anywhere = large && n_blocks > blocks_above_ceiling();
    for (;;) {
        if (KU_STATE_MEM(gc_last_free_area) == nullptr) {
            reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
        }
        area_t *area;
        size_t end_block = large ? find_large(n_blocks, anywhere, &area)
                                 : find_small(n_blocks, anywhere, &area);
        if (end_block != SIZE_MAX) {
            return take_run(area, end_block, n_blocks, alloc_flags, !large && !anywhere);
        }
        if (!collected) {
            gc_collect();
            collected = true;
            // A collection that freed little would soon be followed by
            // another: grow now rather than after one that fails.
            size_t total = heap_blocks();
            size_t free = total - KU_STATE_MEM(gc_live_small) - KU_STATE_MEM(gc_live_large);
            if ((2 * free < total || free < GROW_BELOW_FREE) && grow_heap(n_blocks)) {
                added = true;
            }
        } else if (!anywhere) {
            anywhere = true;
            if (!large && !KU_STATE_MEM(gc_auto_collect_enabled)) {
                // With no collection to come, the region below the ceiling
                // would stay full: the whole heap is the small region until
                // a collection places the ceiling again.
                raise_ceiling_to_the_top();
            }
        } else if (!added && grow_heap(n_blocks)) {
            added = true;
        } else {
            return nullptr;
        }
    }
}

// The HEAD block addressed by [ptr]; asserts that it is one. MARK is accepted
// while a collection runs (a finaliser freeing another object).
static area_t *head_area(const void *ptr, size_t *block_out, bool allow_mark) {
    area_t *area = gc_get_ptr_area(ptr);
    KU_ASSERT(area != nullptr);
    size_t block = block_of(area, ptr);
    unsigned kind = atb_get(area, block);
    KU_ASSERT(kind == BLOCK_HEAD || (allow_mark && kind == BLOCK_MARK));
    *block_out = block;
    return area;
}

// Points allocation searches back at blocks [block] to [last] of [area],
// just freed.
static inline void note_freed(area_t *area, size_t block, size_t last) {
    if (size_t *hint = top_hint(area); hint != nullptr && last / BLOCKS_PER_ATB >= *hint) {
        *hint = last / BLOCKS_PER_ATB + 1;
    }
    if (KU_STATE_MEM(gc_last_free_area) != area) {
        KU_STATE_MEM(gc_last_free_area) = &KU_STATE_MEM(area);
    }
    if (block / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

void gc_free(void *ptr) {
    uint16_t depth = KU_STATE_THREAD(gc_lock_depth);
    if (depth > GC_COLLECT_BIT || ptr == nullptr) {
        return;
    }
    size_t block;
    area_t *area = head_area(ptr, &block, depth == GC_COLLECT_BIT);
    bit_clear(area->gc_finaliser_table_start, block);
    size_t last = block + alloc_length(area, block) - 1;
    note_freed(area, block, last);
    set_kinds(area, block, last, BLOCK_FREE);
}

size_t gc_nbytes(const void *ptr) {
    area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        return 0;
    }
    size_t block = block_of(area, ptr);
    unsigned kind = atb_get(area, block);
    if (kind != BLOCK_HEAD && kind != BLOCK_MARK) {
        return 0;
    }
    return alloc_length(area, block) * BYTES_PER_BLOCK;
}

// Grows the allocation of [n_blocks] at [block] to [new_blocks] over the
// free blocks after it, zeroing them.
static void *grow_up(area_t *area, size_t block, size_t n_blocks, size_t new_blocks) {
    set_kinds(area, block + n_blocks, block + new_blocks - 1, BLOCK_TAIL);
    if (block + new_blocks - 1 > area->gc_last_used_block) {
        area->gc_last_used_block = block + new_blocks - 1;
    }
    std::memset(block_ptr(area, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
    return block_ptr(area, block);
}

// Grows the allocation of [n_blocks] at [block] to [new_blocks] over the
// [n_before] free blocks before it and the free blocks after it: the head
// and its finaliser and trace bits move down, the contents follow, and the
// blocks beyond them are zeroed.
static void *grow_down(area_t *area, size_t block, size_t n_blocks, size_t n_before,
                       size_t new_blocks) {
    size_t start = block - n_before;
    bool finaliser = bit_get(area->gc_finaliser_table_start, block);
    bool trace = bit_get(area->gc_collect_table_start, block);
    bit_clear(area->gc_finaliser_table_start, block);
    atb_set(area, start, BLOCK_HEAD);
    set_kinds(area, start + 1, start + new_blocks - 1, BLOCK_TAIL);
    set_alloc_bits(area, start, (finaliser ? GC_FLAG_FINALISER : 0u) | (trace ? 0u : GC_FLAG_NO_TRACE));
    if (start + new_blocks - 1 > area->gc_last_used_block) {
        area->gc_last_used_block = start + new_blocks - 1;
    }
    uint8_t *p = block_ptr(area, start);
    std::memmove(p, block_ptr(area, block), n_blocks * BYTES_PER_BLOCK);
    std::memset(p + n_blocks * BYTES_PER_BLOCK, 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
    return p;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (KU_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    size_t block;
    area_t *area = head_area(ptr, &block, false);
    size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;

    // Count the allocation, then the free blocks right after it until enough.
    size_t limit = area_blocks(area);
    size_t n_blocks = alloc_length(area, block);
    size_t n_free = 0;
    while (n_blocks + n_free < new_blocks && block + n_blocks + n_free < limit &&
           atb_get(area, block + n_blocks + n_free) == BLOCK_FREE) {
        ++n_free;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; ++b) {
            atb_set(area, b, BLOCK_FREE);
        }
        note_freed(area, block + new_blocks, block + n_blocks - 1);
        return ptr;
    }
    // A block that becomes large leaves the small region rather than grow
    // in place there: a long buffer amid small objects is what cuts the
    // region up.
    bool leave_small = allow_move && new_blocks >= LARGE_BLOCKS && below_ceiling(area, block);
    bool fits_after = new_blocks <= n_blocks + n_free;
    if (fits_after && !leave_small) {
        return grow_up(area, block, n_blocks, new_blocks);
    }
    if (!allow_move) {
        return nullptr;
    }
    // Free blocks right before it: growing down moves the contents once
    // within the run and needs no second run. A large block placed from
    // the top has its free space below it.
    size_t n_before = 0;
    size_t need_before = new_blocks - n_blocks - n_free;
    while (n_before < need_before && n_before < block &&
           atb_get(area, block - n_before - 1) == BLOCK_FREE) {
        ++n_before;
    }
    if (n_before == need_before && !leave_small) {
        return grow_down(area, block, n_blocks, n_before, new_blocks);
    }
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_FLAG_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_FLAG_NO_TRACE;
    }
    void *new_ptr = gc_alloc(n_bytes, flags);
    if (new_ptr == nullptr) {
        // Growing where it lies is still better than failing; what was free
        // around it stayed free.
        if (fits_after) {
            return grow_up(area, block, n_blocks, new_blocks);
        }
        if (n_before == need_before) {
            return grow_down(area, block, n_blocks, n_before, new_blocks);
        }
        return nullptr;
    }
    std::memcpy(new_ptr, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return new_ptr;
}

// ---------------------------------------------------------------------------
// Statistics.

void gc_info(gc_info_t *info) {
    std::memset(info, 0, sizeof *info);
    for (const area_t *area = &KU_STATE_MEM(area); area != nullptr; area = area->next) {
        size_t n = area_blocks(area);
        info->total += n * BYTES_PER_BLOCK;
        size_t run_free = 0;
        size_t run_used = 0;
        // One step past the end closes the last run.
        for (size_t block = 0; block <= n; ++block) {
            unsigned kind = block < n ? atb_get(area, block) : unsigned{BLOCK_FREE};
            if (kind != BLOCK_TAIL && run_used > 0) {
                if (run_used == 1) {
                    ++info->num_1block;
                } else if (run_used == 2) {
                    ++info->num_2block;
                }
                if (run_used > info->max_block) {
                    info->max_block = run_used;
                }
                run_used = 0;
            }
            if (block == n) {
                break;
            }
            if (kind == BLOCK_FREE) {
                ++info->free;
                if (++run_free > info->max_free) {
                    info->max_free = run_free;
                }
            } else {
                ++info->used;
                run_free = 0;
                ++run_used;
            }
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

void gc_get_stats(gc_stats_t *stats) {
    stats->collections = KU_STATE_MEM(gc_collections);
    stats->peak_live = KU_STATE_MEM(gc_peak_live_blocks) * BYTES_PER_BLOCK;
    stats->peak_total = KU_STATE_MEM(gc_peak_total_blocks) * BYTES_PER_BLOCK;
}
