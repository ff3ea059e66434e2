// The quadrature encoder over the simulated pins, turned from outside as
// the DK's encoders turn (contacts to ground, the firmware's pull-ups):
// a detent cycle counts one, backwards counts down, the divisor sets the
// steps per count, a bounce back and forth counts nothing, and after deinit
// the pins' edges no longer reach the object.
#include <gtest/gtest.h>

#include <string>

#include "ports/zephyr-cv/common-hal/microcontroller/pins.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"
#include "sim/pins.h"

namespace {

// A on D2 (P1_04, pin 36), B on D3 (P1_05, pin 37).
constexpr unsigned PIN_A = 36;
constexpr unsigned PIN_B = 37;
const std::string encoder = "encoder";

// Sets the contacts to (a, b) one at a time, as a turning shaft does, and
// waits until the firmware has taken the edges.
void set_contacts(int a, int b) {
    // A closed contact pulls to ground; an open one lets the pull-up win.
    sim::pin_drive_external(PIN_A, encoder, a ? -1 : 0);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
    sim::pin_drive_external(PIN_B, encoder, b ? -1 : 0);
    ASSERT_TRUE(sim::gpio_interrupts_delivered(5000));
}

// One detent forward: (A, B) 11 -> 01 -> 00 -> 10 -> 11.
void forward() {
    set_contacts(0, 1);
    set_contacts(0, 0);
    set_contacts(1, 0);
    set_contacts(1, 1);
}

void backward() {
    set_contacts(1, 0);
    set_contacts(0, 0);
    set_contacts(0, 1);
    set_contacts(1, 1);
}

struct EncoderTest : ::testing::Test {
    rotaryio_incrementalencoder_obj_t enc{};
    void SetUp() override {
        set_contacts(1, 1);
        common_hal_rotaryio_incrementalencoder_construct(&enc, &pin_P1_04, &pin_P1_05);
    }
    void TearDown() override {
        common_hal_rotaryio_incrementalencoder_deinit(&enc);
        sim::pin_release_source(encoder);
    }
};

TEST_F(EncoderTest, StartsAtZeroWithPullUpsAndDivisorFour) {
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 0);
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_divisor(&enc), 4);
    EXPECT_EQ(sim::pin_configuration(PIN_A).pull, sim::pin_pull::up);
    EXPECT_EQ(sim::pin_configuration(PIN_B).pull, sim::pin_pull::up);
    EXPECT_EQ(enc.state, 3);
}

TEST_F(EncoderTest, OneDetentCountsOneEachWay) {
    forward();
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 1);
    forward();
    forward();
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 3);
    backward();
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 2);
    backward();
    backward();
    backward();
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), -1);
}

TEST_F(EncoderTest, PartOfADetentCountsNothing) {
    set_contacts(0, 1);
    set_contacts(0, 0);
    set_contacts(1, 0);
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 0);
    // A contact bouncing back and forth.
    for (int i = 0; i < 5; i++) {
        set_contacts(0, 0);
        set_contacts(1, 0);
    }
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 0);
    set_contacts(1, 1);
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 1);
}

TEST_F(EncoderTest, DivisorTwoCountsEveryTwoSteps) {
    common_hal_rotaryio_incrementalencoder_set_divisor(&enc, 2);
    set_contacts(0, 1);
    set_contacts(0, 0);
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 1);
    set_contacts(1, 0);
    set_contacts(1, 1);
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 2);
}

TEST_F(EncoderTest, PositionCanBeSet) {
    common_hal_rotaryio_incrementalencoder_set_position(&enc, 100);
    backward();
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 99);
}

TEST_F(EncoderTest, AfterDeinitEdgesNoLongerCount) {
    common_hal_rotaryio_incrementalencoder_deinit(&enc);
    EXPECT_TRUE(common_hal_rotaryio_incrementalencoder_deinited(&enc));
    // The object's memory may be reused now: turning must not touch it.
    enc.position = 42;
    forward();
    EXPECT_EQ(enc.position, 42);
    // A new encoder on the same pins works.
    common_hal_rotaryio_incrementalencoder_construct(&enc, &pin_P1_04, &pin_P1_05);
    forward();
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&enc), 1);
}

} // namespace
