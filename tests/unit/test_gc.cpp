// The garbage-collected heap: layout, placement (small requests from the
// bottom below a ceiling, large ones from the top), reallocation, marking
// (conservative, head pointers only, trace bits, mark-stack overflow),
// finalisers, sweeping, growth into added areas and their release, the
// heap's life figures, and the raising front ends.
//
// Collections are driven through gc_collect_start / gc_collect_root /
// gc_collect_end with explicit roots, so what survives is decided by the
// test and not by what happens to lie on the C stack. Automatic collection
// is switched off wherever an allocation could otherwise trigger one.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <zephyr/linker/linker-defs.h>

#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/host_config.h"

namespace {

constexpr size_t BLOCK = BYTES_PER_BLOCK;

// Blocks of an area set up on [size] bytes at a 16-byte aligned start.
constexpr size_t blocks_for_area(size_t size) {
    return (size - 1) * 8 / 528 * 4;
}

void collect_with_roots(std::initializer_list<void *> roots) {
    std::vector<void *> words(roots);
    gc_collect_start();
    gc_collect_root(words.data(), words.size());
    gc_collect_end();
}

bool alive(const void *p) {
    return gc_nbytes(p) != 0;
}

size_t area_blocks_of_first() {
    return KU_STATE_MEM(area).gc_alloc_table_byte_len * 4;
}

size_t area_count() {
    size_t n = 0;
    for (ku_state_mem_area_t *a = &KU_STATE_MEM(area); a != nullptr; a = a->next) {
        ++n;
    }
    return n;
}

// The first block of [p] and of the pool, and the ceiling, as block numbers
// of the first area.
size_t block_no(const void *p) {
    return static_cast<size_t>(static_cast<const uint8_t *>(p) - KU_STATE_MEM(area).gc_pool_start) / BLOCK;
}
size_t ceiling_block() {
    EXPECT_EQ(KU_STATE_MEM(gc_small_area), &KU_STATE_MEM(area));
    return KU_STATE_MEM(gc_small_limit) * 4;
}

// The C stack of the thread running the tests, so that register and stack
// scanning covers every frame of the test.
char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

template <size_t N> struct HeapFixture : ::testing::Test {
    alignas(16) static inline uint8_t heap[N];

    // Growth takes areas from the port heap, which the board sets up first.
    static void SetUpTestSuite() {
        port_heap_init();
    }

    void SetUp() override {
        std::memset(heap, 0xA5, sizeof heap);
        gc_init(heap, heap + sizeof heap);
        qstr_init(); // type names for printing exceptions
        KU_STATE_THREAD(stack_top) = thread_stack_top();
        KU_STATE_THREAD(pystack_start) = nullptr;
        KU_STATE_THREAD(pystack_cur) = nullptr;
        // Nothing may be collected behind the test's back.
        KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    }
    void TearDown() override {
        KU_STATE_THREAD(gc_lock_depth) = 0;
        gc_deinit();
    }
};

using Heap = HeapFixture<16384>;

// ---------------------------------------------------------------------------
// Layout.

TEST_F(Heap, AreaLayoutPutsThePoolAtTheEndBehindItsTables) {
    const ku_state_mem_area_t &a = KU_STATE_MEM(area);
    size_t n = blocks_for_area(sizeof heap);
    EXPECT_EQ(a.gc_alloc_table_byte_len * 4, n);
    EXPECT_EQ(a.gc_alloc_table_start, heap);
    EXPECT_EQ(a.gc_pool_end, heap + sizeof heap);
    EXPECT_EQ(a.gc_pool_start, heap + sizeof heap - n * BLOCK);
    EXPECT_GE(a.gc_pool_start, a.gc_collect_table_start + (n + 7) / 8);
    EXPECT_GT(a.gc_collect_table_start, a.gc_finaliser_table_start);
    EXPECT_TRUE(gc_alloc_possible());
    EXPECT_TRUE(gc_ptr_on_heap(a.gc_pool_start));
    EXPECT_TRUE(gc_ptr_on_heap(a.gc_pool_end - 1));
    EXPECT_FALSE(gc_ptr_on_heap(a.gc_pool_end));
    EXPECT_FALSE(gc_ptr_on_heap(a.gc_pool_start - 1));
    EXPECT_EQ(gc_get_ptr_area(a.gc_pool_start), &KU_STATE_MEM(area));
    EXPECT_EQ(gc_get_ptr_area(a.gc_pool_start + 4), nullptr);

    // The whole pool is one allocation, and its last byte is the area's end.
    void *p = gc_alloc(n * BLOCK, 0);
    EXPECT_EQ(p, a.gc_pool_start);
    EXPECT_EQ(gc_nbytes(p), n * BLOCK);
}

// The end is rounded down to a block; odd and unaligned sizes still give
// tables that stop short of the pool.
TEST(HeapLayout, OddSizesKeepTablesClearOfThePool) {
    alignas(16) static uint8_t buf[4096 + 64];
    // Start 13 with 1123 bytes is the case where the table length from the
    // size formula would leave no room for the spare byte.
    for (size_t start : {0u, 1u, 4u, 13u, 15u}) {
        for (size_t size : {200u, 529u, 1057u, 1123u, 2100u, 4000u}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " size " << size);
            gc_init(buf + start, buf + start + size);
            const ku_state_mem_area_t &a = KU_STATE_MEM(area);
            size_t n = a.gc_alloc_table_byte_len * 4;
            EXPECT_GT(n, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.gc_pool_end) % 16, 0u);
            EXPECT_LE(a.gc_pool_end, buf + start + size);
            EXPECT_GE(a.gc_pool_start, a.gc_collect_table_start + (n + 7) / 8);
            void *p = gc_alloc(n * BLOCK, 0);
            EXPECT_EQ(p, a.gc_pool_start);
            gc_deinit();
        }
    }
}

// ---------------------------------------------------------------------------
// Allocation.

TEST_F(Heap, ZeroBytesGiveNull) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(m_malloc(0), nullptr); // and does not raise
    EXPECT_EQ(m_malloc_without_collect(0), nullptr);
}

