// The USB/IP server. A connection first sends one operation request: the
// device list (answered, then the connection is closed, as the usbip daemon
// does) or an import of bus id "1-1". A successful import turns the
// connection into the URB stream that the kernel's virtual host controller
// speaks: CMD_SUBMIT and CMD_UNLINK in, RET_SUBMIT and RET_UNLINK out, each
// a 48-byte header of big-endian words, OUT data after a submit, IN data
// after its answer.
//
// Threads: one accepts; each connection has a reader, which parses requests
// and submits transfers to the device, and a writer, which sends the queued
// answers. Completions come from the device's side and only queue an answer,
// so a client that reads slowly never stalls the device.
//
// A URB is pending from its submit until its completion or a successful
// unlink. An unlink that finds it still pending on our side but loses the
// race with its completion answers 0 (not found) after the RET_SUBMIT, as
// the kernel does for an URB already given back. A connection that ends
// (the client closes, sends garbage, the device is withdrawn) unlinks what
// is pending and waits for the completions it could not cancel, so no
// buffer is freed while the device may still write into it.
#include "sim/usbip_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/sim.h"

namespace sim {
namespace {

constexpr uint16_t protocol_version = 0x0111;
// Operation codes of the first exchange.
constexpr uint16_t op_req_devlist = 0x8005;
constexpr uint16_t op_rep_devlist = 0x0005;
constexpr uint16_t op_req_import = 0x8003;
constexpr uint16_t op_rep_import = 0x0003;
// Operation status values.
constexpr uint32_t st_ok = 0;
constexpr uint32_t st_dev_busy = 2;
constexpr uint32_t st_nodev = 4;
// URB stream commands.
constexpr uint32_t cmd_submit = 1;
constexpr uint32_t cmd_unlink = 2;
constexpr uint32_t ret_submit = 3;
constexpr uint32_t ret_unlink = 4;
constexpr uint32_t dir_out = 0;
constexpr uint32_t dir_in = 1;
// transfer_flags bits of the kernel's URBs that matter here.
constexpr uint32_t urb_short_not_ok = 0x0001;
constexpr uint32_t urb_zero_packet = 0x0040;

constexpr size_t op_common_size = 8;
constexpr size_t busid_size = 32;
constexpr size_t path_size = 256;
constexpr size_t urb_header_size = 48;
// A device record: path, bus id, six words and six bytes.
constexpr size_t device_record_size = path_size + busid_size + 3 * 4 + 3 * 2 + 6;

constexpr const char device_busid[] = "1-1";
constexpr const char device_path[] = "/sys/devices/platform/corvane/usb1/1-1";
constexpr uint32_t device_busnum = 1;
constexpr uint32_t device_devnum = 2;
constexpr uint32_t device_devid = device_busnum << 16 | device_devnum;

// One transfer's buffer, as large as a host asks in practice (a mass-storage
// driver's largest read is far below); a bigger one is refused.
constexpr size_t max_transfer_bytes = 1024 * 1024;
// Data held for pending URBs of one connection; past it a submit is
// answered -ENOMEM.
constexpr size_t max_bytes_in_flight = 16 * 1024 * 1024;
// Answers queued for a client that does not read them; past it no more
// requests are read until it does.
constexpr size_t max_queued_bytes = 16 * 1024 * 1024;
constexpr size_t max_pending_urbs = 1024;
// Connections at once; one more is closed at once.
constexpr size_t max_connections = 16;
// How long attach waits for each control transfer of the device.
constexpr auto attach_transfer_limit = std::chrono::seconds(5);

// ---------------------------------------------------------------------------
// Big-endian fields.

void put32(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    out.insert(out.end(), b, b + 4);
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}
void put_text(std::vector<uint8_t> &out, const char *text, size_t field) {
    size_t n = strnlen(text, field - 1);
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), field - n, 0);
}
uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

bool read_full(int fd, uint8_t *buffer, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, buffer, n, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buffer += got;
        n -= (size_t)got;
    }
    return true;
}

