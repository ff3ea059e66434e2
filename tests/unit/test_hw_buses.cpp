// The I2C, SPI and UART hardware layer over the simulated controllers, with
// devices of the test's own attached: the message sequence of each I2C
// operation and its error numbers, the bus locks, SPI configuration slots,
// transfers, the byte sent while reading, and an interrupted SPI transfer
// that leaves its buffer alone; UART receive, time-outs, the interrupt
// character and the receiver's pause when its queue is full.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zephyr/device.h>
#include <zephyr/devicetree.h>
#include <zephyr/kernel.h>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "py/obj.h"
#include "py/state.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"
#include "sim/buses.h"
#include "sim/pins.h"
#include "sim/uart.h"
#include "supervisor/port.h"

namespace {

// Registers one-time port start-up, then runs the bus calls against simulated peers and checks
// both ends: what the call returned and what the peer saw. The I2C and SPI fixtures build a fresh
// bus object for each test and attach a recording peer whose callbacks log or answer bytes, so the
// peer must be detached before the fixture goes away. The UART fixture instead shares one object
// and one receive buffer across its tests, and resets the read time-out and the queue before each.
// Tests that set a pending exception from a second thread join that thread and clear the
// exception, so that later waits are not cut short.
class Board : public ::testing::Environment {
public:
    void SetUp() override { port_init(); }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new Board);

// ---------------------------------------------------------------------------
// I2C: a target that records the bus phases it sees as text: "S" a start
// for writing, "R" one for reading, "w41" a written byte, "r" a byte read,
// "P" a stop.

struct recorder {
    std::string log;
    // Goes up by one with each byte read, so the values a caller receives also show their order:
    // A0, A1, A2.
    uint8_t next_read = 0xA0;
    // With -1 every byte is acknowledged, and with 0 every byte is refused.
    int nack_after = -1; // written bytes acknowledged before a NACK
};

// Always acknowledges the address. An R in the middle of a log, with no P before it, is therefore
// a repeated start.
bool rec_start(void *self, bool read) {
    static_cast<recorder *>(self)->log += read ? "R" : "S";
    return true;
}
// Logs the byte before deciding on it, so a refused byte appears in the log too. With nack_after
// at 1, the first byte lowers it to 0 and is accepted; the second finds 0 and is refused, and the
// count stays at 0 for whatever follows.
bool rec_write(void *self, uint8_t byte) {
    auto *r = static_cast<recorder *>(self);
    char text[8];
    snprintf(text, sizeof text, "w%02x", byte);
    r->log += text;
    if (r->nack_after == 0) {
        return false;
    }
    if (r->nack_after > 0) {
        r->nack_after--;
    }
    return true;
}
uint8_t rec_read(void *self) {
    auto *r = static_cast<recorder *>(self);
    r->log += "r";
    return r->next_read++;
}
void rec_stop(void *self) {
    static_cast<recorder *>(self)->log += "P";
}
// The entries are positional: start, write, read, stop.
const sim::i2c_target_ops recorder_ops = {rec_start, rec_write, rec_read, rec_stop};

constexpr uint8_t TARGET = 0x42;
constexpr uint8_t ABSENT = 0x43;

// The simulator is handed a pointer to the target member, so TearDown, which runs before the
// fixture is destroyed, has to detach it.
struct I2CTest : ::testing::Test {
    busio_i2c_obj_t i2c{};
    recorder target;
    void SetUp() override {
        common_hal_busio_i2c_construct_from_device(&i2c, DEVICE_DT_GET(DT_NODELABEL(i2c1)));
        ASSERT_TRUE(sim::i2c_attach(TARGET, &recorder_ops, &target));
    }
    void TearDown() override { sim::i2c_detach(TARGET, &target); }
};

// A probe opens for writing, sends no data byte and stops, hence "SP" with no "w" between.
TEST_F(I2CTest, ProbeIsTheAddressAlone) {
    EXPECT_TRUE(common_hal_busio_i2c_probe(&i2c, TARGET));
    EXPECT_EQ(target.log, "SP");
    EXPECT_FALSE(common_hal_busio_i2c_probe(&i2c, ABSENT));
}

// The lambdas capture nothing, so they convert to the plain function pointer in the table. In the
// last case "Sw05RrrP" has no P between the write and the read: the bus is kept through a repeated
// start.
TEST_F(I2CTest, EachOperationIsOneTransactionEndingInOneStop) {
    const uint8_t out[] = {0x05, 0x06};
    uint8_t in[3];
    struct {
        const char *name;
        int (*run)(busio_i2c_obj_t *, const uint8_t *, uint8_t *);
        const char *log;
    } cases[] = {
        {"write", [](busio_i2c_obj_t *b, const uint8_t *o, uint8_t *) { return common_hal_busio_i2c_write(b, TARGET, o, 2); },
         "Sw05w06P"},
        {"empty write", [](busio_i2c_obj_t *b, const uint8_t *o, uint8_t *) { return common_hal_busio_i2c_write(b, TARGET, o, 0); },
         "SP"},
        {"read", [](busio_i2c_obj_t *b, const uint8_t *, uint8_t *i) { return common_hal_busio_i2c_read(b, TARGET, i, 3); },
         "RrrrP"},
        {"write then read", [](busio_i2c_obj_t *b, const uint8_t *o, uint8_t *i) {
             return common_hal_busio_i2c_write_read(b, TARGET, o, 1, i, 2);
         }, "Sw05RrrP"},
    };
    for (const auto &c : cases) {
        target.log.clear();
        // Restarted for each case, so that any case that reads gets A0 first, whatever ran before
        // it.
        target.next_read = 0xA0;
        EXPECT_EQ(c.run(&i2c, out, in), 0) << c.name;
        EXPECT_EQ(target.log, c.log) << c.name;
    }
    EXPECT_EQ(in[0], 0xA0);
    EXPECT_EQ(in[1], 0xA1);
}

// The absent address makes the result telling: a read that did reach the bus would return -EIO,
// not 0. The count is compared with its earlier value because other tests address this target as
// well.
TEST_F(I2CTest, AReadOfNothingStaysOffTheBus) {
    uint64_t before = sim::i2c_address_count(ABSENT);
    uint8_t in[1];
    EXPECT_EQ(common_hal_busio_i2c_read(&i2c, ABSENT, in, 0), 0);
    EXPECT_EQ(sim::i2c_address_count(ABSENT), before);
}

TEST_F(I2CTest, UnansweredAddressesAndBytesAreEIO) {
    const uint8_t out[] = {1, 2, 3};
    uint8_t in[2];
    // An empty write still sends the address, so it fails here, unlike an empty read.
    EXPECT_EQ(common_hal_busio_i2c_write(&i2c, ABSENT, out, 0), -EIO);
    EXPECT_EQ(common_hal_busio_i2c_write(&i2c, ABSENT, out, 3), -EIO);
    EXPECT_EQ(common_hal_busio_i2c_read(&i2c, ABSENT, in, 2), -EIO);
    EXPECT_EQ(common_hal_busio_i2c_write_read(&i2c, ABSENT, out, 1, in, 2), -EIO);
    // Byte 1 is acknowledged and byte 2 refused, so this failure comes from the data and not from
    // the address.
    target.nack_after = 1;
    EXPECT_EQ(common_hal_busio_i2c_write(&i2c, TARGET, out, 3), -EIO);
}

TEST_F(I2CTest, TheLockHasOneHolder) {
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&i2c));
    EXPECT_TRUE(common_hal_busio_i2c_has_lock(&i2c));
    // A second taker on the same thread is refused as well.
    EXPECT_FALSE(common_hal_busio_i2c_try_lock(&i2c));
    // Starts as true so that the check below passes only if the other thread really stored a
    // refusal.
    bool other_got_it = true;
    std::thread([&] { other_got_it = common_hal_busio_i2c_try_lock(&i2c); }).join();
    EXPECT_FALSE(other_got_it);
    common_hal_busio_i2c_unlock(&i2c);
    EXPECT_FALSE(common_hal_busio_i2c_has_lock(&i2c));
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&i2c));
    common_hal_busio_i2c_unlock(&i2c);
}

