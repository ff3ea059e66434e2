// The pin model through the GPIO driver API: pulls, push-pull and open-drain
// outputs, outside drivers and their conflicts, the input buffer, active-low
// pins, edge interrupts in interrupt context, the event stream, and the
// DK's LEDs and buttons.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

#include "sim/pins.h"
#include "sim/sim.h"

namespace {

// Works the simulated pins from two sides, the processor's through the GPIO driver API and the
// outside world's through sim::pin_drive_external, and checks what results. The driver API takes a
// port and a pin, the sim functions one flat number, 32 * port + pin, so pin 4 of P1 is 36. The
// raw helper reads through the port and needs the input buffer connected, while sim::pin_level
// gives the level on the pin itself. Pin state is shared by the tests, so SetUp resets it before
// each one. Callbacks arrive separately from the change that causes them, so a test waits on
// gpio_interrupts_delivered before it reads a recorder.
const device *p0 = DEVICE_DT_GET(DT_NODELABEL(gpio0));
const device *p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));

class Pins : public ::testing::Test {
protected:
    // Outside drivers are known by their source name, and a test may end with one still driving,
    // so the two names used here are released each time. A test that drives under a new name needs
    // that name added. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(device_is_ready(p0));
        ASSERT_TRUE(device_is_ready(p1));
        sim::pins_reset_processor();
        sim::pin_release_source("test");
        sim::pin_release_source("other");
        for (unsigned b = 1; b <= sim::button_count; b++) {
            sim::button_set(b, false);
        }
    }
};

// Gives the physical level, without the active-low inversion: 0 or 1, or a negative error code
// from the driver.
int raw(const device *port, gpio_pin_t pin) {
    return gpio_pin_get_raw(port, pin);
}

TEST_F(Pins, InputFollowsItsPullAndFloatsToZero) {
    // The model gives a floating input a definite level, 0, so that row is as repeatable as the
    // pulled ones.
    struct {
        gpio_flags_t flags;
        int level;
    } cases[] = {
        {GPIO_INPUT, 0},
        {GPIO_INPUT | GPIO_PULL_UP, 1},
        {GPIO_INPUT | GPIO_PULL_DOWN, 0},
    };
    for (auto &c : cases) {
        ASSERT_EQ(gpio_pin_configure(p1, 4, c.flags), 0);
        EXPECT_EQ(raw(p1, 4), c.level) << c.flags;
        EXPECT_EQ(sim::pin_level(36), c.level);
    }
}

TEST_F(Pins, OutsideDriverWinsOverAPullAndIsReleased) {
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    sim::pin_drive_external(36, "test", 0);
    EXPECT_EQ(raw(p1, 4), 0);
    EXPECT_FALSE(sim::pin_in_conflict(36));
    // A level of -1 withdraws the source instead of driving anything, so the pull-up decides
    // again.
    sim::pin_drive_external(36, "test", -1);
    EXPECT_EQ(raw(p1, 4), 1);
    // A floating pin driven high from outside reads high.
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT), 0);
    sim::pin_drive_external(36, "test", 1);
    EXPECT_EQ(raw(p1, 4), 1);
}

TEST_F(Pins, PushPullOutputDrivesItsLatch) {
    // GPIO_INPUT is added to the output so that raw can read the pin back; without it the port
    // would report 0 whatever the latch holds.
    ASSERT_EQ(gpio_pin_configure(p0, 3, GPIO_INPUT | GPIO_OUTPUT_HIGH), 0);
    EXPECT_EQ(raw(p0, 3), 1);
    ASSERT_EQ(gpio_pin_set_raw(p0, 3, 0), 0);
    EXPECT_EQ(raw(p0, 3), 0);
    EXPECT_EQ(sim::pin_level(3), 0);
    ASSERT_EQ(gpio_port_set_bits_raw(p0, BIT(3)), 0);
    EXPECT_EQ(sim::pin_level(3), 1);
    ASSERT_EQ(gpio_port_toggle_bits(p0, BIT(3)), 0);
    EXPECT_EQ(sim::pin_level(3), 0);
    // The mask names bits 3 and 4 but the value only bit 3, so pin 3 is set to 1 and the latch bit
    // of pin 4 to 0.
    ASSERT_EQ(gpio_port_set_masked_raw(p0, BIT(3) | BIT(4), BIT(3)), 0);
    EXPECT_EQ(sim::pin_level(3), 1);
}

