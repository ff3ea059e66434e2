// The built-in host's serial bridge: for each CDC ACM function of the
// configuration, a reader that keeps one bulk IN transfer pending and hands
// what arrives to the port's sink, and a writer that carries the terminal's
// queued bytes to the bulk OUT endpoint. The device NAKs while its receive
// FIFO is full, so the writer's transfer waits, the queue fills, and the
// terminal side stops reading: nothing is dropped on the way. The reader
// submits its next transfer only after the sink has taken the last one's
// bytes, so a terminal that does not keep up holds the device back too.
#include <pthread.h>

#include <thread>

#include "sim/usb_host_internal.h"

namespace sim::usb_host {

using sim::usb::result;
using sim::usb::transfer_status;

namespace {

// Bytes one transfer asks for or carries.
constexpr size_t in_length = 4096;
constexpr size_t out_chunk = 4096;
// Terminal bytes queued before the terminal side has to wait.
constexpr size_t out_queue_limit = 4096;
// Transfers on the bulk pipes have no time limit of their own: they end
// when the device answers or leaves, or at a bus reset.
constexpr auto forever = std::chrono::hours(24 * 365);
constexpr auto control_limit = std::chrono::milliseconds(2000);

constexpr uint8_t req_set_line_coding = 0x20;
constexpr uint8_t req_set_control_line_state = 0x22;
constexpr uint16_t line_dtr = 0x01;
constexpr uint16_t line_rts = 0x02;
// 115200 baud, one stop bit, no parity, 8 data bits.
const std::vector<uint8_t> line_coding_115200_8n1 = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8};

bool class_request(uint8_t request, uint16_t value, uint8_t interface,
                   const std::vector<uint8_t> &data) {
    result r = sim::usb::control({0x21, request, value, interface, (uint16_t)data.size()}, data,
                                 control_limit);
    return r.status == transfer_status::ok;
}

uint16_t line_state_for(bool connected) {
    return connected ? (uint16_t)(line_dtr | line_rts) : (uint16_t)0;
}

bool usable(host_state &h, const serial_state &s) {
    return h.configured && s.present;
}

void reader_thread(int port) {
    std::string name = "sim-usbhost-in" + std::to_string(port);
    pthread_setname_np(pthread_self(), name.c_str());
    host_state &h = host();
    serial_state &s = h.ports[port];
    std::unique_lock lock(h.mutex);
    for (;;) {
        h.cv.wait(lock, [&] { return usable(h, s); });
        uint64_t session = h.session;
        uint8_t endpoint = s.function.bulk_in;
        lock.unlock();
        result r = sim::usb::transfer_in(endpoint, in_length, forever);
        lock.lock();
        s.received_total += r.data.size();
        if (!r.data.empty()) {
            s.delivering = true;
            auto sink = s.sink.received;
            lock.unlock();
            if (sink) {
                sink(r.data.data(), r.data.size());
            }
            lock.lock();
            s.delivering = false;
            h.cv.notify_all();
        }
        if (r.status != transfer_status::ok) {
            // Reset, gone or halted: nothing more comes in this session.
            h.cv.wait(lock, [&] { return h.session != session; });
        }
    }
}

void writer_thread(int port) {
    std::string name = "sim-usbhost-out" + std::to_string(port);
    pthread_setname_np(pthread_self(), name.c_str());
    host_state &h = host();
    serial_state &s = h.ports[port];
    std::unique_lock lock(h.mutex);
    for (;;) {
        h.cv.wait(lock, [&] {
            return usable(h, s) && (!s.out_queue.empty() || (s.eof_requested && !s.eof_sent));
        });
        uint64_t session = h.session;
        if (s.out_queue.empty()) {
            s.eof_sent = true;
            uint64_t total = s.sent_total;
            int index = s.model_index;
            lock.unlock();
            sim::usbd::cdc_acm_end_of_input(index, total);
            lock.lock();
            continue;
        }
        // The bytes stay queued until the device has taken them, so that a
        // reboot in the middle hands them to the next boot.
        std::vector<uint8_t> chunk(s.out_queue.begin(),
                                   s.out_queue.begin() + (long)std::min(s.out_queue.size(), out_chunk));
        uint8_t endpoint = s.function.bulk_out;
        lock.unlock();
        result r = sim::usb::transfer_out(endpoint, chunk, forever);
        lock.lock();
        size_t moved = std::min(r.actual, chunk.size());
        if (h.session == session) {
            s.sent_total += moved;
        }
        s.out_queue.erase(0, moved);
        h.cv.notify_all();
        if (r.status != transfer_status::ok) {
            h.cv.wait(lock, [&] { return h.session != session; });
        }
    }
}

} // namespace

