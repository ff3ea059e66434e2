// The MCP9808 model through i2c_transfer: its identification, the register
// pointer, the ambient temperature in the datasheet's 13-bit format at
// each resolution (decoded here with the datasheet's own formula), the
// alert flags against the limits, the lock bits, shutdown, and the address
// pins.
#include <gtest/gtest.h>

#include <cmath>

#include <zephyr/drivers/i2c.h>

#include "sim/parts.h"
#include "sim/wiring.h"

namespace {

const device *i2c = DEVICE_DT_GET(DT_NODELABEL(i2c1));
constexpr uint16_t addr = 0x18;

class Mcp9808 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"mcp9808\"\ntemperature = 20.0\n",
                                          "w.toml", ".", &error))
            << error;
        sensor = sim::part_named("mcp9808");
    }
    void TearDown() override {
        sim::parts_clear();
    }
    void set_temperature(double t) {
        std::string error;
        ASSERT_TRUE(sensor->model->set(*sensor, {{"temperature", t}}, &error)) << error;
    }
    sim::part *sensor = nullptr;
};

// Reads a 16-bit register: the pointer, then a repeated start and two bytes.
uint16_t read16(uint8_t reg) {
    uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_EQ(i2c_write_read(i2c, addr, &reg, 1, out, 2), 0);
    return (uint16_t)(out[0] << 8 | out[1]);
}

void write16(uint8_t reg, uint16_t v) {
    uint8_t b[3] = {reg, (uint8_t)(v >> 8), (uint8_t)v};
    ASSERT_EQ(i2c_write(i2c, b, 3, addr), 0);
}

// The datasheet's conversion of the two bytes of T_A to degrees Celsius.
double datasheet_temperature(uint16_t ta) {
    uint8_t upper = (uint8_t)(ta >> 8) & 0x1F; // clear the flag bits
    uint8_t lower = (uint8_t)ta;
    if ((upper & 0x10) != 0) {
        upper &= 0x0F;
        return -(256 - (upper * 16.0 + lower / 16.0));
    }
    return upper * 16.0 + lower / 16.0;
}

TEST_F(Mcp9808, IdentifiesItself) {
    EXPECT_EQ(read16(6), 0x0054); // manufacturer
    EXPECT_EQ(read16(7), 0x0400); // device ID and revision
    EXPECT_EQ(read16(1), 0x0000); // configuration at power-on
}

TEST_F(Mcp9808, AmbientTemperatureAtEachResolution) {
    const double temperatures[] = {20.0, 23.5,  0.0,    -0.0625, -10.3, 124.9375,
                                   -40.0, 25.06, 0.124, 99.99,   -0.5,  1.0 / 3};
    const double steps[] = {0.5, 0.25, 0.125, 0.0625};
    // The limits high, so no flag is set.
    write16(2, 0x0FFC);
    write16(4, 0x0FFC);
    write16(3, 0x1FFC & (uint16_t)(-50 * 4 << 2)); // -50 degrees in T_LOWER's format
    for (int res = 0; res < 4; res++) {
        uint8_t b[2] = {8, (uint8_t)res};
        ASSERT_EQ(i2c_write(i2c, b, 2, addr), 0);
        uint8_t reg = 8;
        uint8_t got = 0xEE;
        ASSERT_EQ(i2c_write_read(i2c, addr, &reg, 1, &got, 1), 0);
        EXPECT_EQ(got, res);
        for (double t : temperatures) {
            set_temperature(t);
            uint16_t ta = read16(5);
            EXPECT_EQ(ta & 0xE000, 0) << t;
            // A conversion truncates to the resolution's step.
            double want = std::floor(t / steps[res]) * steps[res];
            EXPECT_EQ(datasheet_temperature(ta), want) << "t " << t << " resolution " << res;
        }
    }
}

TEST_F(Mcp9808, ThePointerStaysUntilWrittenAgain) {
    set_temperature(23.5);
    uint8_t reg = 6;
    ASSERT_EQ(i2c_write(i2c, &reg, 1, addr), 0);
    for (int i = 0; i < 3; i++) {
        uint8_t b[4];
        ASSERT_EQ(i2c_read(i2c, b, 4, addr), 0);
        // The register's bytes, and the same again after its end.
        EXPECT_EQ(b[0], 0x00);
        EXPECT_EQ(b[1], 0x54);
        EXPECT_EQ(b[2], 0x00);
        EXPECT_EQ(b[3], 0x54);
    }
}

