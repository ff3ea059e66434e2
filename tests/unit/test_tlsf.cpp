// The two-level segregated-fit allocator against a model kept by the test:
// seeded runs of allocations, frees and reallocations check after every step
// that each live block still holds its fill pattern, that no two blocks
// overlap, that free space is merged (no two free neighbours), that a block
// grows in place exactly when the space after it allows, and that the
// largest request the heap says it can meet is the model's. Corrupt frees
// are refused and reported, and the heap stays usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"
#include "tests/unit/support/tlsf_model.h"

namespace {

uint8_t pattern(uint32_t id, size_t i) {
    return (uint8_t)(id * 131 + i * 7 + (i >> 8));
}

void fill(void *p, size_t n, uint32_t id) {
    auto *b = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        b[i] = pattern(id, i);
    }
}

bool intact(const void *p, size_t n, uint32_t id) {
    auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        if (b[i] != pattern(id, i)) {
            return false;
        }
    }
    return true;
}

struct walked_block {
    uint8_t *ptr;
    size_t size;
    bool used;
};

std::vector<walked_block> walk(pool_t pool) {
    std::vector<walked_block> out;
    tlsf_walk_pool(
        pool,
        [](void *p, size_t size, bool used, void *user) {
            static_cast<std::vector<walked_block> *>(user)->push_back(
                {static_cast<uint8_t *>(p), size, used});
        },
        &out);
    return out;
}

// What the port asks: the largest free block, and what fits in it.
size_t largest_fit(tlsf_t t, const std::vector<pool_t> &pools) {
    size_t largest = 0;
    for (pool_t pool : pools) {
        for (const walked_block &b : walk(pool)) {
            if (!b.used) {
                largest = std::max(largest, b.size);
            }
        }
    }
    return tlsf_fit_size(t, largest);
}

struct fault_log {
    std::vector<std::pair<const void *, tlsf_fault>> seen;
};
fault_log *current_log;

void record_fault(tlsf_t, const void *ptr, tlsf_fault fault) {
    current_log->seen.push_back({ptr, fault});
}

// A buffer that hands out memory starting [skew] bytes past an 8-byte
// boundary, as a region of the board may.
struct arena {
    std::vector<uint64_t> words;
    uint8_t *mem;
    size_t bytes;
    arena(size_t n, size_t skew) : words(n / 8 + 2) {
        mem = reinterpret_cast<uint8_t *>(words.data()) + skew;
        bytes = n;
    }
};

struct live_block {
    size_t request;
    uint32_t id;
};

// The model: the pools' bounds and the live blocks by address.
struct model {
    tlsf_t t;
    std::vector<pool_t> pools;
    std::vector<std::pair<uint8_t *, uint8_t *>> bounds;
    std::map<uint8_t *, live_block> live;

    // The bytes after the live block at [p] up to the next live block's
    // header or the pool's end sentinel: all of it is free space (merged
    // into one block) or nothing.
    size_t space_after(uint8_t *p) const {
        uint8_t *end = p + tlsf_block_size(p);
        auto next = live.upper_bound(p);
        for (const auto &[lo, hi] : bounds) {
            if (p >= lo && p < hi) {
                uint8_t *limit = hi - TLSF_BLOCK_OVERHEAD;
                if (next != live.end() && next->first < hi) {
                    limit = next->first - TLSF_BLOCK_OVERHEAD;
                }
                return (size_t)(limit - end);
            }
        }
        ADD_FAILURE() << "block outside every pool";
        return 0;
    }