TEST_F(Pins, OutputWithoutInputBufferReadsZeroButDrivesThePin) {
    ASSERT_EQ(gpio_pin_configure(p0, 3, GPIO_OUTPUT_HIGH), 0);
    // The two reads differ on purpose: the pin is at 1, but with no input buffer the port's input
    // bit stays 0.
    EXPECT_EQ(sim::pin_level(3), 1);
    EXPECT_EQ(raw(p0, 3), 0);
}

TEST_F(Pins, OpenDrainOnlyPullsLow) {
    // Released (latch high): the pull decides; latch low: 0.
    ASSERT_EQ(gpio_pin_configure(p1, 5, GPIO_INPUT | GPIO_OUTPUT_HIGH | GPIO_OPEN_DRAIN |
                                            GPIO_PULL_UP),
              0);
    EXPECT_EQ(raw(p1, 5), 1);
    EXPECT_FALSE(sim::pin_sinking(37));
    ASSERT_EQ(gpio_pin_set_raw(p1, 5, 0), 0);
    EXPECT_EQ(raw(p1, 5), 0);
    EXPECT_TRUE(sim::pin_sinking(37));
    // Another open-drain driver holding the line low is no conflict.
    ASSERT_EQ(gpio_pin_set_raw(p1, 5, 1), 0);
    // The latch is high, so the processor has let go of the line and the outside source is its
    // only driver: the level is 0 with nobody disagreeing.
    sim::pin_drive_external(37, "test", 0);
    EXPECT_EQ(raw(p1, 5), 0);
    EXPECT_FALSE(sim::pin_in_conflict(37));
}

TEST_F(Pins, DisagreeingDriversAreAConflictThatReadsZero) {
    // An open-drain output drives only when its latch is low and an open-source output only when
    // it is high. So open-source low against an outside 0 has a single driver and no conflict,
    // while open-source high against 0 has two that disagree. Any conflict reads 0, whichever side
    // holds the 1.
    struct {
        gpio_flags_t flags; // the processor's side
        int outside;        // what the test drives
        bool conflict;
        int level;
    } cases[] = {
        {GPIO_OUTPUT_HIGH, 0, true, 0},
        {GPIO_OUTPUT_LOW, 1, true, 0},
        {GPIO_OUTPUT_HIGH, 1, false, 1},
        {GPIO_OUTPUT_LOW | GPIO_OPEN_DRAIN, 1, true, 0},
        {GPIO_OUTPUT_HIGH | GPIO_OPEN_DRAIN, 1, false, 1},
        {GPIO_OUTPUT_LOW | GPIO_OPEN_SOURCE, 0, false, 0},
        {GPIO_OUTPUT_HIGH | GPIO_OPEN_SOURCE, 0, true, 0},
    };
    for (auto &c : cases) {
        // The previous row's outside level is withdrawn before the pin is configured again, so the
        // new configuration never meets an old driver.
        sim::pin_drive_external(40, "test", -1);
        ASSERT_EQ(gpio_pin_configure(p1, 8, GPIO_INPUT | c.flags), 0);
        sim::pin_drive_external(40, "test", c.outside);
        EXPECT_EQ(sim::pin_in_conflict(40), c.conflict) << c.flags << " vs " << c.outside;
        EXPECT_EQ(sim::pin_level(40), c.level) << c.flags << " vs " << c.outside;
    }
    // Two outside drivers can disagree too; releasing one ends the conflict.
    ASSERT_EQ(gpio_pin_configure(p1, 8, GPIO_INPUT), 0);
    sim::pin_drive_external(40, "test", 1);
    sim::pin_drive_external(40, "other", 0);
    EXPECT_TRUE(sim::pin_in_conflict(40));
    // Once the second source lets go, the first is still driving 1, so the level returns to 1
    // without being driven again.
    sim::pin_drive_external(40, "other", -1);
    EXPECT_FALSE(sim::pin_in_conflict(40));
    EXPECT_EQ(sim::pin_level(40), 1);
}

