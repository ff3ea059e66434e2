// The USB/IP server over a fake device, driven through a real loopback
// socket by a client written here from the protocol (its own packing, so the
// server's is checked against an independent reading): the device list,
// import, enumeration through control URBs, bulk both ways, stalls, unlink,
// and the bad input a host or a broken client may send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/usb_host_port.h"
#include "sim/usbip_server.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// A fake full-speed composite device: a serial function (a notification
// endpoint 0x83, bulk 0x81/0x01 that echo what was sent) and a drive
// function (bulk 0x82/0x02). Control requests are answered from real-looking
// descriptors; completions run on the device's own thread, as a controller's
// would.

constexpr uint16_t fake_vendor = 0x1915;
constexpr uint16_t fake_product = 0x7A01;
constexpr uint16_t fake_release = 0x0103;

// Multi-byte fields are little-endian, so vendor 0x1915 is stored as 0x15, 0x19. The closing bytes
// 1, 2, 0, 1 give string index 1 for the manufacturer, 2 for the product, no serial number and one
// configuration; control() answers those string indexes.
const uint8_t device_descriptor[18] = {
    18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, fake_vendor & 0xFF, fake_vendor >> 8,
    fake_product & 0xFF, fake_product >> 8, fake_release & 0xFF, fake_release >> 8, 1, 2, 0, 1};

// Builds the descriptor afresh on each call, so the fake and the tests' expectations come from the
// same bytes. Tests index into the result: byte 4 is the interface count and byte 5 the
// configuration value.
bytes config_descriptor() {
    bytes body = {
        // Interface association: interfaces 0 and 1, the serial function.
        8, 11, 0, 2, 0x02, 0x02, 0x01, 0,
        // Interface 0: communications, abstract control model.
        9, 4, 0, 0, 1, 0x02, 0x02, 0x01, 0,
        5, 0x24, 0x00, 0x20, 0x01, // header functional descriptor
        5, 0x24, 0x06, 0, 1,       // union
        7, 5, 0x83, 3, 16, 0, 10,  // notification, interrupt IN
        // Interface 1: data, with an alternate setting that must not be listed.
        9, 4, 1, 0, 2, 0x0A, 0x00, 0x00, 0,
        7, 5, 0x81, 2, 64, 0, 0,
        7, 5, 0x01, 2, 64, 0, 0,
        9, 4, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0,
        // Interface 2: mass storage, SCSI, bulk only.
        9, 4, 2, 0, 2, 0x08, 0x06, 0x50, 0,
        7, 5, 0x82, 2, 64, 0, 0,
        7, 5, 0x02, 2, 64, 0, 0,
    };
    // The total length covers the 9-byte head as well as the body. The body here is 89 bytes, so
    // the total is 98, stored as 98 and 0. A host reads this field first to learn how much to ask
    // for.
    uint16_t total = (uint16_t)(9 + body.size());
    // Three interfaces, configuration value 1, bus-powered, 200 mA.
    bytes head = {9, 2, (uint8_t)total, (uint8_t)(total >> 8), 3, 1, 0, 0x80, 100};
    body.insert(body.begin(), head.begin(), head.end());
    return body;
}

// Widens each character to two bytes by adding a zero high byte, which is valid UTF-16LE for ASCII
// text alone. The one-byte length counts its own 2-byte head: the 10 characters of "nRF5340 DK"
// give 22.
bytes string_descriptor(const std::string &text) {
    bytes d = {(uint8_t)(2 + 2 * text.size()), 3};
    for (char ch : text) {
        d.push_back((uint8_t)ch);
        d.push_back(0);
    }
    return d;
}

// One mutex guards the state that submit(), unlink() and the device thread share. Transfers finish
// by queueing a job in `work`, which run() executes without the mutex, so a completion may call
// back into the device.
struct fake_device {
    struct transfer {
        sim::usb_transfer_handle handle;
        sim::usb_transfer_request request;
        sim::usb_completion done;
    };

    std::mutex mutex;
    std::condition_variable changed;
    // Order matters here: completions reach the server in the order they were queued, and unplug()
    // relies on that to put its notice last.
    std::deque<std::function<void()>> work; // run in order on the device thread
    std::list<transfer> pending_in;         // bulk IN on 0x81, waiting for data
    bytes echo;                             // sent to 0x01, not yet read from 0x81
    // Starts at 1, so this device hands out no zero handle.
    uint64_t next_handle = 1;
    bool halted_82 = false;
    bool gone = false;
    bool quit = false;
    uint8_t configuration = 0;
    std::vector<sim::usb_setup_packet> setups; // every control request seen
    std::vector<bool> zero_packets;            // of every bulk OUT
    std::function<void()> on_gone;
    // Declared last so that the members above are already constructed when the constructor starts
    // the thread, since run() uses the mutex, the condition and the queue at once.
    std::thread thread;