    // Every check of the model, after each step.
    void verify(const char *step) const {
        SCOPED_TRACE(step);
        ASSERT_EQ(tlsf_check(t), 0);
        uint8_t *prev_end = nullptr;
        for (const auto &[p, b] : live) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TLSF_ALIGN, 0u);
            ASSERT_GE(tlsf_block_size(p), b.request);
            ASSERT_TRUE(intact(p, b.request, b.id)) << "block " << b.id << " damaged";
            bool inside = false;
            for (const auto &[lo, hi] : bounds) {
                inside |= p >= lo && p + b.request <= hi;
            }
            ASSERT_TRUE(inside);
            if (prev_end != nullptr) {
                ASSERT_LE(prev_end, p) << "blocks overlap";
            }
            prev_end = p + tlsf_block_size(p);
        }
        // The pools hold exactly the live blocks, back to back, and free
        // space is never split in two neighbours.
        size_t used = 0;
        size_t largest_gap = 0;
        for (size_t i = 0; i < pools.size(); i++) {
            std::vector<walked_block> blocks = walk(pools[i]);
            uint8_t *at = bounds[i].first;
            bool prev_free = false;
            for (const walked_block &b : blocks) {
                ASSERT_EQ(b.ptr - TLSF_BLOCK_OVERHEAD, at);
                ASSERT_FALSE(prev_free && !b.used) << "two free neighbours";
                if (b.used) {
                    ASSERT_TRUE(live.count(b.ptr)) << "a block nobody holds";
                    used++;
                }
                prev_free = !b.used;
                at = b.ptr + b.size;
            }
            ASSERT_EQ(at, bounds[i].second - TLSF_BLOCK_OVERHEAD);
        }
        ASSERT_EQ(used, live.size());
        // The model's largest free block: the widest space between live
        // blocks, less the header of the free block that fills it.
        for (const auto &[lo, hi] : bounds) {
            auto first = live.lower_bound(lo);
            uint8_t *start = lo;
            if (first == live.end() || first->first >= hi) {
                largest_gap = std::max(largest_gap, (size_t)(hi - TLSF_BLOCK_OVERHEAD - start));
            } else if (first->first - TLSF_BLOCK_OVERHEAD > start) {
                largest_gap = std::max(largest_gap, (size_t)(first->first - TLSF_BLOCK_OVERHEAD - start));
            }
        }
        for (const auto &[p, b] : live) {
            largest_gap = std::max(largest_gap, space_after(p));
        }
        size_t model_largest = largest_gap >= TLSF_BLOCK_OVERHEAD ? largest_gap - TLSF_BLOCK_OVERHEAD : 0;
        ASSERT_EQ(largest_fit(t, pools), model_fit(model_largest));
    }
};

// ---------------------------------------------------------------------------
// Seeded runs.

struct run_case {
    const char *name;
    uint32_t seed;
    size_t pool_bytes;
    size_t second_pool; // 0: one pool
    size_t skew;
    size_t max_request;
    int steps;
};

const run_case RUNS[] = {
    {"small blocks", 1, 64 * 1024, 0, 0, 300, 3000},
    {"mixed sizes", 2, 256 * 1024, 0, 4, 20000, 3000},
    {"large blocks near the pool size", 3, 128 * 1024, 0, 0, 60000, 1500},
    {"two pools", 4, 96 * 1024, 40 * 1024, 4, 9000, 3000},
    {"board-sized pool", 5, 343 * 1024, 0, 4, 70000, 1500},
};

class TlsfRun : public ::testing::TestWithParam<run_case> {};