// ---------------------------------------------------------------------------
// SPI: a peripheral selected by D10 (P1_12, pin 44) that answers each byte
// with its complement and records what it was sent.

constexpr unsigned CS = 44;
const std::string cs_driver = "test chip select";

// The mutex guards the vector, while the atomic count can be read without taking it, even during a
// transfer.
struct complement {
    std::mutex mutex;
    std::vector<uint8_t> received;
    std::atomic<size_t> count{0};
};

void cmp_select(void *, bool) {
}
// The complement is computed as an int, so the cast cuts it back to one byte: 0x0F gives 0xF0.
uint8_t cmp_exchange(void *self, uint8_t mosi) {
    auto *c = static_cast<complement *>(self);
    std::lock_guard lock(c->mutex);
    c->received.push_back(mosi);
    c->count++;
    return static_cast<uint8_t>(~mosi);
}
const sim::spi_peripheral_ops complement_ops = {cmp_select, cmp_exchange};

struct SPITest : ::testing::Test {
    busio_spi_obj_t spi{};
    complement device;
    void SetUp() override {
        common_hal_busio_spi_construct_from_device(&spi, DEVICE_DT_GET(DT_NODELABEL(spi4)));
        ASSERT_TRUE(sim::spi_attach(CS, &complement_ops, &device));
        // The select line is held low from outside for the whole test. The name identifies this
        // driver when TearDown releases it.
        sim::pin_drive_external(CS, cs_driver, 0);
    }
    void TearDown() override {
        sim::pin_release_source(cs_driver);
        sim::spi_detach(CS, &device);
        // Cleared here as well, so a test that stops at a failed assertion does not leave its
        // exception to the next one.
        KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    }
};

