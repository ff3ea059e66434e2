// The built-in host against the device stack set up as the port sets it up
// (console, data port and drive): what it reports of the configuration
// against the test's own parse of the descriptors, the line coding and
// control-line state the device sees, bytes both ways on both ports,
// flow control that loses nothing when the firmware stops reading, the end
// of input reported only once every byte was read, flush, and a new
// enumeration after the device leaves the bus and comes back.
#include <gtest/gtest.h>

#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include <atomic>
#include <thread>

#include "sim/usb_host_builtin.h"
#include "tests/unit/support/usb_device.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;
using sim::usb_host::serial_port;

int disk_ok(disk_info *) {
    return 0;
}
// The start sector is ignored and the sectors read as zeros. Widening `count` before multiplying
// keeps the size from wrapping at 32 bits where size_t is wider.
int disk_read(disk_info *, uint8_t *buf, uint32_t, uint32_t count) {
    memset(buf, 0, (size_t)count * 512);
    return 0;
}
int disk_write(disk_info *, const uint8_t *, uint32_t, uint32_t) {
    return 0;
}
int disk_ioctl(disk_info *, uint8_t cmd, void *buf) {
    // Reports 64 sectors of 512 bytes, a 32 KiB disk. Other commands succeed without touching
    // `buf`, which may then be null.
    if (cmd == DISK_IOCTL_GET_SECTOR_COUNT || cmd == DISK_IOCTL_GET_SECTOR_SIZE) {
        *static_cast<uint32_t *>(buf) = cmd == DISK_IOCTL_GET_SECTOR_COUNT ? 64 : 512;
    }
    return 0;
}
const disk_operations disk_ops = {disk_ok, disk_ok, disk_read, disk_write, nullptr, disk_ioctl};
// The name ties the parts together: the storage class finds the disk by the string given to
// USBD_DEFINE_MSC_LUN, so both must stay equal.
disk_info disk = {nullptr, "HOSTTEST", &disk_ops, nullptr, 0};
USBD_DEFINE_MSC_LUN(hosttest, "HOSTTEST", "Zephyr", "FlashDisk", "0.00");

// The firmware's side of one UART: what its receive interrupt took.
struct firmware_uart {
    // Null until SetUpTestSuite has looked the device up by name.
    const device *dev = nullptr;
    std::mutex mutex;
    // Guarded by `mutex`, since the interrupt handler appends while tests read.
    std::string received;
    std::atomic<int> line_events{0};
};
firmware_uart uarts[2];

// Reads in pieces of up to 16 bytes until the UART has no more to give; 40 waiting bytes take
// three rounds. A call that finds nothing to read is counted as a line event instead.
void on_uart(const device *dev, void *user) {
    firmware_uart &u = *static_cast<firmware_uart *>(user);
    bool any = false;
    while (uart_irq_update(dev) > 0 && uart_irq_rx_ready(dev) > 0) {
        uint8_t buf[16];
        int n = uart_fifo_read(dev, buf, sizeof buf);
        std::lock_guard lock(u.mutex);
        u.received.append(reinterpret_cast<char *>(buf), (size_t)n);
        any = true;
    }
    if (!any) {
        u.line_events++;
    }
}

// What the host's sinks got.
std::mutex sink_mutex;
std::string sunk[2];

// Tries about once a millisecond, for at least ten seconds before giving up, and once more after
// the last sleep. The condition may run many times, so it must bear being repeated.
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 10000; i++) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Returns a copy made under the lock, so the caller can compare it while more bytes arrive.
std::string sink_text(int port) {
    std::lock_guard lock(sink_mutex);
    return sunk[port];
}

std::string firmware_text(int port) {
    std::lock_guard lock(uarts[port].mutex);
    return uarts[port].received;
}