TEST_P(TlsfRun, EveryStepKeepsTheModel) {
    const run_case &rc = GetParam();
    std::mt19937 rng(rc.seed);
    arena a(rc.pool_bytes, rc.skew);
    arena b(rc.second_pool + 8, rc.skew);
    model m;
    m.t = tlsf_create_with_pool(a.mem, a.bytes, 0);
    ASSERT_NE(m.t, nullptr);
    m.pools.push_back(tlsf_get_pool(m.t));
    // The first pool runs from its first block to the end of the region,
    // rounded down.
    auto region_end = [](uint8_t *mem, size_t n) {
        return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(mem) + n) & ~(uintptr_t)7);
    };
    m.bounds.push_back({static_cast<uint8_t *>(m.pools[0]) , region_end(a.mem, a.bytes)});
    if (rc.second_pool != 0) {
        pool_t p = tlsf_add_pool(m.t, b.mem, rc.second_pool);
        ASSERT_NE(p, nullptr);
        m.pools.push_back(p);
        m.bounds.push_back({static_cast<uint8_t *>(p), region_end(b.mem, rc.second_pool)});
    }
    m.verify("fresh");

    uint32_t next_id = 1;
    auto size_of_request = [&] {
        // Mostly small, sometimes up to the case's largest.
        std::uniform_int_distribution<size_t> small(0, std::min<size_t>(rc.max_request, 200));
        std::uniform_int_distribution<size_t> any(0, rc.max_request);
        return rng() % 4 == 0 ? any(rng) : small(rng);
    };
    auto pick_live = [&] {
        auto it = m.live.begin();
        std::advance(it, rng() % m.live.size());
        return it;
    };
    int grown_in_place = 0;
    int moved = 0;
    for (int step = 0; step < rc.steps; step++) {
        unsigned op = rng() % 10;
        if (op < 5 || m.live.empty()) {
            size_t n = size_of_request();
            size_t promised = largest_fit(m.t, m.pools);
            auto *p = static_cast<uint8_t *>(tlsf_malloc(m.t, n));
            if (n <= promised) {
                ASSERT_NE(p, nullptr) << "a request the heap said it could meet";
            }
            if (p != nullptr) {
                ASSERT_EQ(m.live.count(p), 0u);
                fill(p, n, next_id);
                m.live[p] = {n, next_id++};
            }
        } else if (op < 8) {
            auto it = pick_live();
            ASSERT_EQ(tlsf_free(m.t, it->first), tlsf_fault::none);
            m.live.erase(it);
        } else {
            auto it = pick_live();
            uint8_t *p = it->first;
            live_block old = it->second;
            size_t n = size_of_request();
            // In place when it shrinks, or when the free space after it
            // makes up the difference.
            bool in_place = model_payload(n) <= tlsf_block_size(p) + m.space_after(p);
            auto *q = static_cast<uint8_t *>(tlsf_realloc(m.t, p, n));
            if (n == 0) {
                ASSERT_EQ(q, nullptr);
                m.live.erase(it);
            } else if (q == nullptr) {
                ASSERT_FALSE(in_place);
                ASSERT_TRUE(intact(p, old.request, old.id)) << "a failed realloc changed the block";
            } else {
                if (in_place) {
                    ASSERT_EQ(q, p) << "realloc moved a block that could grow in place";
                    grown_in_place += n > old.request;
                } else {
                    moved++;
                }
                ASSERT_TRUE(intact(q, std::min(n, old.request), old.id));
                m.live.erase(it);
                fill(q, n, next_id);
                m.live[q] = {n, next_id++};
            }
        }
        m.verify("step");
        if (HasFatalFailure()) {
            FAIL() << rc.name << ": step " << step;
        }
    }
    // The run went through both ways of growing.
    EXPECT_GT(grown_in_place, 0);
    EXPECT_GT(moved, 0);
    // Freeing everything merges each pool back into one block.
    while (!m.live.empty()) {
        ASSERT_EQ(tlsf_free(m.t, m.live.begin()->first), tlsf_fault::none);
        m.live.erase(m.live.begin());
    }
    m.verify("emptied");
    for (pool_t pool : m.pools) {
        EXPECT_EQ(walk(pool).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TlsfRun, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<run_case> &info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !isalnum((unsigned char)c); }, '_');
                             return name;
                         });

// ---------------------------------------------------------------------------
// The largest request, pool by pool.