TEST_F(Pins, AConflictIsLoggedOnceWhenItBegins) {
    char path[] = "/tmp/corvane-pins-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(sim::log_open(path, false));
    ASSERT_EQ(gpio_pin_configure(p1, 8, GPIO_OUTPUT_HIGH), 0);
    sim::pin_drive_external(40, "test", 0);
    sim::pin_drive_external(40, "other", 0); // still in conflict: no new line
    // The processor's 1 still meets the 0 from "test", so the conflict lasts until the next line;
    // no message is expected at its end either.
    sim::pin_drive_external(40, "other", -1);
    sim::pin_drive_external(40, "test", -1);
    std::ifstream f(path);
    // The log is still open while it is read, so a line must reach the file as soon as it is
    // written. Comparing the whole text also catches a second message.
    std::string log((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(log, "sim: pin P1_08: drivers disagree (the processor=1, test=0); it reads 0\n");
    unlink(path);
}

TEST_F(Pins, ActiveLowPinsInvertLogicalAccess) {
    // Active on an active-low pin means a physical 0, and the driver's invert mask gets the pin's
    // bit; setting logical 0 below then gives a physical 1.
    ASSERT_EQ(gpio_pin_configure(p0, 28, GPIO_OUTPUT_ACTIVE | GPIO_ACTIVE_LOW), 0);
    EXPECT_EQ(sim::pin_level(28), 0);
    // The cast relies on Zephyr's rule that a GPIO driver's data begins with gpio_driver_data.
    EXPECT_NE(static_cast<gpio_driver_data *>(p0->data)->invert & BIT(28), 0u);
    ASSERT_EQ(gpio_pin_set(p0, 28, 0), 0);
    EXPECT_EQ(sim::pin_level(28), 1);
    // Configuring again without GPIO_ACTIVE_LOW has to clear the invert bit, or later logical
    // access would stay reversed.
    ASSERT_EQ(gpio_pin_configure(p0, 28, GPIO_INPUT | GPIO_PULL_UP), 0);
    EXPECT_EQ(static_cast<gpio_driver_data *>(p0->data)->invert & BIT(28), 0u);
}

TEST_F(Pins, RefusedConfigurations) {
    EXPECT_EQ(gpio_pin_configure(p1, 16, GPIO_INPUT), -EINVAL); // P1 has 16 pins
    EXPECT_EQ(gpio_pin_configure(p0, 32, GPIO_INPUT), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(p0, 1, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -ENOTSUP);
    // An initial level makes no sense without an output, so this is -EINVAL, unlike the two pulls
    // at once, which are -ENOTSUP.
    EXPECT_EQ(gpio_pin_configure(p0, 1, GPIO_INPUT | GPIO_OUTPUT_INIT_HIGH), -EINVAL);
    EXPECT_EQ(gpio_pin_interrupt_configure(p0, 1, GPIO_INT_LEVEL_LOW), -ENOTSUP);
    EXPECT_EQ(gpio_pin_interrupt_configure(p1, 16, GPIO_INT_EDGE_BOTH), -EINVAL);
    gpio_callback cb;
    gpio_init_callback(&cb, nullptr, BIT(1));
    // The callback was initialised but never added, and removing it must report that.
    EXPECT_EQ(gpio_remove_callback(p0, &cb), -EINVAL);
}

// Records each call of the handler and whether it ran in an interrupt.
struct recorder {
    // The handler receives only this member's address and finds the recorder around it with
    // CONTAINER_OF. The port keeps that address while the callback is added, so it must be removed
    // before the recorder goes out of scope.
    gpio_callback cb;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> pins{0};
    // Starts true and is ANDed on each call, so a single call outside an interrupt leaves it
    // false. It means something only once calls is above 0.
    std::atomic<bool> in_isr{true};
    std::atomic<int> level_seen{-1};
};

void record(const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
    recorder *r = CONTAINER_OF(cb, recorder, cb);
    r->calls++;
    r->pins |= pins;
    r->in_isr = r->in_isr && k_is_in_isr();
    // Reads pin 4 whichever pin fired, so level_seen is of use only to tests on pin 4.
    r->level_seen = gpio_pin_get_raw(port, 4);
}

TEST_F(Pins, EdgesCallTheirCallbacksInInterruptContext) {
    struct {
        gpio_flags_t edge;
        int rising_calls;
        int falling_calls;
    } cases[] = {
        {GPIO_INT_EDGE_BOTH, 1, 1},
        {GPIO_INT_EDGE_RISING, 1, 0},
        {GPIO_INT_EDGE_FALLING, 0, 1},
        {GPIO_INT_DISABLE, 0, 0},
    };
    // Against the pull-up, driving 0 makes the falling edge and letting go makes the rising one.
    // The count runs on through both: for both edges it is 1 and then 2, for rising only 0 and
    // then 1. The wait after each change gives an unwanted call time to show up as well.
    for (auto &c : cases) {
        recorder r;
        ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
        gpio_init_callback(&r.cb, record, BIT(4));
        ASSERT_EQ(gpio_add_callback(p1, &r.cb), 0);
        ASSERT_EQ(gpio_pin_interrupt_configure(p1, 4, c.edge), 0);
        sim::pin_drive_external(36, "test", 0); // falling
        ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
        EXPECT_EQ(r.calls, c.falling_calls) << c.edge;
        // Without a call level_seen is still -1, so it is checked only where a falling edge should
        // have been reported.
        if (c.falling_calls > 0) {
            EXPECT_EQ(r.level_seen, 0);
        }
        sim::pin_drive_external(36, "test", -1); // rising
        ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
        EXPECT_EQ(r.calls, c.falling_calls + c.rising_calls) << c.edge;
        if (r.calls > 0) {
            EXPECT_EQ(r.pins, BIT(4));
            EXPECT_TRUE(r.in_isr);
        }
        ASSERT_EQ(gpio_pin_interrupt_configure(p1, 4, GPIO_INT_DISABLE), 0);
        ASSERT_EQ(gpio_remove_callback(p1, &r.cb), 0);
    }
}

TEST_F(Pins, CallbacksSeeOnlyTheirPinsAndStopWhenRemoved) {
    recorder a, b;
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_EQ(gpio_pin_configure(p1, 5, GPIO_INPUT | GPIO_PULL_UP), 0);
    gpio_init_callback(&a.cb, record, BIT(4));
    gpio_init_callback(&b.cb, record, BIT(5));
    ASSERT_EQ(gpio_add_callback(p1, &a.cb), 0);
    ASSERT_EQ(gpio_add_callback(p1, &b.cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 4, GPIO_INT_EDGE_BOTH), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 5, GPIO_INT_EDGE_BOTH), 0);
    sim::pin_drive_external(37, "test", 0);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.pins, BIT(5));
    // The interrupt on pin 5 stays enabled, so the next edge is still detected; only the removal
    // keeps b's count at 1.
    ASSERT_EQ(gpio_remove_callback(p1, &b.cb), 0);
    sim::pin_drive_external(37, "test", -1);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
    EXPECT_EQ(b.calls, 1);
    // A pin on the other port does not reach this port's callbacks.
    ASSERT_EQ(gpio_pin_configure(p0, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p0, 4, GPIO_INT_EDGE_BOTH), 0);
    // This is pin 4 of P0, the same bit as in a's mask on P1, so only the port tells them apart.
    sim::pin_drive_external(4, "test", 0);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
    EXPECT_EQ(a.calls, 0);
    ASSERT_EQ(gpio_remove_callback(p1, &a.cb), 0);
}

TEST_F(Pins, InterruptWaitsWhileInterruptsAreLocked) {
    recorder r;
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    gpio_init_callback(&r.cb, record, BIT(4));
    ASSERT_EQ(gpio_add_callback(p1, &r.cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 4, GPIO_INT_EDGE_FALLING), 0);
    unsigned key = irq_lock();
    sim::pin_drive_external(36, "test", 0);
    // The short wait must run out, because the edge stays pending while the lock is held. The
    // checks up to irq_unlock are EXPECTs: a failing ASSERT would leave the test with interrupts
    // still locked.
    EXPECT_FALSE(sim::gpio_interrupts_delivered(50));
    EXPECT_EQ(r.calls, 0);
    irq_unlock(key);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
    EXPECT_EQ(r.calls, 1);
    ASSERT_EQ(gpio_remove_callback(p1, &r.cb), 0);
}

TEST_F(Pins, ConnectingTheInputBufferIsAnEdge) {
    // The input register changes from 0 to the pulled-up level.
    recorder r;
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_DISCONNECTED | GPIO_PULL_UP), 0);
    EXPECT_EQ(sim::pin_level(36), 1);
    EXPECT_EQ(raw(p1, 4), 0);
    gpio_init_callback(&r.cb, record, BIT(4));
    ASSERT_EQ(gpio_add_callback(p1, &r.cb), 0);
    // The interrupt is armed while the port still reads 0. Connecting the buffer then takes the
    // input bit from 0 to 1, a rising edge, though the level on the pin was 1 all along.
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 4, GPIO_INT_EDGE_RISING), 0);
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
    EXPECT_EQ(r.calls, 1);
    ASSERT_EQ(gpio_remove_callback(p1, &r.cb), 0);
}