bool write_full(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        n -= (size_t)sent;
    }
    return true;
}

// ---------------------------------------------------------------------------
// What the device list says of the device, read at attach.

struct interface_class {
    uint8_t cls, subclass, protocol;
};

struct device_info {
    usb_speed speed = usb_speed::unknown;
    uint16_t vendor = 0, product = 0, release = 0;
    uint8_t cls = 0, subclass = 0, protocol = 0;
    uint8_t configuration = 0, configurations = 0;
    std::vector<interface_class> interfaces;
    // Transfer type by endpoint address (direction bit included), from the
    // configuration descriptor; endpoint 0 is control both ways.
    std::map<uint8_t, usb_transfer_type> endpoints;
};

void put_device_record(std::vector<uint8_t> &out, const device_info &d) {
    put_text(out, device_path, path_size);
    put_text(out, device_busid, busid_size);
    put32(out, device_busnum);
    put32(out, device_devnum);
    put32(out, (uint32_t)d.speed);
    put16(out, d.vendor);
    put16(out, d.product);
    put16(out, d.release);
    uint8_t bytes[6] = {d.cls,           d.subclass,       d.protocol,
                        d.configuration, d.configurations, (uint8_t)d.interfaces.size()};
    out.insert(out.end(), bytes, bytes + 6);
}

// ---------------------------------------------------------------------------
// Connections.

struct pending_urb {
    usb_transfer_handle handle = 0; // 0 until submit has returned
    std::vector<uint8_t> buffer;
    bool in = false;
    bool short_not_ok = false;
    uint32_t packets = 0; // echoed in the answer
    // An unlink that lost the race with the completion: its answer goes
    // out right after the RET_SUBMIT.
    bool unlink_after = false;
    uint32_t unlink_seqnum = 0;
};

struct connection {
    int fd = -1;
    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> out;
    size_t out_bytes = 0; // queued in [out]
    bool closing = false;  // the writer ends once the queue is empty
    bool broken = false;   // the socket failed: answers are dropped
    bool ending = false;   // the device was withdrawn: read no more requests
    std::map<uint32_t, pending_urb> pending;
    size_t bytes_in_flight = 0;
    usb_host_port device = {};
};

std::vector<uint8_t> urb_header(uint32_t command, uint32_t seqnum) {
    std::vector<uint8_t> h;
    h.reserve(urb_header_size);
    put32(h, command);
    put32(h, seqnum);
    // The kernel's stub answers with devid, direction and ep zero.
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    return h;
}

std::vector<uint8_t> ret_unlink_message(uint32_t seqnum, int32_t status) {
    std::vector<uint8_t> m = urb_header(ret_unlink, seqnum);
    put32(m, (uint32_t)status);
    m.resize(urb_header_size, 0);
    return m;
}

std::vector<uint8_t> ret_submit_message(uint32_t seqnum, int32_t status, uint32_t actual,
                                        uint32_t packets, const uint8_t *data) {
    std::vector<uint8_t> m = urb_header(ret_submit, seqnum);
    put32(m, (uint32_t)status);
    put32(m, actual);
    put32(m, 0); // start_frame
    put32(m, packets);
    put32(m, 0); // error_count
    m.resize(urb_header_size, 0);
    if (data != nullptr) {
        m.insert(m.end(), data, data + actual);
    }
    return m;
}

// Called with the connection's mutex held.
void queue_answer(connection &c, std::vector<uint8_t> message) {
    if (!c.broken) {
        c.out_bytes += message.size();
        c.out.push_back(std::move(message));
        c.changed.notify_all();
    }
}

int32_t status_errno(usb_status status) {
    switch (status) {
    case usb_status::ok:
        return 0;
    case usb_status::stall:
        return -EPIPE;
    case usb_status::no_endpoint:
        return -ENOENT;
    case usb_status::overflow:
        return -EOVERFLOW;
    case usb_status::disconnected:
        return -ESHUTDOWN;
    case usb_status::error:
        break;
    }
    return -EPROTO;
}