TEST(Tlsf, FitSizeIsTheLargestRequestThatSucceeds) {
    // Pools whose one free block falls at class boundaries, just past them,
    // in the small linear classes and high in the large ones.
    const size_t sizes[] = {2048, 2100, 4096 + 600, 9000, 65536 + 8, 100000, 351232};
    for (size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        arena a(bytes, 0);
        tlsf_t t = tlsf_create_with_pool(a.mem, a.bytes, 0);
        ASSERT_NE(t, nullptr);
        std::vector<walked_block> blocks = walk(tlsf_get_pool(t));
        ASSERT_EQ(blocks.size(), 1u);
        size_t fit = largest_fit(t, {tlsf_get_pool(t)});
        EXPECT_EQ(fit, model_fit(blocks[0].size));
        EXPECT_EQ(tlsf_malloc(t, fit + 1), nullptr);
        void *p = tlsf_malloc(t, fit);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tlsf_free(t, p), tlsf_fault::none);
        EXPECT_EQ(tlsf_check(t), 0);
    }
    // A small free block: every size of its class fits exactly.
    arena a(4096, 0);
    tlsf_t t = tlsf_create_with_pool(a.mem, a.bytes, 0);
    for (size_t small : {16u, 24u, 200u, 248u}) {
        EXPECT_EQ(tlsf_fit_size(t, small), small);
    }
    EXPECT_EQ(tlsf_fit_size(t, 8), 0u);
}

TEST(Tlsf, LargestBlockClassBoundsPools) {
    // An instance made for blocks up to 16 KiB refuses a bigger pool and
    // bigger requests, and its control structure is smaller.
    EXPECT_LT(tlsf_control_size(16 * 1024), tlsf_control_size(1024 * 1024));
    arena a(12 * 1024, 0);
    arena big(64 * 1024, 0);
    arena fits(8 * 1024, 0);
    tlsf_t t = tlsf_create_with_pool(a.mem, a.bytes, 16 * 1024);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tlsf_add_pool(t, big.mem, big.bytes), nullptr);
    EXPECT_NE(tlsf_add_pool(t, fits.mem, fits.bytes), nullptr);
    EXPECT_EQ(tlsf_malloc(t, 16 * 1024 + 1), nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
    EXPECT_EQ(tlsf_create_with_pool(a.mem, a.bytes, 4096), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(a.mem, 64, 0), nullptr);
}

TEST(Tlsf, FreeMergesWithBothNeighbours) {
    arena a(8192, 0);
    tlsf_t t = tlsf_create_with_pool(a.mem, a.bytes, 0);
    size_t whole = walk(tlsf_get_pool(t))[0].size;
    // Every order of freeing three neighbours ends in one block.
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto &order : orders) {
        void *blocks[4];
        for (void *&b : blocks) {
            b = tlsf_malloc(t, 100);
            ASSERT_NE(b, nullptr);
        }
        for (int i : order) {
            EXPECT_EQ(tlsf_free(t, blocks[i]), tlsf_fault::none);
            EXPECT_EQ(tlsf_check(t), 0);
        }
        std::vector<walked_block> after = walk(tlsf_get_pool(t));
        ASSERT_EQ(after.size(), 3u); // the merged space, the fourth block, the rest
        EXPECT_FALSE(after[0].used);
        EXPECT_EQ(after[0].size, 3 * model_payload(100) + 2 * TLSF_BLOCK_OVERHEAD);
        EXPECT_EQ(tlsf_free(t, blocks[3]), tlsf_fault::none);
        ASSERT_EQ(walk(tlsf_get_pool(t)).size(), 1u);
        EXPECT_EQ(walk(tlsf_get_pool(t))[0].size, whole);
    }
}