TEST_F(Pins, EveryChangeOfALevelIsOneEvent) {
    struct event {
        unsigned pin;
        int level;
        uint64_t ms;
    };
    std::vector<event> events;
    // The watcher writes into a local vector by reference, so it has to be removed before the
    // vector goes away. The events are counted without any wait, unlike the GPIO callbacks.
    int id = sim::pin_watch([&](unsigned pin, int level, uint64_t ms) {
        events.push_back({pin, level, ms});
    });
    ASSERT_EQ(gpio_pin_configure(p1, 6, GPIO_INPUT | GPIO_PULL_UP), 0); // 0 -> 1
    sim::pin_drive_external(38, "test", 1);                             // no change
    sim::pin_drive_external(38, "test", 0);                             // 1 -> 0
    sim::pin_drive_external(38, "test", -1);                            // 0 -> 1
    ASSERT_EQ(gpio_pin_configure(p1, 6, GPIO_INPUT), 0);                // 1 -> 0
    sim::pin_unwatch(id);
    // This moves the floating pin from 0 to 1, but after pin_unwatch, so the count must stay at 4.
    sim::pin_drive_external(38, "test", 1);
    ASSERT_EQ(events.size(), 4u);
    int expected[] = {1, 0, 1, 0};
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(events[i].pin, 38u);
        EXPECT_EQ(events[i].level, expected[i]);
        if (i > 0) {
            EXPECT_GE(events[i].ms, events[i - 1].ms);
        }
    }
    // The event times are compared with k_uptime_get, so they must come from the same clock.
    EXPECT_LE(events.back().ms, k_uptime_get());
}