void clear_texts() {
    for (int p = 0; p < 2; p++) {
        // Both locks are held together only here; the sinks and the interrupt handler take one
        // each, so the order cannot deadlock.
        std::lock_guard lock(sink_mutex);
        sunk[p].clear();
        std::lock_guard lock2(uarts[p].mutex);
        uarts[p].received.clear();
    }
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // Gives printable characters from space to 'y'. The 7 * i term alone would repeat every 90
        // characters; i / 97 shifts later stretches, so a lost block shows. With seed 11, index 0
        // gives '+' and index 97 gives ']'.
        s[i] = (char)(' ' + (i * 7 + seed + i / 97) % 90);
    }
    return s;
}

// Sends all of [text], waiting for room as a terminal side does.
void send_all(serial_port port, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, so the loop goes on from what was accepted. Zero
        // means no room, and only then does it wait.
        size_t n = sim::usb_host::send(port, reinterpret_cast<const uint8_t *>(text.data()) + done,
                                       text.size() - done);
        done += n;
        if (n == 0) {
            // A failed ASSERT leaves only this function, not the test that called it; the caller's
            // own comparison then fails as well.
            ASSERT_TRUE(sim::usb_host::wait_send_room(port, std::chrono::seconds(10)));
        }
    }
}

uint32_t dtr_of(int port) {
    // Starts at a value that is neither 0 nor 1, so a failed read cannot pass for a line state.
    uint32_t v = 99;
    EXPECT_EQ(uart_line_ctrl_get(uarts[port].dev, UART_LINE_CTRL_DTR, &v), 0);
    return v;
}

// Counted per port by the hook set in SetUpTestSuite; atomic because tests read the counts without
// a lock.
std::atomic<int> exhausted_calls[2];

class BuiltinHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The disk has to be registered before the stack comes up with a drive function that
        // refers to it.
        ASSERT_EQ(disk_access_register(&disk), 0);
        bring_up({"cdc_acm_0", "cdc_acm_1", "msc_0"});
        // The index is the port number used throughout: 0 is the console, 1 the data port,
        // matching the casts to serial_port.
        const char *names[2] = {"Corvane Console", "Corvane Data"};
        for (int p = 0; p < 2; p++) {
            uarts[p].dev = device_get_binding(names[p]);
            ASSERT_NE(uarts[p].dev, nullptr);
            ASSERT_EQ(uart_irq_callback_user_data_set(uarts[p].dev, on_uart, &uarts[p]), 0);
            uart_irq_rx_enable(uarts[p].dev);
            // `p` is captured by value because the sink is called long after this loop has ended.
            sim::usb_host::set_sink((serial_port)p, {[p](const uint8_t *b, size_t n) {
                                        std::lock_guard lock(sink_mutex);
                                        sunk[p].append(reinterpret_cast<const char *>(b), n);
                                    }});
        }
        sim::usbd::cdc_acm_on_input_exhausted([](int index) { exhausted_calls[index]++; });
        sim::usb_host::set_terminal_connected(serial_port::console, true);
        // Started last, so that handlers, sinks and the console's terminal state are in place
        // before the first byte or control request can come.
        sim::usb_host::start();
        ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(10), nullptr, nullptr));
    }
    void SetUp() override {
        ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(10), nullptr, nullptr));
        clear_texts();
    }
};

TEST_F(BuiltinHost, ReportsTheConfigurationTheDescriptorsDescribe) {
    EXPECT_TRUE(sim::usb_host::started());
    EXPECT_NE(sim::usb::device_address(), 0);
    // The test's own reading of the same descriptors.
    result r = get_descriptor(2, 0, 9);
    ASSERT_EQ(r.status, transfer_status::ok);
    result full = get_descriptor(2, 0, le16(r.data, 2));
    configuration c = parse_configuration(full.data);
    ASSERT_TRUE(c.well_formed);
    const interface_desc *msc = find_interface(c, 0x08);
    ASSERT_NE(msc, nullptr);
    sim::usb_host::storage_interface s;
    uint64_t count = 0;
    ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(1), &s, &count));
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.interface, msc->number);
    EXPECT_EQ(s.bulk_in, endpoint_of(*msc, true, 2));
    EXPECT_EQ(s.bulk_out, endpoint_of(*msc, false, 2));
    EXPECT_EQ(s.max_packet, msc->endpoints[0].max_packet);
    // At least one rather than exactly one: a later enumeration raises the count.
    EXPECT_GE(count, 1u);
    EXPECT_TRUE(sim::usb_host::serial_open(serial_port::console));
    EXPECT_TRUE(sim::usb_host::serial_open(serial_port::data));
}

