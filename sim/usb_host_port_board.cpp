// The board's own USB device as a device on a host port (sim/usb_host_port.h),
// over the device controller model's host side (sim/usb.h): the port plugs
// the board in, resets it and gives it its address, as a hub and its host's
// kernel do, and then carries a host's transfers to the controller.
//
// Each time the device comes on the bus it is a new session, with its own
// table of pending transfers. The controller reports a cancelled transfer
// through its completion, where the port promises that an unlinked one never
// completes: a transfer leaves the table exactly once (completion, unlink or
// the device leaving) and only that path reports it, under the session's
// lock, so whatever the controller says later about it is dropped. When the
// device leaves, the session ends what is still pending with
// usb_status::disconnected before it tells the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <zephyr/sys/printk.h>

#include "sim/sim.h"
#include "sim/usb.h"
#include "sim/usb_host_port_board.h"
#include "sim/usbip_server.h"

namespace sim {
namespace {

struct board_transfer {
    usb_completion done;
    uint8_t *buffer = nullptr;
    size_t length = 0;
    bool in = false;
    usb::transfer_id id = 0; // 0 until the controller has taken it
};

struct session {
    std::mutex mutex; // guards everything below
    bool gone = false;
    std::map<usb_transfer_handle, board_transfer> pending;
    // Unlinked before the controller had given them an id: cancelled as
    // soon as it has.
    std::set<usb_transfer_handle> unlinked_early;
    usb_transfer_handle next_handle = 1;
    std::function<void()> on_gone;
};

// Every session of this run; the current one is the device on the bus now.
// Sessions are never freed: a host may still hold an old port.
struct board_port_state {
    std::mutex mutex;
    std::vector<std::unique_ptr<session>> sessions;
    session *current = nullptr;
    bool callback_set = false;
};

board_port_state &state() {
    static board_port_state *s = new board_port_state;
    return *s;
}

usb_status port_status(usb::transfer_status s) {
    switch (s) {
    case usb::transfer_status::ok:
        return usb_status::ok;
    case usb::transfer_status::stall:
        return usb_status::stall;
    case usb::transfer_status::overflow:
        return usb_status::overflow;
    case usb::transfer_status::disconnected:
        return usb_status::disconnected;
    case usb::transfer_status::no_endpoint:
        return usb_status::no_endpoint;
    case usb::transfer_status::timeout:
    case usb::transfer_status::cancelled: // a bus reset, not our unlink
        break;
    }
    return usb_status::error;
}

// The device left the bus: every pending transfer ends, then the host hears.
void end_session(session &s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.gone) {
        return;
    }
    s.gone = true;
    std::map<usb_transfer_handle, board_transfer> ended = std::move(s.pending);
    s.pending.clear();
    s.unlinked_early.clear();
    std::function<void()> gone = s.on_gone;
    lock.unlock();
    for (auto &[handle, t] : ended) {
        t.done(usb_status::disconnected, 0);
    }
    if (gone) {
        gone();
    }
}

void connection_changed(bool connected) {
    if (connected) {
        return;
    }
    session *s;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        s = state().current;
        state().current = nullptr;
    }
    if (s != nullptr) {
        end_session(*s);
    }
}

// The controller's answer to the transfer [handle] of [s].
void completed(session *s, usb_transfer_handle handle, usb::result r) {
    std::unique_lock<std::mutex> lock(s->mutex);
    auto it = s->pending.find(handle);
    if (it == s->pending.end()) {
        return; // unlinked, or ended with the device
    }
    board_transfer t = std::move(it->second);
    s->pending.erase(it);
    usb_status status = port_status(r.status);
    size_t actual = r.actual;
    if (t.in) {
        actual = std::min(r.data.size(), t.length);
        if (actual > 0) {
            memcpy(t.buffer, r.data.data(), actual);
        }
        if (r.data.size() > t.length && status == usb_status::ok) {
            status = usb_status::overflow;
        }
    } else {
        actual = std::min(actual, t.length);
    }
    lock.unlock();
    t.done(status, actual);
}

usb_speed port_speed(void *) {
    return usb_speed::full;
}

