// The board's device on a host port: opened (reset, address), enumerated
// through the port's control transfers and parsed here, bulk both ways to a
// CDC ACM console, the requests the port refuses, a short control buffer,
// unlink before and after completion (a cancelled transfer never completes
// and takes no data), the device leaving with a transfer pending
// (completion first, then the host's notice, once each) and coming back,
// and the USB/IP server offering the real stack's device.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zephyr/drivers/uart.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "sim/usb_host_port_board.h"
#include "sim/usbip_server.h"
#include "tests/unit/support/usb_device.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;
using sim::usb_status;
using sim::usb_transfer_request;
using sim::usb_transfer_type;
using bytes = std::vector<uint8_t>;

// One transfer through the port, waited for; counts its completions.
struct outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int completions = 0;
    // Starts as error, so an outcome whose completion never ran cannot pass for a success.
    usb_status status = usb_status::error;
    size_t actual = 0;
    // The port gets a raw pointer into this vector (see start), so it must have its final size
    // before the submit and must not be resized while the transfer is pending.
    bytes buffer;

    // Returns at once if the completion has already run, since the predicate is checked before
    // sleeping. False means the limit passed without a completion, which is the expected result
    // for a cancelled transfer.
    bool wait(std::chrono::milliseconds limit = wait_limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return completions > 0; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return completions;
    }
};

// Shared by the tests of this suite: opened once in SetUpTestSuite and left disconnected by the
// last test, so a test that needs a live port has to come before that one.
sim::usb_host_port port;
const device *console = nullptr;
// For the two endpoints zero means "not found", as address 0 belongs to the control endpoint.
// Interface number 0 is legitimate, so comm_interface has no such marker and is not asserted.
uint8_t data_in = 0, data_out = 0, comm_interface = 0;
bytes device_raw, config_raw;

// Submits without waiting. The completion holds its own shared_ptr, so the outcome and the buffer
// inside it stay alive for as long as the callback exists, even when the test has let go of them.
// Only the buffer pointer is filled in here; r.length must already fit the buffer.
sim::usb_transfer_handle start(const std::shared_ptr<outcome> &o, usb_transfer_request r,
                               const sim::usb_host_port &p = port) {
    r.buffer = o->buffer.data();
    return p.submit(r, [o](usb_status status, size_t actual) {
        std::lock_guard lock(o->mutex);
        o->completions++;
        o->status = status;
        o->actual = actual;
        o->cv.notify_all();
    });
}

// The 16-bit fields go low byte first, as USB lays them out: value 0x0100 becomes byte 2 = 0x00
// and byte 3 = 0x01. The buffer length is separate from wLength so that tests can make the two
// disagree.
usb_transfer_request control_request(uint8_t type, uint8_t request, uint16_t value,
                                     uint16_t index, uint16_t length, size_t buffer_length) {
    usb_transfer_request r;
    r.type = usb_transfer_type::control;
    // The endpoint follows the direction bit of the request type: 0x80 gives 0x80 (IN), 0x21 gives
    // 0x00 (OUT). Tests of a mismatch overwrite it afterwards.
    r.endpoint = (type & 0x80) ? 0x80 : 0x00;
    r.setup.bytes[0] = type;
    r.setup.bytes[1] = request;
    r.setup.bytes[2] = (uint8_t)value;
    r.setup.bytes[3] = (uint8_t)(value >> 8);
    r.setup.bytes[4] = (uint8_t)index;
    r.setup.bytes[5] = (uint8_t)(index >> 8);
    r.setup.bytes[6] = (uint8_t)length;
    r.setup.bytes[7] = (uint8_t)(length >> 8);
    r.length = buffer_length;
    return r;
}

// A whole transfer through [p]: status and the bytes that moved.
std::shared_ptr<outcome> run(usb_transfer_request r, bytes out = {},
                             const sim::usb_host_port &p = port) {
    auto o = std::make_shared<outcome>();
    // An empty [out] means receiving: the buffer takes r.length bytes of 0xEE. Otherwise [out] is
    // the data to send and its size replaces r.length, which is why callers can pass
    // bulk(data_out, 0).
    o->buffer = out.empty() ? bytes(r.length, 0xEE) : out;
    r.length = o->buffer.size();
    start(o, r, p);
    EXPECT_TRUE(o->wait());
    return o;
}