TEST_F(Heap, RequestsRoundUpToBlocksAndAreZeroed) {
    struct {
        size_t bytes;
        size_t blocks;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {1000, 63}};
    for (auto c : cases) {
        SCOPED_TRACE(c.bytes);
        auto *p = static_cast<uint8_t *>(gc_alloc(c.bytes, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * BLOCK);
        for (size_t i = 0; i < c.blocks * BLOCK; ++i) {
            ASSERT_EQ(p[i], 0) << "byte " << i;
        }
        std::memset(p, 0xEE, c.blocks * BLOCK);
        gc_free(p);
    }
}

TEST_F(Heap, FirstFitReusesTheLowestHoleThatIsBigEnough) {
    uint8_t *a = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *b = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *c = static_cast<uint8_t *>(gc_alloc(32, 0));
    uint8_t *d = static_cast<uint8_t *>(gc_alloc(16, 0));
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(c, a + 32);
    EXPECT_EQ(d, a + 64);
    gc_free(a);
    gc_free(c);
    // Three blocks fit in neither hole: they go after d.
    EXPECT_EQ(gc_alloc(48, 0), a + 80);
    // Two blocks fit in c's hole, one block in a's.
    EXPECT_EQ(gc_alloc(32, 0), c);
    EXPECT_EQ(gc_alloc(16, 0), a);
}

// Seeded runs of allocations, frees and collections against a model of the
// block table and of placement: a small request (below sixteen blocks)
// takes the first fit from the search index below the ceiling, else (no
// collection allowed here) the first fit above it, and then the ceiling
// rises to the top until the next collection; a large one takes the top of
// the highest stretch of free blocks above the ceiling that holds it, else
// of any stretch. Short runs are found block by block, long ones a table
// byte or word at a time, the top-down search a word at a time; a sweep
// keeps exactly the roots with their lengths. The model reads the ceiling
// from the heap at each step.
TEST_F(Heap, AllocationsFreesAndSweepsFollowAModelOfPlacement) {
    void *probe = gc_alloc(16, 0);
    auto *pool = static_cast<uint8_t *>(probe);
    gc_free(probe);
    const size_t n_blocks = area_blocks_of_first();
    size_t peak_blocks = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        gc_collect_start();
        gc_collect_end(); // empty heap, search index 0
        std::vector<int> owner(n_blocks, -1);
        std::vector<std::pair<size_t, size_t>> live; // (start, length) by id
        std::vector<int> ids;
        size_t index = 0; // ATB byte where searches start
        uint32_t rng = seed * 2654435761u;
        auto next = [&rng](uint32_t n) {
            rng = rng * 1664525u + 1013904223u;
            return (rng >> 8) % n;
        };
        // The first run of [n] free blocks in [from, to); its last block.
        auto first_fit = [&](size_t n, size_t from, size_t to) {
            size_t run = 0;
            for (size_t b = from; b < to; ++b) {
                run = owner[b] < 0 ? run + 1 : 0;
                if (run == n) {
                    return b;
                }
            }
            return SIZE_MAX;
        };
        // The top [n] blocks of the highest stretch of free blocks in
        // [floor, n_blocks) that holds them; their last block.
        auto highest_fit = [&](size_t n, size_t floor) {
            size_t run = 0;
            for (size_t b = n_blocks; b-- > floor;) {
                if (owner[b] >= 0) {
                    run = 0;
                } else if (++run == n) {
                    // Back up to the top of this stretch.
                    size_t top = b + n;
                    while (top < n_blocks && owner[top] < 0) {
                        ++top;
                    }
                    return top - 1;
                }
            }
            return SIZE_MAX;
        };
        for (int step = 0; step < 600; ++step) {
            uint32_t what = next(10);
            if (what < 6) {
                size_t n = what < 3 ? 1 + next(3) : 1 + next(what == 5 ? 70 : 20);
                const size_t ceiling = KU_STATE_MEM(gc_small_limit) * 4; // a block
                ASSERT_EQ(KU_STATE_MEM(gc_small_area), &KU_STATE_MEM(area));
                auto full = [&](size_t byte) {
                    return owner[byte * 4] >= 0 && owner[byte * 4 + 1] >= 0 &&
                           owner[byte * 4 + 2] >= 0 && owner[byte * 4 + 3] >= 0;
                };
                size_t end;
                size_t new_index = index;
                bool spills = false;
                if (n < 16) {
                    while (new_index * 4 < ceiling && full(new_index)) {
                        ++new_index;
                    }
                    end = first_fit(n, new_index * 4, ceiling);
                    bool below = end != SIZE_MAX;
                    spills = !below;
                    if (!below) {
                        if (n == 1) {
                            new_index = std::max(new_index, ceiling / 4);
                        }
                        while (new_index * 4 < n_blocks && full(new_index)) {
                            ++new_index;
                        }
                        end = first_fit(n, new_index * 4, n_blocks);
                    }
                    if (n == 1 && below) {
                        new_index = (end + 1) / 4;
                    }
                } else {
                    end = n <= n_blocks - ceiling ? highest_fit(n, ceiling) : SIZE_MAX;
                    if (end == SIZE_MAX) {
                        end = highest_fit(n, 0);
                    }
                }
                if (end == SIZE_MAX) {
                    continue; // would grow the heap: not what this test is about
                }
                index = new_index;
                auto *p = static_cast<uint8_t *>(gc_alloc(n * BLOCK, what == 4 ? GC_FLAG_NO_TRACE : 0));
                size_t start = end - n + 1;
                ASSERT_EQ(p, pool + start * BLOCK) << "step " << step << " n " << n;
                if (spills) {
                    ASSERT_EQ(KU_STATE_MEM(gc_small_limit) * 4, n_blocks) << "step " << step;
                }
                int id = static_cast<int>(live.size());
                live.push_back({start, n});
                ids.push_back(id);
                for (size_t b = start; b <= end; ++b) {
                    owner[b] = id;
                }
            } else if (what < 9 && !ids.empty()) {
                size_t k = next(static_cast<uint32_t>(ids.size()));
                auto [start, n] = live[ids[k]];
                gc_free(pool + start * BLOCK);
                for (size_t b = start; b < start + n; ++b) {
                    owner[b] = -1;
                }
                index = std::min(index, start / 4);
                ids.erase(ids.begin() + static_cast<long>(k));
            } else {
                std::vector<void *> roots;
                std::vector<int> kept;
                for (int id : ids) {
                    if (next(2) == 0) {
                        roots.push_back(pool + live[id].first * BLOCK);
                        kept.push_back(id);
                    } else {
                        for (size_t b = live[id].first; b < live[id].first + live[id].second; ++b) {
                            owner[b] = -1;
                        }
                    }
                }
                for (int id : kept) {
                    std::memset(pool + live[id].first * BLOCK, 0, live[id].second * BLOCK);
                }
                gc_collect_start();
                gc_collect_root(roots.data(), roots.size());
                gc_collect_end();
                size_t kept_blocks = 0;
                for (int id : ids) {
                    bool should = std::find(kept.begin(), kept.end(), id) != kept.end();
                    ASSERT_EQ(gc_nbytes(pool + live[id].first * BLOCK), should ? live[id].second * BLOCK : 0u)
                        << "step " << step;
                    kept_blocks += should ? live[id].second : 0;
                }
                // The sweep's count of what it kept feeds the peak figure.
                peak_blocks = std::max(peak_blocks, kept_blocks);
                gc_stats_t st;
                gc_get_stats(&st);
                ASSERT_EQ(st.peak_live, peak_blocks * BLOCK) << "step " << step;
                ids = kept;
                index = 0;
            }
        }
        for (int id : ids) {
            gc_free(pool + live[id].first * BLOCK);
        }
    }
}

