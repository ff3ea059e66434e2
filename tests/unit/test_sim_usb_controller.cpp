// The USB device controller on its own, with a bare device played by the
// test over the controller's device side: packets of the endpoint's size
// with short-packet and zero-length-packet endings both ways, NAK as a
// waiting transfer, halts, control requests answered by number, bus reset,
// VBUS and the pull-up, and many transfers from two threads in order.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>

#include "sim/usb.h"
#include "sim/usb_udc.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace std::chrono_literals;
using sim::usb::transfer_status;

// The tests play both ends of one simulated bus: device calls go through sim::udc, host calls
// through sim::usb, and what the controller reports comes back through fake_device::sink into a
// queue that next() drains. The controller is initialised once with the single shared `dev`, so
// the fixture starts a test from a bus reset, an emptied queue and three freshly enabled
// endpoints. A data test typically queues a device buffer, runs a host transfer and then takes the
// transfer event to see how the buffer ended.
struct fake_device {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<sim::udc::event> events;

    // A static member, so it can be handed to init as a plain function; `self` is the pointer
    // registered with it. The lock is needed because events may be pushed while a test thread sits
    // in next().
    static void sink(void *self, sim::udc::event ev) {
        auto *d = static_cast<fake_device *>(self);
        std::lock_guard lock(d->mutex);
        d->events.push_back(std::move(ev));
        d->cv.notify_all();
    }

    // The next event of [kind], skipping others.
    bool next(sim::udc::event_kind kind, sim::udc::event *out, std::chrono::milliseconds limit = 2000ms) {
        // Skipped events are dropped for good, so a test has to ask for kinds in the order they
        // arrive: asking for a reset first would lose a transfer event queued before it. On false,
        // *out is left untouched.
        std::unique_lock lock(mutex);
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (!events.empty()) {
                sim::udc::event ev = std::move(events.front());
                events.pop_front();
                if (ev.kind == kind) {
                    *out = std::move(ev);
                    return true;
                }
            }
            // The deadline is absolute, so a stream of events of other kinds cannot stretch the
            // wait. Looking at the queue again after a timeout lets an event that came in just at
            // the deadline still be examined.
            if (cv.wait_until(lock, until) == std::cv_status::timeout && events.empty()) {
                return false;
            }
        }
    }

    void clear() {
        std::lock_guard lock(mutex);
        events.clear();
    }
};

fake_device dev;

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, values repeat only
// after 256 bytes, and a lost, doubled or swapped 64-byte packet shows up in a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = (uint8_t)(seed + i * 7);
    }
    return v;
}

sim::udc::buffer in_buffer(uint8_t ep, std::vector<uint8_t> data, bool zlp) {
    sim::udc::buffer b;
    b.endpoint = ep;
    b.data = std::move(data);
    b.zlp = zlp;
    return b;
}

// A receive buffer: `data` starts empty and `capacity` is the most it may take before it counts as
// full.
sim::udc::buffer out_buffer(uint8_t ep, size_t capacity) {
    sim::udc::buffer b;
    b.endpoint = ep;
    b.capacity = capacity;
    return b;
}

class Controller : public ::testing::Test {
protected:
    // Runs once for the suite. The address of `dev` stays valid because it is a global that
    // outlives every test.
    static void SetUpTestSuite() {
        ASSERT_EQ(sim::udc::init(fake_device::sink, &dev), 0);
    }
    void SetUp() override {
        // An earlier test may have left VBUS off or the controller disabled, as the disconnect
        // test does at its end; being connected needs both.
        sim::usb::set_vbus(true);
        sim::udc::enable();
        ASSERT_TRUE(sim::usb::connected());
        // The reset switches off endpoints that the previous test left enabled. Without it the
        // ep_enable calls below would return -EALREADY.
        sim::usb::bus_reset();
        // Comes after the reset, so that events raised by these steps or left by an earlier test
        // are not taken for the test's own.
        dev.clear();
        // Bit 7 of the address is the direction: 0x81 is IN on endpoint 1, 0x01 is OUT on the same
        // number, and 0x82 is IN on endpoint 2 with smaller packets.
        ASSERT_EQ(sim::udc::ep_enable(0x81, USB_EP_TYPE_BULK, 64), 0);
        ASSERT_EQ(sim::udc::ep_enable(0x01, USB_EP_TYPE_BULK, 64), 0);
        ASSERT_EQ(sim::udc::ep_enable(0x82, USB_EP_TYPE_INTERRUPT, 16), 0);
    }
};