TEST_F(BuiltinHost, SetsLineCodingAndHoldsDtrOnlyWhileTheTerminalIsConnected) {
    uint32_t baud = 0;
    ASSERT_EQ(uart_line_ctrl_get(uarts[0].dev, UART_LINE_CTRL_BAUD_RATE, &baud), 0);
    // The test never sets a rate on the device, so this value has come over the bus from the host.
    EXPECT_EQ(baud, 115200u);
    EXPECT_GE(count_messages(USBD_MSG_CDC_ACM_LINE_CODING), 2u); // one per function
    EXPECT_EQ(dtr_of(0), 1u);
    EXPECT_EQ(dtr_of(1), 0u); // nothing opened the data port
    // Closing the terminal must drop DTR and RTS together. No polling is needed: the device is
    // expected to show the new state once the call returns.
    sim::usb_host::set_terminal_connected(serial_port::console, false);
    EXPECT_EQ(dtr_of(0), 0u);
    uint32_t rts = 9;
    ASSERT_EQ(uart_line_ctrl_get(uarts[0].dev, UART_LINE_CTRL_RTS, &rts), 0);
    EXPECT_EQ(rts, 0u);
    sim::usb_host::set_terminal_connected(serial_port::data, true);
    EXPECT_EQ(dtr_of(1), 1u);
    // Back to the suite's resting state, which other tests rely on: console connected, data port
    // not.
    sim::usb_host::set_terminal_connected(serial_port::data, false);
    sim::usb_host::set_terminal_connected(serial_port::console, true);
    EXPECT_EQ(dtr_of(0), 1u);
}

TEST_F(BuiltinHost, CarriesBytesBothWaysOnEachPort) {
    sim::usb_host::set_terminal_connected(serial_port::data, true);
    // 63, 64 and 65 lie around one 64-byte packet. An exact 64 matters most, as no short packet
    // marks its end and the bytes must still arrive.
    struct {
        int port;
        size_t length; // around packet and transfer sizes
    } cases[] = {{0, 1}, {0, 63}, {0, 64}, {0, 65}, {0, 4097}, {1, 64}, {1, 3000}};
    for (auto [port, length] : cases) {
        clear_texts();
        std::string in = pattern(length, (unsigned)port * 3 + 1);
        std::string out = pattern(length, (unsigned)port * 5 + 2);
        send_all((serial_port)port, in);
        EXPECT_TRUE(eventually([&] { return firmware_text(port).size() >= in.size(); }));
        // Compared inside EXPECT_TRUE so that a failure prints the port and length instead of
        // thousands of characters.
        EXPECT_TRUE(firmware_text(port) == in) << "port " << port << " length " << length;
        for (char ch : out) {
            uart_poll_out(uarts[port].dev, (unsigned char)ch);
        }
        // After flush the sink is expected to hold everything written, so the next line compares
        // without waiting.
        EXPECT_TRUE(sim::usb_host::flush((serial_port)port, std::chrono::seconds(10)));
        EXPECT_TRUE(sink_text(port) == out) << "port " << port << " length " << length;
        // The idle port must stay empty, which shows that the two serial functions do not mix
        // their data.
        EXPECT_EQ(firmware_text(1 - port), "");
    }
    sim::usb_host::set_terminal_connected(serial_port::data, false);
}