// Zephyr SPI drivers may compare the address of the configuration to notice a change, so changed
// settings must appear in the other slot and unchanged ones must stay put. From slot 0 the steps
// go to 1 (new rate), 1 (same), 0 (polarity), 1 (phase), 1 (same).
TEST_F(SPITest, OnlyNewSettingsMoveToTheOtherSlot) {
    EXPECT_EQ(spi.active_config, 0);
    EXPECT_EQ(common_hal_busio_spi_get_frequency(&spi), 100000u);
    // The defaults again: nothing changes.
    ASSERT_TRUE(common_hal_busio_spi_configure(&spi, 100000, 0, 0, 8));
    EXPECT_EQ(spi.active_config, 0);
    struct {
        uint32_t baudrate;
        uint8_t polarity, phase;
        uint8_t slot;
    } steps[] = {{1000000, 0, 0, 1}, {1000000, 0, 0, 1}, {1000000, 1, 0, 0}, {1000000, 1, 1, 1}, {1000000, 1, 1, 1}};
    for (const auto &s : steps) {
        ASSERT_TRUE(common_hal_busio_spi_configure(&spi, s.baudrate, s.polarity, s.phase, 8));
        EXPECT_EQ(spi.active_config, s.slot);
        const spi_config &active = spi.config[spi.active_config];
        EXPECT_EQ(active.frequency, s.baudrate);
        EXPECT_EQ((active.operation & SPI_MODE_CPOL) != 0, s.polarity == 1);
        EXPECT_EQ((active.operation & SPI_MODE_CPHA) != 0, s.phase == 1);
        EXPECT_EQ(SPI_WORD_SIZE_GET(active.operation), 8u);
    }
    EXPECT_EQ(common_hal_busio_spi_get_frequency(&spi), 1000000u);
}

TEST_F(SPITest, TransfersReachTheSelectedDevice) {
    ASSERT_TRUE(common_hal_busio_spi_configure(&spi, 4000000, 0, 0, 8));
    const uint8_t out[] = {0x00, 0x0F, 0xA5};
    uint8_t in[3] = {};
    ASSERT_TRUE(common_hal_busio_spi_transfer(&spi, out, in, 3));
    EXPECT_EQ(in[0], 0xFF);
    EXPECT_EQ(in[1], 0xF0);
    EXPECT_EQ(in[2], 0x5A);
    ASSERT_TRUE(common_hal_busio_spi_write(&spi, out, 2));
    // A read sends its write value (zeros when it is 0) for every byte.
    ASSERT_TRUE(common_hal_busio_spi_read(&spi, in, 2, 0x3C));
    EXPECT_EQ(in[0], 0xC3);
    ASSERT_TRUE(common_hal_busio_spi_read(&spi, in, 1, 0));
    EXPECT_EQ(in[0], 0xFF);
    // Three bytes from the transfer, two from the write, two fill bytes of 0x3C and one of zero.
    std::vector<uint8_t> expected = {0x00, 0x0F, 0xA5, 0x00, 0x0F, 0x3C, 0x3C, 0x00};
    std::lock_guard lock(device.mutex);
    EXPECT_EQ(device.received, expected);
}

