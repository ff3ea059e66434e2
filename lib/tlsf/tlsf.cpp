// The two-level segregated-fit allocator.
//
// A block is a header (size word, check word) and its payload; the next
// block starts right after the payload. The size word holds the payload size
// (a multiple of TLSF_ALIGN) and two flags: this block is free, the block
// before it is free. A free block keeps its list links at the start of its
// payload and its own address in the last word of it, where the block after
// finds its free neighbour. Invariants: no two free blocks are neighbours
// (they are merged the moment the second one is freed), every free block is
// in the list of its size class, and a list's bitmap bit is set exactly when
// the list is not empty. Each pool ends with a used sentinel of size 0, so
// merging never walks off a pool.
#include "lib/tlsf/tlsf.h"

#include <cstring>

namespace {

constexpr size_t FREE_BIT = 1;
constexpr size_t PREV_FREE_BIT = 2;
constexpr size_t FLAG_BITS = TLSF_ALIGN - 1;
// Mixed into every check word so that a zeroed header is not a valid one.
constexpr uint32_t CHECK_KEY = 0x5A3C96E1u;
// log2 of TLSF_SMALL_BLOCK: the first level of the first class above it.
constexpr unsigned FL_SHIFT = TLSF_SL_LOG2 + 3;
static_assert(TLSF_ALIGN == 8 && TLSF_SMALL_BLOCK == 1u << FL_SHIFT);

struct block {
    size_t size_word;
    uint32_t check;
    // Only while the block is free:
    block *next_free;
    block *prev_free;
};
static_assert(sizeof(size_t) + sizeof(uint32_t) == TLSF_BLOCK_OVERHEAD || sizeof(void *) != 4);

struct pool_record {
    uint8_t *first;    // first block
    uint8_t *sentinel; // the size-0 block at the end
};

} // namespace

struct tlsf_control {
    uint32_t fl_bitmap;
    uint32_t fl_count;
    uint32_t pool_count;
    size_t max_block;
    tlsf_fault_fn on_fault;
    pool_record pools[TLSF_MAX_POOLS];
    // Followed by uint32_t sl_bitmap[fl_count] and block *heads[fl_count][TLSF_SL_COUNT].
};

namespace {

size_t align_up(size_t x) {
    return (x + TLSF_ALIGN - 1) & ~(TLSF_ALIGN - 1);
}

unsigned floor_log2(size_t x) {
    return 31u - (unsigned)__builtin_clz((unsigned)x);
}

uint32_t *sl_bitmaps(tlsf_control *c) {
    return reinterpret_cast<uint32_t *>(c + 1);
}

block **heads(tlsf_control *c) {
    return reinterpret_cast<block **>(sl_bitmaps(c) + c->fl_count);
}

size_t control_bytes(uint32_t fl_count) {
    return align_up(sizeof(tlsf_control) + fl_count * sizeof(uint32_t) +
                    fl_count * TLSF_SL_COUNT * sizeof(block *));
}

// The class a free block of [size] is listed in.
void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < TLSF_SMALL_BLOCK) {
        *fl = 0;
        *sl = (unsigned)(size / TLSF_ALIGN);
    } else {
        unsigned f = floor_log2(size);
        *sl = (unsigned)(size >> (f - TLSF_SL_LOG2)) ^ TLSF_SL_COUNT;
        *fl = f - FL_SHIFT + 1;
    }
}