TEST(Tlsf, ReallocGrowsIntoTheFreeBlockAfterIt) {
    arena a(8192, 0);
    tlsf_t t = tlsf_create_with_pool(a.mem, a.bytes, 0);
    auto *p = static_cast<uint8_t *>(tlsf_malloc(t, 64));
    void *next = tlsf_malloc(t, 512);
    void *guard = tlsf_malloc(t, 16);
    fill(p, 64, 9);
    ASSERT_EQ(tlsf_free(t, next), tlsf_fault::none);
    // Exactly the free space after it, then one byte more than it has.
    size_t room = tlsf_block_size(p) + TLSF_BLOCK_OVERHEAD + 512;
    EXPECT_EQ(tlsf_realloc(t, p, room), p);
    EXPECT_TRUE(intact(p, 64, 9));
    EXPECT_EQ(tlsf_check(t), 0);
    auto *q = static_cast<uint8_t *>(tlsf_realloc(t, p, room + 1));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_TRUE(intact(q, 64, 9));
    // Shrinking stays in place and gives the rest back.
    EXPECT_EQ(tlsf_realloc(t, q, 20), q);
    EXPECT_EQ(tlsf_block_size(q), model_payload(20));
    EXPECT_EQ(tlsf_check(t), 0);
    // A growth that cannot be had leaves the block where and as it was.
    EXPECT_EQ(tlsf_realloc(t, q, 1 << 20), nullptr);
    EXPECT_TRUE(intact(q, 20, 9));
    EXPECT_EQ(tlsf_realloc(t, q, 0), nullptr);
    EXPECT_EQ(tlsf_free(t, guard), tlsf_fault::none);
    EXPECT_EQ(walk(tlsf_get_pool(t)).size(), 1u);
}

// ---------------------------------------------------------------------------
// Corrupt frees.

struct corrupt_case {
    const char *name;
    tlsf_fault expected;
    bool heap_damaged; // the damage itself leaves the heap inconsistent
    // Damages the heap given three live blocks a, b, c (in address order) and
    // returns the pointer to free.
    void *(*damage)(tlsf_t t, uint8_t *a, uint8_t *b, uint8_t *c);
};

const corrupt_case CORRUPT[] = {
    {"double free", tlsf_fault::double_free, false,
     [](tlsf_t t, uint8_t *, uint8_t *b, uint8_t *) -> void * {
         EXPECT_EQ(tlsf_free(t, b), tlsf_fault::none);
         return b;
     }},
    {"double free after a merge with the block before", tlsf_fault::double_free, false,
     [](tlsf_t t, uint8_t *a, uint8_t *b, uint8_t *) -> void * {
         EXPECT_EQ(tlsf_free(t, a), tlsf_fault::none);
         EXPECT_EQ(tlsf_free(t, b), tlsf_fault::none); // merged into a's
         return b;
     }},
    {"double free after the space was handed out again", tlsf_fault::double_free, false,
     [](tlsf_t t, uint8_t *a, uint8_t *b, uint8_t *) -> void * {
         EXPECT_EQ(tlsf_free(t, a), tlsf_fault::none);
         EXPECT_EQ(tlsf_free(t, b), tlsf_fault::none);
         void *again = tlsf_malloc(t, 248); // a's and b's space together
         EXPECT_EQ(again, a);
         return b;
     }},
    {"pointer into the middle of a block", tlsf_fault::not_a_block, false,
     [](tlsf_t, uint8_t *, uint8_t *b, uint8_t *) -> void * { return b + 48; }},
    {"misaligned pointer", tlsf_fault::not_in_pool, false,
     [](tlsf_t, uint8_t *, uint8_t *b, uint8_t *) -> void * { return b + 3; }},
    {"pointer outside every pool", tlsf_fault::not_in_pool, false,
     [](tlsf_t, uint8_t *, uint8_t *, uint8_t *) -> void * {
         static uint64_t elsewhere[4];
         return &elsewhere[2];
     }},
    {"header overwritten", tlsf_fault::not_a_block, true,
     [](tlsf_t, uint8_t *, uint8_t *b, uint8_t *) -> void * {
         memset(b - TLSF_BLOCK_OVERHEAD, 0x41, 4);
         return b;
     }},
    {"next header overwritten by an overflow", tlsf_fault::damaged_header, true,
     [](tlsf_t, uint8_t *, uint8_t *b, uint8_t *) -> void * {
         memset(b, 0x55, tlsf_block_size(b) + TLSF_BLOCK_OVERHEAD);
         return b;
     }},
    {"free neighbour's links overwritten after its free", tlsf_fault::damaged_header, true,
     [](tlsf_t t, uint8_t *a, uint8_t *b, uint8_t *) -> void * {
         EXPECT_EQ(tlsf_free(t, a), tlsf_fault::none);
         memset(a, 0x77, 8); // a write through the stale pointer
         return b;
     }},
};