TEST_F(Controller, InTransfersEndAtAShortPacketOrWhenFull) {
    struct row {
        size_t device_bytes;
        bool zlp;
        size_t host_length;
        size_t expect; // what the host's first transfer receives
    };
    const row rows[] = {
        {130, false, 512, 130}, // ends at the short packet of 2 bytes
        {128, true, 512, 128},  // whole packets, then the zero-length one
        {0, true, 512, 0},      // one zero-length packet
        {200, false, 64, 64},   // the host asked for one packet
        {64, false, 64, 64},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.device_bytes);
        std::vector<uint8_t> sent = pattern(r.device_bytes);
        ASSERT_EQ(sim::udc::ep_enqueue(in_buffer(0x81, sent, r.zlp)), 0);
        auto got = sim::usb::transfer_in(0x81, r.host_length, 2000ms);
        EXPECT_EQ(got.status, transfer_status::ok);
        EXPECT_EQ(got.data, std::vector<uint8_t>(sent.begin(), sent.begin() + (long)r.expect));
        // Only the 200-byte row comes here: the first transfer took 64 bytes, and the other 136
        // move as 64 + 64 + 8, where the short packet of 8 ends the second transfer.
        if (r.expect < r.device_bytes) {
            auto rest = sim::usb::transfer_in(0x81, 512, 2000ms);
            EXPECT_EQ(rest.data, std::vector<uint8_t>(sent.begin() + (long)r.expect, sent.end()));
        }
        // One buffer gives one transfer event. Taking it in each round also keeps the queue in
        // step with the rows.
        sim::udc::event ev;
        ASSERT_TRUE(dev.next(sim::udc::event_kind::transfer, &ev));
        EXPECT_EQ(ev.buf.err, 0);
    }
}

TEST_F(Controller, WholePacketsWithoutZeroLengthPacketLeaveTheHostWaiting) {
    // Two full packets and no zero-length one: the host still has room for 384 of its 512 bytes
    // and has seen no short packet, so the timeout is the expected end. That is why the limit is
    // only 100 ms.
    ASSERT_EQ(sim::udc::ep_enqueue(in_buffer(0x81, pattern(128), false)), 0);
    auto got = sim::usb::transfer_in(0x81, 512, 100ms);
    EXPECT_EQ(got.status, transfer_status::timeout);
    EXPECT_EQ(got.data, pattern(128)); // what had moved stays with the host
}

TEST_F(Controller, OutTransfersFillDeviceBuffersPacketByPacket) {
    // 100 bytes: a 64-byte packet fills the first buffer, the 36-byte short
    // packet ends the second.
    ASSERT_EQ(sim::udc::ep_enqueue(out_buffer(0x01, 64)), 0);
    ASSERT_EQ(sim::udc::ep_enqueue(out_buffer(0x01, 512)), 0);
    std::vector<uint8_t> sent = pattern(100, 3);
    auto r = sim::usb::transfer_out(0x01, sent, 2000ms);
    EXPECT_EQ(r.status, transfer_status::ok);
    EXPECT_EQ(r.actual, 100u);
    sim::udc::event a, b;
    // Completions are expected in the order the buffers were queued, so `a` is the 64-byte buffer
    // and `b` the 512-byte one.
    ASSERT_TRUE(dev.next(sim::udc::event_kind::transfer, &a));
    ASSERT_TRUE(dev.next(sim::udc::event_kind::transfer, &b));
    EXPECT_EQ(a.buf.data, std::vector<uint8_t>(sent.begin(), sent.begin() + 64));
    EXPECT_EQ(b.buf.data, std::vector<uint8_t>(sent.begin() + 64, sent.end()));
}

TEST_F(Controller, ZeroLengthPacketEndsADeviceBufferOfWholePackets) {
    ASSERT_EQ(sim::udc::ep_enqueue(out_buffer(0x01, 512)), 0);
    // The last argument adds a zero-length packet. The 128 bytes are two full packets and leave
    // the 512-byte buffer unfilled, so nothing else would complete it.
    auto r = sim::usb::transfer_out(0x01, pattern(128), 2000ms, true);
    EXPECT_EQ(r.status, transfer_status::ok);
    sim::udc::event ev;
    ASSERT_TRUE(dev.next(sim::udc::event_kind::transfer, &ev));
    EXPECT_EQ(ev.buf.data, pattern(128));
}