// The first class whose every block holds [size]: the request is rounded up
// to the next class boundary.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= TLSF_SMALL_BLOCK) {
        size += ((size_t)1 << (floor_log2(size) - TLSF_SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

uint32_t fl_count_for(size_t max_block) {
    unsigned fl, sl;
    mapping_insert(max_block < TLSF_SMALL_BLOCK ? TLSF_SMALL_BLOCK - 1 : max_block, &fl, &sl);
    return fl + 1;
}

size_t block_size(const block *b) {
    return b->size_word & ~FLAG_BITS;
}

bool is_free(const block *b) {
    return (b->size_word & FREE_BIT) != 0;
}

bool prev_is_free(const block *b) {
    return (b->size_word & PREV_FREE_BIT) != 0;
}

uint32_t check_of(const block *b, size_t word) {
    return (uint32_t)word ^ (uint32_t)reinterpret_cast<uintptr_t>(b) ^ CHECK_KEY;
}

void set_word(block *b, size_t word) {
    b->size_word = word;
    b->check = check_of(b, word);
}

void set_flag(block *b, size_t flag, bool on) {
    set_word(b, on ? (b->size_word | flag) : (b->size_word & ~flag));
}

bool header_ok(const block *b) {
    return b->check == check_of(b, b->size_word);
}

block *block_of(const void *ptr) {
    return reinterpret_cast<block *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(ptr)) -
                                     TLSF_BLOCK_OVERHEAD);
}

void *payload_of(block *b) {
    return reinterpret_cast<uint8_t *>(b) + TLSF_BLOCK_OVERHEAD;
}

block *next_phys(const block *b) {
    return reinterpret_cast<block *>(reinterpret_cast<uintptr_t>(b) + TLSF_BLOCK_OVERHEAD +
                                     block_size(b));
}

// Where a free block's own address is kept: the last word of its payload.
block **footer_of(const block *b) {
    return reinterpret_cast<block **>(next_phys(b)) - 1;
}

block *prev_phys(const block *b) {
    return *(reinterpret_cast<block *const *>(b) - 1);
}

const pool_record *pool_holding(const tlsf_control *c, const void *p) {
    auto *q = static_cast<const uint8_t *>(p);
    for (uint32_t i = 0; i < c->pool_count; i++) {
        if (q >= c->pools[i].first && q < c->pools[i].sentinel + TLSF_BLOCK_OVERHEAD) {
            return &c->pools[i];
        }
    }
    return nullptr;
}

// A header at [b] inside [pool] that can be read and is intact.
bool header_in(const pool_record *pool, const block *b) {
    auto *q = reinterpret_cast<const uint8_t *>(b);
    return q >= pool->first && q <= pool->sentinel &&
           reinterpret_cast<uintptr_t>(q) % TLSF_ALIGN == 0 && header_ok(b);
}

// A free-list link: null, or an intact free block of some pool.
bool link_ok(const tlsf_control *c, const block *b) {
    if (b == nullptr) {
        return true;
    }
    const pool_record *pool = pool_holding(c, b);
    return pool != nullptr && header_in(pool, b) && is_free(b);
}

// The free block [b] sits in its list as its neighbours say.
bool listed_ok(tlsf_control *c, block *b) {
    if (!link_ok(c, b->next_free) || !link_ok(c, b->prev_free)) {
        return false;
    }
    if (b->next_free != nullptr && b->next_free->prev_free != b) {
        return false;
    }
    if (b->prev_free != nullptr) {
        return b->prev_free->next_free == b;
    }
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    return fl < c->fl_count && heads(c)[fl * TLSF_SL_COUNT + sl] == b;
}

void insert_free(tlsf_control *c, block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block **head = &heads(c)[fl * TLSF_SL_COUNT + sl];
    b->prev_free = nullptr;
    b->next_free = *head;
    if (*head != nullptr) {
        (*head)->prev_free = b;
    }
    *head = b;
    sl_bitmaps(c)[fl] |= 1u << sl;
    c->fl_bitmap |= 1u << fl;
    *footer_of(b) = b;
}

void remove_free(tlsf_control *c, block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        block **head = &heads(c)[fl * TLSF_SL_COUNT + sl];
        *head = b->next_free;
        if (*head == nullptr) {
            sl_bitmaps(c)[fl] &= ~(1u << sl);
            if (sl_bitmaps(c)[fl] == 0) {
                c->fl_bitmap &= ~(1u << fl);
            }
        }
    }
}

void report(tlsf_control *c, const void *ptr, tlsf_fault fault) {
    if (c->on_fault != nullptr) {
        c->on_fault(c, ptr, fault);
    }
}

