// The CDC ACM console as the firmware and a host see it: the UART device
// found by its name, line coding and control-line state from the host
// (with the stack's messages and DTR through line control), bytes both
// ways through the interrupt-driven receive path and polled output, flow
// control that loses nothing when either side stops reading, and the
// serial-state notification.
#include <gtest/gtest.h>

#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include <atomic>
#include <thread>

#include "tests/unit/support/usb_device.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;

// Filled in once by SetUpTestSuite. The endpoint addresses and the interface number come from the
// enumerated descriptors, so a change in how the device numbers them needs no change in the tests.
const device *console = nullptr;
uint8_t bulk_in = 0, bulk_out = 0, notify_in = 0;
uint8_t comm_interface = 0;

// Guards received, which on_uart appends to from the interrupt callback while the test's thread
// reads and clears it.
std::mutex rx_mutex;
std::string received;
// Sticky: each callback ands its own context in, so a single call outside an interrupt leaves it
// false for the rest of the run.
std::atomic<bool> callbacks_in_isr{true};
// While false, on_uart returns without reading, so bytes stay queued in the device and the host is
// held back.
std::atomic<bool> reading{true};

// Drains the receive FIFO in chunks of up to 32 bytes until nothing is ready. The flag is tested
// on every pass, so clearing it also stops a drain already under way.
void on_uart(const device *dev, void *) {
    callbacks_in_isr = callbacks_in_isr && k_is_in_isr();
    while (reading && uart_irq_update(dev) > 0 && uart_irq_rx_ready(dev) > 0) {
        uint8_t buf[32];
        int n = uart_fifo_read(dev, buf, sizeof buf);
        std::lock_guard lock(rx_mutex);
        received.append(reinterpret_cast<char *>(buf), (size_t)n);
    }
}

// Polls about once a millisecond, up to 5000 times. On timeout it returns what has arrived, so the
// caller's comparison shows the shortfall. The result may hold more than n bytes.
std::string wait_received(size_t n) {
    for (int i = 0; i < 5000; i++) {
        {
            std::lock_guard lock(rx_mutex);
            if (received.size() >= n) {
                return received;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(rx_mutex);
    return received;
}

// The pattern repeats every 26 bytes, so a lost or reordered byte shifts the letters that follow:
// text(28) ends in "zab".
std::vector<uint8_t> text(size_t n, char base = 'a') {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = (uint8_t)(base + i % 26);
    }
    return v;
}

// Bit 0 is DTR and bit 1 is RTS. The device keeps the state between tests, so those that raise DTR
// drop it again at the end.
void set_line_state(uint16_t bits) {
    ASSERT_EQ(control_out(0x21, 0x22, bits, comm_interface).status, transfer_status::ok);
}

class CdcAcm : public ::testing::Test {
protected:
    // The device is brought up and enumerated once for the whole suite. The callback is installed
    // before receive interrupts are enabled, so the first interrupt already has a handler.
    static void SetUpTestSuite() {
        bring_up({"cdc_acm_0"});
        console = device_get_binding("Corvane Console");
        ASSERT_NE(console, nullptr);
        ASSERT_TRUE(device_is_ready(console));
        ASSERT_EQ(uart_irq_callback_user_data_set(console, on_uart, nullptr), 0);
        uart_irq_rx_enable(console);
        enumerated e = enumerate();
        ASSERT_EQ(e.config.associations.size(), 1u);
        const interface_desc *comm = find_interface(e.config, 0x02);
        const interface_desc *data = find_interface(e.config, 0x0A);
        ASSERT_NE(comm, nullptr);
        ASSERT_NE(data, nullptr);
        comm_interface = comm->number;
        // The last argument is the transfer type, 3 for interrupt and 2 for bulk; true selects the
        // IN direction.
        notify_in = endpoint_of(*comm, true, 3);
        bulk_in = endpoint_of(*data, true, 2);
        bulk_out = endpoint_of(*data, false, 2);
    }
    void SetUp() override {
        std::lock_guard lock(rx_mutex);
        received.clear();
        reading = true;
    }
};

TEST_F(CdcAcm, TheDataPortIsAnotherDevice) {
    const device *data = device_get_binding("Corvane Data");
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data, console);
    EXPECT_EQ(data, DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)));
    EXPECT_EQ(device_get_binding("Corvane Nothing"), nullptr);
}