class TlsfCorrupt : public ::testing::TestWithParam<corrupt_case> {};

TEST_P(TlsfCorrupt, IsRefusedAndReported) {
    const corrupt_case &cc = GetParam();
    arena mem(16384, 0);
    tlsf_t t = tlsf_create_with_pool(mem.mem, mem.bytes, 0);
    fault_log log;
    current_log = &log;
    tlsf_set_fault_handler(t, record_fault);
    auto *a = static_cast<uint8_t *>(tlsf_malloc(t, 120));
    auto *b = static_cast<uint8_t *>(tlsf_malloc(t, 120));
    auto *c = static_cast<uint8_t *>(tlsf_malloc(t, 120));
    auto *keep = static_cast<uint8_t *>(tlsf_malloc(t, 300));
    fill(keep, 300, 77);
    void *bad = cc.damage(t, a, b, c);
    ASSERT_TRUE(log.seen.empty());
    std::vector<walked_block> before = walk(tlsf_get_pool(t));
    EXPECT_EQ(tlsf_free(t, bad), cc.expected);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].first, bad);
    EXPECT_EQ(log.seen[0].second, cc.expected);
    // A refused realloc is reported the same way and moves nothing.
    EXPECT_EQ(tlsf_realloc(t, bad, 64), nullptr);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[1].second, cc.expected);
    // Nothing was changed by the refusals; blocks away from the damage are
    // intact.
    EXPECT_TRUE(intact(keep, 300, 77));
    if (!cc.heap_damaged) {
        std::vector<walked_block> after = walk(tlsf_get_pool(t));
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            EXPECT_EQ(after[i].ptr, before[i].ptr);
            EXPECT_EQ(after[i].used, before[i].used);
        }
        EXPECT_EQ(tlsf_check(t), 0);
        void *more = tlsf_malloc(t, 1000);
        EXPECT_NE(more, nullptr);
        EXPECT_EQ(tlsf_free(t, more), tlsf_fault::none);
    } else {
        EXPECT_GT(tlsf_check(t), 0);
    }
    current_log = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsfCorrupt, ::testing::ValuesIn(CORRUPT),
                         [](const ::testing::TestParamInfo<corrupt_case> &info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !isalnum((unsigned char)c); }, '_');
                             return name;
                         });

TEST(Tlsf, DamagedFreeListIsReportedByMalloc) {
    // A write through a stale pointer into a listed free block: the next
    // allocation from that list refuses it instead of following the links.
    arena mem(16384, 0);
    tlsf_t t = tlsf_create_with_pool(mem.mem, mem.bytes, 0);
    fault_log log;
    current_log = &log;
    tlsf_set_fault_handler(t, record_fault);
    auto *a = static_cast<uint8_t *>(tlsf_malloc(t, 200));
    void *sep = tlsf_malloc(t, 16);
    ASSERT_EQ(tlsf_free(t, a), tlsf_fault::none);
    memset(a, 0x33, 8);
    EXPECT_EQ(tlsf_malloc(t, 200), nullptr);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].second, tlsf_fault::damaged_header);
    (void)sep;
    current_log = nullptr;
}

TEST(Tlsf, FreeOfNullIsIgnored) {
    arena mem(4096, 0);
    tlsf_t t = tlsf_create_with_pool(mem.mem, mem.bytes, 0);
    EXPECT_EQ(tlsf_free(t, nullptr), tlsf_fault::none);
    EXPECT_EQ(tlsf_check(t), 0);
    void *p = tlsf_realloc(t, nullptr, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(tlsf_owns(t, p));
    int outside = 0;
    EXPECT_FALSE(tlsf_owns(t, &outside));
}

} // namespace
