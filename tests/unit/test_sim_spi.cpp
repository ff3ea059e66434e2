// The SPI controller and its peripherals through the driver calls: bytes
// reach only the peripheral whose chip select is low, the loopback returns
// what it is sent, the 74HC595 shifts most significant bit first and
// latches on the chip select's rising edge (or its own RCLK pin), and the
// asynchronous transceive takes the bus time of its bytes, raises its poll
// signal at the end, and stops for spi_release.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"

namespace {

const device *spi = DEVICE_DT_GET(DT_NODELABEL(spi4));
const device *p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));
// D10 (P1_12) selects the loopback, D9 (P1_11) the shift register, whose
// RCLK in the second register is D8 (P1_10).
constexpr gpio_pin_t cs_loop = 12;
constexpr gpio_pin_t cs_sr = 11;
constexpr gpio_pin_t rclk = 10;

const spi_config config_1mhz = {1000000, SPI_WORD_SET(8) | SPI_TRANSFER_MSB, 0};

class Spi : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::wiring_load_text(
            "[[device]]\nmodel = \"loopback\"\ncs = \"D10\"\n"
            "[[device]]\nmodel = \"74hc595\"\nname = \"sr\"\ncs = \"D9\"\n"
            "[[device]]\nmodel = \"74hc595\"\nname = \"sr2\"\ncs = \"D7\"\nrclk = \"D8\"\n",
            "w.toml", ".", &error))
            << error;
        for (gpio_pin_t pin : {cs_loop, cs_sr, rclk, (gpio_pin_t)9}) {
            ASSERT_EQ(gpio_pin_configure(p1, pin, GPIO_OUTPUT_HIGH), 0);
        }
    }
    void TearDown() override {
        sim::parts_clear();
        sim::pins_reset_processor();
    }
};

sim::json state(const char *name) {
    sim::part *p = sim::part_named(name);
    return p->model->get(*p);
}

// One transaction: chip select low, the bytes, chip select high.
std::vector<uint8_t> transact(gpio_pin_t cs, const std::vector<uint8_t> &out,
                              const spi_config &config = config_1mhz) {
    std::vector<uint8_t> in(out.size(), 0xEE);
    spi_buf tx = {const_cast<uint8_t *>(out.data()), out.size()};
    spi_buf rx = {in.data(), in.size()};
    spi_buf_set txs = {&tx, 1};
    spi_buf_set rxs = {&rx, 1};
    EXPECT_EQ(gpio_pin_set_raw(p1, cs, 0), 0);
    EXPECT_EQ(spi_transceive(spi, &config, &txs, &rxs), 0);
    EXPECT_EQ(gpio_pin_set_raw(p1, cs, 1), 0);
    return in;
}

TEST_F(Spi, TheLoopbackReturnsWhatItIsSent) {
    std::vector<uint8_t> out = {0x00, 0xFF, 0xA5, 0x5A, 0x01, 0x80};
    EXPECT_EQ(transact(cs_loop, out), out);
    sim::json s = state("loopback");
    EXPECT_EQ(s["bytes"], out.size());
    EXPECT_EQ(s["transactions"], 1);
    EXPECT_EQ(s["last"], "00ffa55a0180");
    // Least significant bit first, the wire carries the bits reversed and
    // they come back as they went.
    spi_config lsb = {1000000, SPI_WORD_SET(8) | SPI_TRANSFER_LSB, 0};
    EXPECT_EQ(transact(cs_loop, out, lsb), out);
}

TEST_F(Spi, BytesReachOnlyTheSelectedPeripheral) {
    transact(cs_sr, {0x3C});
    EXPECT_EQ(state("loopback")["bytes"], 0);
    EXPECT_EQ(state("sr")["value"], 0x3C);
    // With nothing selected MISO floats: zeros, and nobody counts bytes.
    std::vector<uint8_t> out = {0x12, 0x34};
    std::vector<uint8_t> in(2, 0xEE);
    spi_buf tx = {out.data(), 2};
    spi_buf rx = {in.data(), 2};
    spi_buf_set txs = {&tx, 1};
    spi_buf_set rxs = {&rx, 1};
    ASSERT_EQ(spi_transceive(spi, &config_1mhz, &txs, &rxs), 0);
    EXPECT_EQ(in, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(state("loopback")["bytes"], 0);
    EXPECT_EQ(state("sr")["value"], 0x3C);
}

TEST_F(Spi, TheShiftRegisterLatchesOnTheRisingEdgeOfItsClock) {
    // The outputs follow only when the chip select (its RCLK) rises.
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_sr, 0), 0);
    uint8_t b = 0b10110001;
    spi_buf tx = {&b, 1};
    spi_buf_set txs = {&tx, 1};
    ASSERT_EQ(spi_transceive(spi, &config_1mhz, &txs, nullptr), 0);
    EXPECT_EQ(state("sr")["value"], 0);
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_sr, 1), 0);
    sim::json s = state("sr");
    EXPECT_EQ(s["value"], b);
    // Q0..Q7: bit 0 to bit 7 of the byte sent most significant bit first.
    for (int q = 0; q < 8; q++) {
        EXPECT_EQ(s["outputs"][q], (b >> q) & 1) << q;
    }
    // Two bytes: the first shifts on out of QH' (MISO) and is gone; MISO
    // gives the register's previous contents, byte by byte.
    auto in = transact(cs_sr, {0x11, 0x22});
    EXPECT_EQ(in, (std::vector<uint8_t>{b, 0x11}));
    EXPECT_EQ(state("sr")["value"], 0x22);
}