TEST_F(Mcp9808, FlagsCompareTheAmbientWithTheLimits) {
    auto limit = [](double t) { return (uint16_t)(((int)std::lround(t * 4) << 2) & 0x1FFC); };
    write16(2, limit(30.0));  // T_UPPER
    write16(3, limit(10.0));  // T_LOWER
    write16(4, limit(40.25)); // T_CRIT
    EXPECT_EQ(read16(2), limit(30.0));
    EXPECT_EQ(read16(4), limit(40.25));
    // Bits outside 12..2 are not kept.
    write16(2, (uint16_t)(limit(30.0) | 0xE003));
    EXPECT_EQ(read16(2), limit(30.0));
    struct {
        double t;
        uint16_t flags; // 15: >= T_CRIT, 14: > T_UPPER, 13: < T_LOWER
    } cases[] = {
        {20.0, 0x0000}, {30.0, 0x0000}, {30.0625, 0x4000}, {40.25, 0xC000},
        {45.0, 0xC000}, {10.0, 0x0000}, {9.9375, 0x2000},  {-20.0, 0x2000},
    };
    for (auto &c : cases) {
        set_temperature(c.t);
        EXPECT_EQ(read16(5) & 0xE000, c.flags) << c.t;
    }
}

TEST_F(Mcp9808, LocksHoldTheirRegistersAndShutdownFreezesTheReading) {
    set_temperature(21.0);
    write16(1, 1u << 8); // shutdown
    set_temperature(30.0);
    EXPECT_EQ(datasheet_temperature(read16(5)), 21.0);
    write16(1, 0); // continuous conversion again
    EXPECT_EQ(datasheet_temperature(read16(5)), 30.0);

    write16(4, 0x0280);
    write16(1, 1u << 7); // T_CRIT locked
    write16(4, 0x0100);
    EXPECT_EQ(read16(4), 0x0280);
    write16(1, 0); // the lock cannot be cleared
    EXPECT_EQ(read16(1) & (1u << 7), 1u << 7);
    write16(1, (1u << 7) | (1u << 8)); // nor shutdown set while locked
    EXPECT_EQ(read16(1) & (1u << 8), 0u);
    write16(2, 0x0100); // T_UPPER is not under that lock
    EXPECT_EQ(read16(2), 0x0100);
    write16(1, (1u << 7) | (1u << 6)); // window lock
    write16(2, 0x0200);
    EXPECT_EQ(read16(2), 0x0100);
}

TEST_F(Mcp9808, ReadOnlyRegistersIgnoreWrites) {
    write16(6, 0x1234);
    write16(7, 0x1234);
    EXPECT_EQ(read16(6), 0x0054);
    EXPECT_EQ(read16(7), 0x0400);
}

TEST_F(Mcp9808, AnswersOnlyAtItsAddressFromItsPins) {
    sim::parts_clear();
    std::string error;
    ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"mcp9808\"\na1 = 1\n", "w.toml", ".",
                                      &error))
        << error;
    for (uint16_t a = 0x18; a <= 0x1F; a++) {
        uint8_t reg = 6;
        uint8_t out[2];
        EXPECT_EQ(i2c_write_read(i2c, a, &reg, 1, out, 2), a == 0x1A ? 0 : -EIO) << a;
    }
}

TEST_F(Mcp9808, TemperatureOutsideThePartsRangeIsRefused) {
    std::string error;
    EXPECT_FALSE(sensor->model->set(*sensor, {{"temperature", 126}}, &error));
    EXPECT_EQ(error, "temperature must be between -40 and 125");
    EXPECT_FALSE(sensor->model->set(*sensor, {{"temperature", "hot"}}, &error));
    EXPECT_FALSE(sensor->model->set(*sensor, {{"humidity", 50}}, &error));
    EXPECT_EQ(datasheet_temperature(read16(5)), 20.0);
}

TEST_F(Mcp9808, ItsStateSurvivesAReboot) {
    set_temperature(-12.5);
    write16(2, 0x0140);
    write16(1, 1u << 6);
    uint8_t b[2] = {8, 1};
    ASSERT_EQ(i2c_write(i2c, b, 2, addr), 0);
    sim::json saved = sim::parts_save();
    sim::parts_clear();
    std::string error;
    ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"mcp9808\"\n", "w.toml", ".", &error));
    sim::parts_restore(saved);
    EXPECT_EQ(read16(2), 0x0140);
    EXPECT_EQ(read16(1), 1u << 6);
    uint8_t reg = 8;
    uint8_t res = 0;
    ASSERT_EQ(i2c_write_read(i2c, addr, &reg, 1, &res, 1), 0);
    EXPECT_EQ(res, 1);
    EXPECT_EQ(datasheet_temperature(read16(5)), -12.5);
}

} // namespace