// Everything free and realloc will touch around the live block at [ptr] is
// sound; nothing is changed before this says so.
tlsf_fault check_live(tlsf_control *c, const void *ptr, block **out) {
    if (reinterpret_cast<uintptr_t>(ptr) % TLSF_ALIGN != 0) {
        return tlsf_fault::not_in_pool;
    }
    block *b = block_of(ptr);
    const pool_record *pool = pool_holding(c, b);
    if (pool == nullptr || reinterpret_cast<uint8_t *>(b) >= pool->sentinel) {
        return tlsf_fault::not_in_pool;
    }
    if (!header_ok(b)) {
        return tlsf_fault::not_a_block;
    }
    if (is_free(b)) {
        return tlsf_fault::double_free;
    }
    if (block_size(b) > (size_t)(pool->sentinel - reinterpret_cast<uint8_t *>(b)) - TLSF_BLOCK_OVERHEAD) {
        return tlsf_fault::not_a_block;
    }
    block *next = next_phys(b);
    if (!header_in(pool, next)) {
        return tlsf_fault::damaged_header;
    }
    // A header left behind inside a block it was merged into.
    if (prev_is_free(next)) {
        return tlsf_fault::double_free;
    }
    if (is_free(next) && !listed_ok(c, next)) {
        return tlsf_fault::damaged_header;
    }
    if (prev_is_free(b)) {
        block *prev = prev_phys(b);
        if (!header_in(pool, prev) || prev >= b || !is_free(prev) || next_phys(prev) != b ||
            !listed_ok(c, prev)) {
            return tlsf_fault::damaged_header;
        }
    }
    *out = b;
    return tlsf_fault::none;
}

// Cuts [b] (not listed) down to [size] when the rest can be a block of its
// own, which is listed free (merged with a free block after it).
void trim(tlsf_control *c, block *b, size_t size) {
    size_t have = block_size(b);
    if (have < size + TLSF_BLOCK_OVERHEAD + TLSF_MIN_PAYLOAD) {
        return;
    }
    set_word(b, size | (b->size_word & FLAG_BITS));
    block *rest = next_phys(b);
    size_t rest_size = have - size - TLSF_BLOCK_OVERHEAD;
    block *after = reinterpret_cast<block *>(reinterpret_cast<uint8_t *>(rest) +
                                             TLSF_BLOCK_OVERHEAD + rest_size);
    if (is_free(after)) {
        remove_free(c, after);
        rest_size += TLSF_BLOCK_OVERHEAD + block_size(after);
    }
    set_word(rest, rest_size | FREE_BIT | (is_free(b) ? PREV_FREE_BIT : 0));
    set_flag(next_phys(rest), PREV_FREE_BIT, true);
    insert_free(c, rest);
}

size_t adjust_request(size_t size) {
    size_t a = align_up(size);
    return a < TLSF_MIN_PAYLOAD ? TLSF_MIN_PAYLOAD : a;
}

} // namespace

size_t tlsf_control_size(size_t max_block_size) {
    return control_bytes(fl_count_for(max_block_size));
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_block_size) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(mem) + TLSF_ALIGN - 1) & ~(TLSF_ALIGN - 1);
    size_t lost = start - reinterpret_cast<uintptr_t>(mem);
    if (bytes < lost) {
        return nullptr;
    }
    size_t max = max_block_size != 0 ? max_block_size : bytes;
    uint32_t fl_count = fl_count_for(max);
    size_t control = control_bytes(fl_count);
    if (fl_count > 32 || bytes - lost < control) {
        return nullptr;
    }
    auto *c = reinterpret_cast<tlsf_control *>(start);
    memset(c, 0, control);
    c->fl_count = fl_count;
    c->max_block = max;
    if (tlsf_add_pool(c, reinterpret_cast<uint8_t *>(start) + control, bytes - lost - control) ==
        nullptr) {
        return nullptr;
    }
    return c;
}