void complete_urb(const std::shared_ptr<connection> &c, uint32_t seqnum, usb_status status,
                  size_t actual) {
    std::lock_guard<std::mutex> lock(c->mutex);
    auto it = c->pending.find(seqnum);
    if (it == c->pending.end()) {
        return; // the port broke its promise after a successful unlink
    }
    pending_urb &u = it->second;
    actual = std::min(actual, u.buffer.size());
    int32_t result = status_errno(status);
    if (result == 0 && u.in && u.short_not_ok && actual < u.buffer.size()) {
        result = -EREMOTEIO;
    }
    queue_answer(*c, ret_submit_message(seqnum, result, (uint32_t)actual, u.packets,
                                        u.in ? u.buffer.data() : nullptr));
    if (u.unlink_after) {
        queue_answer(*c, ret_unlink_message(u.unlink_seqnum, 0));
    }
    c->bytes_in_flight -= u.buffer.size();
    c->pending.erase(it);
    c->changed.notify_all();
}

void writer_main(std::shared_ptr<connection> c) {
    std::unique_lock<std::mutex> lock(c->mutex);
    for (;;) {
        c->changed.wait(lock, [&] { return !c->out.empty() || c->closing; });
        if (c->out.empty()) {
            return;
        }
        std::vector<uint8_t> message = std::move(c->out.front());
        c->out.pop_front();
        c->out_bytes -= message.size();
        c->changed.notify_all();
        lock.unlock();
        bool ok = write_full(c->fd, message.data(), message.size());
        lock.lock();
        if (!ok) {
            // The reader sees the shutdown and ends the connection.
            c->broken = true;
            c->out.clear();
            c->out_bytes = 0;
            shutdown(c->fd, SHUT_RDWR);
        }
    }
}

// Ends the importer's reader when the device is withdrawn, also while it
// waits for a client that does not read its answers. [how]: SHUT_RD lets the
// answers queued so far go out; SHUT_RDWR drops them.
void end_import(connection &c, int how) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.ending = true;
        c.changed.notify_all();
    }
    shutdown(c.fd, how);
}

} // namespace

// ---------------------------------------------------------------------------

struct usbip_server {
    int listen_fd = -1;
    uint16_t port = 0;
    std::thread acceptor;
    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    bool stopping = false;
    size_t connections = 0;
    std::vector<int> fds; // of every open connection, to end them at stop
    bool attached = false;
    usb_host_port device = {};
    device_info info;
    // The connection that imported the device; a second import is told the
    // device is busy.
    std::shared_ptr<connection> importer;
    uint64_t generation = 0; // counts attaches, so a stale disconnect is ignored
    uint64_t gone_generation = 0; // the last attach whose device left
};

