// The port services: the port heap over the board's RAM region and its
// fallback to the C library, the tick and time base, the sleep deadline,
// the stack bounds and the word kept in `noinit` memory. The console is not started here, so the serial side must report
// "no console".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#include <zephyr/kernel.h>
#include <zephyr/linker/linker-defs.h>

#include <fstream>
#include <sstream>

#include "ports/zephyr-cv/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/state.h"
#include "sim/sim.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/tick.h"
#include "tests/unit/support/tlsf_model.h"

namespace {

constexpr size_t pool = sim::board_free_ram_size;

class PortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_init();
        port_heap_init();
    }
};

// ---------------------------------------------------------------------------
// The port heap.

// The printk lines of [fn], from the log.
template <class Fn>
std::string logged(Fn fn) {
    char path[] = "/tmp/corvane-port-log-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    sim::log_open(path, false);
    fn();
    sim::log_discard();
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    unlink(path);
    return all.str();
}

std::string format(const char *fmt, const void *a, const void *b, int n) {
    char line[128];
    snprintf(line, sizeof line, fmt, a, b, n);
    return line;
}

class PortHeapTest : public PortTest {
protected:
    void TearDown() override {
        port_heap_init(); // the board's own region again
    }
};

class PortNoConsoleTest : public PortTest {};

// First of all: a run further down brings the USB console up for good.
TEST_F(PortNoConsoleTest, NothingToReadOrWrite) {
    port_serial_early_init();
    port_serial_init(); // USB, and with it the console, is not up yet
    EXPECT_FALSE(port_serial_connected());
    EXPECT_EQ(port_serial_bytes_available(), 0u);
    EXPECT_EQ(port_serial_read(), (char)0xFF);
    port_serial_write_substring("ignored", 7);
}

TEST_F(PortHeapTest, PoolIsTheRamAfterTheStaticData) {
    std::string log = logged([] { port_heap_init(); });
    size_t region = (size_t)(__kernel_ram_end - _end);
    EXPECT_EQ(region, pool);
    EXPECT_NE(log.find(format("Init heap at %p - %p with size %d\n", _end, __kernel_ram_end,
                              (int)region)),
              std::string::npos)
        << log;
    size_t start = port_heap_get_largest_free_size();
    EXPECT_EQ(start, model_fit(model_first_pool_payload(region)));
    std::vector<void *> blocks;
    for (int i = 0; i < 3; i++) {
        void *p = port_malloc(100 * 1024, false);
        ASSERT_NE(p, nullptr);
        EXPECT_GE((char *)p, _end);
        EXPECT_LE((char *)p + 100 * 1024, __kernel_ram_end);
        memset(p, i, 100 * 1024);
        blocks.push_back(p);
    }
    size_t rest = model_first_pool_payload(region) - 3 * (100 * 1024 + TLSF_BLOCK_OVERHEAD);
    EXPECT_EQ(port_heap_get_largest_free_size(), model_fit(rest));
    // Exactly the promise fits.
    void *last = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_NE(last, nullptr);
    EXPECT_LT((char *)last, __kernel_ram_end);
    port_free(last);
    // Freeing the middle block leaves two free blocks; the largest counts.
    port_free(blocks[1]);
    EXPECT_EQ(port_heap_get_largest_free_size(), model_fit(std::max<size_t>(rest, 100 * 1024)));
    port_free(blocks[0]);
    port_free(blocks[2]);
    port_free(nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), start);
}

TEST_F(PortHeapTest, ExhaustedPoolFallsBackToTheCLibrary) {
    size_t c_before = sim::libc_heap_in_use();
    void *big = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_NE(big, nullptr);
    size_t largest = port_heap_get_largest_free_size();
    // Too big for what is left of the pool: the C library serves it.
    auto *small = static_cast<uint8_t *>(port_malloc(largest + 1000, false));
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE((char *)small < _end || (char *)small >= __kernel_ram_end);
    EXPECT_GE(sim::libc_heap_in_use(), c_before + largest + 1000);
    memset(small, 0x5A, largest + 1000);
    // Its realloc stays with the C library, and so does its free; the pool
    // never sees it.
    small = static_cast<uint8_t *>(port_realloc(small, largest + 2000, false));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small[largest + 999], 0x5A);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    port_free(small);
    EXPECT_EQ(sim::libc_heap_in_use(), c_before);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    // Past both the pool and the C library's arena there is nothing.
    EXPECT_EQ(port_malloc(sim::libc_arena_size + 1, false), nullptr);
    port_free(big);
}