TEST_F(SPITest, EmptyTransfersSucceedAtOnce) {
    uint8_t in[1] = {0x77};
    EXPECT_TRUE(common_hal_busio_spi_transfer(&spi, in, in, 0));
    EXPECT_TRUE(common_hal_busio_spi_read(&spi, in, 0, 0xFF));
    EXPECT_EQ(device.count, 0u);
}

// Configuring nine bits is accepted; the error appears when data is sent.
TEST_F(SPITest, WordsOtherThanEightBitsFail) {
    ASSERT_TRUE(common_hal_busio_spi_configure(&spi, 100000, 0, 0, 9));
    const uint8_t out[] = {1};
    EXPECT_FALSE(common_hal_busio_spi_write(&spi, out, 1));
}

TEST_F(SPITest, APendingExceptionStopsALongTransferAndFreesItsBuffer) {
    // 4000 bytes at 20 kHz take 1.6 s.
    ASSERT_TRUE(common_hal_busio_spi_configure(&spi, 20000, 0, 0, 8));
    // The filler 0x55 differs from the device's answer to 0x11, which is 0xEE, so a byte written
    // late into the buffer would show.
    std::vector<uint8_t> out(4000, 0x11);
    std::vector<uint8_t> in(4000, 0x55);
    static int some_exception; // any word other than none stands for it
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        KU_STATE_THREAD(ku_pending_exception) = &some_exception;
        // Wakes the main task, which is blocked in the transfer, so that it can notice the
        // exception.
        port_wake_main_task();
    });
    auto start = std::chrono::steady_clock::now();
    bool ok = common_hal_busio_spi_transfer(&spi, out.data(), in.data(), in.size());
    auto took = std::chrono::steady_clock::now() - start;
    interrupter.join();
    EXPECT_FALSE(ok);
    // The limit lies below the 1.6 s of a full transfer, so a wait that ran to the end would fail
    // here.
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "the wait did not end at the interrupt";
    size_t clocked = device.count;
    EXPECT_LT(clocked, in.size());
    std::vector<uint8_t> snapshot = in;
    // At 20 kHz about 250 more bytes would pass in this time if the controller were still
    // clocking.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(device.count, clocked);
    EXPECT_EQ(in, snapshot) << "the controller wrote into the buffer after the transfer failed";
    // The next transfer is not ended early by the stopped one's signal.
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    ASSERT_TRUE(common_hal_busio_spi_configure(&spi, 4000000, 0, 0, 8));
    uint8_t one[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    ASSERT_TRUE(common_hal_busio_spi_transfer(&spi, one, back, 4));
    EXPECT_EQ(back[3], 0xFB);
}

// ---------------------------------------------------------------------------
// UART on uart0, bytes sent by the far end through the simulator.

constexpr uint16_t RX_SIZE = 8;

// The object and its buffer are static and built once for the suite, so settings and queued bytes
// outlive a test unless SetUp or TearDown resets them.
struct UARTTest : ::testing::Test {
    static busio_uart_obj_t uart;
    static uint8_t buffer[RX_SIZE];
    static void SetUpTestSuite() {
        common_hal_busio_uart_construct_from_device(&uart, DEVICE_DT_GET(DT_NODELABEL(uart0)), RX_SIZE, buffer);
    }
    void SetUp() override {
        common_hal_busio_uart_set_timeout(&uart, 0.2f);
        common_hal_busio_uart_clear_rx_buffer(&uart);
    }
    void TearDown() override { port_serial_set_interrupt_char(-1); }
    // Waits until [n] bytes are queued (or a second passed).
    static void wait_for(uint32_t n) {
        // Gives up silently after its 1000 rounds; a shortfall shows in the read that follows.
        for (int i = 0; i < 1000 && common_hal_busio_uart_rx_characters_available(&uart) < n; i++) {
            k_msleep(1);
        }
    }
    static std::string read(size_t n) {
        std::string got(n, '\0');
        // The string is cut to the number of bytes received, so a read that timed out gives a
        // shorter string, or an empty one.
        got.resize(common_hal_busio_uart_read(&uart, reinterpret_cast<uint8_t *>(got.data()), n));
        return got;
    }
};
busio_uart_obj_t UARTTest::uart;
uint8_t UARTTest::buffer[RX_SIZE];