TEST_F(Controller, ADeviceWithoutBuffersNaksUntilOneComes) {
    std::vector<uint8_t> sent = pattern(10);
    // No OUT buffer has been queued, so not even the first packet is accepted and `actual` stays
    // 0.
    auto r = sim::usb::transfer_out(0x01, sent, 50ms);
    EXPECT_EQ(r.status, transfer_status::timeout);
    EXPECT_EQ(r.actual, 0u);
    // Asynchronously: the transfer waits, and completes once a buffer comes.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    sim::usb::submit_out(0x01, sent, false, [&](sim::usb::result res) {
        // Notifying with the lock held keeps the waiting test from returning, and destroying `cv`,
        // while notify_all still runs.
        std::lock_guard lock(m);
        EXPECT_EQ(res.status, transfer_status::ok);
        done = true;
        cv.notify_all();
    });
    std::this_thread::sleep_for(20ms);
    {
        // The lock has its own scope because the callback needs `m` too; it must be free again
        // before a buffer is queued.
        std::lock_guard lock(m);
        EXPECT_FALSE(done);
    }
    ASSERT_EQ(sim::udc::ep_enqueue(out_buffer(0x01, 64)), 0);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 2000ms, [&] { return done; }));
}

TEST_F(Controller, HaltStallsTheHostUntilCleared) {
    ASSERT_EQ(sim::udc::ep_enqueue(in_buffer(0x81, pattern(5), false)), 0);
    // The halt comes after the enqueue on purpose: the host must see the stall although data is
    // ready to send.
    ASSERT_EQ(sim::udc::ep_set_halt(0x81), 0);
    EXPECT_EQ(sim::usb::transfer_in(0x81, 64, 2000ms).status, transfer_status::stall);
    ASSERT_EQ(sim::udc::ep_clear_halt(0x81), 0);
    // The data queued before the halt is still there.
    auto r = sim::usb::transfer_in(0x81, 64, 2000ms);
    EXPECT_EQ(r.status, transfer_status::ok);
    EXPECT_EQ(r.data, pattern(5));
}

TEST_F(Controller, UnknownEndpointsAndBabble) {
    // 0x85 was not enabled by the fixture, and 0x00 is the control endpoint, which transfer_out
    // does not serve.
    EXPECT_EQ(sim::usb::transfer_in(0x85, 64, 2000ms).status, transfer_status::no_endpoint);
    EXPECT_EQ(sim::usb::transfer_out(0x00, pattern(3), 2000ms).status, transfer_status::no_endpoint);
    // A 16-byte packet into a 10-byte host buffer.
    std::vector<uint8_t> sent = pattern(16);
    ASSERT_EQ(sim::udc::ep_enqueue(in_buffer(0x82, sent, false)), 0);
    auto r = sim::usb::transfer_in(0x82, 10, 2000ms);
    EXPECT_EQ(r.status, transfer_status::overflow);
    // An overflow still hands over the bytes that fitted, here the first 10 of 16.
    EXPECT_EQ(r.data, std::vector<uint8_t>(sent.begin(), sent.begin() + 10));
    // Bad endpoint requests from the device side.
    EXPECT_EQ(sim::udc::ep_enable(0x83, USB_EP_TYPE_BULK, 48), -EINVAL);
    EXPECT_EQ(sim::udc::ep_enable(0x83, USB_EP_TYPE_ISO, 64), -EINVAL);
    EXPECT_EQ(sim::udc::ep_enable(0x88, USB_EP_TYPE_BULK, 64), -EINVAL);
    EXPECT_EQ(sim::udc::ep_enable(0x81, USB_EP_TYPE_BULK, 64), -EALREADY);
    EXPECT_EQ(sim::udc::ep_enqueue(in_buffer(0x84, pattern(1), false)), -ENODEV);
}

TEST_F(Controller, ControlRequestsAreAnsweredByNumber) {
    std::vector<uint8_t> reply = pattern(100);
    // The host's control calls below wait for an answer, so the device side needs its own thread.
    // It takes the three setups in the order the host sends them.
    std::thread device([&] {
        sim::udc::event ev;
        ASSERT_TRUE(dev.next(sim::udc::event_kind::setup, &ev));
        EXPECT_EQ(ev.setup.bRequest, 0x06);
        EXPECT_EQ(ev.setup.wLength, 40);
        // A stale answer is ignored; the right one is cut to wLength.
        sim::udc::control_in(ev.control_seq + 1000, {1, 2, 3});
        sim::udc::control_in(ev.control_seq, reply);
        ASSERT_TRUE(dev.next(sim::udc::event_kind::setup, &ev));
        // For a request with an OUT data stage, the setup event already carries the bytes, and the
        // device only has to accept or stall.
        EXPECT_EQ(ev.setup_data, std::vector<uint8_t>({9, 8, 7}));
        sim::udc::control_status(ev.control_seq);
        ASSERT_TRUE(dev.next(sim::udc::event_kind::setup, &ev));
        sim::udc::control_stall(ev.control_seq);
    });
    auto r = usb_test::control_in(0, 0x06, 0x0100, 0, 40);
    EXPECT_EQ(r.status, transfer_status::ok);
    EXPECT_EQ(r.data, std::vector<uint8_t>(reply.begin(), reply.begin() + 40));
    EXPECT_EQ(usb_test::control_out(0x21, 0x20, 0, 0, {9, 8, 7}).status, transfer_status::ok);
    EXPECT_EQ(usb_test::control_out(0x21, 0x7F, 0, 0).status, transfer_status::stall);
    device.join();
    // A data stage that does not match wLength never reaches the device.
    auto bad = sim::usb::control({0x21, 0x20, 0, 0, 7}, std::vector<uint8_t>{1, 2}, 2000ms);
    EXPECT_EQ(bad.status, transfer_status::overflow);
}

