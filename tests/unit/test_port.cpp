// The port services: the port heap stand-in's budget, the tick and time
// base, the sleep deadline, the stack bounds and the word kept in `noinit`
// memory. The console is not started here, so the serial side must report
// "no console".
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <zephyr/kernel.h>

#include "sim/sim.h"
#include "supervisor/port.h"

namespace {

constexpr size_t pool = 343 * 1024;

class PortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_init();
        port_heap_init();
    }
};

// ---------------------------------------------------------------------------
// The port heap.

TEST_F(PortTest, HeapBudgetIsTheBoardsPool) {
    size_t start = port_heap_get_largest_free_size();
    EXPECT_EQ(start, pool);
    std::vector<void *> blocks;
    for (int i = 0; i < 3; i++) {
        void *p = port_malloc(100 * 1024, false);
        ASSERT_NE(p, nullptr);
        memset(p, i, 100 * 1024);
        blocks.push_back(p);
    }
    EXPECT_EQ(port_heap_get_largest_free_size(), pool - 300 * 1024);
    EXPECT_EQ(port_malloc(100 * 1024, true), nullptr);
    // Exactly what is left still fits; one byte more does not.
    size_t rest = port_heap_get_largest_free_size();
    EXPECT_EQ(port_malloc(rest + 1, false), nullptr);
    void *last = port_malloc(rest, false);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    EXPECT_EQ(port_malloc(1, false), nullptr);

    port_free(last);
    port_free(blocks[1]);
    EXPECT_EQ(port_heap_get_largest_free_size(), pool - 200 * 1024);
    void *again = port_malloc(100 * 1024, false);
    EXPECT_NE(again, nullptr);
    port_free(again);
    port_free(blocks[0]);
    port_free(blocks[2]);
    port_free(nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), pool);
}

TEST_F(PortTest, ReallocKeepsContentsAndTheBudget) {
    auto *p = static_cast<uint8_t *>(port_malloc(1000, false));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; i++) {
        p[i] = (uint8_t)i;
    }
    auto *q = static_cast<uint8_t *>(port_realloc(p, 200 * 1024, false));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), pool - 200 * 1024);
    // Growing past the pool fails and leaves the block as it was.
    EXPECT_EQ(port_realloc(q, pool + 1, false), nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), pool - 200 * 1024);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(q[i], (uint8_t)i);
    }
    auto *r = static_cast<uint8_t *>(port_realloc(q, 10, false));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), pool - 10);
    EXPECT_EQ(r[9], 9);
    EXPECT_EQ(port_realloc(r, 0, false), nullptr); // frees
    EXPECT_EQ(port_heap_get_largest_free_size(), pool);
    void *fresh = port_realloc(nullptr, 64, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 16, 0u);
    port_free(fresh);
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

TEST_F(PortTest, NoConsoleMeansNothingToReadOrWrite) {
    port_serial_early_init();
    port_serial_init(); // the console UART is not up in this program
    EXPECT_FALSE(port_serial_connected());
    EXPECT_EQ(port_serial_bytes_available(), 0u);
    EXPECT_EQ(port_serial_read(), (char)0xFF);
    port_serial_write_substring("ignored", 7);
}

} // namespace