TEST_F(Heap, FreeIgnoresNullAndIsSkippedWhileLocked) {
    gc_free(nullptr);
    void *p = gc_alloc(16, 0);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    gc_free(p);
    EXPECT_TRUE(alive(p));
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_FALSE(alive(p));
}

TEST_F(Heap, LockedHeapRefusesAllocation) {
    void *p = gc_alloc(16, 0);
    gc_lock();
    gc_lock();
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    gc_unlock();
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_unlock();
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Heap, FreeingSomethingThatIsNotAnAllocationIsFatal) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, 0));
    EXPECT_DEATH(gc_free(p + 16), "assertion failed");
    EXPECT_DEATH(gc_free(p + 4), "assertion failed");
    gc_free(p);
    EXPECT_DEATH(gc_free(p), "assertion failed");
}

// ---------------------------------------------------------------------------
// Placement.

TEST_F(Heap, SmallRequestsFillFromTheBottomAndLargeOnesFromTheTop) {
    const uint8_t *end = KU_STATE_MEM(area).gc_pool_end;
    auto *a = static_cast<uint8_t *>(gc_alloc(16, 0));
    auto *big = static_cast<uint8_t *>(gc_alloc(20 * BLOCK, 0));
    auto *b = static_cast<uint8_t *>(gc_alloc(15 * BLOCK, 0)); // the largest small size
    auto *bigger = static_cast<uint8_t *>(gc_alloc(30 * BLOCK, 0));
    EXPECT_EQ(a, KU_STATE_MEM(area).gc_pool_start);
    EXPECT_EQ(b, a + BLOCK);
    EXPECT_EQ(big + 20 * BLOCK, end);
    EXPECT_EQ(bigger + 30 * BLOCK, big);
    EXPECT_GE(block_no(bigger), ceiling_block());
    // A large hole left at the top is the highest fit for what fits in it.
    gc_free(big);
    EXPECT_EQ(gc_alloc(16 * BLOCK, 0), end - 16 * BLOCK);
}

// A large request that could never fit above the ceiling takes the highest
// fit below it at once, without a collection first.
TEST_F(Heap, ALargeRequestLongerThanTheRegionAboveTheCeilingGoesLower) {
    if constexpr (kuvio_gc_stress) {
        GTEST_SKIP() << "every allocation collects in this build";
    }
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    size_t above = area_blocks_of_first() - ceiling_block();
    gc_stats_t before;
    gc_get_stats(&before);
    auto *p = static_cast<uint8_t *>(gc_alloc((above + 10) * BLOCK, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p + (above + 10) * BLOCK, KU_STATE_MEM(area).gc_pool_end);
    gc_stats_t after;
    gc_get_stats(&after);
    EXPECT_EQ(after.collections, before.collections);
}

// The pattern that cuts a first-fit heap into pieces: a table that grows by
// replacement (a dict's) while small long-lived objects (its keys) are made
// one by one among temporaries many times their number. Its peak live data
// is about the table's last two sizes and the keys; every step must
// succeed in a heap twice that size.
using Heap64 = HeapFixture<65536>;
TEST_F(Heap64, AGrowingTableAndItsKeysFitInTwiceTheirSize) {
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    // The table is reached from the value stack, the keys from the table.
    void *root[1] = {nullptr};
    KU_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(root);
    KU_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(root + 1);
    constexpr size_t n_keys = 1000;       // one-block keys: 16000 bytes
    size_t cap = 8;                       // the table's slots, one word each
    auto **table = static_cast<void **>(gc_alloc(cap * sizeof(void *), 0));
    root[0] = table;
    uint32_t rng = 12345;
    for (size_t k = 0; k < n_keys; ++k) {
        // Temporaries, as a program makes while it works out each key.
        for (int t = 0; t < 12; ++t) {
            rng = rng * 1664525u + 1013904223u;
            ASSERT_NE(gc_alloc(16 * (1 + (rng >> 30)), GC_FLAG_NO_TRACE), nullptr) << "key " << k;
        }
        if (k == cap) {
            // Grow by a third: the new table is made while the old one lives.
            size_t new_cap = cap + cap / 3 + 8;
            auto **bigger = static_cast<void **>(gc_alloc(new_cap * sizeof(void *), 0));
            ASSERT_NE(bigger, nullptr) << "table of " << new_cap << " at key " << k;
            std::memcpy(bigger, table, cap * sizeof(void *));
            root[0] = bigger;
            gc_free(table);
            table = bigger;
            cap = new_cap;
        }
        table[k] = gc_alloc(16, 0);
        ASSERT_NE(table[k], nullptr) << "key " << k;
    }
    // Peak live: the keys and the last table beside the one before it,
    // under a third of the heap: the test has room to spare for conservative
    // words on the C stack, but not for keys strewn over the heap.
    EXPECT_LT((n_keys + cap * 7 / 4 / 4) * BLOCK, sizeof heap / 2);
    for (size_t k = 0; k < n_keys; ++k) {
        ASSERT_TRUE(alive(table[k])) << "key " << k;
    }
    KU_STATE_THREAD(pystack_start) = nullptr;
    KU_STATE_THREAD(pystack_cur) = nullptr;
}

// With automatic collection on, a small request that finds the region below
// the ceiling full collects first, and lands low again in what that freed:
// small survivors stay together instead of spreading over the free space
// that large blocks need.
TEST_F(Heap64, AFullSmallRegionCollectsBeforeAnythingGoesAboveTheCeiling) {
    if constexpr (kuvio_gc_stress) {
        GTEST_SKIP() << "every allocation collects in this build";
    }
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    size_t ceiling = ceiling_block();
    // Pointer-free garbage up to the ceiling (only stale words on the C
    // stack could keep any of it; most of it must go).
    size_t n = 0;
    while (block_no(gc_alloc(16, GC_FLAG_NO_TRACE)) + 1 < ceiling) {
        ++n;
    }
    gc_stats_t before;
    gc_get_stats(&before);
    void *p = gc_alloc(16, 0);
    gc_stats_t after;
    gc_get_stats(&after);
    EXPECT_EQ(after.collections, before.collections + 1);
    EXPECT_LT(block_no(p), ceiling_block());
    EXPECT_LT(block_no(p), n / 2);
}

// After a collection, the region below the ceiling has room for half as
// many small objects again without another collection, and the region
// above it room for a table one and a half times the largest survivor,
// clear of every small survivor, in roomy and in tight heaps alike.
TEST_F(Heap64, TheCeilingLeavesRoomOnBothSidesForWhatSurvived) {
    if constexpr (kuvio_gc_stress) {
        GTEST_SKIP() << "every allocation collects in this build";
    }
    struct {
        size_t small;       // one-block survivors
        size_t large_words; // a survivor of this many words
    } cases[] = {{200, 256}, {1000, 512}, {1500, 1024}, {50, 2048}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.small << " small, " << c.large_words << " words");
        std::vector<void *> roots;
        for (size_t i = 0; i < c.small; ++i) {
            roots.push_back(gc_alloc(16, 0));
            gc_alloc(16, 0); // garbage between them
        }
        void *table = gc_alloc(c.large_words * sizeof(void *), 0);
        roots.push_back(table);
        gc_collect_start();
        gc_collect_root(roots.data(), roots.size());
        gc_collect_end();
        size_t top_small = 0;
        for (size_t i = 0; i < c.small; ++i) {
            top_small = std::max(top_small, block_no(roots[i]));
        }

        KU_STATE_MEM(gc_auto_collect_enabled) = 1;
        gc_stats_t before;
        gc_get_stats(&before);
        auto *bigger = static_cast<uint8_t *>(gc_alloc(c.large_words * sizeof(void *) * 3 / 2, 0));
        ASSERT_NE(bigger, nullptr);
        EXPECT_GE(block_no(bigger), ceiling_block());
        EXPECT_GT(block_no(bigger), top_small);
        std::vector<void *> more;
        for (size_t i = 0; i < c.small / 2; ++i) {
            more.push_back(gc_alloc(16, 0));
            ASSERT_LT(block_no(more.back()), ceiling_block()) << i;
        }
        gc_stats_t after;
        gc_get_stats(&after);
        EXPECT_EQ(after.collections, before.collections);
        KU_STATE_MEM(gc_auto_collect_enabled) = 0;
        collect_with_roots({});
    }
}