TEST_F(PortHeapTest, ReallocKeepsContentsAndGrowsInPlace) {
    size_t start = port_heap_get_largest_free_size();
    auto *p = static_cast<uint8_t *>(port_malloc(1000, false));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; i++) {
        p[i] = (uint8_t)i;
    }
    // The rest of the pool follows it: it grows where it is.
    auto *q = static_cast<uint8_t *>(port_realloc(p, 200 * 1024, false));
    EXPECT_EQ(q, p);
    EXPECT_EQ(port_heap_get_largest_free_size(),
              model_fit(model_first_pool_payload(pool) - 200 * 1024 - TLSF_BLOCK_OVERHEAD));
    // Growing past the pool and the C library fails and leaves the block.
    size_t c_before = sim::libc_heap_in_use();
    EXPECT_EQ(port_realloc(q, pool + 1, false), nullptr);
    EXPECT_EQ(sim::libc_heap_in_use(), c_before);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(q[i], (uint8_t)i);
    }
    auto *r = static_cast<uint8_t *>(port_realloc(q, 10, false));
    ASSERT_EQ(r, q);
    EXPECT_EQ(r[9], 9);
    EXPECT_EQ(port_realloc(r, 0, false), nullptr); // frees
    EXPECT_EQ(port_heap_get_largest_free_size(), start);
    void *fresh = port_realloc(nullptr, 64, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % TLSF_ALIGN, 0u);
    port_free(fresh);
}

TEST_F(PortHeapTest, CorruptFreeIsRefusedAndLogged) {
    size_t start = port_heap_get_largest_free_size();
    void *a = port_malloc(64, false);
    void *b = port_malloc(64, false);
    port_free(a);
    std::string log = logged([&] {
        port_free(a);
        port_free((char *)b + 16);
    });
    char line[96];
    snprintf(line, sizeof line, "Port heap: refused %p: already free\n", a);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    snprintf(line, sizeof line, "Port heap: refused %p: not a block\n", (char *)b + 16);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    port_free(b);
    EXPECT_EQ(port_heap_get_largest_free_size(), start);
}