    fake_device() : thread([this] { run(); }) {}
    // Sets the flag under the mutex so the device thread cannot miss the wake-up, then joins
    // outside the block, because run() needs the mutex to leave. Jobs already queued still run
    // first; reads parked in pending_in are not completed.
    ~fake_device() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
            changed.notify_all();
        }
        thread.join();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || !work.empty(); });
            // Reached with an empty queue only after quit was set. Testing the queue rather than
            // the flag means that queued completions are delivered before the thread ends.
            if (work.empty()) {
                return;
            }
            auto job = std::move(work.front());
            work.pop_front();
            // The mutex is not recursive. A job that submits or unlinks from within its completion
            // would deadlock if the lock were still held here.
            lock.unlock();
            job();
            lock.lock();
            changed.notify_all();
        }
    }

    // With the mutex held.
    void finish(sim::usb_completion done, sim::usb_status status, size_t actual) {
        // Queues the completion instead of calling it, because the caller holds the mutex. The
        // device thread can run it as soon as the mutex is released, so a completion may arrive
        // before the caller of submit() has stored the returned handle.
        work.push_back([done = std::move(done), status, actual] { done(status, actual); });
        changed.notify_all();
    }

    // Pairs echoed bytes with parked reads, oldest first, until either side runs out; call it with
    // the mutex held. A read takes what is there and does not wait to be filled: 5 echoed bytes
    // end a 512-byte read with 5, while 100 bytes against a 64-byte read leave 36 for the next
    // one.
    void feed_readers() {
        while (!echo.empty() && !pending_in.empty()) {
            transfer t = std::move(pending_in.front());
            pending_in.pop_front();
            size_t n = std::min(echo.size(), t.request.length);
            memcpy(t.request.buffer, echo.data(), n);
            // Removes the bytes just copied, so the next read continues where this one stopped.
            echo.erase(echo.begin(), echo.begin() + (ptrdiff_t)n);
            finish(std::move(t.done), sim::usb_status::ok, n);
        }
    }

    // Returns the status and fills the data stage of a control request.
    sim::usb_status control(const sim::usb_transfer_request &r, size_t *actual) {
        const sim::usb_setup_packet &s = r.setup;
        // Recorded before the request is judged, so refused requests are kept too. The caller,
        // submit(), holds the mutex.
        setups.push_back(s);
        // Cuts the reply to the smallest of the data, the buffer and wLength. Asking for 64 bytes
        // of the device descriptor gives 18, and asking for 9 bytes of the configuration gives its
        // head alone.
        auto reply = [&](const uint8_t *data, size_t n) {
            *actual = std::min({n, r.length, (size_t)s.length()});
            memcpy(r.buffer, data, *actual);
            return sim::usb_status::ok;
        };
        // GET_DESCRIPTOR: the high byte of wValue is the descriptor type and the low byte its
        // index, so 0x0302 means string 2.
        if (s.request_type() == 0x80 && s.request() == 6) {
            uint8_t type = s.value() >> 8, index = s.value() & 0xFF;
            if (type == 1) {
                return reply(device_descriptor, sizeof device_descriptor);
            }
            if (type == 2 && index == 0) {
                bytes c = config_descriptor();
                return reply(c.data(), c.size());
            }
            // Index 0 is not text but the list of supported languages, here the single entry
            // 0x0409.
            if (type == 3 && index <= 2) {
                bytes d = index == 0 ? bytes{4, 3, 0x09, 0x04}
                                     : string_descriptor(index == 1 ? "Nordic Semiconductor"
                                                                    : "nRF5340 DK");
                return reply(d.data(), d.size());
            }
            return sim::usb_status::stall;
        }
        // SET_CONFIGURATION accepts 0, which deconfigures the device, and 1, the one configuration
        // it describes. There is no data stage, so `*actual` keeps the 0 that submit() gave it.
        if (s.request_type() == 0x00 && s.request() == 9 && s.value() <= 1) {
            configuration = (uint8_t)s.value();
            return sim::usb_status::ok;
        }
        if (s.request_type() == 0x80 && s.request() == 8) {
            return reply(&configuration, 1);
        }
        // CLEAR_FEATURE(ENDPOINT_HALT) and a vendor request that halts 0x82.
        if (s.request_type() == 0x02 && s.request() == 1 && s.value() == 0 && s.index() == 0x82) {
            halted_82 = false;
            return sim::usb_status::ok;
        }
        if (s.request_type() == 0x42 && s.request() == 0x01 && s.index() == 0x82) {
            halted_82 = true;
            return sim::usb_status::ok;
        }
        // Whatever is not recognised above is refused with a stall, as a real device does; the
        // Stalls test depends on this for its 0xA1 class request.
        return sim::usb_status::stall;
    }

    // Decides the outcome under the mutex and either queues the completion or, for a read of 0x81,
    // parks it. A refused transfer still gets a handle, and its failure is reported through
    // `done`, not through the return value.
    sim::usb_transfer_handle submit(const sim::usb_transfer_request &r, sim::usb_completion done) {
        std::lock_guard<std::mutex> lock(mutex);
        sim::usb_transfer_handle handle = next_handle++;
        size_t actual = 0;
        if (gone) {
            finish(std::move(done), sim::usb_status::disconnected, 0);
        } else if (r.type == sim::usb_transfer_type::control && (r.endpoint & 0x7F) == 0) {
            sim::usb_status status = control(r, &actual);
            finish(std::move(done), status, actual);
        } else if (r.type != sim::usb_transfer_type::bulk) {
            // Interrupt transfers end here, so the notification endpoint 0x83 is described to the
            // host but not served.
            finish(std::move(done), sim::usb_status::no_endpoint, 0);
        } else if (r.endpoint == 0x01) {
            zero_packets.push_back(r.zero_packet);
            echo.insert(echo.end(), r.buffer, r.buffer + r.length);
            // The write's completion is queued before feed_readers() runs, so a host sees its OUT
            // finish before the IN that returns the same bytes.
            finish(std::move(done), sim::usb_status::ok, r.length);
            feed_readers();
        } else if (r.endpoint == 0x81) {
            // Parked even if data is already waiting; the call below then completes it at once.
            // With nothing echoed it stays until a write, an unlink or an unplug, which is how the
            // tests get a transfer that is reliably pending.
            pending_in.push_back({handle, r, std::move(done)});
            feed_readers();
        } else if (r.endpoint == 0x82 || r.endpoint == 0x02) {
            if (halted_82 && r.endpoint == 0x82) {
                finish(std::move(done), sim::usb_status::stall, 0);
            } else {
                zero_packets.push_back(r.zero_packet);
                // Reads of 0x82 complete at once at their full length with a fixed fill byte,
                // which gives tests large or instant IN data without writing something first.
                memset(r.buffer, 0x5A, r.length);
                finish(std::move(done), sim::usb_status::ok, r.length);
            }
        } else {
            finish(std::move(done), sim::usb_status::no_endpoint, 0);
        }
        return handle;
    }

    // Returns true when the read was still parked; its completion is then dropped and will not be
    // called. False means the handle is not parked, for instance because feed_readers() already
    // took it, and a completion queued for it still runs.
    bool unlink(sim::usb_transfer_handle handle) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = pending_in.begin(); it != pending_in.end(); ++it) {
            if (it->handle == handle) {
                pending_in.erase(it);
                return true;
            }
        }
        return false;
    }

    // Ends the parked reads as disconnected and then queues the notice, so the server hears about
    // its transfers before it hears that the device is gone. Later submissions fail until
    // replug().
    void unplug() {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        for (transfer &t : pending_in) {
            finish(std::move(t.done), sim::usb_status::disconnected, 0);
        }
        pending_in.clear();
        if (on_gone) {
            // Copied rather than moved, so the callback stays registered and a second unplug()
            // would report again.
            work.push_back(on_gone);
        }
        changed.notify_all();
    }

    // Only lets submissions work again; the server is not told and has to be given the port anew
    // with usbip_server_attach().
    void replug() {
        std::lock_guard<std::mutex> lock(mutex);
        gone = false;
    }

    // Counts parked reads of 0x81. Tests poll it to learn that a request sent over the socket has
    // reached the device.
    size_t pending() {
        std::lock_guard<std::mutex> lock(mutex);
        return pending_in.size();
    }

    static fake_device *self(void *context) { return (fake_device *)context; }
    // Plain function table shared by all fakes; the context pointer passed to each entry says
    // which device is meant. It is static because the port holds its address.
    static constexpr sim::usb_host_port_api api = {
        [](void *) { return sim::usb_speed::full; },
        [](void *c, const sim::usb_transfer_request &r, sim::usb_completion done) {
            return self(c)->submit(r, std::move(done));
        },
        [](void *c, sim::usb_transfer_handle h) { return self(c)->unlink(h); },
        [](void *c, std::function<void()> gone) {
            std::lock_guard<std::mutex> lock(self(c)->mutex);
            self(c)->on_gone = std::move(gone);
        },
    };
    // The port refers to this object without owning it, so the fake has to outlive the server it
    // is attached to.
    sim::usb_host_port port() { return {&api, this}; }
};