// ---------------------------------------------------------------------------
// Reallocation.

TEST_F(Heap, ReallocWithinTheBlocksOrIntoFollowingFreeBlocksStaysInPlace) {
    auto *p = static_cast<uint8_t *>(gc_alloc(17, 0));
    std::memset(p, 0x11, 32);
    EXPECT_EQ(gc_realloc(p, 32, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_realloc(p, 33, false), p); // the next block is free
    EXPECT_EQ(gc_nbytes(p), 48u);
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(p[i], i < 32 ? 0x11 : 0) << "byte " << i; // added bytes zeroed
    }
}

TEST_F(Heap, ReallocShrinkFreesTheTailForTheNextAllocation) {
    auto *p = static_cast<uint8_t *>(gc_alloc(64, 0));
    void *after = gc_alloc(16, 0);
    EXPECT_EQ(gc_realloc(p, 16, false), p);
    EXPECT_EQ(gc_nbytes(p), 16u);
    EXPECT_TRUE(alive(after));
    EXPECT_EQ(gc_alloc(48, 0), p + 16);
}

TEST_F(Heap, ReallocThatCannotGrowInPlaceMovesOnlyWhenAllowed) {
    auto *p = static_cast<uint8_t *>(gc_alloc(32, GC_FLAG_NO_TRACE));
    void *blocker = gc_alloc(16, 0);
    std::memset(p, 0x5A, 32);

    EXPECT_EQ(gc_realloc(p, 80, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u); // untouched

    auto *q = static_cast<uint8_t *>(gc_realloc(p, 80, true));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_FALSE(alive(p));
    EXPECT_EQ(gc_nbytes(q), 80u);
    for (size_t i = 0; i < 80; ++i) {
        ASSERT_EQ(q[i], i < 32 ? 0x5A : 0) << "byte " << i;
    }

    // The moved block is still pointer-free: what it points at dies.
    void *child = gc_alloc(16, 0);
    std::memcpy(q, &child, sizeof child);
    collect_with_roots({q, blocker});
    EXPECT_TRUE(alive(q));
    EXPECT_FALSE(alive(child));
}

TEST_F(Heap, ReallocOfNullAllocatesAndToZeroFrees) {
    void *p = gc_realloc(nullptr, 20, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_FALSE(alive(p));
}

// A block that grows past the small sizes leaves the small region even
// when the blocks after it are free: a long buffer among small objects is
// what cuts that region up. It keeps its contents.
TEST_F(Heap, ReallocThatMakesABlockLargeMovesItAboveTheCeiling) {
    auto *p = static_cast<uint8_t *>(gc_alloc(48, GC_FLAG_NO_TRACE));
    std::memset(p, 0x3C, 48);
    ASSERT_LT(block_no(p), ceiling_block());
    auto *q = static_cast<uint8_t *>(gc_realloc(p, 20 * BLOCK, true));
    ASSERT_NE(q, nullptr);
    EXPECT_GE(block_no(q), ceiling_block());
    EXPECT_FALSE(alive(p));
    for (size_t i = 0; i < 20 * BLOCK; ++i) {
        ASSERT_EQ(q[i], i < 48 ? 0x3C : 0) << "byte " << i;
    }
    // Growing a block that stays small still happens in place.
    auto *r = static_cast<uint8_t *>(gc_alloc(16, 0));
    EXPECT_EQ(gc_realloc(r, 5 * BLOCK, true), r);
}

// A large block placed from the top has its free space below it: growing
// moves its head down over free blocks, so the block keeps its end, its
// contents and its trace and finaliser bits, and needs no second run.
TEST_F(Heap, ReallocOfATopBlockGrowsDownIntoTheFreeBlocksBeforeIt) {
    for (unsigned flags : {0u, unsigned{GC_FLAG_NO_TRACE}}) {
        SCOPED_TRACE(flags);
        auto *top = static_cast<uint8_t *>(gc_alloc(20 * BLOCK, flags));
        ASSERT_EQ(top + 20 * BLOCK, KU_STATE_MEM(area).gc_pool_end);
        for (size_t i = 0; i < 20 * BLOCK; ++i) {
            top[i] = static_cast<uint8_t>(i * 7);
        }
        void *child = gc_alloc(16, 0);
        std::memcpy(top + 4, &child, sizeof child);
        auto *grown = static_cast<uint8_t *>(gc_realloc(top, 32 * BLOCK, true));
        ASSERT_EQ(grown, top - 12 * BLOCK);
        EXPECT_EQ(gc_nbytes(grown), 32 * BLOCK);
        EXPECT_FALSE(alive(top)); // now a tail of the same allocation
        for (size_t i = 0; i < 32 * BLOCK; ++i) {
            if (i < 4 || i >= 4 + sizeof child) {
                ASSERT_EQ(grown[i], i < 20 * BLOCK ? static_cast<uint8_t>(i * 7) : 0) << "byte " << i;
            }
        }
        collect_with_roots({grown});
        EXPECT_TRUE(alive(grown));
        EXPECT_EQ(alive(child), flags == 0);
        gc_free(grown);
        collect_with_roots({});
    }
}

// When the move of a block that grows large finds no room, growing where
// it lies is still better than failing.
TEST_F(Heap, ReallocThatCannotMoveGrowsInPlaceAfterAll) {
    corvane_host_config.heap_fixed = true; // no area to move to either
    std::vector<void *> fill;
    auto *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    for (void *q; (q = gc_alloc(16, 0)) != nullptr;) {
        fill.push_back(q);
    }
    // Seventeen free blocks after p and no longer run anywhere.
    for (size_t k = 0; k < 17; ++k) {
        gc_free(fill[k]);
    }
    EXPECT_EQ(gc_realloc(p, 18 * BLOCK, true), p);
    EXPECT_EQ(gc_nbytes(p), 18 * BLOCK);
    corvane_host_config.heap_fixed = false;
}

// ---------------------------------------------------------------------------
// Marking and sweeping.

TEST_F(Heap, OnlyAPointerToTheFirstByteKeepsAnAllocationAlive) {
    struct {
        size_t offset;
        bool keeps_alive;
    } cases[] = {{0, true}, {4, false}, {15, false}, {16, false}, {31, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.offset);
        auto *p = static_cast<uint8_t *>(gc_alloc(48, 0));
        collect_with_roots({p + c.offset});
        EXPECT_EQ(alive(p), c.keeps_alive);
        gc_free(c.keeps_alive ? p : nullptr);
    }
}

TEST_F(Heap, PointerFreeContentsAreNotTraced) {
    for (unsigned flags : {0u, GC_FLAG_NO_TRACE}) {
        SCOPED_TRACE(flags);
        void **holder = static_cast<void **>(gc_alloc(32, flags));
        void *child = gc_alloc(16, 0);
        holder[5] = child; // in the second block: the whole length is scanned
        collect_with_roots({holder});
        EXPECT_TRUE(alive(holder));
        EXPECT_EQ(alive(child), flags == 0);
        gc_free(holder);
        gc_free(flags == 0 ? child : nullptr);
    }
}

TEST_F(Heap, FrontEndsChooseTracing) {
    struct {
        void *(*alloc)(size_t);
        bool traced;
    } cases[] = {
        {m_malloc, true},
        {m_malloc0, true},
        {m_malloc_maybe, true},
        {m_malloc_without_collect, false},
        {m_malloc_maybe_without_collect, false},
    };
    for (auto c : cases) {
        void **holder = static_cast<void **>(c.alloc(16));
        void *child = gc_alloc(16, 0);
        holder[0] = child;
        collect_with_roots({holder});
        EXPECT_EQ(alive(child), c.traced);
        gc_free(holder);
        gc_free(c.traced ? child : nullptr);
    }
}

TEST_F(Heap, UnreachableAllocationsAreFreedAndReachableOnesKept) {
    void **a = static_cast<void **>(gc_alloc(16, 0));
    void **b = static_cast<void **>(gc_alloc(64, 0));
    void *c = gc_alloc(16, 0);
    void *d = gc_alloc(16, 0);
    a[0] = b;
    b[7] = c;
    b[3] = a; // cycles are fine
    collect_with_roots({a});
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
    EXPECT_TRUE(alive(c));
    EXPECT_FALSE(alive(d));
    EXPECT_EQ(gc_nbytes(b), 64u); // tails of survivors stay tails

    collect_with_roots({});
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(b));
    EXPECT_FALSE(alive(c));
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
}

// A deep chain keeps the mark stack shallow (depth first, one child each);
// a wide node pushes more children than the stack holds, and the rescan
// must still reach their descendants.
TEST_F(Heap, DeepChainsAndWideNodesAreMarkedCompletely) {
    constexpr size_t depth = 65;
    void **chain[depth];
    for (size_t i = 0; i < depth; ++i) {
        chain[i] = static_cast<void **>(gc_alloc(16, 0));
        if (i > 0) {
            chain[i - 1][0] = chain[i];
        }
    }

    constexpr size_t width = 3 * KU_GC_STACK_SIZE;
    void **wide = static_cast<void **>(gc_alloc(width * sizeof(void *), 0));
    void **grandchild[width];
    for (size_t i = 0; i < width; ++i) {
        void **child = static_cast<void **>(gc_alloc(16, 0));
        grandchild[i] = static_cast<void **>(gc_alloc(16, 0));
        grandchild[i][0] = gc_alloc(16, 0);
        child[1] = grandchild[i];
        wide[i] = child;
    }

    void *roots[] = {chain[0], wide};
    gc_collect_start();
    gc_collect_root(roots, 2);
    EXPECT_EQ(KU_STATE_MEM(gc_stack_overflow), 1); // the case under test
    gc_collect_end();
    EXPECT_EQ(KU_STATE_MEM(gc_stack_overflow), 0);

    for (size_t i = 0; i < depth; ++i) {
        EXPECT_TRUE(alive(chain[i])) << "link " << i;
    }
    for (size_t i = 0; i < width; ++i) {
        EXPECT_TRUE(alive(wide[i])) << "child " << i;
        EXPECT_TRUE(alive(grandchild[i])) << "grandchild " << i;
        EXPECT_TRUE(alive(grandchild[i][0])) << "great-grandchild " << i;
    }
}

// A list of records wider than the mark stack: each record (two blocks) and
// the strings in it (a traced object and its text) are traced on the spot
// when the stack is full, deeper objects are left to the rescan, and
// everything reachable survives.
TEST_F(Heap, WideListsOfSmallRecordsAreMarkedCompletely) {
    constexpr size_t width = 4 * KU_GC_STACK_SIZE;
    auto **list = static_cast<void **>(gc_alloc(width * sizeof(void *), 0));
    struct record {
        void **record;
        void **str;
        void *text;
        void **deep;
    };
    std::vector<record> made;
    for (size_t i = 0; i < width; ++i) {
        record r;
        r.record = static_cast<void **>(gc_alloc(2 * BLOCK, 0));
        r.str = static_cast<void **>(gc_alloc(BLOCK, 0));
        r.text = gc_alloc(BLOCK, GC_FLAG_NO_TRACE);
        r.deep = static_cast<void **>(gc_alloc(BLOCK, 0));
        r.str[3] = r.text;
        r.str[1] = r.deep;  // a level further than tracing on the spot goes
        r.deep[0] = gc_alloc(3 * BLOCK, 0);
        r.record[5] = r.str; // in its second block
        gc_alloc(BLOCK, 0);  // garbage
        list[i] = r.record;
        made.push_back(r);
    }
    collect_with_roots({list});
    for (size_t i = 0; i < width; ++i) {
        const record &r = made[i];
        ASSERT_TRUE(alive(r.record)) << i;
        ASSERT_TRUE(alive(r.str)) << i;
        ASSERT_TRUE(alive(r.text)) << i;
        ASSERT_TRUE(alive(r.deep)) << i;
        ASSERT_TRUE(alive(r.deep[0])) << i;
    }
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, (width * sizeof(void *) + width * (2 + 1 + 1 + 1 + 3) * BLOCK + BLOCK - 1) /
                             BLOCK * BLOCK);
}