namespace {

// Unlinks what is pending and waits for the completions that could not be
// cancelled. The reader calls it as the connection ends.
void drain_urbs(connection &c) {
    std::unique_lock<std::mutex> lock(c.mutex);
    std::vector<std::pair<uint32_t, usb_transfer_handle>> handles;
    for (auto &[seqnum, u] : c.pending) {
        handles.emplace_back(seqnum, u.handle);
    }
    lock.unlock();
    for (auto &[seqnum, handle] : handles) {
        if (handle != 0 && c.device.unlink(handle)) {
            std::lock_guard<std::mutex> relock(c.mutex);
            auto it = c.pending.find(seqnum);
            if (it != c.pending.end()) {
                c.bytes_in_flight -= it->second.buffer.size();
                c.pending.erase(it);
            }
        }
    }
    lock.lock();
    c.changed.wait(lock, [&] { return c.pending.empty(); });
}

// CMD_UNLINK [seqnum] of the URB [target].
void unlink_urb(connection &c, uint32_t seqnum, uint32_t target) {
    std::unique_lock<std::mutex> lock(c.mutex);
    auto it = c.pending.find(target);
    if (it == c.pending.end()) {
        queue_answer(c, ret_unlink_message(seqnum, 0));
        return;
    }
    usb_transfer_handle handle = it->second.handle;
    lock.unlock();
    bool cancelled = c.device.unlink(handle);
    lock.lock();
    it = c.pending.find(target);
    if (it == c.pending.end()) {
        queue_answer(c, ret_unlink_message(seqnum, 0));
    } else if (cancelled) {
        c.bytes_in_flight -= it->second.buffer.size();
        c.pending.erase(it);
        queue_answer(c, ret_unlink_message(seqnum, -ECONNRESET));
    } else {
        it->second.unlink_after = true;
        it->second.unlink_seqnum = seqnum;
    }
}

// CMD_SUBMIT with its header [h]: reads its OUT data and submits it, or
// answers why not. False when the connection must end: the request cannot
// be parsed, or the device was withdrawn.
bool submit_urb(const std::shared_ptr<connection> &c, const device_info &info,
                const uint8_t *h) {
    uint32_t seqnum = get32(h + 4);
    uint32_t devid = get32(h + 8);
    uint32_t direction = get32(h + 12);
    uint32_t ep = get32(h + 16);
    uint32_t flags = get32(h + 20);
    uint32_t length = get32(h + 24);
    uint32_t packets = get32(h + 32);
    if (devid != device_devid || (direction != dir_out && direction != dir_in) || ep > 15) {
        return false;
    }
    // Only isochronous URBs carry packets (0 or all ones otherwise), and
    // their descriptors would follow: there are no such endpoints here.
    if (packets != 0 && packets != 0xFFFFFFFFu) {
        return false;
    }
    bool in = direction == dir_in;
    if (length > max_transfer_bytes) {
        if (!in) {
            return false; // its data follows: not worth reading
        }
        std::lock_guard<std::mutex> lock(c->mutex);
        queue_answer(*c, ret_submit_message(seqnum, -EMSGSIZE, 0, packets, nullptr));
        return true;
    }
    std::vector<uint8_t> buffer(length);
    if (!in && !read_full(c->fd, buffer.data(), length)) {
        return false;
    }
    usb_transfer_request request;
    request.endpoint = (uint8_t)(ep | (in ? 0x80 : 0));
    memcpy(request.setup.bytes, h + 40, 8);
    request.zero_packet = (flags & urb_zero_packet) != 0;
    int32_t refused = 0;
    auto type = info.endpoints.find(request.endpoint);
    if (type == info.endpoints.end() || type->second == usb_transfer_type::isochronous) {
        refused = -ENOENT;
    } else {
        request.type = type->second;
        if (request.type == usb_transfer_type::control) {
            // The data stage is the setup's wLength, in the setup's own
            // direction; a buffer that cannot hold it is refused, as the
            // kernel's core refuses it.
            bool setup_in = (request.setup.request_type() & 0x80) != 0;
            uint16_t w_length = request.setup.length();
            if (w_length > length || (w_length > 0 && setup_in != in)) {
                refused = -EINVAL;
            } else {
                buffer.resize(w_length);
            }
        }
    }
    std::unique_lock<std::mutex> lock(c->mutex);
    c->changed.wait(lock, [&] {
        return c->out_bytes <= max_queued_bytes || c->broken || c->ending;
    });
    if (c->ending) {
        return false;
    }
    if (refused == 0 && c->pending.count(seqnum) != 0) {
        return false; // a sequence number still pending: the client is confused
    }
    if (refused == 0 && (c->pending.size() >= max_pending_urbs ||
                         c->bytes_in_flight + buffer.size() > max_bytes_in_flight)) {
        refused = -ENOMEM;
    }
    if (refused != 0) {
        queue_answer(*c, ret_submit_message(seqnum, refused, 0, packets, nullptr));
        return true;
    }
    pending_urb &u = c->pending[seqnum];
    u.buffer = std::move(buffer);
    u.in = in;
    u.short_not_ok = (flags & urb_short_not_ok) != 0;
    u.packets = packets;
    c->bytes_in_flight += u.buffer.size();
    // The map keeps the vector where it is until the URB ends.
    request.buffer = u.buffer.data();
    request.length = u.buffer.size();
    lock.unlock();
    usb_transfer_handle handle =
        c->device.submit(request, [c, seqnum](usb_status status, size_t actual) {
            complete_urb(c, seqnum, status, actual);
        });
    // Only this thread unlinks, so the handle is in place before any unlink
    // needs it; the URB may have completed already.
    lock.lock();
    auto it = c->pending.find(seqnum);
    if (it != c->pending.end()) {
        it->second.handle = handle;
    }
    return true;
}

// The URB stream of an imported device. Returns when the connection should
// end: the client closed it, sent what cannot be parsed, or the device left.
void serve_urbs(const std::shared_ptr<connection> &c, const device_info &info) {
    uint8_t h[urb_header_size];
    while (read_full(c->fd, h, sizeof h)) {
        uint32_t command = get32(h);
        if (command == cmd_unlink) {
            unlink_urb(*c, get32(h + 4), get32(h + 20));
        } else if (command != cmd_submit || !submit_urb(c, info, h)) {
            return; // an unknown command: the stream cannot be trusted
        }
    }
}

// The first request of a connection. Returns true when it imported the
// device and the URB stream follows.
bool serve_operation(usbip_server *s, const std::shared_ptr<connection> &c) {
    uint8_t op[op_common_size];
    if (!read_full(c->fd, op, sizeof op)) {
        return false;
    }
    uint16_t version = get16(op);
    uint16_t code = get16(op + 2);
    if (version != protocol_version) {
        return false; // the daemon hangs up on another version too
    }
    std::vector<uint8_t> reply;
    if (code == op_req_devlist) {
        std::lock_guard<std::mutex> lock(s->mutex);
        put16(reply, protocol_version);
        put16(reply, op_rep_devlist);
        put32(reply, st_ok);
        put32(reply, s->attached ? 1 : 0);
        if (s->attached) {
            put_device_record(reply, s->info);
            for (const interface_class &i : s->info.interfaces) {
                uint8_t bytes[4] = {i.cls, i.subclass, i.protocol, 0};
                reply.insert(reply.end(), bytes, bytes + 4);
            }
        }
        write_full(c->fd, reply.data(), reply.size());
        return false;
    }
    if (code != op_req_import) {
        return false;
    }
    char busid[busid_size];
    if (!read_full(c->fd, (uint8_t *)busid, sizeof busid)) {
        return false;
    }
    busid[busid_size - 1] = '\0';
    std::unique_lock<std::mutex> lock(s->mutex);
    uint32_t status = st_ok;
    if (!s->attached || strcmp(busid, device_busid) != 0) {
        status = st_nodev;
    } else if (s->importer != nullptr) {
        status = st_dev_busy;
    }
    put16(reply, protocol_version);
    put16(reply, op_rep_import);
    put32(reply, status);
    if (status == st_ok) {
        put_device_record(reply, s->info);
        s->importer = c;
        c->device = s->device;
    }
    lock.unlock();
    // The record goes out before any answer of the URB stream can.
    return write_full(c->fd, reply.data(), reply.size()) && status == st_ok;
}

void connection_main(usbip_server *s, std::shared_ptr<connection> c) {
    int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (serve_operation(s, c)) {
        device_info info;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            info = s->info;
        }
        std::thread writer(writer_main, c);
        serve_urbs(c, info);
        shutdown(c->fd, SHUT_RD);
        drain_urbs(*c);
        // The device is free once nothing of it is pending; the answers
        // queued so far still go out.
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->importer = nullptr;
            s->changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(c->mutex);
            c->closing = true;
            c->changed.notify_all();
        }
        writer.join();
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    std::erase(s->fds, c->fd);
    close(c->fd);
    s->connections--;
    s->changed.notify_all();
}