usb_transfer_handle port_submit(void *context, const usb_transfer_request &request,
                                usb_completion done) {
    auto *s = static_cast<session *>(context);
    std::unique_lock<std::mutex> lock(s->mutex);
    usb_transfer_handle handle = s->next_handle++;
    if (s->gone) {
        lock.unlock();
        done(usb_status::disconnected, 0);
        return handle;
    }
    bool in = (request.endpoint & 0x80) != 0;
    uint8_t number = request.endpoint & 0x0F;
    usb_status refused = usb_status::ok;
    if ((request.endpoint & 0x70) != 0 || request.type == usb_transfer_type::isochronous ||
        (request.type == usb_transfer_type::control) != (number == 0)) {
        refused = usb_status::no_endpoint;
    } else if (request.type == usb_transfer_type::control) {
        bool setup_in = (request.setup.request_type() & 0x80) != 0;
        uint16_t w_length = request.setup.length();
        // The controller takes an OUT data stage whole; an IN one goes
        // into the buffer, which may be shorter than asked.
        if (request.length > w_length || (w_length > 0 && setup_in != in) ||
            (!setup_in && request.length != w_length)) {
            refused = usb_status::error;
        }
    }
    if (refused != usb_status::ok) {
        lock.unlock();
        done(refused, 0);
        return handle;
    }
    board_transfer &t = s->pending[handle];
    t.done = std::move(done);
    t.buffer = request.buffer;
    t.length = request.length;
    t.in = in;
    lock.unlock();

    auto answer = [s, handle](usb::result r) { completed(s, handle, std::move(r)); };
    usb::transfer_id id;
    if (request.type == usb_transfer_type::control) {
        const usb_setup_packet &p = request.setup;
        usb::setup_packet setup = {p.request_type(), p.request(), p.value(), p.index(),
                                   p.length()};
        std::vector<uint8_t> out;
        if (!in && request.length > 0) {
            out.assign(request.buffer, request.buffer + request.length);
        }
        id = usb::submit_control(setup, std::move(out), answer);
    } else if (in) {
        id = usb::submit_in(request.endpoint, request.length, answer);
    } else {
        std::vector<uint8_t> out;
        if (request.length > 0) {
            out.assign(request.buffer, request.buffer + request.length);
        }
        id = usb::submit_out(request.endpoint, std::move(out), request.zero_packet, answer);
    }

    lock.lock();
    bool cancel_now = s->unlinked_early.erase(handle) != 0;
    auto it = s->pending.find(handle);
    if (it != s->pending.end()) {
        it->second.id = id;
    }
    lock.unlock();
    if (cancel_now) {
        usb::cancel(id);
    }
    return handle;
}

bool port_unlink(void *context, usb_transfer_handle handle) {
    auto *s = static_cast<session *>(context);
    std::unique_lock<std::mutex> lock(s->mutex);
    auto it = s->pending.find(handle);
    if (it == s->pending.end()) {
        return false;
    }
    usb::transfer_id id = it->second.id;
    s->pending.erase(it);
    if (id == 0) {
        s->unlinked_early.insert(handle);
    }
    lock.unlock();
    if (id != 0) {
        // Its completion (cancelled) finds nothing pending and is dropped.
        usb::cancel(id);
    }
    return true;
}

void port_on_disconnect(void *context, std::function<void()> gone) {
    auto *s = static_cast<session *>(context);
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->gone) {
        lock.unlock();
        if (gone) {
            gone();
        }
        return;
    }
    s->on_gone = std::move(gone);
}

// The connection's debounce interval before a hub resets the port.
constexpr auto connect_debounce = std::chrono::milliseconds(100);

const usb_host_port_api board_port_api = {port_speed, port_submit, port_unlink,
                                          port_on_disconnect};

// The USB/IP host: plugs the board in and offers its device each time it
// comes on the bus.
void usbip_host_main(const options *opts) {
    usb::set_vbus(true);
    for (;;) {
        usb_host_port port;
        std::string error;
        if (!board_port_open(usbip_device_address, std::chrono::hours(24), &port, &error)) {
            if (usb::connected()) {
                printk("sim: usbip: %s\n", error.c_str());
            }
        } else if (!usbip_hook_device_ready(*opts, port, &error)) {
            printk("sim: %s\n", error.c_str());
        }
        // Offered again once it has left the bus and come back.
        while (!usb::wait_connected(false, std::chrono::hours(24))) {
        }
    }
}

} // namespace

bool board_port_open(uint8_t address, std::chrono::milliseconds timeout, usb_host_port *out,
                     std::string *error) {
    board_port_state &b = state();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!b.callback_set) {
            usb::set_connection_callback(connection_changed);
            b.callback_set = true;
        }
    }
    // A hub waits for the connection to hold still before it resets the
    // port: a device that was just unplugged may still be letting go.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0 || !usb::wait_connected(true, left)) {
            *error = "the device did not come on the bus";
            return false;
        }
        if (!usb::wait_connected(false, connect_debounce)) {
            break;
        }
    }
    session *s;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (b.current != nullptr) {
            *error = "the device is open on its port already";
            return false;
        }
        b.sessions.push_back(std::make_unique<session>());
        s = b.sessions.back().get();
        b.current = s;
    }
    // It may have left before it became the current session.
    if (!usb::connected()) {
        connection_changed(false);
        *error = "the device left the bus";
        return false;
    }
    usb::bus_reset();
    usb::result r = usb::control({0x00, 0x05, address, 0, 0}, {}, std::chrono::seconds(5));
    if (r.status != usb::transfer_status::ok || usb::device_address() != address) {
        connection_changed(false);
        *error = std::string("the device did not take its address: ") +
                 usb::status_name(r.status);
        return false;
    }
    *out = usb_host_port{&board_port_api, s};
    return true;
}

void usbip_host_start(const options &opts) {
    if (opts.usbip_port == 0) {
        return;
    }
    std::string error;
    if (!usbip_hook_start(opts, &error)) {
        fprintf(stderr, "corvane: %s\n", error.c_str());
        exit(2);
    }
    std::thread(usbip_host_main, &opts).detach();
}

} // namespace sim