TEST_F(Heap, StateRootsAndThePythonValueStackAreScanned) {
    void *via_state = gc_alloc(16, 0);
    void *via_pystack = gc_alloc(16, 0);
    void *above_pystack_cur = gc_alloc(16, 0);
    void *pystack[4] = {nullptr, via_pystack, above_pystack_cur, nullptr};
    KU_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(pystack);
    KU_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(pystack + 2);
    KU_STATE_VM(ku_sys_argv_obj) = via_state;

    collect_with_roots({});
    EXPECT_TRUE(alive(via_state));
    EXPECT_TRUE(alive(via_pystack));
    EXPECT_FALSE(alive(above_pystack_cur));

    KU_STATE_VM(ku_sys_argv_obj) = nullptr;
    KU_STATE_THREAD(pystack_start) = nullptr;
    KU_STATE_THREAD(pystack_cur) = nullptr;
}

// An object referenced only from a C local must survive a collection that
// scans the registers and the C stack.
TEST_F(Heap, RegisterAndStackScanKeepsObjectsHeldInCLocals) {
    void *volatile local = gc_alloc(32, 0);
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    gc_collect_end();
    EXPECT_EQ(gc_nbytes(local), 32u);
}

// Words left in the dead stack below a frame. The word looked for reaches
// the helpers masked, so that no frame of the test holds it plainly.
constexpr uintptr_t WORD_MASK = 0x5A5A5A5A;