void serial_start(host_state &) {
    for (int p = 0; p < serial_port_count; p++) {
        std::thread(reader_thread, p).detach();
        std::thread(writer_thread, p).detach();
    }
}

bool serial_open_function(host_state &h, int port, uint64_t session) {
    uint8_t interface;
    bool connected;
    {
        std::lock_guard lock(h.mutex);
        serial_state &s = h.ports[port];
        if (!session_current(h, session)) {
            return false;
        }
        if (!s.present) {
            return true;
        }
        interface = s.function.comm_interface;
        connected = s.terminal_connected;
    }
    return class_request(req_set_line_coding, 0, interface, line_coding_115200_8n1) &&
           class_request(req_set_control_line_state, line_state_for(connected), interface, {});
}

void set_sink(serial_port port, serial_sink sink) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    h.ports[(int)port].sink = std::move(sink);
}

void set_terminal_connected(serial_port port, bool connected) {
    host_state &h = host();
    uint8_t interface;
    {
        std::lock_guard lock(h.mutex);
        serial_state &s = h.ports[(int)port];
        if (s.terminal_connected == connected) {
            return;
        }
        s.terminal_connected = connected;
        if (h.started) {
            sim::usbd::cdc_acm_host_expected((int)port, connected);
        }
        if (!usable(h, s)) {
            return; // the next enumeration sends it
        }
        interface = s.function.comm_interface;
    }
    // A device that has gone in the meantime answers at once; the next
    // enumeration sends the state again.
    (void)class_request(req_set_control_line_state, line_state_for(connected), interface, {});
}

size_t send(serial_port port, const uint8_t *bytes, size_t n) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    serial_state &s = h.ports[(int)port];
    size_t room = out_queue_limit - std::min(out_queue_limit, s.out_queue.size());
    size_t take = std::min(room, n);
    if (take > 0) {
        s.out_queue.append(reinterpret_cast<const char *>(bytes), take);
        h.cv.notify_all();
    }
    return take;
}

size_t send_room(serial_port port) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    return out_queue_limit - std::min(out_queue_limit, h.ports[(int)port].out_queue.size());
}

bool wait_send_room(serial_port port, std::chrono::milliseconds timeout) {
    host_state &h = host();
    std::unique_lock lock(h.mutex);
    return h.cv.wait_for(lock, timeout,
                         [&] { return h.ports[(int)port].out_queue.size() < out_queue_limit; });
}

std::string unsent(serial_port port) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    return h.ports[(int)port].out_queue;
}

void end_of_input(serial_port port) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    h.ports[(int)port].eof_requested = true;
    h.cv.notify_all();
}

bool flush(serial_port port, std::chrono::milliseconds timeout) {
    host_state &h = host();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The port is the device's instance of the same number; output it
        // holds before the host has opened the function counts too.
        int index = (int)port;
        // The device's count first: whatever it has sent by then has been
        // counted here, or is still in the reader's hands.
        uint64_t sent = 0;
        bool idle = sim::usbd::cdc_acm_tx_idle(index, &sent);
        {
            std::lock_guard lock(h.mutex);
            serial_state &s = h.ports[(int)port];
            if (idle && s.received_total >= sent && !s.delivering) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace sim::usb_host