TEST_F(UARTTest, ReceivedBytesArriveInOrder) {
    EXPECT_FALSE(common_hal_busio_uart_deinited(&uart));
    sim::uart_send("abc");
    wait_for(3);
    EXPECT_EQ(read(3), "abc");
    const uint8_t out[] = {'h', 'i'};
    // Discards earlier output, so the next take returns this write alone.
    sim::uart_take_transmitted();
    EXPECT_EQ(common_hal_busio_uart_write(&uart, out, 2), 2u);
    EXPECT_EQ(sim::uart_take_transmitted(), "hi");
}

TEST_F(UARTTest, TimeoutsReadBackToWithinOneTick) {
    struct {
        float seconds;
    } cases[] = {{1.5f}, {0.0f}, {0.001f}, {3.25f}};
    for (const auto &c : cases) {
        common_hal_busio_uart_set_timeout(&uart, c.seconds);
        // One tick is 1/32768 s. For example 0.001 s is 32.768 ticks, which rounds up to 33, or
        // about 0.001007 s.
        EXPECT_NEAR(common_hal_busio_uart_get_timeout(&uart), c.seconds, 1.0 / 32768) << c.seconds;
        common_hal_busio_uart_set_write_timeout(&uart, c.seconds);
        EXPECT_NEAR(common_hal_busio_uart_get_write_timeout(&uart), c.seconds, 1.0 / 32768) << c.seconds;
    }
    // The next whole tick: never shorter than asked.
    common_hal_busio_uart_set_timeout(&uart, 0.00001f);
    EXPECT_GE(common_hal_busio_uart_get_timeout(&uart), 0.00001f);
    common_hal_busio_uart_set_timeout(&uart, -1.0f);
    EXPECT_LT(common_hal_busio_uart_get_timeout(&uart), 0.0f);
}

TEST_F(UARTTest, AReadEndsAtTheTimeout) {
    common_hal_busio_uart_set_timeout(&uart, 0.05f);
    sim::uart_send("x");
    // With the byte already queued, the time measured below is the wait for the three that never
    // come.
    wait_for(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(4), "x");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST_F(UARTTest, AReadWaitingForEverEndsWhenAnExceptionIsPending) {
    common_hal_busio_uart_set_timeout(&uart, -1.0f);
    static int some_exception;
    // Unlike the SPI case, this thread does not wake the main task: the read has to notice the
    // exception by itself.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        KU_STATE_THREAD(ku_pending_exception) = &some_exception;
    });
    EXPECT_EQ(read(1), "");
    interrupter.join();
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
}

TEST_F(UARTTest, TheInterruptCharacterDiscardsWhatIsQueued) {
    port_serial_set_interrupt_char(3);
    // The literal is split because "\x03c" would be read as one hexadecimal escape.
    sim::uart_send(std::string("ab\x03" "c", 4));
    wait_for(1);
    // The wait above may end as soon as "a" is queued; this gives the remaining bytes time to
    // arrive.
    k_msleep(20);
    EXPECT_EQ(read(4), "c");
}

TEST_F(UARTTest, AFullQueuePausesTheReceiverUntilARead) {
    sim::uart_send("0123456789");
    wait_for(RX_SIZE);
    k_msleep(20);
    EXPECT_TRUE(uart.rx_paused);
    // Asks for more than the queue holds, so it returns the eight bytes after the 0.2 s time-out.
    // The "8" and "9" are not delivered later either: the next read gets "z".
    EXPECT_EQ(read(10), "01234567");
    EXPECT_FALSE(uart.rx_paused);
    sim::uart_send("z");
    wait_for(1);
    EXPECT_EQ(read(1), "z");
}

} // namespace