TEST_F(PortHeapTest, LargestFreeShrinksAsTheRunLoopGrowsTheHeap) {
    // A program whose list needs far more than the 8 KiB start heap, run as
    // the run loop runs one; another thread watches the port heap meanwhile.
    port_heap_init();
    size_t before = port_heap_get_largest_free_size();
    std::atomic<bool> done{false};
    std::atomic<size_t> lowest{before};
    std::thread watcher([&] {
        while (!done) {
            size_t now = port_heap_get_largest_free_size();
            if (now < lowest) {
                lowest = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int rc = corvane_run_code("x = [0] * 40000\nimport time\ntime.sleep(0.3)\n");
    done = true;
    watcher.join();
    EXPECT_EQ(rc, 0);
    // The list's 160 KB came out of the largest free block.
    EXPECT_LT(lowest.load(), before - 40000 * 4);
    // The run's heap and value stack went back.
    EXPECT_EQ(port_heap_get_largest_free_size(), before);
}

// Regions of the test's own, to see how set-up treats each kind.
alignas(8) char region_a[64 * 1024];
alignas(8) char region_b[32 * 1024];

TEST_F(PortHeapTest, RegionsTheHeapCannotUse) {
    // A region the linker filled up, and one where the C library's own
    // allocator works: no pool; all memory then comes from the C library,
    // and the largest free block cannot be known.
    void *probe = malloc(32);
    volatile uintptr_t near = reinterpret_cast<uintptr_t>(probe);
    free(probe);
    auto *below = reinterpret_cast<char *>(near - (16 << 20));
    auto *above = reinterpret_cast<char *>(near + (16 << 20));
    struct {
        const char *name;
        port_ram_region_t region;
        const char *message;
    } cases[] = {
        {"filled", {region_a, region_a + 1000}, "Skipping region because the linker filled it up.\n"},
        {"C library inside", {below, above},
         "Skipping region because Zephyr malloc is within bounds\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = logged([&] { port_heap_init_regions(&c.region, 1); });
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("Init heap"), std::string::npos) << log;
        EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);
        size_t c_before = sim::libc_heap_in_use();
        void *p = port_malloc(100, false);
        ASSERT_NE(p, nullptr);
        EXPECT_GT(sim::libc_heap_in_use(), c_before);
        p = port_realloc(p, 200, false);
        ASSERT_NE(p, nullptr);
        port_free(p);
        EXPECT_EQ(sim::libc_heap_in_use(), c_before);
    }
}

TEST_F(PortHeapTest, FurtherRegionIsAnotherPoolFourBytesIn) {
    const port_ram_region_t regions[] = {{region_a, region_a + sizeof region_a},
                                         {region_b, region_b + sizeof region_b}};
    std::string log = logged([&] { port_heap_init_regions(regions, 2); });
    EXPECT_NE(log.find(format("Init heap at %p - %p with size %d\n", region_b,
                              region_b + sizeof region_b, (int)sizeof region_b)),
              std::string::npos)
        << log;
    size_t first = model_first_pool_payload(sizeof region_a);
    EXPECT_EQ(port_heap_get_largest_free_size(), model_fit(first));
    // Fill the first pool; the next block comes from the second, which
    // starts past its region's first word.
    void *a = port_malloc(model_fit(first), false);
    ASSERT_NE(a, nullptr);
    size_t c_before = sim::libc_heap_in_use();
    auto *b = static_cast<char *>(port_malloc(1000, false));
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b, region_b + 4 + TLSF_BLOCK_OVERHEAD);
    EXPECT_LT(b, region_b + sizeof region_b);
    EXPECT_EQ(sim::libc_heap_in_use(), c_before);
    port_free(b);
    port_free(a);
    EXPECT_EQ(sim::libc_heap_in_use(), c_before);
    EXPECT_EQ(port_heap_get_largest_free_size(), model_fit(first));
}

TEST_F(PortHeapTest, FreeObjFindsTheHeapThatHoldsIt) {
    corvy_free_obj(ku_const_none);
    size_t start = port_heap_get_largest_free_size();
    // Without an interpreter heap, objects are the port heap's.
    ASSERT_FALSE(gc_alloc_possible());
    corvy_free_obj(port_malloc(300, false));
    EXPECT_EQ(port_heap_get_largest_free_size(), start);
    // With one, an object on it goes back to it.
    alignas(16) static uint8_t gc_heap[16 * 1024];
    gc_init(gc_heap, gc_heap + sizeof gc_heap);
    KU_STATE_MEM(gc_auto_collect_enabled) = 0; // nothing collected behind the test's back
    void *on_gc = gc_alloc(64, 0);
    ASSERT_NE(on_gc, nullptr);
    void *on_port = port_malloc(300, false);
    corvy_free_obj(on_gc);
    EXPECT_EQ(gc_nbytes(on_gc), 0u);
    corvy_free_obj(on_port);
    EXPECT_EQ(port_heap_get_largest_free_size(), start);
    gc_deinit();
}

TEST_F(PortHeapTest, LargestFreeShrinksAsTheInterpreterHeapGrows) {
    // As the run loop does: a start heap from the port heap, grown into
    // further areas by as much as the port heap can give at each step.
    size_t start = port_heap_get_largest_free_size();
    void *first = port_malloc(8 * 1024, false);
    gc_init(first, static_cast<uint8_t *>(first) + 8 * 1024);
    // Every block stays live, so the heap can only grow.
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    std::vector<size_t> seen = {port_heap_get_largest_free_size()};
    EXPECT_LT(seen[0], start);
    int grew = 0;
    while (grew < 20) {
        void *p = gc_alloc(4096, 0);
        if (p == nullptr) {
            break;
        }
        size_t now = port_heap_get_largest_free_size();
        if (now != seen.back()) {
            EXPECT_LT(now, seen.back());
            seen.push_back(now);
            grew++;
        }
    }
    EXPECT_GE(grew, 2);
    gc_deinit();
    port_free(first);
}

// ---------------------------------------------------------------------------
// Time.

TEST_F(PortTest, RawTicksAreKernelTicksOver32) {
    int64_t before = k_uptime_ticks();
    uint8_t sub = 99;
    uint64_t raw = port_get_raw_ticks(&sub);
    int64_t after = k_uptime_ticks();
    EXPECT_LT(sub, 32);
    int64_t kernel = (int64_t)(raw * 32 + sub);
    EXPECT_GE(kernel, before);
    EXPECT_LE(kernel, after);
    EXPECT_LE(port_get_raw_ticks(nullptr), (uint64_t)k_uptime_ticks() / 32);
}

// ---------------------------------------------------------------------------
// Sleeping.

TEST_F(PortTest, TheEarlierOfTwoDeadlinesWins) {
    // Both orders: the 10-raw-tick deadline must end the sleep, not the
    // 10-second one.
    for (bool short_first : {true, false}) {
        uint64_t start = port_get_raw_ticks(nullptr);
        port_interrupt_after_ticks(short_first ? 10 : 10240);
        port_interrupt_after_ticks(short_first ? 10240 : 10);
        port_idle_until_interrupt();
        uint64_t slept = port_get_raw_ticks(nullptr) - start;
        EXPECT_GE(slept, 10u) << short_first;
        EXPECT_LT(slept, 5000u) << short_first;
    }
}

TEST_F(PortTest, IdleWithoutDeadlineWaitsForALaterWake) {
    // A wake before the sleep begins does not count, and the deadline of the
    // previous sleep is gone: only the wake from the other thread ends it.
    port_interrupt_after_ticks(1);
    port_idle_until_interrupt();
    port_wake_main_task();
    std::atomic<bool> woken{false};
    std::thread waker([&] {
        k_msleep(50);
        woken = true;
        port_wake_main_task();
    });
    port_idle_until_interrupt();
    EXPECT_TRUE(woken);
    waker.join();
}

TEST_F(PortTest, TickWakesTheSleeperOnlyWhileEnabled) {
    // Each supervisor tick queues the background tick, which wakes the main
    // thread.
    port_enable_tick();
    uint64_t start = port_get_raw_ticks(nullptr);
    port_idle_until_interrupt();
    EXPECT_LT(port_get_raw_ticks(nullptr) - start, 1024u);
    port_disable_tick();

    std::atomic<bool> woken{false};
    std::thread waker([&] {
        k_msleep(50);
        woken = true;
        port_wake_main_task();
    });
    port_idle_until_interrupt();
    EXPECT_TRUE(woken);
    waker.join();
}

// True when a sleep without a deadline is ended by the tick before a wake
// that another thread sends after [ms].
bool tick_ends_sleep(int ms) {
    std::atomic<bool> woken{false};
    std::thread waker([&] {
        k_msleep(ms);
        woken = true;
        port_wake_main_task();
    });
    port_idle_until_interrupt();
    bool by_tick = !woken;
    waker.join();
    background_callback_run_all(); // the tick's queued work
    return by_tick;
}

TEST_F(PortTest, SupervisorTickRunsWhileAnyPartWantsIt) {
    // Each step: enable (+1) or disable (-1), then whether the timer runs.
    const struct {
        int change;
        bool running;
    } steps[] = {
        {+1, true}, {+1, true}, {-1, true}, {-1, false},
        {-1, false}, // one disable too many is not a debt
        {+1, true}, {-1, false},
    };
    ASSERT_FALSE(tick_ends_sleep(30));
    for (const auto &step : steps) {
        if (step.change > 0) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
        // The tick comes within a millisecond; the wake only after 300.
        EXPECT_EQ(tick_ends_sleep(step.running ? 300 : 30), step.running) << step.change;
    }
}

// ---------------------------------------------------------------------------
// The stack, the saved word, the console before it exists.

TEST_F(PortTest, StackBoundsHoldTheCurrentFrame) {
    int local = 0;
    auto *here = reinterpret_cast<uint32_t *>(&local);
    EXPECT_LT(port_stack_get_limit(), here);
    EXPECT_GT(port_stack_get_top(), here);
    std::thread other([] {
        int other_local = 0;
        auto *there = reinterpret_cast<uint32_t *>(&other_local);
        EXPECT_LT(port_stack_get_limit(), there);
        EXPECT_GT(port_stack_get_top(), there);
    });
    other.join();
}

TEST_F(PortTest, SavedWordLivesInNoinitMemory) {
    EXPECT_EQ(port_get_saved_word(), 0u); // a fresh start clears it
    port_set_saved_word(0xAD0011AF);
    EXPECT_EQ(port_get_saved_word(), 0xAD0011AFu);
    // What a warm reboot carries over brings the word back; a cleared
    // section (power-on) loses it.
    std::span<uint8_t> section = sim::noinit_section();
    ASSERT_FALSE(section.empty());
    std::string carried = sim::noinit_encode(section);
    std::fill(section.begin(), section.end(), 0);
    EXPECT_EQ(port_get_saved_word(), 0u);
    ASSERT_TRUE(sim::noinit_decode(carried, section));
    EXPECT_EQ(port_get_saved_word(), 0xAD0011AFu);
    port_set_saved_word(0);
}

} // namespace
