// The nestable interrupt disable: only the outermost enable lets interrupts
// (and other threads that disable them) in again, and an interrupt handler
// may disable and enable while no thread holds the disable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <zephyr/kernel.h>

#include "shared-bindings/microcontroller/__init__.h"

namespace {

// Waits up to five seconds for [flag].
bool eventually(const std::atomic<bool> &flag) {
    for (int i = 0; i < 5000 && !flag; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag;
}

TEST(Interrupts, NestedDisablesHoldUntilTheOutermostEnable) {
    std::atomic<bool> entered{false};
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    std::thread other([&] {
        common_hal_mcu_disable_interrupts();
        entered = true;
        common_hal_mcu_enable_interrupts();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    common_hal_mcu_enable_interrupts();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "an inner enable let another thread in";
    common_hal_mcu_enable_interrupts();
    EXPECT_TRUE(eventually(entered));
    other.join();
}

std::atomic<int> expiries{0};

void expiry(struct k_timer *) {
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    expiries++;
    common_hal_mcu_enable_interrupts();
    common_hal_mcu_enable_interrupts();
}

TEST(Interrupts, TimerExpiriesWaitForTheDisableAndMayNestTheirOwn) {
    static struct k_timer timer;
    k_timer_init(&timer, expiry, nullptr);
    common_hal_mcu_disable_interrupts();
    k_timer_start(&timer, K_MSEC(1), K_NO_WAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(expiries, 0);
    common_hal_mcu_enable_interrupts();
    for (int i = 0; i < 5000 && expiries == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(expiries, 1);
    // The handler's own pair left nothing held: this thread gets in at once.
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_enable_interrupts();
}

} // namespace