// Takes the type without its direction bit and adds it here. The result is cut to the bytes that
// moved, so a short answer shows up as a shorter vector, not as 0xEE filler.
bytes control_in_port(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                      uint16_t length, const sim::usb_host_port &p = port) {
    auto o = run(control_request(0x80 | type, request, value, index, length, length), {}, p);
    EXPECT_EQ(o->status, usb_status::ok);
    return bytes(o->buffer.begin(), o->buffer.begin() + (long)o->actual);
}

usb_status control_out_port(uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
    return run(control_request(type, request, value, index, 0, 0))->status;
}

usb_transfer_request bulk(uint8_t endpoint, size_t length) {
    usb_transfer_request r;
    r.type = usb_transfer_type::bulk;
    r.endpoint = endpoint;
    r.length = length;
    return r;
}

// Sleeps 1 ms only when the console has nothing, so it gives up after about five seconds of
// silence and returns what it has; the caller's comparison then shows the gap. Successful polls
// use up the 5000 rounds too, so n has to stay below that.
std::string read_console(size_t n) {
    std::string got;
    for (int i = 0; i < 5000 && got.size() < n; i++) {
        unsigned char c;
        if (uart_poll_in(console, &c) == 0) {
            got += (char)c;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}

class BoardPort : public ::testing::Test {
protected:
    // The order matters: the stack comes up, VBUS puts the device on the bus, opening the port
    // gives it address 7, the descriptors are read, and only then is the configuration set, with a
    // value taken from those descriptors.
    static void SetUpTestSuite() {
        bring_up({"cdc_acm_0"});
        console = device_get_binding("Corvane Console");
        ASSERT_NE(console, nullptr);
        sim::usb::set_vbus(true);
        std::string error;
        ASSERT_TRUE(sim::board_port_open(7, wait_limit, &port, &error)) << error;
        EXPECT_EQ(sim::usb::device_address(), 7);
        device_raw = control_in_port(0, 6, 0x0100, 0, 18);
        // The nine-byte header is read first because its bytes 2 and 3 hold the total length,
        // which the next request needs as its wLength.
        bytes head = control_in_port(0, 6, 0x0200, 0, 9);
        ASSERT_EQ(head.size(), 9u);
        config_raw = control_in_port(0, 6, 0x0200, 0, le16(head, 2));
        // The interfaces and endpoints, read here from the raw bytes.
        uint8_t current_class = 0, current_number = 0;
        // Each descriptor's first byte is its length and so the step to the next one. The check
        // inside the loop stops a length of 0 from looping forever, and at + 2 keeps the length
        // and type bytes within the vector.
        for (size_t at = 0; at + 2 <= config_raw.size(); at += config_raw[at]) {
            ASSERT_GE(config_raw[at], 2);
            if (config_raw[at + 1] == 4) {
                current_number = config_raw[at + 2];
                // Remembered for the endpoint descriptors that follow, as an endpoint belongs to
                // the interface before it. The communication interface's own endpoint is thereby
                // passed over and only those of class 0x0A are taken.
                current_class = config_raw[at + 5];
                if (current_class == 0x02) {
                    comm_interface = current_number;
                }
            } else if (config_raw[at + 1] == 5 && current_class == 0x0A) {
                uint8_t address = config_raw[at + 2];
                (address & 0x80 ? data_in : data_out) = address;
            }
        }
        ASSERT_NE(data_in, 0);
        ASSERT_NE(data_out, 0);
        // SET_CONFIGURATION with the value from byte 5 of the descriptor. Endpoints other than 0
        // are not usable before this request succeeds.
        ASSERT_EQ(control_out_port(0, 9, config_raw[5], 0), usb_status::ok);
    }
};

TEST_F(BoardPort, EnumerationThroughThePort) {
    EXPECT_EQ(port.speed(), sim::usb_speed::full);
    ASSERT_EQ(device_raw.size(), 18u);
    EXPECT_EQ(device_raw[1], 1);
    EXPECT_EQ(device_raw[4], 0xEF);
    EXPECT_EQ(le16(device_raw, 8), 0x1915);
    EXPECT_EQ(config_raw[1], 2);
    // The length the descriptor claims must equal the number of bytes that arrived, so the whole
    // set came through in one transfer.
    EXPECT_EQ(le16(config_raw, 2), config_raw.size());
    // The same bytes as the controller gives a host directly.
    EXPECT_EQ(get_descriptor(2, 0, 255).data, config_raw);
    EXPECT_EQ(control_in_port(0, 8, 0, 0, 1), bytes({config_raw[5]})); // configured
}

TEST_F(BoardPort, RefusedRequestsCompleteAtOnce) {
    struct row {
        const char *what;
        usb_transfer_request request;
        usb_status expect;
    };
    usb_transfer_request iso = bulk(data_in, 64);
    iso.type = usb_transfer_type::isochronous;
    // A valid setup packet sent to the wrong endpoint, so that the endpoint is the one thing to
    // refuse.
    usb_transfer_request control_on_data = control_request(0x80, 6, 0x0100, 0, 18, 18);
    control_on_data.endpoint = data_in;
    usb_transfer_request bulk_on_zero = bulk(0x80, 8);
    usb_transfer_request wrong_direction = control_request(0x80, 6, 0x0100, 0, 18, 18);
    wrong_direction.endpoint = 0x00;
    // wLength is 8 but the buffer is 18 bytes long, the opposite of the short buffer in the next
    // test, which is accepted and ends in overflow.
    usb_transfer_request longer_than_asked = control_request(0x80, 6, 0x0100, 0, 8, 18);
    // SET_LINE_CODING announces 7 bytes of data while the buffer holds 3, so the OUT stage could
    // not be filled.
    usb_transfer_request out_stage_short = control_request(0x21, 0x20, 0, 0, 7, 3);
    const row rows[] = {
        {"no such endpoint", bulk(0x85, 64), usb_status::no_endpoint},
        {"isochronous", iso, usb_status::no_endpoint},
        {"control on a bulk endpoint", control_on_data, usb_status::no_endpoint},
        {"bulk on endpoint 0", bulk_on_zero, usb_status::no_endpoint},
        {"direction against the setup", wrong_direction, usb_status::error},
        {"buffer longer than wLength", longer_than_asked, usb_status::error},
        {"OUT stage shorter than wLength", out_stage_short, usb_status::error},
    };
    for (const row &r : rows) {
        auto o = std::make_shared<outcome>();
        o->buffer.assign(r.request.length, 0);
        start(o, r.request);
        ASSERT_TRUE(o->wait()) << r.what;
        EXPECT_EQ(o->status, r.expect) << r.what;
        EXPECT_EQ(o->actual, 0u) << r.what;
        EXPECT_EQ(o->count(), 1) << r.what;
    }
    // The device still answers.
    EXPECT_EQ(control_in_port(0, 6, 0x0100, 0, 18), device_raw);
}

TEST_F(BoardPort, AShortControlBufferTakesWhatFits) {
    // wLength asks for all of it, the buffer holds 9 bytes and a canary.
    auto o = std::make_shared<outcome>();
    // Twelve bytes are allocated but the request admits to 9, so the last three must still read
    // 0xEE afterwards.
    o->buffer.assign(12, 0xEE);
    usb_transfer_request r = control_request(0x80, 6, 0x0200, 0, 255, 9);
    start(o, r);
    ASSERT_TRUE(o->wait());
    // The device has more than 9 bytes to give, so the status is overflow even though the bytes
    // that fit are delivered and counted.
    EXPECT_EQ(o->status, usb_status::overflow);
    EXPECT_EQ(o->actual, 9u);
    EXPECT_EQ(bytes(o->buffer.begin(), o->buffer.begin() + 9),
              bytes(config_raw.begin(), config_raw.begin() + 9));
    EXPECT_EQ(bytes(o->buffer.begin() + 9, o->buffer.end()), bytes(3, 0xEE));
}

TEST_F(BoardPort, BulkBothWays) {
    std::string text = "print('over the port')\r\n";
    auto sent = run(bulk(data_out, 0), bytes(text.begin(), text.end()));
    EXPECT_EQ(sent->status, usb_status::ok);
    EXPECT_EQ(sent->actual, text.size());
    EXPECT_EQ(read_console(text.size()), text);

    ASSERT_EQ(control_out_port(0x21, 0x22, 1, comm_interface), usb_status::ok); // DTR
    std::string reply = "over the port\r\n>>> ";
    for (char c : reply) {
        uart_poll_out(console, (unsigned char)c);
    }
    std::string got;
    // The reply may arrive split over several transfers, so they are joined until the length
    // matches. The check for more than 0 bytes keeps empty transfers from spinning this loop
    // forever.
    while (got.size() < reply.size()) {
        auto in = run(bulk(data_in, 512));
        ASSERT_EQ(in->status, usb_status::ok);
        ASSERT_GT(in->actual, 0u);
        got.append(in->buffer.begin(), in->buffer.begin() + (long)in->actual);
    }
    EXPECT_EQ(got, reply);
}

TEST_F(BoardPort, AnUnlinkedTransferNeverCompletesNorTakesData) {
    ASSERT_EQ(control_out_port(0x21, 0x22, 1, comm_interface), usb_status::ok);
    auto first = std::make_shared<outcome>();
    first->buffer.assign(64, 0);
    // Nothing has been written to the console yet, so this transfer is still pending when it is
    // unlinked.
    sim::usb_transfer_handle h = start(first, bulk(data_in, 64));
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(port.unlink(h));
    EXPECT_FALSE(port.unlink(h)); // once only
    for (char c : std::string("after")) {
        uart_poll_out(console, (unsigned char)c);
    }
    // The data goes to the next transfers, not to the cancelled one.
    std::string got;
    while (got.size() < 5) {
        auto next = run(bulk(data_in, 64));
        ASSERT_EQ(next->status, usb_status::ok);
        got.append(next->buffer.begin(), next->buffer.begin() + (long)next->actual);
    }
    EXPECT_EQ(got, "after");
    // Here the timeout is the success. It comes after the data was read by later transfers, so a
    // late completion had its chance to appear.
    EXPECT_FALSE(first->wait(std::chrono::milliseconds(50)));
    EXPECT_EQ(first->count(), 0);
    EXPECT_EQ(first->buffer, bytes(64, 0));
    // A completed transfer cannot be unlinked; nor can one never made.
    auto done = std::make_shared<outcome>();
    done->buffer.assign(18, 0);
    sim::usb_transfer_handle dh = start(done, control_request(0x80, 6, 0x0100, 0, 18, 18));
    ASSERT_TRUE(done->wait());
    EXPECT_FALSE(port.unlink(dh));
    EXPECT_FALSE(port.unlink(dh + 1000));
    EXPECT_EQ(done->count(), 1);
}

TEST_F(BoardPort, TheUsbipServerOffersTheBoardsDevice) {
    std::string error;
    // Port 0 lets the system pick a free one, which is read back below for the connect.
    sim::usbip_server *server = sim::usbip_server_start(0, &error);
    ASSERT_NE(server, nullptr) << error;
    ASSERT_TRUE(sim::usbip_server_attach(server, port, &error)) << error;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(sim::usbip_server_port(server));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr *)&addr, sizeof addr), 0);
    // The USB/IP request for the device list: version 0x0111, code 0x8005 and a zero status, in
    // network byte order.
    const uint8_t request[8] = {0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0};
    ASSERT_EQ(write(fd, request, 8), 8);
    bytes reply;
    uint8_t chunk[512];
    ssize_t n;
    // The end of the reply is marked by the server closing the connection, so the loop runs until
    // read returns 0 or fails.
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        reply.insert(reply.end(), chunk, chunk + n);
    }
    close(fd);
    // Header, count, the 312-byte record, four bytes per interface.
    ASSERT_GE(reply.size(), 12u + 312u);
    EXPECT_EQ(be32(reply, 8), 1u);
    // The record follows 8 bytes of header and 4 of count. Inside it come a 256-byte path, a
    // 32-byte bus id, then the numbers from offset 288: speed at +8, device class at +18 and the
    // interface count at +23, which is 311.
    const size_t record = 12;
    EXPECT_EQ(std::string((const char *)&reply[record + 256]), "1-1");
    EXPECT_EQ(be32(reply, record + 288 + 8), 2u); // full speed
    EXPECT_EQ(reply[record + 288 + 18], 0xEF);
    uint8_t interfaces = reply[record + 311];
    EXPECT_EQ(interfaces, config_raw[4]);
    ASSERT_EQ(reply.size(), 12u + 312u + 4u * interfaces);
    // The classes of alternate setting 0 of each interface, in order.
    bytes expected;
    for (size_t at = 0; at + 2 <= config_raw.size(); at += config_raw[at]) {
        // Byte 3 is the alternate setting. Counting the others too would give an interface with
        // two settings a second entry. The fourth byte of each entry is padding.
        if (config_raw[at + 1] == 4 && config_raw[at + 3] == 0) {
            expected.insert(expected.end(), {config_raw[at + 5], config_raw[at + 6],
                                             config_raw[at + 7], 0});
        }
    }
    EXPECT_EQ(bytes(reply.begin() + 12 + 312, reply.end()), expected);
    sim::usbip_server_stop(server);
}