TEST_F(Spi, AShiftRegisterWithItsOwnRclkLatchesOnThatPin) {
    int latches = state("sr2")["latches"];
    transact(9, {0x99}); // D7 = P1_09 selects sr2
    EXPECT_EQ(state("sr2")["value"], 0);
    ASSERT_EQ(gpio_pin_set_raw(p1, rclk, 0), 0);
    EXPECT_EQ(state("sr2")["value"], 0);
    ASSERT_EQ(gpio_pin_set_raw(p1, rclk, 1), 0);
    EXPECT_EQ(state("sr2")["value"], 0x99);
    EXPECT_EQ(state("sr2")["latches"], latches + 1);
}

TEST_F(Spi, RefusedConfigurations) {
    uint8_t b = 0;
    spi_buf tx = {&b, 1};
    spi_buf_set txs = {&tx, 1};
    struct {
        spi_config config;
        int error;
    } cases[] = {
        {{1000000, SPI_WORD_SET(16), 0}, -ENOTSUP},
        {{1000000, SPI_WORD_SET(9), 0}, -ENOTSUP},
        {{1000000, SPI_WORD_SET(8) | SPI_OP_MODE_SLAVE, 0}, -ENOTSUP},
        {{0, SPI_WORD_SET(8), 0}, -EINVAL},
    };
    for (auto &c : cases) {
        EXPECT_EQ(spi_transceive(spi, &c.config, &txs, nullptr), c.error);
    }
}

TEST_F(Spi, ShorterBuffersAreFilledWithZerosAndDropped) {
    // Three bytes out, five clocked (the longer receive side), zeros after.
    uint8_t out[3] = {1, 2, 3};
    uint8_t in[5];
    spi_buf tx = {out, 3};
    spi_buf rx[2] = {{in, 2}, {nullptr, 1}}; // the third byte is not kept
    spi_buf rx_rest = {in + 2, 2};
    spi_buf rxv[3] = {rx[0], rx[1], rx_rest};
    spi_buf_set txs = {&tx, 1};
    spi_buf_set rxs = {rxv, 3};
    memset(in, 0xEE, sizeof in);
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_loop, 0), 0);
    ASSERT_EQ(spi_transceive(spi, &config_1mhz, &txs, &rxs), 0);
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_loop, 1), 0);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[1], 2);
    EXPECT_EQ(in[2], 0); // the fourth byte clocked: a zero
    EXPECT_EQ(in[3], 0);
    EXPECT_EQ(in[4], 0xEE);
    EXPECT_EQ(state("loopback")["bytes"], 5);
}

TEST_F(Spi, AnAsynchronousTransferTakesItsBusTimeAndRaisesItsSignal) {
    // 2000 bytes at 100 kHz: 8 bits each, 160 ms on the bus.
    const spi_config slow = {100000, SPI_WORD_SET(8), 0};
    std::vector<uint8_t> out(2000);
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = (uint8_t)(i * 13);
    }
    std::vector<uint8_t> in(out.size(), 0);
    spi_buf tx = {out.data(), out.size()};
    spi_buf rx = {in.data(), in.size()};
    spi_buf_set txs = {&tx, 1};
    spi_buf_set rxs = {&rx, 1};
    k_poll_signal sig;
    k_poll_signal_init(&sig);
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_loop, 0), 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(spi_transceive_signal(spi, &slow, &txs, &rxs, &sig), 0);
    // Another transfer must wait for this one.
    EXPECT_EQ(spi_transceive(spi, &slow, &txs, nullptr), -EBUSY);
    unsigned signaled = 1;
    int result = -1;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        k_poll_signal_check(&sig, &signaled, &result);
    } while (signaled == 0);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_loop, 1), 0);
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, std::chrono::milliseconds(160));
    EXPECT_EQ(in, out);
}

TEST_F(Spi, ReleaseStopsATransferAndItsBuffersAreLeftAlone) {
    const spi_config slow = {100000, SPI_WORD_SET(8), 0};
    std::vector<uint8_t> out(20000, 0x5A); // 1.6 s on the bus
    std::vector<uint8_t> in(out.size(), 0);
    spi_buf tx = {out.data(), out.size()};
    spi_buf rx = {in.data(), in.size()};
    spi_buf_set txs = {&tx, 1};
    spi_buf_set rxs = {&rx, 1};
    k_poll_signal sig;
    k_poll_signal_init(&sig);
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_loop, 0), 0);
    ASSERT_EQ(spi_transceive_signal(spi, &slow, &txs, &rxs, &sig), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(spi_release(spi, &slow), 0);
    unsigned signaled = 0;
    int result = 0;
    // The signal is raised as the transfer stops, with its result.
    for (int i = 0; i < 1000 && signaled == 0; i++) {
        k_poll_signal_check(&sig, &signaled, &result);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -ECANCELED);
    size_t received = 0;
    while (received < in.size() && in[received] == 0x5A) {
        received++;
    }
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, in.size());
    std::vector<uint8_t> snapshot = in;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(in, snapshot);
    ASSERT_EQ(gpio_pin_set_raw(p1, cs_loop, 1), 0);
    // The controller takes the next transfer.
    EXPECT_EQ(transact(cs_loop, {7, 8}), (std::vector<uint8_t>{7, 8}));
}

TEST_F(Spi, TheShiftRegisterKeepsItsOutputsAcrossAReboot) {
    transact(cs_sr, {0xC3});
    sim::json saved = sim::parts_save();
    sim::parts_clear();
    std::string error;
    ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"74hc595\"\nname = \"sr\"\n"
                                      "cs = \"D9\"\n",
                                      "w.toml", ".", &error));
    sim::parts_restore(saved);
    EXPECT_EQ(state("sr")["value"], 0xC3);
}

} // namespace