// ---------------------------------------------------------------------------
// The test's client: big-endian packing of its own.

void be32(bytes &b, uint32_t v) {
    // Most significant byte first: 0x00010002 becomes 00 01 00 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back((uint8_t)(v >> shift));
    }
}
void be16(bytes &b, uint16_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
// The casts come before the shifts because a byte promotes to signed int, where a top byte of 0x80
// or more shifted by 24 would not fit. There is no bounds check: callers check the size first.
uint32_t rd32(const bytes &b, size_t at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}
uint16_t rd16(const bytes &b, size_t at) { return (uint16_t)(b[at] << 8 | b[at + 1]); }

// The bus number in the high half and the device number in the low half, giving 0x00010002. It has
// to agree with the busnum 1 and devnum 2 that expect_record() checks.
constexpr uint32_t expected_devid = 1 << 16 | 2;
// The limit applies to each poll, not to a whole reply, so recv_n() may wait this long again after
// every piece that arrives.
constexpr int wait_ms = 20000; // generous: a loaded machine

struct client {
    int fd = -1;

    // A failed connection leaves fd at -1 instead of failing the test, because
    // ListensOnLoopbackOnly expects exactly that.
    explicit client(uint16_t port, const char *address = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~client() {
        if (fd >= 0) {
            close(fd);
        }
    }

    void send_all(const bytes &b) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program. A failed ASSERT returns from this helper alone, and the
        // calling test runs on.
        ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
    }
    // Exactly [n] bytes, or fewer when the server closes first.
    bytes recv_n(size_t n) {
        bytes b(n);
        size_t got = 0;
        while (got < n) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, wait_ms) != 1) {
                break;
            }
            ssize_t r = recv(fd, b.data() + got, n - got, 0);
            if (r <= 0) {
                break;
            }
            got += (size_t)r;
        }
        // The shortened size is the sole sign of a timeout, an error or a close, so callers
        // compare it with what they asked for.
        b.resize(got);
        return b;
    }
    // True when the server closed the connection (and sent nothing more).
    bool closed_by_server() {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) {
            return false;
        }
        uint8_t byte;
        // End of stream and a reset both count as closed. An unread byte makes this false, so a
        // test that calls it also proves that no further answer was sent.
        return recv(fd, &byte, 1, 0) <= 0;
    }

    // The 8-byte head of an operation: version 0x0111, the code and a zero status. A device list
    // request is this alone, while an import adds a 32-byte bus id.
    static bytes op(uint16_t code) {
        bytes b;
        be16(b, 0x0111);
        be16(b, code);
        be32(b, 0);
        return b;
    }
    // OP_REP_IMPORT's status, and the device record when it is 0.
    uint32_t import(const char *busid, bytes *record = nullptr) {
        bytes b = op(0x8003);
        char id[32] = {};
        // Truncates to 31 characters and keeps the terminator; the rest of the field stays zero
        // from the initialiser.
        snprintf(id, sizeof id, "%s", busid);
        b.insert(b.end(), id, id + 32);
        send_all(b);
        bytes head = recv_n(8);
        if (head.size() != 8 || rd16(head, 0) != 0x0111 || rd16(head, 2) != 0x0003) {
            // Stands for a missing or malformed reply, so it cannot be mistaken for the statuses
            // the tests expect (0, 2 and 4).
            return 0xFFFFFFFF;
        }
        uint32_t status = rd32(head, 4);
        if (status == 0) {
            // The record is read even when the caller does not want it; left in the stream, its
            // bytes would be taken for the head of the next answer. Its 312 bytes are 256 of path,
            // 32 of bus id, three 32-bit numbers, three 16-bit ones and six single bytes.
            bytes r = recv_n(312);
            if (record != nullptr) {
                *record = r;
            }
        }
        return status;
    }

    // Ten 32-bit words and the 8 setup bytes make 48. The endpoint is a bare number and the
    // direction is a separate word, 1 for IN, so direction 1 with ep 1 addresses 0x81. The offsets
    // matter to BrokenStreamsAreDropped, which patches devid at 8, direction at 12, ep at 16,
    // length at 24 and packets at 32.
    static bytes submit_header(uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t length,
                               const uint8_t setup[8] = nullptr, uint32_t flags = 0,
                               uint32_t devid = expected_devid, uint32_t packets = 0) {
        bytes b;
        be32(b, 1);
        be32(b, seqnum);
        be32(b, devid);
        be32(b, direction);
        be32(b, ep);
        be32(b, flags);
        be32(b, length);
        be32(b, 0);       // start_frame
        be32(b, packets); // number_of_packets
        be32(b, 0);       // interval
        uint8_t zero[8] = {};
        const uint8_t *s = setup != nullptr ? setup : zero;
        // The setup packet goes out as it stands, in USB's little-endian order, unlike the
        // big-endian words before it.
        b.insert(b.end(), s, s + 8);
        return b;
    }
    // `length` goes into the header and `out` follows it, with no check that they agree. For an
    // OUT URB they must match, or the server would read the next request as data or wait for more.
    void submit(uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t length,
                const bytes &out = {}, const uint8_t setup[8] = nullptr, uint32_t flags = 0) {
        bytes b = submit_header(seqnum, direction, ep, length, setup, flags);
        b.insert(b.end(), out.begin(), out.end());
        send_all(b);
    }
    // `seqnum` names this request and `target` the URB to cancel. The answer carries `seqnum`, not
    // `target`.
    void unlink(uint32_t seqnum, uint32_t target) {
        bytes b;
        be32(b, 2);
        be32(b, seqnum);
        be32(b, expected_devid);
        be32(b, 0);
        be32(b, 0);
        be32(b, target);
        // Pads the six words written, 24 bytes, to the 48 that every request header takes.
        b.resize(48, 0);
        send_all(b);
    }

    struct answer {
        uint32_t command = 0, seqnum = 0;
        // Starts at 1, which is neither success nor a negative errno, so an answer that did not
        // arrive cannot pass a check for 0.
        int32_t status = 1;
        uint32_t actual = 0;
        bytes data;
        bool ok = false; // a whole answer arrived
    };
    // The next answer; IN data follows a RET_SUBMIT of an IN URB ([in]).
    answer next(bool in) {
        answer a;
        bytes h = recv_n(48);
        if (h.size() != 48) {
            return a;
        }
        a.command = rd32(h, 0);
        a.seqnum = rd32(h, 4);
        a.status = (int32_t)rd32(h, 20);
        a.actual = rd32(h, 24);
        if (a.command == 3 && in && a.actual > 0) {
            a.data = recv_n(a.actual);
            if (a.data.size() != a.actual) {
                return a;
            }
        }
        a.ok = true;
        return a;
    }
    // A control IN request and its data.
    answer control_in(uint32_t seqnum, const uint8_t setup[8]) {
        // wLength is little-endian in the setup bytes. Using it as the URB's length keeps the
        // buffer and the data stage equal, so tests that need a mismatch call submit() directly.
        uint16_t length = (uint16_t)(setup[6] | setup[7] << 8);
        submit(seqnum, 1, 0, length, {}, setup);
        return next(true);
    }
};