// A deep call's frame: copies of a word that outlive its return.
__attribute__((noinline)) void leave_words(uintptr_t masked) {
    volatile uintptr_t slots[256];
    for (auto &slot : slots) {
        slot = masked ^ WORD_MASK;
    }
}

// A call that leaves the same words and raises.
[[noreturn]] __attribute__((noinline)) void leave_words_and_raise(uintptr_t masked) {
    volatile uintptr_t slots[256];
    for (auto &slot : slots) {
        slot = masked ^ WORD_MASK;
    }
    nlr_jump(const_cast<uintptr_t *>(&slots[0]));
}

// Copies of the word in the dead stack below this call's own frame (which
// lies where the frames above were): what a frame built there without
// writing every slot would show the collector.
__attribute__((noinline, no_sanitize_address)) size_t dead_stack_copies(uintptr_t masked) {
    const uintptr_t word = masked ^ WORD_MASK;
    auto *frame = static_cast<volatile uintptr_t *>(__builtin_frame_address(0));
    size_t n = 0;
    // Past the few words of this frame, down through the depth of the frames above.
    for (ptrdiff_t i = 64; i < 1024; ++i) {
        n += frame[-i] == word ? 1 : 0;
    }
    return n;
}

// A collection may leave no word of a block it freed in the stack below it:
// the next object made in that block would be kept by such a word wherever
// a later frame fails to overwrite it (the compiler and the finalisers
// leave them; the program's first frames are built there).
TEST_F(Heap, ACollectionClearsTheDeadStackBelowIt) {
    uintptr_t masked = reinterpret_cast<uintptr_t>(gc_alloc(32, 0)) ^ WORD_MASK;
    leave_words(masked);
    ASSERT_GT(dead_stack_copies(masked), 100u);
    leave_words(masked);
    collect_with_roots({});
    EXPECT_FALSE(alive(reinterpret_cast<void *>(masked ^ WORD_MASK)));
    EXPECT_EQ(dead_stack_copies(masked), 0u);
}

// A raise clears the frames it leaves: a failed growth's old array or the
// container being filled must not survive in them.
TEST_F(Heap, ARaiseClearsTheFramesItLeaves) {
    uintptr_t masked = reinterpret_cast<uintptr_t>(gc_alloc(32, 0)) ^ WORD_MASK;
    leave_words(masked);
    ASSERT_GT(dead_stack_copies(masked), 100u);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        leave_words_and_raise(masked);
    }
    EXPECT_EQ(dead_stack_copies(masked), 0u);
}

// ---------------------------------------------------------------------------
// Finalisers.

std::string exception_text(void *exc) {
    std::string out;
    ku_print_t print = {&out, [](void *data, const char *str, size_t len) {
                            static_cast<std::string *>(data)->append(str, len);
                        }};
    ku_obj_print_helper(&print, exc, PRINT_EXC);
    return out;
}

int del_calls;
ku_obj_t del_self;
void *del_alloc_result;
bool del_m_malloc_returned;
std::string del_exception;
enum class del_action { count, allocate, free_other };
del_action del_mode;
void *del_other;

ku_obj_t test_del(ku_obj_t self) {
    ++del_calls;
    del_self = self;
    switch (del_mode) {
    case del_action::count:
        break;
    case del_action::allocate: {
        del_alloc_result = gc_alloc(16, 0);
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            m_malloc(16);
            nlr_pop();
            del_m_malloc_returned = true;
        } else {
            del_exception = exception_text(nlr.ret_val);
            nlr_jump(nlr.ret_val); // on to the collector's protected call
        }
        break;
    }
    case del_action::free_other:
        gc_free(del_other);
        break;
    }
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_1(test_del_obj, test_del);
const ku_rom_map_elem_t test_del_locals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&test_del_obj)},
};
KU_DEFINE_CONST_DICT(test_del_locals, test_del_locals_table);
KU_DEFINE_CONST_OBJ_TYPE(test_del_type, KU_QSTR_object, 0, locals_dict, &test_del_locals);

struct test_del_obj_t {
    ku_obj_base_t base;
    ku_obj_t payload;
};

struct Finaliser : Heap {
    void SetUp() override {
        Heap::SetUp();
        del_calls = 0;
        del_self = nullptr;
        del_mode = del_action::count;
        del_alloc_result = reinterpret_cast<void *>(1);
        del_m_malloc_returned = false;
        del_exception.clear();
    }
};

TEST_F(Finaliser, RunsOnceWhenTheObjectDiesAndNotWhileItLives) {
    auto *o = ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    collect_with_roots({o});
    EXPECT_EQ(del_calls, 0);
    collect_with_roots({});
    EXPECT_EQ(del_calls, 1);
    EXPECT_EQ(del_self, o);
    EXPECT_FALSE(alive(o));
    // Its block, reused without a finaliser, does not run it again.
    void *p = gc_alloc(16, 0);
    EXPECT_EQ(p, o);
    static_cast<ku_obj_base_t *>(p)->type = &test_del_type;
    collect_with_roots({});
    EXPECT_EQ(del_calls, 1);
}