pool_t tlsf_add_pool(tlsf_t c, void *mem, size_t bytes) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(mem) + TLSF_ALIGN - 1) & ~(TLSF_ALIGN - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(mem) + bytes) & ~(TLSF_ALIGN - 1);
    if (c->pool_count == TLSF_MAX_POOLS || end < start ||
        end - start < 2 * TLSF_BLOCK_OVERHEAD + TLSF_MIN_PAYLOAD) {
        return nullptr;
    }
    size_t payload = end - start - 2 * TLSF_BLOCK_OVERHEAD;
    if (payload > c->max_block) {
        return nullptr;
    }
    auto *first = reinterpret_cast<block *>(start);
    auto *sentinel = reinterpret_cast<block *>(end - TLSF_BLOCK_OVERHEAD);
    set_word(first, payload | FREE_BIT);
    set_word(sentinel, PREV_FREE_BIT);
    insert_free(c, first);
    c->pools[c->pool_count++] = {reinterpret_cast<uint8_t *>(first),
                                 reinterpret_cast<uint8_t *>(sentinel)};
    return first;
}

pool_t tlsf_get_pool(tlsf_t c) {
    return c->pools[0].first;
}

void tlsf_set_fault_handler(tlsf_t c, tlsf_fault_fn fn) {
    c->on_fault = fn;
}

void *tlsf_malloc(tlsf_t c, size_t size) {
    if (size > c->max_block) {
        return nullptr;
    }
    size = adjust_request(size);
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    if (fl >= c->fl_count) {
        return nullptr;
    }
    uint32_t sl_map = sl_bitmaps(c)[fl] & (~0u << sl);
    if (sl_map == 0) {
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        fl = (unsigned)__builtin_ctz(fl_map);
        sl_map = sl_bitmaps(c)[fl];
    }
    sl = (unsigned)__builtin_ctz(sl_map);
    block *b = heads(c)[fl * TLSF_SL_COUNT + sl];
    // A list head damaged by a write through a stale pointer.
    if (b == nullptr || !link_ok(c, b) || !listed_ok(c, b)) {
        report(c, payload_of(b), tlsf_fault::damaged_header);
        return nullptr;
    }
    remove_free(c, b);
    set_flag(b, FREE_BIT, false);
    set_flag(next_phys(b), PREV_FREE_BIT, false);
    trim(c, b, size);
    return payload_of(b);
}

tlsf_fault tlsf_free(tlsf_t c, void *ptr) {
    if (ptr == nullptr) {
        return tlsf_fault::none;
    }
    block *b;
    tlsf_fault fault = check_live(c, ptr, &b);
    if (fault != tlsf_fault::none) {
        report(c, ptr, fault);
        return fault;
    }
    // Marked free first, so that the header stays a witness of the free
    // after it is merged into the block before it.
    set_flag(b, FREE_BIT, true);
    block *next = next_phys(b);
    if (prev_is_free(b)) {
        block *prev = prev_phys(b);
        remove_free(c, prev);
        set_word(prev, (block_size(prev) + TLSF_BLOCK_OVERHEAD + block_size(b)) |
                           (prev->size_word & FLAG_BITS));
        b = prev;
    }
    if (is_free(next)) {
        remove_free(c, next);
        set_word(b, (block_size(b) + TLSF_BLOCK_OVERHEAD + block_size(next)) |
                        (b->size_word & FLAG_BITS));
    }
    set_flag(next_phys(b), PREV_FREE_BIT, true);
    insert_free(c, b);
    return tlsf_fault::none;
}