TEST_F(BuiltinHost, AFirmwareThatStopsReadingLosesNothing) {
    // As the port does with a full queue: receive interrupts off.
    uart_irq_rx_disable(uarts[0].dev);
    std::string paste = pattern(30000, 11); // more than every buffer on the way
    size_t taken = 0;
    // The host side fills up and then takes no more.
    while (taken < paste.size()) {
        // Uses send directly, not send_all, which would wait for room that cannot come while the
        // firmware is not reading.
        size_t n = sim::usb_host::send(serial_port::console,
                                       reinterpret_cast<const uint8_t *>(paste.data()) + taken,
                                       paste.size() - taken);
        taken += n;
        if (n == 0) {
            break;
        }
    }
    EXPECT_LT(taken, paste.size());
    EXPECT_FALSE(sim::usb_host::wait_send_room(serial_port::console, std::chrono::milliseconds(50)));
    // Nothing was delivered with receive interrupts off, so the accepted bytes are all still held
    // on the way.
    EXPECT_EQ(firmware_text(0), "");
    uart_irq_rx_enable(uarts[0].dev);
    // The remainder goes out on its own thread, because send_all blocks for room while this thread
    // watches the text arrive.
    std::thread rest([&] { send_all(serial_port::console, paste.substr(taken)); });
    EXPECT_TRUE(eventually([&] { return firmware_text(0).size() >= paste.size(); }));
    rest.join();
    EXPECT_TRUE(firmware_text(0) == paste) << firmware_text(0).size() << " bytes";
}

TEST_F(BuiltinHost, EndOfInputIsReportedOnlyAfterEveryByteWasRead) {
    // With interrupts off, on_uart cannot take bytes, and uart_poll_in below is the only reader.
    uart_irq_rx_disable(uarts[1].dev);
    sim::usb_host::set_terminal_connected(serial_port::data, true);
    std::string text = pattern(700, 5);
    send_all(serial_port::data, text);
    sim::usb_host::end_of_input(serial_port::data);
    // The firmware polls: every byte comes, and only then the end.
    std::string got;
    int before = exhausted_calls[1];
    for (int i = 0; i < 20000 && got.size() < text.size(); i++) {
        unsigned char c;
        if (uart_poll_in(uarts[1].dev, &c) == 0) {
            got += (char)c;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    EXPECT_TRUE(got == text) << got.size();
    // Reading the last byte is not yet the end: it is reported only when a later poll finds
    // nothing left.
    EXPECT_EQ(exhausted_calls[1], before);
    unsigned char c;
    // The poll stands first because it is what brings the report about; the counter is looked at
    // only after a poll that came back empty.
    EXPECT_TRUE(eventually([&] { return uart_poll_in(uarts[1].dev, &c) != 0 && exhausted_calls[1] > before; }));
    EXPECT_EQ(exhausted_calls[0], 0);
    uart_irq_rx_enable(uarts[1].dev);
    sim::usb_host::set_terminal_connected(serial_port::data, false);
}

// Last: the device leaves and the input's end belongs to the old session.
TEST_F(BuiltinHost, EnumeratesAgainWhenTheDeviceComesBack) {
    uint64_t before = sim::usb_host::configuration_count();
    ASSERT_EQ(usbd_disable(&test_usbd), 0);
    // Waits until the host has noticed the departure before the device returns, so the checks
    // below cannot be met by the old session.
    EXPECT_TRUE(eventually([] { return !sim::usb_host::serial_open(serial_port::console); }));
    ASSERT_EQ(usbd_enable(&test_usbd), 0);
    // A higher count proves that a new enumeration took place, not merely that some configuration
    // is in force.
    EXPECT_TRUE(eventually([&] { return sim::usb_host::configuration_count() > before; }));
    ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(10), nullptr, nullptr));
    EXPECT_EQ(dtr_of(0), 1u); // the terminal is still there: DTR again
    clear_texts();
    send_all(serial_port::console, "after\n");
    EXPECT_TRUE(eventually([] { return firmware_text(0) == "after\n"; }));
    const char reply[] = "back";
    for (const char *p = reply; *p; p++) {
        uart_poll_out(uarts[0].dev, (unsigned char)*p);
    }
    EXPECT_TRUE(sim::usb_host::flush(serial_port::console, std::chrono::seconds(10)));
    EXPECT_EQ(sink_text(0), "back");
}

} // namespace