TEST_F(Finaliser, ExplicitFreeAndUntypedObjectsRunNothing) {
    auto *freed = ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    gc_free(freed);
    void *untyped = gc_alloc(16, GC_FLAG_FINALISER); // type never set
    void *plain = ku_obj_malloc<test_del_obj_t>(&test_del_type);
    collect_with_roots({});
    EXPECT_EQ(del_calls, 0);
    EXPECT_FALSE(alive(untyped));
    EXPECT_FALSE(alive(plain));
}

TEST_F(Finaliser, ReallocMoveKeepsTheFinaliser) {
    void *o = gc_alloc(16, GC_FLAG_FINALISER);
    static_cast<ku_obj_base_t *>(o)->type = &test_del_type;
    gc_alloc(16, 0); // blocks growth in place
    void *moved = gc_realloc(o, 64, true);
    ASSERT_NE(moved, o);
    collect_with_roots({});
    EXPECT_EQ(del_calls, 1);
    EXPECT_EQ(del_self, moved);
}

TEST_F(Finaliser, AllocationInsideDelFailsAndTheObjectIsStillFreed) {
    del_mode = del_action::allocate;
    auto *o = ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    void *later = ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    collect_with_roots({});
    // Both finalisers ran: the first one's exception did not stop the pass.
    EXPECT_EQ(del_calls, 2);
    EXPECT_EQ(del_self, later);
    EXPECT_EQ(del_alloc_result, nullptr);
    EXPECT_FALSE(del_m_malloc_returned);
    EXPECT_EQ(del_exception, "MemoryError: memory allocation failed, heap is locked");
    EXPECT_FALSE(alive(o));
    EXPECT_FALSE(alive(later));
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Finaliser, DelMayFreeAnotherObject) {
    del_mode = del_action::free_other;
    auto *o = ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    del_other = gc_alloc(64, 0);
    collect_with_roots({del_other}); // o dies, its __del__ frees a live block
    EXPECT_EQ(del_calls, 1);
    EXPECT_FALSE(alive(o));
    EXPECT_FALSE(alive(del_other));
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
}

TEST_F(Finaliser, SweepAllFinalisesAndFreesEverything) {
    auto *o = ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    void *p = gc_alloc(100, 0);
    gc_sweep_all();
    EXPECT_EQ(del_calls, 1);
    EXPECT_EQ(del_self, o);
    EXPECT_FALSE(alive(p));
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
}

TEST_F(Finaliser, DeinitRunsFinalisersAndRemovesTheHeap) {
    ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    gc_deinit();
    EXPECT_EQ(del_calls, 1);
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(KU_STATE_MEM(gc_last_free_area), nullptr);
    gc_init(heap, heap + sizeof heap); // for TearDown
}

// The stress build collects before every allocation. Which dead objects a
// conservative stack scan frees depends on stale stack words, but of many
// finalised objects that nothing refers to, most must be finalised by the
// time the next allocation returns; without stress mode none are.
TEST_F(Finaliser, StressModeCollectsBeforeEveryAllocation) {
    if constexpr (!kuvio_gc_stress) {
        GTEST_SKIP() << "built without KUVIO_GC_STRESS";
    }
    constexpr int count = 20;
    for (int i = 0; i < count; ++i) {
        ku_obj_malloc_with_finaliser<test_del_obj_t>(&test_del_type);
    }
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_alloc(16, 0);
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    EXPECT_GT(del_calls, count / 2);
}

// ---------------------------------------------------------------------------
// Statistics.

TEST_F(Heap, InfoCountsBlocksRunsAndSizes) {
    void *one[3];
    for (void *&p : one) {
        p = gc_alloc(10, 0);
    }
    void *two_a = gc_alloc(32, 0);
    gc_alloc(17, 0);
    void *five = gc_alloc(80, 0);
    gc_free(two_a); // a two-block hole
    (void)five;

    gc_info_t info;
    gc_info(&info);
    size_t n = blocks_for_area(sizeof heap);
    size_t used_blocks = 3 + 2 + 5;
    EXPECT_EQ(info.total, n * BLOCK);
    EXPECT_EQ(info.used, used_blocks * BLOCK);
    EXPECT_EQ(info.free, (n - used_blocks) * BLOCK);
    EXPECT_EQ(info.max_free, n - used_blocks - 2); // the run after `five`
    EXPECT_EQ(info.num_1block, 3u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 5u);
    EXPECT_EQ(info.max_new_split, gc_get_max_new_split());
}

// ---------------------------------------------------------------------------
// Front ends: MemoryError.

// Runs [fn] and returns the text of the exception it raised ("" if none).
template <typename F> std::string raised_by(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return "";
    }
    EXPECT_EQ(ku_obj_get_type(nlr.ret_val), &ku_type_MemoryError);
    return exception_text(nlr.ret_val);
}

TEST_F(Heap, FailedRequestsRaiseMemoryErrorOnlyFromRaisingFrontEnds) {
    size_t huge = 64u << 20; // more than the heap and the port heap together
    EXPECT_EQ(gc_alloc(huge, 0), nullptr);
    EXPECT_EQ(m_malloc_maybe(huge), nullptr);
    EXPECT_EQ(m_malloc_maybe_without_collect(huge), nullptr);
    EXPECT_EQ(m_realloc_maybe(gc_alloc(16, 0), huge, true), nullptr);
    EXPECT_EQ(raised_by([&] { m_malloc(huge); }),
              "MemoryError: memory allocation failed, allocating 67108864 bytes");
    EXPECT_EQ(raised_by([&] { m_malloc_without_collect(huge); }),
              "MemoryError: memory allocation failed, allocating 67108864 bytes");
    EXPECT_EQ(raised_by([&] { m_realloc(gc_alloc(16, 0), huge); }),
              "MemoryError: memory allocation failed, allocating 67108864 bytes");
    EXPECT_EQ(raised_by([&] { ku_obj_malloc_helper(huge, &ku_type_object); }),
              "MemoryError: memory allocation failed, allocating 67108864 bytes");
    gc_lock();
    EXPECT_EQ(raised_by([&] { m_malloc(16); }),
              "MemoryError: memory allocation failed, heap is locked");
    gc_unlock();
    EXPECT_EQ(raised_by([&] { m_malloc(16); }), "");
}

// ---------------------------------------------------------------------------
// Growth into added areas from the port heap.

using SmallHeap = HeapFixture<2048>;

// Fills the heap with single blocks held in [held] until an allocation lands
// outside the first area; returns that allocation.
void *allocate_until_grown(std::vector<void *> &held) {
    ku_state_mem_area_t *first = &KU_STATE_MEM(area);
    for (;;) {
        void *p = gc_alloc(16, 0);
        if (p == nullptr) {
            return nullptr;
        }
        if (gc_get_ptr_area(p) != first) {
            return p;
        }
        held.push_back(p);
    }
}