// Gives each test its own server and fake. TearDown() stops the server before the members are
// destroyed, so the server is gone by the time the device is.
struct UsbipTest : ::testing::Test {
    fake_device device;
    sim::usbip_server *server = nullptr;
    uint16_t port = 0;

    void SetUp() override {
        std::string error;
        // Port 0 lets the system choose a free port, so tests do not collide over a fixed number;
        // the one chosen is read back below.
        server = sim::usbip_server_start(0, &error);
        ASSERT_NE(server, nullptr) << error;
        port = sim::usbip_server_port(server);
        ASSERT_TRUE(sim::usbip_server_attach(server, device.port(), &error)) << error;
    }
    void TearDown() override {
        if (server != nullptr) {
            sim::usbip_server_stop(server);
        }
    }

    // The device list as a client sees it.
    bytes devlist() {
        client c(port);
        c.send_all(client::op(0x8005));
        bytes head = c.recv_n(12);
        if (head.size() != 12) {
            return {};
        }
        uint32_t n = rd32(head, 8);
        bytes rest = c.recv_n(n == 0 ? 0 : 312 + 4 * 3);
        head.insert(head.end(), rest.begin(), rest.end());
        EXPECT_TRUE(c.closed_by_server());
        return head;
    }

    // The server is still well: it lists the device and lets it be imported.
    void expect_server_well() {
        bytes list = devlist();
        ASSERT_GE(list.size(), 12u);
        EXPECT_EQ(rd32(list, 8), 1u);
        client c(port);
        EXPECT_EQ(c.import("1-1"), 0u);
        const uint8_t get_device[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
        client::answer a = c.control_in(99, get_device);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.data, bytes(device_descriptor, device_descriptor + 18));
    }
};

// A field filled to its last byte has no terminator, so the length is bounded by `n`. The caller
// makes sure that at + n lies within the buffer.
std::string text_field(const bytes &b, size_t at, size_t n) {
    return std::string((const char *)b.data() + at, strnlen((const char *)b.data() + at, n));
}

// Reverses string_descriptor(): skips the length and type bytes and keeps each low byte. An empty
// or cut reply gives a shorter string rather than a read past the end.
std::string decode_string(const bytes &d) {
    std::string s;
    for (size_t i = 2; i + 1 < d.size(); i += 2) {
        s.push_back((char)d[i]);
    }
    return s;
}

// The device record's fields, checked against the fake's own descriptors.
void expect_record(const bytes &r, size_t at) {
    ASSERT_GE(r.size(), at + 312);
    EXPECT_EQ(text_field(r, at + 256, 32), "1-1");
    EXPECT_TRUE(text_field(r, at, 256).ends_with("/1-1"));
    EXPECT_EQ(rd32(r, at + 288), 1u); // busnum
    EXPECT_EQ(rd32(r, at + 292), 2u); // devnum
    EXPECT_EQ(rd32(r, at + 296), 2u); // full speed
    EXPECT_EQ(rd16(r, at + 300), device_descriptor[8] | device_descriptor[9] << 8);
    EXPECT_EQ(rd16(r, at + 302), device_descriptor[10] | device_descriptor[11] << 8);
    EXPECT_EQ(rd16(r, at + 304), device_descriptor[12] | device_descriptor[13] << 8);
    EXPECT_EQ(r[at + 306], device_descriptor[4]);
    EXPECT_EQ(r[at + 307], device_descriptor[5]);
    EXPECT_EQ(r[at + 308], device_descriptor[6]);
    bytes c = config_descriptor();
    EXPECT_EQ(r[at + 309], c[5]);                   // the configuration selected
    EXPECT_EQ(r[at + 310], device_descriptor[17]);  // configurations
    EXPECT_EQ(r[at + 311], c[4]);                   // interfaces
}