void *tlsf_realloc(tlsf_t c, void *ptr, size_t size) {
    if (ptr == nullptr) {
        return tlsf_malloc(c, size);
    }
    block *b;
    tlsf_fault fault = check_live(c, ptr, &b);
    if (fault != tlsf_fault::none) {
        report(c, ptr, fault);
        return nullptr;
    }
    if (size == 0) {
        tlsf_free(c, ptr);
        return nullptr;
    }
    if (size > c->max_block) {
        return nullptr;
    }
    size = adjust_request(size);
    size_t have = block_size(b);
    block *next = next_phys(b);
    if (size > have && is_free(next) && have + TLSF_BLOCK_OVERHEAD + block_size(next) >= size) {
        remove_free(c, next);
        set_word(b, (have + TLSF_BLOCK_OVERHEAD + block_size(next)) | (b->size_word & FLAG_BITS));
        set_flag(next_phys(b), PREV_FREE_BIT, false);
        have = block_size(b);
    }
    if (size <= have) {
        trim(c, b, size);
        return ptr;
    }
    void *moved = tlsf_malloc(c, size);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, have);
    tlsf_free(c, ptr);
    return moved;
}

tlsf_fault tlsf_check_block(tlsf_t c, const void *ptr) {
    block *b;
    return check_live(c, ptr, &b);
}

size_t tlsf_block_size(const void *ptr) {
    return block_size(block_of(ptr));
}

size_t tlsf_fit_size(tlsf_t c, size_t size) {
    if (size < TLSF_MIN_PAYLOAD) {
        return 0;
    }
    if (size > c->max_block) {
        size = c->max_block;
    }
    size &= ~(TLSF_ALIGN - 1);
    if (size < TLSF_SMALL_BLOCK) {
        return size;
    }
    return size & ~(((size_t)1 << (floor_log2(size) - TLSF_SL_LOG2)) - 1);
}

bool tlsf_owns(tlsf_t c, const void *ptr) {
    return pool_holding(c, ptr) != nullptr;
}

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    auto *b = static_cast<block *>(pool);
    // A damaged header ends the walk: its size cannot be trusted to lead to
    // the next block.
    while (header_ok(b) && block_size(b) != 0) {
        walker(payload_of(b), block_size(b), !is_free(b), user);
        b = next_phys(b);
    }
}

int tlsf_check(tlsf_t c) {
    int broken = 0;
    size_t listed = 0;
    for (uint32_t fl = 0; fl < c->fl_count; fl++) {
        bool fl_bit = (c->fl_bitmap >> fl) & 1;
        if (fl_bit != (sl_bitmaps(c)[fl] != 0)) {
            broken++;
        }
        for (unsigned sl = 0; sl < TLSF_SL_COUNT; sl++) {
            block *b = heads(c)[fl * TLSF_SL_COUNT + sl];
            bool sl_bit = (sl_bitmaps(c)[fl] >> sl) & 1;
            if (sl_bit != (b != nullptr)) {
                broken++;
            }
            for (; b != nullptr; b = b->next_free) {
                unsigned f, s;
                if (!link_ok(c, b) || !listed_ok(c, b)) {
                    broken++;
                    break;
                }
                mapping_insert(block_size(b), &f, &s);
                if (f != fl || s != sl) {
                    broken++;
                }
                listed++;
            }
        }
    }
    if (c->fl_bitmap >> c->fl_count != 0) {
        broken++;
    }
    size_t walked_free = 0;
    for (uint32_t i = 0; i < c->pool_count; i++) {
        const pool_record &pool = c->pools[i];
        auto *b = reinterpret_cast<block *>(pool.first);
        bool prev_free = false;
        while (reinterpret_cast<uint8_t *>(b) < pool.sentinel) {
            if (!header_ok(b) || block_size(b) < TLSF_MIN_PAYLOAD ||
                block_size(b) > (size_t)(pool.sentinel - reinterpret_cast<uint8_t *>(b))) {
                broken++;
                break;
            }
            if (prev_is_free(b) != prev_free || (prev_free && is_free(b))) {
                broken++;
            }
            if (is_free(b)) {
                walked_free++;
                if (*footer_of(b) != b) {
                    broken++;
                }
            }
            prev_free = is_free(b);
            b = next_phys(b);
        }
        auto *end = reinterpret_cast<block *>(pool.sentinel);
        if (b != end || !header_ok(end) || block_size(end) != 0 || is_free(end) ||
            prev_is_free(end) != prev_free) {
            broken++;
        }
    }
    if (walked_free != listed) {
        broken++;
    }
    return broken;
}