TEST_F(Pins, LedsAreLitWhenPulledLow) {
    // LEDs are numbered from 1 and the table from 0. The table holds flat pin numbers, which equal
    // the port's own pin numbers only on P0.
    for (unsigned led = 1; led <= sim::led_count; led++) {
        gpio_pin_t pin = (gpio_pin_t)sim::led_pins[led - 1];
        EXPECT_FALSE(sim::led_lit(led)); // a disconnected pin
        ASSERT_EQ(gpio_pin_configure(p0, pin, GPIO_OUTPUT_LOW), 0);
        EXPECT_TRUE(sim::led_lit(led));
        ASSERT_EQ(gpio_pin_set_raw(p0, pin, 1), 0);
        EXPECT_FALSE(sim::led_lit(led));
        ASSERT_EQ(gpio_pin_configure(p0, pin, GPIO_INPUT | GPIO_PULL_DOWN), 0);
        EXPECT_FALSE(sim::led_lit(led)); // reads 0, but nothing sinks current
    }
}

TEST_F(Pins, ButtonsConnectTheirPinToGround) {
    // The pull-up is what makes a released button read 1; a pressed one takes the pin to 0 against
    // it. Each button is let go again before the next is tried.
    for (unsigned b = 1; b <= sim::button_count; b++) {
        gpio_pin_t pin = (gpio_pin_t)sim::button_pins[b - 1];
        ASSERT_EQ(gpio_pin_configure(p0, pin, GPIO_INPUT | GPIO_PULL_UP), 0);
        EXPECT_EQ(raw(p0, pin), 1);
        sim::button_set(b, true);
        EXPECT_TRUE(sim::button_pressed(b));
        EXPECT_EQ(raw(p0, pin), 0);
        sim::button_set(b, false);
        EXPECT_EQ(raw(p0, pin), 1);
    }
}

TEST_F(Pins, NamesOfTheBoardAndRawNames) {
    // Raw names need two digits and a pin the port has, so P0_3 and P1_16 give -1, as does the
    // lower-case d2. The D names do not run in step with the pins: D14 and D15 are 34 and 35,
    // between D1 at 33 and D2 at 36, and D13 is 36 + 11 = 47.
    struct {
        const char *name;
        int pin;
    } cases[] = {
        {"P0_00", 0},  {"P0_31", 31}, {"P1_00", 32}, {"P1_15", 47}, {"P1_16", -1},
        {"P2_00", -1}, {"P0_3", -1},  {"D0", 32},    {"D1", 33},    {"D14", 34},
        {"D15", 35},   {"D2", 36},    {"D13", 47},   {"A0", 4},     {"A5", 26},
        {"LED", 28},   {"LED1", 29},  {"LED3", 31},  {"PUSH_BUTTON_1", 23},
        {"PUSH_BUTTON_4", 9}, {"D16", -1}, {"", -1},  {"d2", -1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(sim::pin_lookup(c.name), c.pin) << c.name;
    }
    // The way back gives the raw name, though 36 is also D2.
    EXPECT_EQ(sim::pin_name(36), "P1_04");
    EXPECT_EQ(sim::pin_name(9), "P0_09");
}

} // namespace