TEST_F(UsbipTest, AttachSelectsTheFirstConfiguration) {
    // The fake's fields are also touched by other threads, so direct access takes its mutex. No
    // client has connected here, so the value can only come from the attach in SetUp().
    std::lock_guard<std::mutex> lock(device.mutex);
    EXPECT_EQ(device.configuration, config_descriptor()[5]);
}

TEST_F(UsbipTest, DeviceList) {
    bytes r = devlist();
    ASSERT_EQ(r.size(), 12u + 312 + 12);
    EXPECT_EQ(rd16(r, 0), 0x0111);
    EXPECT_EQ(rd16(r, 2), 0x0005);
    EXPECT_EQ(rd32(r, 4), 0u);
    EXPECT_EQ(rd32(r, 8), 1u);
    expect_record(r, 12);
    // The interfaces' triples, alternate setting 0 only, from the descriptor.
    bytes c = config_descriptor();
    bytes expected;
    // Steps from one descriptor to the next by its own length byte. Of the four interface
    // descriptors, alternate setting 1 of interface 1 is skipped, which leaves 02 02 01, 0A 00 00
    // and 08 06 50, each padded with a zero to 4 bytes.
    for (size_t at = 0; at < c.size(); at += c[at]) {
        if (c[at + 1] == 4 && c[at + 3] == 0) {
            expected.insert(expected.end(), {c[at + 5], c[at + 6], c[at + 7], 0});
        }
    }
    EXPECT_EQ(bytes(r.begin() + 12 + 312, r.end()), expected);
}

TEST_F(UsbipTest, EnumerationThroughTheProtocol) {
    client c(port);
    bytes record;
    ASSERT_EQ(c.import("1-1", &record), 0u);
    expect_record(record, 0);

    // Asks for 64 bytes, though the descriptor has 18: the answer must carry the real length and
    // not the requested one.
    const uint8_t get_device[8] = {0x80, 6, 0, 1, 0, 0, 64, 0};
    client::answer a = c.control_in(1, get_device);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.command, 3u);
    EXPECT_EQ(a.seqnum, 1u);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.data, bytes(device_descriptor, device_descriptor + 18));

    bytes config = config_descriptor();
    // Reads the configuration in the two steps a host takes: the 9-byte head first, then as many
    // bytes as its total length field says, here 98.
    const uint8_t get_config_head[8] = {0x80, 6, 0, 2, 0, 0, 9, 0};
    a = c.control_in(2, get_config_head);
    ASSERT_EQ(a.data.size(), 9u);
    uint16_t total = (uint16_t)(a.data[2] | a.data[3] << 8);
    const uint8_t get_config[8] = {0x80, 6, 0, 2, 0, 0, (uint8_t)total, (uint8_t)(total >> 8)};
    a = c.control_in(3, get_config);
    EXPECT_EQ(a.data, config);

    const uint8_t get_lang[8] = {0x80, 6, 0, 3, 0, 0, 255, 0};
    a = c.control_in(4, get_lang);
    EXPECT_EQ(a.data, (bytes{4, 3, 0x09, 0x04}));
    const uint8_t get_manufacturer[8] = {0x80, 6, 1, 3, 0x09, 0x04, 255, 0};
    EXPECT_EQ(decode_string(c.control_in(5, get_manufacturer).data), "Nordic Semiconductor");
    const uint8_t get_product[8] = {0x80, 6, 2, 3, 0x09, 0x04, 255, 0};
    EXPECT_EQ(decode_string(c.control_in(6, get_product).data), "nRF5340 DK");

    // A control request without a data stage, then the state it set.
    const uint8_t set_config[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
    // Sent with submit() because control_in() makes IN requests and this one has direction 0.
    c.submit(7, 0, 0, 0, {}, set_config);
    a = c.next(false);
    EXPECT_EQ(a.seqnum, 7u);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.actual, 0u);
    const uint8_t get_configuration[8] = {0x80, 8, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(c.control_in(8, get_configuration).data, bytes{1});
}

TEST_F(UsbipTest, BulkBothWays) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    // Sizes around the packet size, and one large transfer.
    for (size_t n : {1u, 63u, 64u, 65u, 4096u, 65536u}) {
        bytes out(n);
        for (size_t i = 0; i < n; i++) {
            // The pattern depends on the size as well as the position, so bytes left over from an
            // earlier round would not compare equal.
            out[i] = (uint8_t)(i * 7 + n);
        }
        // 0x40 is URB_ZERO_PACKET, set for exact multiples of the 64-byte packet, where a short
        // packet would not otherwise mark the end. The OUT is answered before the IN is sent, so
        // the echo already holds all n bytes and one read returns them.
        c.submit(10, 0, 1, (uint32_t)n, out, nullptr, n % 64 == 0 ? 0x40 : 0);
        client::answer a = c.next(false);
        ASSERT_TRUE(a.ok) << n;
        EXPECT_EQ(a.status, 0) << n;
        EXPECT_EQ(a.actual, n) << n;
        c.submit(11, 1, 1, (uint32_t)n);
        a = c.next(true);
        ASSERT_TRUE(a.ok) << n;
        EXPECT_EQ(a.seqnum, 11u);
        EXPECT_EQ(a.status, 0) << n;
        EXPECT_EQ(a.data, out) << n;
    }
    std::lock_guard<std::mutex> lock(device.mutex);
    // One entry for each OUT, in the order of the sizes: 64, 4096 and 65536 carried the flag,
    // while 1, 63 and 65 did not. The reads of 0x81 add nothing to this list.
    EXPECT_EQ(device.zero_packets,
              (std::vector<bool>{false, false, true, false, true, true}));
}

TEST_F(UsbipTest, ShortTransfers) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    // The fake reports ok with 5 of 512 bytes in both cases, so the error must come from the
    // server applying the URB's flag. The 5 bytes are delivered along with the error.
    struct {
        uint32_t flags;
        int32_t status;
    } cases[] = {{0, 0}, {0x0001, -EREMOTEIO}}; // URB_SHORT_NOT_OK
    for (auto &k : cases) {
        c.submit(20, 0, 1, 5, {1, 2, 3, 4, 5});
        ASSERT_TRUE(c.next(false).ok);
        c.submit(21, 1, 1, 512, {}, nullptr, k.flags);
        client::answer a = c.next(true);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.data, (bytes{1, 2, 3, 4, 5}));
    }
}