TEST_F(SmallHeap, FullHeapGrowsByAnAreaAtLeastAsLargeAsTheHeap) {
    size_t split_before = gc_get_max_new_split();
    std::vector<void *> held;
    void *p = allocate_until_grown(held);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(held.size(), blocks_for_area(sizeof heap));
    ASSERT_EQ(area_count(), 2u);
    ku_state_mem_area_t *added = KU_STATE_MEM(area).next;
    EXPECT_EQ(gc_get_ptr_area(p), added);
    EXPECT_GE(added->gc_alloc_table_byte_len, KU_STATE_MEM(area).gc_alloc_table_byte_len);
    // The area came from the port heap's pool; what it can still give is
    // rounded to its allocator's size class, so a small area may leave
    // the figure where it was.
    EXPECT_GE(reinterpret_cast<char *>(added), _end);
    EXPECT_LT(reinterpret_cast<char *>(added), __kernel_ram_end);
    EXPECT_LE(gc_get_max_new_split(), split_before);

    // The added area lives while something in it lives...
    collect_with_roots({p});
    EXPECT_EQ(area_count(), 2u);
    EXPECT_TRUE(alive(p));
    // ...and goes back to the port heap once it is empty.
    collect_with_roots({});
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(gc_get_max_new_split(), split_before);
}

TEST_F(SmallHeap, LargeRequestsGetAnAreaThatFitsThem) {
    for (size_t bytes : {3000u, 4096u, 10000u, 16u * 4097u}) {
        SCOPED_TRACE(bytes);
        auto *p = static_cast<uint8_t *>(gc_alloc(bytes, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(gc_get_ptr_area(p), &KU_STATE_MEM(area));
        EXPECT_GE(gc_nbytes(p), bytes);
        std::memset(p, 0x77, bytes);
        collect_with_roots({});
        EXPECT_EQ(area_count(), 1u);
    }
}

// A collection that leaves most of the heap in use would soon be followed
// by another: the heap grows at once, though the request would fit.
TEST_F(Heap64, ACollectionThatFreesLittleGrowsTheHeap) {
    if constexpr (kuvio_gc_stress) {
        GTEST_SKIP() << "every allocation collects in this build";
    }
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    void *root[1] = {nullptr};
    KU_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(root);
    KU_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(root + 1);
    // Three quarters of the heap live, in one traced list of one-block
    // objects; then garbage until a collection comes.
    size_t n_live = area_blocks_of_first() * 3 / 4;
    auto **list = static_cast<void **>(gc_alloc(n_live / 4 * sizeof(void *), 0));
    root[0] = list;
    for (size_t i = 0; i < n_live / 4 - 1; ++i) {
        list[i] = gc_alloc(3 * BLOCK, 0);
    }
    gc_stats_t before;
    gc_get_stats(&before);
    for (gc_stats_t now = before; now.collections == before.collections; gc_get_stats(&now)) {
        ASSERT_NE(gc_alloc(16, GC_FLAG_NO_TRACE), nullptr);
    }
    EXPECT_EQ(area_count(), 2u);
    EXPECT_GE(KU_STATE_MEM(area).next->gc_alloc_table_byte_len, KU_STATE_MEM(area).gc_alloc_table_byte_len);
    root[0] = nullptr;
    KU_STATE_THREAD(pystack_start) = nullptr;
    KU_STATE_THREAD(pystack_cur) = nullptr;
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    collect_with_roots({});
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(SmallHeap, GrowthIsBoundedByWhatThePortHeapCanSupply) {
    size_t limit = gc_get_max_new_split();
    EXPECT_EQ(gc_alloc(limit, 0), nullptr); // the area needs more than the pool
    EXPECT_EQ(area_count(), 1u);
    void *p = gc_alloc(limit / 2, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(area_count(), 2u);
    collect_with_roots({});
    EXPECT_EQ(area_count(), 1u);
}

// With automatic collection on, a full heap of garbage is collected and
// reused instead of grown; with it off (gc.disable()) the heap grows. (A
// heap this small would grow even after a collection that freed it all:
// one that leaves less than 16 KiB free freed little.)
TEST_F(Heap64, DisabledCollectionGrowsInsteadOfCollecting) {
    size_t n = blocks_for_area(sizeof heap);
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        KU_STATE_MEM(gc_auto_collect_enabled) = enabled;
        // Pointer-free garbage: only stale words on the C stack could keep
        // any of it, and a single freed block is enough.
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NE(gc_alloc(16, GC_FLAG_NO_TRACE), nullptr);
        }
        ASSERT_EQ(area_count(), 1u);
        EXPECT_NE(gc_alloc(16, GC_FLAG_NO_TRACE), nullptr);
        EXPECT_EQ(area_count(), enabled ? 1u : 2u);
        KU_STATE_MEM(gc_auto_collect_enabled) = 0;
        collect_with_roots({});
        EXPECT_EQ(area_count(), 1u);
    }
}

// The life figures: collections counted, the peak of what a collection
// left in use (never what was in use between collections), the largest
// heap over added areas.
TEST_F(SmallHeap, StatsKeepThePeakLeftByACollectionAndTheLargestHeap) {
    gc_stats_t st;
    gc_get_stats(&st);
    EXPECT_EQ(st.collections, 0u);
    EXPECT_EQ(st.peak_live, 0u);
    EXPECT_EQ(st.peak_total, blocks_for_area(sizeof heap) * BLOCK);

    void *kept = gc_alloc(5 * BLOCK, 0);
    void *dropped = gc_alloc(20 * BLOCK, 0);
    (void)dropped;
    collect_with_roots({kept});
    gc_info_t info;
    gc_info(&info);
    gc_get_stats(&st);
    EXPECT_EQ(st.collections, 1u);
    EXPECT_EQ(st.peak_live, 5 * BLOCK);
    EXPECT_EQ(st.peak_live, info.used);

    // More in use between collections, less after the next: the peak stays.
    for (int i = 0; i < 30; ++i) {
        gc_alloc(BLOCK, 0);
    }
    collect_with_roots({});
    gc_get_stats(&st);
    EXPECT_EQ(st.collections, 2u);
    EXPECT_EQ(st.peak_live, 5 * BLOCK);

    // A larger survivor in an added area raises both peaks; releasing the
    // area later lowers neither.
    size_t total_before = st.peak_total;
    auto *big = static_cast<uint8_t *>(gc_alloc(4000, 0));
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(area_count(), 2u);
    collect_with_roots({big});
    collect_with_roots({});
    EXPECT_EQ(area_count(), 1u);
    gc_get_stats(&st);
    EXPECT_EQ(st.collections, 4u);
    EXPECT_EQ(st.peak_live, 4000u); // 250 blocks exactly
    EXPECT_GE(st.peak_total, total_before + 4000);

    // A new heap starts its figures again.
    gc_deinit();
    gc_init(heap, heap + sizeof heap);
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    gc_get_stats(&st);
    EXPECT_EQ(st.collections, 0u);
    EXPECT_EQ(st.peak_live, 0u);
}

} // namespace