void accept_main(usbip_server *s) {
    for (;;) {
        // Not inherited by the next image when the board reboots.
        int fd = accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::unique_lock<std::mutex> lock(s->mutex);
        if (s->stopping) {
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(errno == EINTR ? 0 : 50));
                continue;
            }
            return;
        }
        if (s->connections >= max_connections) {
            close(fd);
            continue;
        }
        auto c = std::make_shared<connection>();
        c->fd = fd;
        s->connections++;
        s->fds.push_back(fd);
        std::thread(connection_main, s, c).detach();
    }
}

// One control transfer for attach, waited for on this thread.
struct sync_transfer {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    usb_status status = usb_status::error;
    size_t actual = 0;
    std::vector<uint8_t> buffer;
};

bool control_in(const usb_host_port &device, const uint8_t setup[8], std::vector<uint8_t> *out,
                bool *stalled) {
    auto t = std::make_shared<sync_transfer>();
    usb_transfer_request r;
    memcpy(r.setup.bytes, setup, 8);
    t->buffer.resize(r.setup.length());
    r.endpoint = (r.setup.request_type() & 0x80) != 0 ? 0x80 : 0x00;
    r.type = usb_transfer_type::control;
    r.buffer = t->buffer.data();
    r.length = t->buffer.size();
    usb_transfer_handle handle = device.submit(r, [t](usb_status status, size_t actual) {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->done = true;
        t->status = status;
        t->actual = actual;
        t->done_cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(t->mutex);
    if (!t->done_cv.wait_for(lock, attach_transfer_limit, [&] { return t->done; })) {
        lock.unlock();
        if (device.unlink(handle)) {
            *stalled = false;
            return false;
        }
        lock.lock();
        t->done_cv.wait(lock, [&] { return t->done; });
    }
    *stalled = t->status == usb_status::stall;
    if (t->status != usb_status::ok) {
        return false;
    }
    t->buffer.resize(std::min(t->actual, t->buffer.size()));
    *out = std::move(t->buffer);
    return true;
}

bool read_device(const usb_host_port &device, device_info *info, std::string *error) {
    bool stalled = false;
    std::vector<uint8_t> d;
    const uint8_t get_device[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    if (!control_in(device, get_device, &d, &stalled) || d.size() < 18 || d[1] != 1) {
        *error = "the device gave no device descriptor";
        return false;
    }
    info->speed = device.speed();
    info->cls = d[4];
    info->subclass = d[5];
    info->protocol = d[6];
    info->vendor = (uint16_t)(d[8] | d[9] << 8);
    info->product = (uint16_t)(d[10] | d[11] << 8);
    info->release = (uint16_t)(d[12] | d[13] << 8);
    info->configurations = d[17];
    if (info->configurations == 0) {
        *error = "the device has no configuration";
        return false;
    }
    std::vector<uint8_t> c;
    const uint8_t get_config_head[8] = {0x80, 6, 0, 2, 0, 0, 9, 0};
    if (!control_in(device, get_config_head, &c, &stalled) || c.size() < 9 || c[1] != 2) {
        *error = "the device gave no configuration descriptor";
        return false;
    }
    uint16_t total = (uint16_t)(c[2] | c[3] << 8);
    const uint8_t get_config[8] = {0x80, 6, 0, 2, 0, 0, (uint8_t)total, (uint8_t)(total >> 8)};
    if (total < 9 || !control_in(device, get_config, &c, &stalled) || c.size() != total) {
        *error = "the device's configuration descriptor is cut short";
        return false;
    }
    uint8_t interfaces = c[4];
    uint8_t value = c[5];
    info->endpoints[0x00] = usb_transfer_type::control;
    info->endpoints[0x80] = usb_transfer_type::control;
    for (size_t at = 0; at + 2 <= c.size();) {
        uint8_t len = c[at];
        uint8_t type = c[at + 1];
        if (len < 2 || at + len > c.size()) {
            *error = "the device's configuration descriptor is malformed";
            return false;
        }
        if (type == 4 && len >= 9 && c[at + 3] == 0 && info->interfaces.size() < interfaces) {
            info->interfaces.push_back({c[at + 5], c[at + 6], c[at + 7]});
        } else if (type == 5 && len >= 7) {
            info->endpoints[c[at + 2]] = (usb_transfer_type)(c[at + 3] & 3);
        }
        at += len;
    }
    // Select the first configuration, as the exporting host's kernel has.
    const uint8_t set_config[8] = {0x00, 9, value, 0, 0, 0, 0, 0};
    std::vector<uint8_t> none;
    if (!control_in(device, set_config, &none, &stalled)) {
        *error = "the device refused its configuration";
        return false;
    }
    info->configuration = value;
    return true;
}

} // namespace

usbip_server *usbip_server_start(uint16_t port, std::string *error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("usbip: socket: ") + strerror(errno);
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never another interface
    socklen_t addr_len = sizeof addr;
    if (bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &addr_len) != 0) {
        *error = "usbip: 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    auto *s = new usbip_server;
    s->listen_fd = fd;
    s->port = ntohs(addr.sin_port);
    s->acceptor = std::thread(accept_main, s);
    return s;
}

uint16_t usbip_server_port(const usbip_server *server) { return server->port; }

bool usbip_server_attach(usbip_server *s, const usb_host_port &device, std::string *error) {
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        // A device that left leaves its importer's connection ending.
        s->changed.wait(lock, [&] { return s->importer == nullptr; });
        if (s->attached) {
            *error = "usbip: a device is attached already";
            return false;
        }
    }
    device_info info;
    if (!read_device(device, &info, error)) {
        *error = "usbip: " + *error;
        return false;
    }
    // The handler is registered outside the server's lock: the port may
    // hold its own lock while it calls it.
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        generation = ++s->generation;
    }
    device.on_disconnect([s, generation] {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->generation != generation) {
            return;
        }
        s->gone_generation = generation;
        s->attached = false;
        // Ends the reader; the answers of the URBs that ended with the
        // device still go out before the connection closes.
        if (s->importer != nullptr) {
            end_import(*s->importer, SHUT_RD);
        }
    });
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->gone_generation == generation) {
        *error = "usbip: the device left its port";
        return false;
    }
    s->info = std::move(info);
    s->device = device;
    s->attached = true;
    return true;
}