TEST_F(UsbipTest, Stalls) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    // A control request the device refuses.
    const uint8_t get_report[8] = {0xA1, 1, 0, 1, 0, 0, 8, 0};
    client::answer a = c.control_in(30, get_report);
    EXPECT_EQ(a.status, -EPIPE);
    EXPECT_EQ(a.actual, 0u);
    // A halted bulk endpoint stalls until the host clears the halt.
    const uint8_t halt[8] = {0x42, 1, 0, 0, 0x82, 0, 0, 0};
    // The vendor request is the fake's own way to halt 0x82; its wIndex holds the endpoint
    // address, low byte first.
    c.submit(31, 0, 0, 0, {}, halt);
    EXPECT_EQ(c.next(false).status, 0);
    c.submit(32, 1, 2, 31);
    a = c.next(true);
    EXPECT_EQ(a.seqnum, 32u);
    EXPECT_EQ(a.status, -EPIPE);
    const uint8_t clear_halt[8] = {0x02, 1, 0, 0, 0x82, 0, 0, 0};
    c.submit(33, 0, 0, 0, {}, clear_halt);
    EXPECT_EQ(c.next(false).status, 0);
    c.submit(34, 1, 2, 31);
    a = c.next(true);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.data, bytes(31, 0x5A));
}

TEST_F(UsbipTest, UnlinkOfAPendingUrb) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    c.submit(40, 1, 1, 64); // nothing to echo: stays pending
    // submit() returns once the bytes are sent, not when the device has them. Without this wait,
    // up to 5 seconds, the unlink might not meet a pending read.
    for (int i = 0; i < 1000 && device.pending() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(device.pending(), 1u);
    c.unlink(41, 40);
    client::answer a = c.next(false);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.command, 4u);
    EXPECT_EQ(a.seqnum, 41u);
    EXPECT_EQ(a.status, -ECONNRESET);
    EXPECT_EQ(device.pending(), 0u);
    // No RET_SUBMIT for the unlinked URB: the next answer is the next URB's,
    // and the data sent now is not lost to the cancelled read.
    c.submit(42, 0, 1, 3, {7, 8, 9});
    a = c.next(false);
    EXPECT_EQ(a.command, 3u);
    EXPECT_EQ(a.seqnum, 42u);
    c.submit(43, 1, 1, 64);
    a = c.next(true);
    EXPECT_EQ(a.seqnum, 43u);
    EXPECT_EQ(a.data, (bytes{7, 8, 9}));
    // An URB that has completed (or never was) is not found: status 0.
    c.unlink(44, 43);
    a = c.next(false);
    EXPECT_EQ(a.command, 4u);
    EXPECT_EQ(a.seqnum, 44u);
    EXPECT_EQ(a.status, 0);
}

TEST_F(UsbipTest, RefusedSubmissionsKeepTheConnection) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    const uint8_t long_data_stage[8] = {0x80, 6, 0, 1, 0, 0, 64, 0};
    const uint8_t wrong_direction[8] = {0x00, 6, 0, 1, 0, 0, 18, 0};
    // These requests are wrong but their extent is still clear, so the server can answer with an
    // error and go on reading at the next header. The OUT case has length 0, so no data follows
    // it.
    struct {
        const char *what;
        uint32_t direction, ep, length;
        const uint8_t *setup;
        int32_t status;
    } cases[] = {
        {"no such endpoint", 1, 5, 64, nullptr, -ENOENT},
        {"OUT on an IN-only endpoint", 0, 3, 0, nullptr, -ENOENT},
        {"an IN buffer past the limit", 1, 1, 1024 * 1024 + 1, nullptr, -EMSGSIZE},
        {"wLength past the buffer", 1, 0, 18, long_data_stage, -EINVAL},
        {"setup direction against the URB's", 1, 0, 18, wrong_direction, -EINVAL},
    };
    uint32_t seqnum = 50;
    for (auto &k : cases) {
        c.submit(seqnum, k.direction, k.ep, k.length, {}, k.setup);
        // Read as not IN because a refused URB brings no data, even where its direction was 1.
        // Reading the next case's answer in step also shows that no stray bytes followed.
        client::answer a = c.next(false);
        ASSERT_TRUE(a.ok) << k.what;
        EXPECT_EQ(a.command, 3u) << k.what;
        EXPECT_EQ(a.seqnum, seqnum) << k.what;
        EXPECT_EQ(a.status, k.status) << k.what;
        EXPECT_EQ(a.actual, 0u) << k.what;
        seqnum++;
    }
    // The largest buffer allowed still goes through.
    c.submit(seqnum, 1, 2, 1024 * 1024);
    client::answer a = c.next(true);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.data.size(), 1024u * 1024);
}