TEST_F(Controller, ResetAndDisconnectEndPendingTransfers) {
    std::mutex m;
    std::vector<transfer_status> seen;
    // Keeps the completion order, so that one comparison at the end covers all three transfers.
    auto record = [&](sim::usb::result r) {
        std::lock_guard lock(m);
        seen.push_back(r.status);
    };
    // Nothing is queued on 0x81, so the transfer is still pending when the reset comes and ends as
    // cancelled.
    sim::usb::submit_in(0x81, 64, record);
    sim::usb::bus_reset();
    sim::udc::event ev;
    EXPECT_TRUE(dev.next(sim::udc::event_kind::reset, &ev));
    EXPECT_FALSE(sim::udc::ep_is_enabled(0x81));
    EXPECT_EQ(sim::usb::device_address(), 0);
    ASSERT_EQ(sim::udc::ep_enable(0x81, USB_EP_TYPE_BULK, 64), 0);
    // The reset took 0x01 down as well and only 0x81 was enabled again, so this buffer has no
    // endpoint.
    ASSERT_EQ(sim::udc::ep_enqueue(out_buffer(0x01, 64)), -ENODEV);
    sim::usb::submit_in(0x81, 64, record);
    sim::usb::set_vbus(false);
    EXPECT_TRUE(dev.next(sim::udc::event_kind::vbus_removed, &ev));
    EXPECT_FALSE(sim::usb::connected());
    // Submitted with the bus already down. Nothing below waits for it, so its `disconnected`
    // result has to be recorded before submit_in returns.
    sim::usb::submit_in(0x81, 64, record);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(seen, std::vector<transfer_status>({transfer_status::cancelled,
                                                      transfer_status::disconnected,
                                                      transfer_status::disconnected}));
    }
    sim::usb::set_vbus(true);
    EXPECT_TRUE(dev.next(sim::udc::event_kind::vbus_ready, &ev));
    EXPECT_TRUE(sim::usb::connected());
    // disable() takes the device off the bus while the host keeps supplying VBUS, so connected()
    // and vbus() now differ.
    sim::udc::disable();
    EXPECT_FALSE(sim::usb::connected());
    EXPECT_TRUE(sim::usb::vbus());
}

TEST_F(Controller, ManyTransfersFromTwoThreadsArriveInOrder) {
    constexpr size_t chunks = 400;
    std::vector<uint8_t> all;
    for (size_t i = 0; i < chunks; i++) {
        // Chunk lengths run from 1 to 150 and start over, 27700 bytes in total. The seed changes
        // from chunk to chunk, so data moved to another place is noticed.
        std::vector<uint8_t> c = pattern(1 + i % 150, (uint8_t)i);
        all.insert(all.end(), c.begin(), c.end());
    }
    // The device sends `all` in buffers of varying size; the host reads in
    // 64-byte transfers on its own thread.
    std::thread device([&] {
        size_t at = 0;
        size_t i = 0;
        while (at < all.size()) {
            // Buffer sizes go 1, 38, 75 and so on, never above 300, and the last is cut to what
            // remains. They mix short packets, full packets and buffers of several packets.
            size_t n = std::min(all.size() - at, (size_t)(1 + (i++ * 37) % 300));
            EXPECT_EQ(sim::udc::ep_enqueue(in_buffer(0x81, std::vector<uint8_t>(all.begin() + (long)at,
                                                                                  all.begin() + (long)(at + n)),
                                                     false)),
                      0);
            at += n;
        }
    });
    std::vector<uint8_t> got;
    while (got.size() < all.size()) {
        // With a 64-byte length any packet ends the transfer, full or short, so the missing
        // zero-length packets cannot leave the host waiting.
        auto r = sim::usb::transfer_in(0x81, 64, 5000ms);
        ASSERT_EQ(r.status, transfer_status::ok);
        got.insert(got.end(), r.data.begin(), r.data.end());
    }
    device.join();
    EXPECT_EQ(got, all);
}

} // namespace
