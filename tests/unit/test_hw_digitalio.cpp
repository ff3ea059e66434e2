// Digital I/O over the simulated pins: outputs drive the pin, inputs read
// pulls and outside drivers, open drain only sinks, the DK's LEDs and
// buttons, and switching an input to output never shows a glitch.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "ports/zephyr-cv/common-hal/microcontroller/pins.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "sim/pins.h"

namespace {

// D2 is P1_04: pin 36 of the pin model.
constexpr unsigned D2 = 36;
const char *const outside = "test";

struct DigitalInOutTest : ::testing::Test {
    digitalio_digitalinout_obj_t io{};
    void TearDown() override {
        sim::pin_release_source(outside);
        common_hal_digitalio_digitalinout_deinit(&io);
    }
};

// Every change of one pin's level, recorded by a watcher while it lives.
struct PinEvents {
    unsigned pin;
    std::mutex mutex;
    std::vector<int> levels;
    int id;
    explicit PinEvents(unsigned p) : pin(p) {
        id = sim::pin_watch([this](unsigned which, int level, uint64_t) {
            if (which == pin) {
                std::lock_guard lock(mutex);
                levels.push_back(level);
            }
        });
    }
    ~PinEvents() { sim::pin_unwatch(id); }
    std::vector<int> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(levels, {});
    }
};

TEST_F(DigitalInOutTest, StartsAsInputWithoutPull) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_04), DIGITALINOUT_OK);
    EXPECT_EQ(common_hal_digitalio_digitalinout_get_direction(&io), DIRECTION_INPUT);
    EXPECT_EQ(common_hal_digitalio_digitalinout_get_pull(&io), PULL_NONE);
    sim::pin_config config = sim::pin_configuration(D2);
    EXPECT_TRUE(config.input);
    EXPECT_FALSE(config.output);
    EXPECT_EQ(config.pull, sim::pin_pull::none);
    // Floating reads 0.
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&io));
}

TEST_F(DigitalInOutTest, OutputDrivesThePinAndReadsBackTheLastValue) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_04), DIGITALINOUT_OK);
    ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    EXPECT_EQ(sim::pin_level(D2), 1);
    common_hal_digitalio_digitalinout_set_value(&io, false);
    EXPECT_EQ(sim::pin_level(D2), 0);
    // An output reads what was written, not the pin: an outside driver
    // fighting it changes nothing in the reading.
    sim::pin_drive_external(D2, outside, 1);
    EXPECT_TRUE(sim::pin_in_conflict(D2));
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&io));
}

TEST_F(DigitalInOutTest, InputReadsPullsAndOutsideDrivers) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_04), DIGITALINOUT_OK);
    struct {
        digitalio_pull_t pull;
        int outside_level; // -1: none
        bool expected;
    } cases[] = {
        {PULL_UP, -1, true}, {PULL_DOWN, -1, false}, {PULL_NONE, -1, false},
        {PULL_UP, 0, false}, {PULL_DOWN, 1, true},   {PULL_NONE, 1, true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_input(&io, c.pull), DIGITALINOUT_OK);
        sim::pin_drive_external(D2, outside, c.outside_level);
        EXPECT_EQ(common_hal_digitalio_digitalinout_get_value(&io), c.expected)
            << "pull " << c.pull << ", outside " << c.outside_level;
        EXPECT_EQ(common_hal_digitalio_digitalinout_get_pull(&io), c.pull);
    }
}

TEST_F(DigitalInOutTest, OpenDrainOnlySinks) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_04), DIGITALINOUT_OK);
    ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, true, DRIVE_MODE_OPEN_DRAIN), DIGITALINOUT_OK);
    EXPECT_EQ(common_hal_digitalio_digitalinout_get_drive_mode(&io), DRIVE_MODE_OPEN_DRAIN);
    // Released: another driver sets the level without a conflict.
    sim::pin_drive_external(D2, outside, 1);
    EXPECT_EQ(sim::pin_level(D2), 1);
    EXPECT_FALSE(sim::pin_in_conflict(D2));
    sim::pin_drive_external(D2, outside, -1);
    common_hal_digitalio_digitalinout_set_value(&io, false);
    EXPECT_TRUE(sim::pin_sinking(D2));
    EXPECT_EQ(sim::pin_level(D2), 0);
    // Back to push-pull: the pin is driven high by the processor itself.
    ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    EXPECT_EQ(sim::pin_configuration(D2).drive, sim::pin_drive::push_pull);
    EXPECT_EQ(sim::pin_level(D2), 1);
}

TEST_F(DigitalInOutTest, SwitchingToOutputStartsAtTheNewLevel) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_04), DIGITALINOUT_OK);
    struct {
        digitalio_pull_t pull; // the input's level before the switch
        bool value;
    } cases[] = {{PULL_UP, true}, {PULL_DOWN, false}};
    for (const auto &c : cases) {
        // Leave the output latch at the other level first.
        ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, !c.value, DRIVE_MODE_PUSH_PULL),
                  DIGITALINOUT_OK);
        ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_input(&io, c.pull), DIGITALINOUT_OK);
        ASSERT_EQ(sim::pin_level(D2), c.value ? 1 : 0);
        PinEvents events(D2);
        ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, c.value, DRIVE_MODE_PUSH_PULL),
                  DIGITALINOUT_OK);
        EXPECT_EQ(sim::pin_level(D2), c.value ? 1 : 0);
        EXPECT_TRUE(events.taken().empty()) << "glitch switching to output " << c.value;
    }
}

TEST_F(DigitalInOutTest, TheDKsLedsAndButtonsAreActiveLow) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P0_28), DIGITALINOUT_OK);
    ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, false, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    EXPECT_TRUE(sim::led_lit(1));
    common_hal_digitalio_digitalinout_set_value(&io, true);
    EXPECT_FALSE(sim::led_lit(1));
    common_hal_digitalio_digitalinout_deinit(&io);

    // Button 1 is on P0_23 and needs the internal pull-up.
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P0_23), DIGITALINOUT_OK);
    ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_input(&io, PULL_UP), DIGITALINOUT_OK);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(&io));
    sim::button_set(1, true);
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&io));
    sim::button_set(1, false);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(&io));
}

TEST_F(DigitalInOutTest, DeinitLeavesTheObjectUnusable) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_04), DIGITALINOUT_OK);
    EXPECT_FALSE(common_hal_digitalio_digitalinout_deinited(&io));
    common_hal_digitalio_digitalinout_deinit(&io);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(&io));
    // A second deinit is harmless.
    common_hal_digitalio_digitalinout_deinit(&io);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(&io));
}

} // namespace