// Requests after which the server hangs up on an imported connection.
TEST_F(UsbipTest, BrokenStreamsAreDropped) {
    // Takes the request by value and returns a patched copy, so each case differs from the good
    // header in one big-endian word.
    auto with = [](bytes b, size_t at, uint32_t v) {
        b[at] = (uint8_t)(v >> 24);
        b[at + 1] = (uint8_t)(v >> 16);
        b[at + 2] = (uint8_t)(v >> 8);
        b[at + 3] = (uint8_t)v;
        return b;
    };
    // A request that would be answered at once, and an OUT one.
    const uint8_t get_device[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    // Valid as it stands, so if the server overlooked the patched word, an answer would probably
    // arrive and closed_by_server() would return false.
    bytes good = client::submit_header(60, 1, 0, 18, get_device);
    bytes out = client::submit_header(60, 0, 1, 100);
    // [cut]: the client stops sending after the request; otherwise the
    // server must hang up without waiting for more.
    struct {
        const char *what;
        bytes request;
        bool cut = false;
    } cases[] = {
        {"an unknown command", with(good, 0, 7)},
        {"a RET_SUBMIT sent by the client", with(good, 0, 3)},
        {"another device's id", with(good, 8, 0x00010003)},
        {"a direction that is neither", with(good, 12, 2)},
        {"an endpoint number past 15", with(good, 16, 16)},
        {"isochronous packets", with(good, 32, 4)},
        {"an OUT buffer past the limit", with(out, 24, 1024 * 1024 + 1)},
        {"a truncated header", bytes(good.begin(), good.begin() + 30), true},
        {"OUT data cut short", [&] {
             bytes b = out;
             // 40 of the 100 bytes the header promises.
             b.resize(b.size() + 40, 1);
             return b;
         }(), true},
    };
    for (auto &k : cases) {
        {
            client c(port);
            ASSERT_EQ(c.import("1-1"), 0u) << k.what;
            c.send_all(k.request);
            if (k.cut) {
                // Closes the sending half only: the server sees the end of the stream, while the
                // client can still read and so notice the server closing.
                shutdown(c.fd, SHUT_WR);
            }
            EXPECT_TRUE(c.closed_by_server()) << k.what;
        }
        expect_server_well();
    }
}

TEST_F(UsbipTest, OperationErrors) {
    struct {
        const char *what;
        bytes request;
        // Compared only when `replies` is set; the 0 in the other cases is a filler.
        uint32_t status; // of the reply; none: the server hangs up
        bool replies;
        bool cut = false; // the client stops sending after the request
    } cases[] = {
        {"another protocol version", [] {
             bytes b = client::op(0x8005);
             // Changes the low byte of the version, making 0x0111 into 0x0106.
             b[1] = 0x06;
             return b;
         }(), 0, false},
        {"an unknown operation", client::op(0x8009), 0, false},
        {"a truncated operation", bytes{0x01, 0x11, 0x80}, 0, false, true},
        {"an import cut short", [] {
             bytes b = client::op(0x8003);
             b.insert(b.end(), {'1', '-', '1'});
             return b;
         }(), 0, false, true},
        {"an unknown bus id", [] {
             bytes b = client::op(0x8003);
             b.insert(b.end(), {'2', '-', '1'});
             b.resize(8 + 32, 0);
             return b;
         }(), 4, true},
        {"a bus id without its terminator", [] {
             bytes b = client::op(0x8003);
             b.insert(b.end(), {'1', '-', '1'});
             // Fills the remaining 29 bytes of the id with '1', so the field holds no terminator.
             // The server must neither read beyond its 32 bytes nor accept it because it begins
             // with "1-1".
             b.resize(8 + 32, '1');
             return b;
         }(), 4, true},
    };
    for (auto &k : cases) {
        {
            client c(port);
            c.send_all(k.request);
            if (k.cut) {
                shutdown(c.fd, SHUT_WR);
            }
            if (k.replies) {
                // A refused import is answered with the 8-byte head alone, and the check below
                // confirms that no device record follows it.
                bytes r = c.recv_n(8);
                ASSERT_EQ(r.size(), 8u) << k.what;
                EXPECT_EQ(rd16(r, 2), 0x0003) << k.what;
                EXPECT_EQ(rd32(r, 4), k.status) << k.what;
            }
            EXPECT_TRUE(c.closed_by_server()) << k.what;
        }
        expect_server_well();
    }
}

TEST_F(UsbipTest, ASecondClientFindsTheDeviceBusy) {
    client first(port);
    ASSERT_EQ(first.import("1-1"), 0u);
    {
        // The second client gets its own scope, so it is gone before the list is asked for, while
        // the first import stays open throughout.
        client second(port);
        EXPECT_EQ(second.import("1-1"), 2u); // ST_DEV_BUSY
        EXPECT_TRUE(second.closed_by_server());
    }
    // The list still answers, and the first client is undisturbed.
    bytes list = devlist();
    ASSERT_GE(list.size(), 12u);
    EXPECT_EQ(rd32(list, 8), 1u);
    const uint8_t get_device[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    EXPECT_EQ(first.control_in(70, get_device).status, 0);
}

TEST_F(UsbipTest, AClientThatLeavesMidTransferFreesTheDevice) {
    {
        client c(port);
        ASSERT_EQ(c.import("1-1"), 0u);
        // Two reads with nothing to echo, so both are still parked when the client disappears.
        c.submit(80, 1, 1, 64);
        c.submit(81, 1, 1, 64);
        // Half of an OUT URB's data, then the client is gone.
        bytes b = client::submit_header(82, 0, 1, 1000);
        b.resize(b.size() + 500, 3);
        c.send_all(b);
        // Leaving the scope before both reads are parked would test less: the count could then be
        // 0 without the server having unlinked anything.
        for (int i = 0; i < 1000 && device.pending() < 2; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(device.pending(), 2u);
    }
    // The server unlinks what the client left; the half URB never reached
    // the device.
    for (int i = 0; i < 2000 && device.pending() != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(device.pending(), 0u);
    expect_server_well();
    // Taken after expect_server_well(), whose transfers need this mutex. An empty echo shows that
    // the 500 bytes received of 1000 were not passed on as a shorter write.
    std::lock_guard<std::mutex> lock(device.mutex);
    EXPECT_TRUE(device.echo.empty());
}

TEST_F(UsbipTest, TheDeviceLeavingEndsTheImport) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    c.submit(90, 1, 1, 64);
    for (int i = 0; i < 1000 && device.pending() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    device.unplug();
    // The pending URB ends with the kernel's status for a device gone,
    // then the connection closes.
    client::answer a = c.next(true);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.seqnum, 90u);
    EXPECT_EQ(a.status, -ESHUTDOWN);
    EXPECT_TRUE(c.closed_by_server());
    bytes list = devlist();
    // The head alone, with a device count of 0: the server runs on without a device.
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(rd32(list, 8), 0u);
    client late(port);
    EXPECT_EQ(late.import("1-1"), 4u); // ST_NODEV
}

TEST_F(UsbipTest, DetachDropsTheImporter) {
    client c(port);
    ASSERT_EQ(c.import("1-1"), 0u);
    c.submit(95, 1, 1, 64);
    sim::usbip_server_detach(server);
    // Checked without polling, unlike in the other tests, because detach must not return while the
    // device still holds a transfer of the old import.
    EXPECT_EQ(device.pending(), 0u); // unlinked before detach returned
    EXPECT_TRUE(c.closed_by_server());
    std::string error;
    ASSERT_TRUE(sim::usbip_server_attach(server, device.port(), &error)) << error;
    expect_server_well();
}

// A client that sends URBs and never reads the answers fills the server's
// queue; withdrawing the device must still end its import.
TEST_F(UsbipTest, AClientThatNeverReadsCannotHoldTheDevice) {
    // Covers both ways of withdrawing the device: a detach asked for by the program and a device
    // that vanishes.
    for (bool unplug : {false, true}) {
        client c(port);
        ASSERT_EQ(c.import("1-1"), 0u);
        // A small receive buffer makes the server's sending stall early.
        int small = 4096;
        setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::thread flood([&] {
            // Each URB asks for 1 MiB from 0x82, which answers at once, so 64 of them make up to
            // 64 MiB of answers that are not read.
            bytes urb = client::submit_header(0, 1, 2, 1024 * 1024);
            for (uint32_t i = 1; i <= 64; i++) {
                // Rewrites the low byte of the sequence number, at offset 7, which is enough for 1
                // to 64.
                urb[7] = (uint8_t)i;
                // A failed send is expected once the server drops the connection, so the thread
                // just stops instead of failing the test.
                if (send(c.fd, urb.data(), urb.size(), MSG_NOSIGNAL) != (ssize_t)urb.size()) {
                    break;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (unplug) {
            device.unplug();
            device.replug();
        } else {
            sim::usbip_server_detach(server);
        }
        std::string error;
        // The client is still connected and still not reading at this point, so the attach shows
        // that the old import ended without the client's cooperation.
        ASSERT_TRUE(sim::usbip_server_attach(server, device.port(), &error)) << error;
        // Wakes the flood thread if it is blocked in send(), so that the join can finish.
        shutdown(c.fd, SHUT_RDWR);
        flood.join();
    }
    expect_server_well();
}

TEST_F(UsbipTest, ListensOnLoopbackOnly) {
    // 127.0.0.2 reaches this machine too, but not a socket bound to
    // 127.0.0.1 alone (as one bound to every interface would be reached).
    client other(port, "127.0.0.2");
    EXPECT_LT(other.fd, 0);
    client here(port);
    EXPECT_GE(here.fd, 0);
}

// The Python client that the end-to-end tests use, against this server: a
// script prints what it saw and the test checks it against the fake.
TEST_F(UsbipTest, ThePythonClient) {
    std::string e2e = __FILE__;
    // Located from this source file's own path, so the directory the test is started in does not
    // matter as long as that path is absolute.
    e2e = e2e.substr(0, e2e.rfind('/')) + "/../e2e";
    // The text is passed to the shell inside single quotes, so it must not contain a single quote
    // itself.
    const char *script = R"(
import sys
sys.path.insert(0, sys.argv[2])
import usbip_client as u
port = int(sys.argv[1])
(d,) = u.list_devices(port)
print("list", d["busid"], "%04x:%04x" % (d["idVendor"], d["idProduct"]), d["interfaces"])
with u.Device(port) as dev:
    print("device", dev.get_descriptor(1, length=18).data.hex())
    print("strings", dev.string(1), "|", dev.string(2))
    print("out", dev.bulk_out(1, b"round trip").status)
    print("in", dev.bulk_in(1, 64).data)
    waiting = dev.submit(1, u.DIR_IN, 64)
    print("unlink", dev.unlink(waiting) == -u.ECONNRESET)
    print("stall", dev.control(0xA1, 1, length=8).status == -u.EPIPE)
    try:
        u.Device(port)
    except u.UsbipError as e:
        print("second", e)
)";
    // The port becomes sys.argv[1] and the directory sys.argv[2]. Error output is merged in, so a
    // Python traceback shows up in the failure message.
    std::string command = "python3 -c '" + std::string(script) + "' " + std::to_string(port) +
                          " " + e2e + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
        output.append(chunk, n);
    }
    // Reading to the end comes first, since closing the pipe early could make the script fail on a
    // later print. A non-zero exit status means that the script itself failed.
    EXPECT_EQ(pclose(p), 0) << output;
    char ids[16];
    snprintf(ids, sizeof ids, "%04x:%04x", fake_vendor, fake_product);
    std::string hex;
    for (uint8_t b : device_descriptor) {
        snprintf(chunk, sizeof chunk, "%02x", b);
        hex += chunk;
    }
    // Python prints the interface triples in decimal, so 0x0A appears as 10 and 0x50 as 80.
    EXPECT_EQ(output, std::string("list 1-1 ") + ids + " [(2, 2, 1), (10, 0, 0), (8, 6, 80)]\n" +
                          "device " + hex + "\n" +
                          "strings Nordic Semiconductor | nRF5340 DK\n"
                          "out 0\n"
                          "in b'round trip'\n"
                          "unlink True\n"
                          "stall True\n"
                          "second import 1-1: status 2\n");
}

TEST(Usbip, APortInUseIsReported) {
    std::string error;
    sim::usbip_server *a = sim::usbip_server_start(0, &error);
    ASSERT_NE(a, nullptr) << error;
    // The first server still holds the port, so the second start must return null and name the
    // address in its error.
    EXPECT_EQ(sim::usbip_server_start(sim::usbip_server_port(a), &error), nullptr);
    EXPECT_NE(error.find("127.0.0.1:"), std::string::npos) << error;
    sim::usbip_server_stop(a);
}

TEST(Usbip, ADeviceWithoutDescriptorsIsRefused) {
    // Unlike fake_device, this one calls the completion inside submit, on the caller's thread and
    // before the handle is returned, so attach has to cope with that order too.
    static constexpr sim::usb_host_port_api mute = {
        [](void *) { return sim::usb_speed::full; },
        [](void *, const sim::usb_transfer_request &, sim::usb_completion done) {
            done(sim::usb_status::stall, 0);
            return (sim::usb_transfer_handle)1;
        },
        [](void *, sim::usb_transfer_handle) { return false; },
        [](void *, std::function<void()>) {},
    };
    std::string error;
    sim::usbip_server *s = sim::usbip_server_start(0, &error);
    ASSERT_NE(s, nullptr) << error;
    // The context may be null because none of these functions looks at it. The refusal leaves the
    // server running with nothing attached, and it is then stopped in that state.
    EXPECT_FALSE(sim::usbip_server_attach(s, {&mute, nullptr}, &error));
    EXPECT_EQ(error, "usbip: the device gave no device descriptor");
    sim::usbip_server_stop(s);
}

} // namespace