void usbip_server_detach(usbip_server *s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (!s->attached) {
        s->changed.wait(lock, [&] { return s->importer == nullptr; });
        return;
    }
    usb_host_port device = s->device;
    s->attached = false;
    s->generation++;
    if (s->importer != nullptr) {
        end_import(*s->importer, SHUT_RDWR);
    }
    s->changed.wait(lock, [&] { return s->importer == nullptr; });
    lock.unlock();
    device.on_disconnect({});
}

void usbip_server_stop(usbip_server *s) {
    usbip_server_detach(s);
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->stopping = true;
        shutdown(s->listen_fd, SHUT_RDWR);
        for (int fd : s->fds) {
            shutdown(fd, SHUT_RDWR);
        }
        s->changed.wait(lock, [&] { return s->connections == 0; });
    }
    s->acceptor.join();
    close(s->listen_fd);
    delete s;
}

// The server of --usbip, started at boot or by the first device.
static usbip_server *hook_server = nullptr;

bool usbip_hook_start(const options &opts, std::string *error) {
    if (opts.usbip_port == 0 || hook_server != nullptr) {
        return true;
    }
    hook_server = usbip_server_start(opts.usbip_port, error);
    return hook_server != nullptr;
}

// Hook for the USB device controller (see the header).
bool usbip_hook_device_ready(const options &opts, const usb_host_port &device,
                             std::string *error) {
    if (opts.usbip_port == 0) {
        return true;
    }
    if (!usbip_hook_start(opts, error)) {
        return false;
    }
    return usbip_server_attach(hook_server, device, error);
}

} // namespace sim