// Last: the device leaves the bus and comes back.
TEST_F(BoardPort, TheDeviceLeavingEndsItsTransfersThenTellsTheHost) {
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto pending = std::make_shared<outcome>();
    pending->buffer.assign(64, 0);
    // Submitted directly and not through start, because this completion must also record its place
    // in the order.
    port.submit(
        [&] {
            usb_transfer_request r = bulk(data_in, 64);
            r.buffer = pending->buffer.data();
            return r;
        }(),
        [&, pending](usb_status status, size_t actual) {
            {
                // Recorded before completions is raised, so the entry is in the list by the time
                // pending->wait() returns.
                std::lock_guard lock(order_mutex);
                order.push_back("completion");
            }
            std::lock_guard lock(pending->mutex);
            pending->completions++;
            pending->status = status;
            pending->actual = actual;
            pending->cv.notify_all();
        });
    std::atomic<int> gone{0};
    port.on_disconnect([&] {
        gone++;
        std::lock_guard lock(order_mutex);
        order.push_back("gone");
    });
    sim::usb::set_vbus(false);
    ASSERT_TRUE(pending->wait());
    // The host's notice comes after the completion, so the wait above does not cover it; this
    // allows it about another second.
    for (int i = 0; i < 500 && gone == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(pending->status, usb_status::disconnected);
    EXPECT_EQ(gone.load(), 1);
    {
        std::lock_guard lock(order_mutex);
        EXPECT_EQ(order, std::vector<std::string>({"completion", "gone"}));
    }
    // The old port is dead for good; a handler registered now hears at once.
    auto late = run(control_request(0x80, 6, 0x0100, 0, 18, 18));
    EXPECT_EQ(late->status, usb_status::disconnected);
    bool heard = false;
    // A plain bool is enough because the handler is expected to run inside this call, before the
    // next line reads it.
    port.on_disconnect([&] { heard = true; });
    EXPECT_TRUE(heard);

    sim::usb::set_vbus(true);
    // A second port object keeps the old one at hand, to show that the device's return does not
    // revive it.
    sim::usb_host_port again;
    std::string error;
    ASSERT_TRUE(sim::board_port_open(9, wait_limit, &again, &error)) << error;
    EXPECT_NE(again.context, port.context);
    EXPECT_EQ(control_in_port(0, 6, 0x0100, 0, 18, again), device_raw);
    EXPECT_EQ(run(control_request(0x80, 6, 0x0100, 0, 18, 18))->status, usb_status::disconnected);
    EXPECT_EQ(pending->count(), 1);
    EXPECT_EQ(gone.load(), 1);
}

} // namespace