TEST_F(CdcAcm, LineCodingAndControlLineState) {
    // The rate is little-endian: 00 96 00 00 is 0x9600, which is 38400.
    std::vector<uint8_t> coding = {0x00, 0x96, 0x00, 0x00, 0, 0, 8}; // 38400 8N1
    EXPECT_EQ(control_out(0x21, 0x20, 0, comm_interface, coding).status, transfer_status::ok);
    EXPECT_EQ(control_in(0x21, 0x21, 0, comm_interface, 7).data, coding);
    uint32_t baud = 0;
    EXPECT_EQ(uart_line_ctrl_get(console, UART_LINE_CTRL_BAUD_RATE, &baud), 0);
    EXPECT_EQ(baud, 38400u);
    // A wrong-sized line coding is refused.
    EXPECT_EQ(control_out(0x21, 0x20, 0, comm_interface, {1, 2, 3}).status, transfer_status::stall);
    // Counted as a difference, since earlier tests send control-line messages too.
    size_t before = count_messages(USBD_MSG_CDC_ACM_CONTROL_LINE_STATE);
    set_line_state(0x03);
    uint32_t dtr = 0, rts = 0;
    EXPECT_EQ(uart_line_ctrl_get(console, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(uart_line_ctrl_get(console, UART_LINE_CTRL_RTS, &rts), 0);
    EXPECT_EQ(dtr, 1u);
    EXPECT_EQ(rts, 1u);
    // DTR and RTS changed in one request, so one message is expected, not two.
    EXPECT_EQ(count_messages(USBD_MSG_CDC_ACM_CONTROL_LINE_STATE), before + 1);
    {
        std::lock_guard lock(messages_mutex);
        EXPECT_EQ(messages.back().dev, console);
    }
    set_line_state(0);
    EXPECT_EQ(uart_line_ctrl_get(console, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 0u);
}

TEST_F(CdcAcm, HostBytesArriveByInterruptAndWaitForAReader) {
    std::vector<uint8_t> small = text(10);
    ASSERT_EQ(sim::usb::transfer_out(bulk_out, small, wait_limit).status, transfer_status::ok);
    EXPECT_EQ(wait_received(10), std::string(small.begin(), small.end()));
    EXPECT_TRUE(callbacks_in_isr);
    {
        std::lock_guard lock(rx_mutex);
        received.clear();
    }
    // The firmware stops reading: the host's transfer stalls on NAKs
    // partway, and everything arrives once it reads again.
    reading = false;
    std::vector<uint8_t> big = text(5000, 'A');
    auto r = sim::usb::transfer_out(bulk_out, big, std::chrono::milliseconds(300));
    EXPECT_EQ(r.status, transfer_status::timeout);
    EXPECT_LT(r.actual, big.size());
    // The bytes counted in r.actual were already accepted, so only the remainder is sent again;
    // resending all of them would duplicate the start.
    std::vector<uint8_t> rest(big.begin() + (long)r.actual, big.end());
    reading = true;
    uart_irq_rx_disable(console);
    uart_irq_rx_enable(console); // the interrupt runs again for what waits
    EXPECT_EQ(sim::usb::transfer_out(bulk_out, rest, wait_limit).status, transfer_status::ok);
    // Nothing was cleared since the first transfer, so received must hold both parts joined
    // without a gap.
    EXPECT_EQ(wait_received(big.size()), std::string(big.begin(), big.end()));
}

TEST_F(CdcAcm, PolledOutputReachesTheHost) {
    // DTR must be up first, or output beyond what the FIFO holds would be dropped instead of
    // waiting.
    set_line_state(0x01);
    std::string sent;
    for (int i = 0; i < 3000; i++) {
        sent += (char)('0' + i % 10);
    }
    // More than the transmit FIFO holds: poll_out waits for the host.
    std::thread writer([&] {
        for (char c : sent) {
            uart_poll_out(console, (unsigned char)c);
        }
    });
    std::string got;
    // One transfer may return less than the 4096 bytes asked for, so the pieces are gathered until
    // all 3000 are in.
    while (got.size() < sent.size()) {
        auto r = sim::usb::transfer_in(bulk_in, 4096, wait_limit);
        ASSERT_EQ(r.status, transfer_status::ok);
        got.append(r.data.begin(), r.data.end());
    }
    writer.join();
    EXPECT_EQ(got, sent);
    set_line_state(0);
}

TEST_F(CdcAcm, WithoutATerminalOutputIsDroppedNotBlocked) {
    set_line_state(0); // no DTR: nobody has the port open
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 4000; i++) {
            uart_poll_out(console, 'x');
        }
        done = true;
    });
    // Nobody reads from the host side yet, so this join returns only if uart_poll_out does not
    // block.
    writer.join();
    EXPECT_TRUE(done);
    // What fit is kept for when a terminal opens; the rest was dropped.
    std::string got;
    for (;;) {
        auto r = sim::usb::transfer_in(bulk_in, 4096, std::chrono::milliseconds(100));
        // Appended before the status is checked, so bytes that came with the final timed-out
        // transfer count as well. The drain also leaves the FIFO empty for the block sent next.
        got.append(r.data.begin(), r.data.end());
        if (r.status != transfer_status::ok) {
            break;
        }
    }
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), 4000u);
    EXPECT_EQ(got, std::string(got.size(), 'x'));
    // fifo_fill never waits and says how much it took.
    set_line_state(1);
    std::vector<uint8_t> block = text(2000);
    int taken = uart_fifo_fill(console, block.data(), (int)block.size());
    EXPECT_GT(taken, 0);
    EXPECT_LE(taken, 2000);
    got.clear();
    while (got.size() < (size_t)taken) {
        auto r = sim::usb::transfer_in(bulk_in, 4096, wait_limit);
        ASSERT_EQ(r.status, transfer_status::ok);
        got.append(r.data.begin(), r.data.end());
    }
    // Only the first taken bytes were accepted, so the host must see exactly that prefix of the
    // block.
    EXPECT_EQ(got, std::string(block.begin(), block.begin() + taken));
    set_line_state(0);
}

TEST_F(CdcAcm, SerialStateNotification) {
    EXPECT_EQ(uart_line_ctrl_set(console, UART_LINE_CTRL_DCD, 1), 0);
    auto r = sim::usb::transfer_in(notify_in, 16, wait_limit);
    ASSERT_EQ(r.status, transfer_status::ok);
    // An eight-byte header (request 0x20, value 0, the interface, length 2) followed by two bytes
    // of state, where bit 0 is DCD.
    EXPECT_EQ(r.data, std::vector<uint8_t>({0xA1, 0x20, 0, 0, comm_interface, 0, 2, 0, 0x01, 0}));
    EXPECT_EQ(uart_line_ctrl_set(console, UART_LINE_CTRL_DSR, 1), 0);
    r = sim::usb::transfer_in(notify_in, 16, wait_limit);
    ASSERT_EQ(r.data.size(), 10u);
    // The notification carries the whole state, not just the change: DCD 0x01 is still set and DSR
    // adds 0x02.
    EXPECT_EQ(r.data[8], 0x03);
    // RTS is driven by the host, so the device side cannot set it.
    EXPECT_EQ(uart_line_ctrl_set(console, UART_LINE_CTRL_RTS, 1), -ENOTSUP);
}

} // namespace
