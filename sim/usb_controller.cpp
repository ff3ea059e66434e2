// The USB device controller (the nRF5340's USBD at full speed) and the bus
// it sits on: the meeting point of a host's transfers (sim/usb.h) and the
// device stack's buffers (sim/usb_udc.h).
//
// Each endpoint keeps two queues: the host's pending transfers and the
// device's buffers. Whenever either side adds to one, or a halt is cleared,
// the endpoint is pumped: packets of at most the endpoint's size move from
// the front buffer of the sending side to the front of the receiving side,
// and each side's front completes by the rules of a USB transfer (full, or
// ended by a short packet; an OUT transfer once all its packets went). A
// side whose queue is empty is a NAK: the other side waits. Endpoint 0 is
// served whole requests at a time: the setup packet and its OUT data stage
// go to the stack as one event, and its answer (data, status or stall)
// completes the host's transfer.
//
// Everything is guarded by one mutex. Device events go to the stack's sink
// under it (the sink only queues, so the stack sees them in the order they
// happened); host completions are queued under it and run after it is
// released, by one thread at a time, so a host also sees them in order.
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <zephyr/device.h>

#include "sim/usb.h"
#include "sim/usb_udc.h"

namespace {

using sim::usb::completion;
using sim::usb::result;
using status = sim::usb::transfer_status;
using sim::usb::transfer_id;

// One request from the host, shared by a queue and whoever is finishing it. The result builds up
// in res as packets move, so a transfer that ends early still reports the bytes moved until then.
struct host_transfer {
    transfer_id id = 0;
    uint8_t endpoint = 0;
    size_t length = 0;         // IN: bytes asked for
    std::vector<uint8_t> out;  // OUT: bytes to send
    size_t offset = 0;         // OUT: bytes sent
    bool zero_packet = false;  // OUT
    bool control = false;
    sim::usb::setup_packet setup{};
    result res;
    completion done;
};

// One direction of one endpoint number. After a pump at least one of the two queues is empty
// unless the endpoint is halted, and a halted endpoint has an empty host queue, because
// ep_set_halt fails what is pending and submit refuses what follows.
struct endpoint_state {
    bool enabled = false;
    uint8_t type = 0;
    uint16_t max_packet = 0;
    bool halted = false;
    std::deque<sim::udc::buffer> device; // the device's buffers
    // Belongs to the front buffer alone, so it must go back to 0 whenever that buffer leaves the
    // queue.
    size_t device_offset = 0;            // IN: bytes of the front buffer already sent
    std::deque<std::shared_ptr<host_transfer>> host;
};

struct controller {
    std::mutex mutex; // guards everything below
    bool vbus = false;
    bool pullup = false;
    bool attached = false; // the stack called init
    sim::udc::event_sink sink = nullptr;
    void *sink_context = nullptr;
    uint8_t address = 0;
    endpoint_state in[sim::udc::max_endpoint_number + 1];
    endpoint_state out[sim::udc::max_endpoint_number + 1];
    std::deque<std::shared_ptr<host_transfer>> control; // front is active once sent
    // While this is true, the front of control is the request the stack is working on, so that
    // entry must leave through finish_control or drop_to_default.
    bool control_active = false;
    uint64_t control_seq = 0; // of the active request
    transfer_id next_id = 1;
    std::function<void(bool)> connection_callback;

    // Host completions waiting to run, and whether a thread is running them.
    std::deque<std::pair<completion, result>> ready;
    bool dispatching = false;
    std::condition_variable changed; // connection changes
};

controller &ctl() {
    // Allocated on first use and not deleted, so no destructor runs at exit while other threads
    // may still hold the mutex or wait on the condition variable.
    static controller *c = new controller;
    return *c;
}

bool is_connected(const controller &c) {
    // Both halves are needed: the host's side supplies VBUS and the stack's enable() raises the
    // pull-up, in either order.
    return c.vbus && c.pullup;
}

endpoint_state *endpoint_of(controller &c, uint8_t ep) {
    uint8_t idx = USB_EP_GET_IDX(ep);
    // Bits 4 to 6 of an endpoint address are reserved in USB, so 0x81 gives in[1] and 0x01 gives
    // out[1], but 0x11 gives nullptr. The callers must check for that.
    if (idx > sim::udc::max_endpoint_number || (ep & 0x70) != 0) {
        return nullptr;
    }
    return USB_EP_DIR_IS_IN(ep) ? &c.in[idx] : &c.out[idx];
}

// Controller mutex held.
void post(controller &c, sim::udc::event ev) {
    // Without an attached stack the event is dropped, along with any buffer in it. The sink runs
    // with the mutex held, and the mutex is not recursive, so a sink that called back into this
    // controller would deadlock.
    if (c.attached && c.sink != nullptr) {
        c.sink(c.sink_context, std::move(ev));
    }
}

// Queues the completion instead of calling it, because the mutex is held here; the caller must
// reach dispatch() later for it to run. Taking the transfer out of its queue is also left to the
// caller.
void finish_host(controller &c, const std::shared_ptr<host_transfer> &t, status s) {
    t->res.status = s;
    if (t->done) {
        c.ready.emplace_back(std::move(t->done), std::move(t->res));
    }
    // A moved-from callable may still test as set, so it is cleared explicitly; finishing the same
    // transfer again then queues nothing.
    t->done = nullptr;
}

// Hands ownership of the buffer back to the stack inside a transfer event, with err telling how it
// ended: 0 or a negative errno.
void finish_device(controller &c, sim::udc::buffer buf, int err) {
    buf.err = err;
    sim::udc::event ev{};
    ev.kind = sim::udc::event_kind::transfer;
    ev.buf = std::move(buf);
    post(c, std::move(ev));
}

// Runs queued host completions after the mutex is released; a thread that
// finds another already running them leaves them to it.
void dispatch(std::unique_lock<std::mutex> &lock) {
    controller &c = ctl();
    // connection_changed arrives here with the lock already released, the other callers with it
    // held.
    if (!lock.owns_lock()) {
        lock.lock();
    }
    // This also covers a completion that submits or cancels: its nested call returns here, and the
    // loop further up the same stack runs the new completion afterwards, so completions do not
    // nest.
    if (c.dispatching) {
        return;
    }
    c.dispatching = true;
    while (!c.ready.empty()) {
        // The item leaves the queue before the mutex is released, since other threads may append
        // meanwhile. The completion runs unlocked so that it can call back into the controller.
        auto item = std::move(c.ready.front());
        c.ready.pop_front();
        lock.unlock();
        item.first(std::move(item.second));
        lock.lock();
    }
    // Cleared under the same lock that saw the queue empty, so a completion queued later finds no
    // dispatcher and is run by its own thread.
    c.dispatching = false;
}

// Device to host: endpoint mutex held.
void pump_in(controller &c, endpoint_state &ep) {
    // Each pass moves one packet. With 64-byte packets, a 150-byte buffer and a 512-byte transfer,
    // the packets are 64, 64 and 22; the last is short, so both sides finish with 150 bytes. A
    // 128-byte buffer without zlp finishes after two packets, but the transfer stays pending and
    // continues from the next buffer.
    while (!ep.halted && !ep.host.empty() && !ep.device.empty()) {
        auto &t = ep.host.front();
        sim::udc::buffer &b = ep.device.front();
        size_t left = b.data.size() - ep.device_offset;
        size_t packet = left < ep.max_packet ? left : ep.max_packet;
        size_t room = t->length - t->res.actual;
        size_t taken = packet < room ? packet : room;
        t->res.data.insert(t->res.data.end(), b.data.begin() + ep.device_offset,
                           b.data.begin() + ep.device_offset + taken);
        t->res.actual += taken;
        // The device has sent the whole packet even if the host had room for less, so the offset
        // moves by packet and not by taken.
        ep.device_offset += packet;
        bool short_packet = packet < ep.max_packet;
        // A short last packet already ends the transfer, so zlp adds an empty packet only when the
        // data ends on a packet boundary. With zlp set, 128 bytes go as 64, 64 and 0, while 150
        // bytes still go as 64, 64 and 22.
        if (ep.device_offset == b.data.size() && (short_packet || !b.zlp)) {
            sim::udc::buffer done = std::move(b);
            ep.device.pop_front();
            ep.device_offset = 0;
            finish_device(c, std::move(done), 0);
        } else if (ep.device_offset == b.data.size() && b.zlp) {
            // A zero-length packet follows: mark it by clearing the flag.
            b.zlp = false;
        }
        // A 100-byte request met by 64-byte packets takes 64 bytes, then has room for 36 of the
        // next 64: it ends as overflow with 100 bytes. The transfer is finished before the pop
        // because t refers to the queue's front entry.
        if (packet > room) {
            finish_host(c, t, status::overflow);
            ep.host.pop_front();
        } else if (short_packet || t->res.actual == t->length) {
            finish_host(c, t, status::ok);
            ep.host.pop_front();
        }
    }
}

// Host to device: mutex held.
void pump_out(controller &c, endpoint_state &ep) {
    // Buffers and transfers end independently. With 64-byte packets and 512-byte buffers, a
    // 1000-byte transfer fills the first buffer with eight packets and ends in the second with 488
    // bytes, the last packet being 40. A 128-byte transfer without a zero packet ends while its
    // buffer stays in front, and the next transfer's bytes are appended to it.
    while (!ep.halted && !ep.host.empty() && !ep.device.empty()) {
        auto &t = ep.host.front();
        sim::udc::buffer &b = ep.device.front();
        size_t left = t->out.size() - t->offset;
        size_t packet = left < ep.max_packet ? left : ep.max_packet;
        size_t room = b.capacity - b.data.size();
        size_t taken = packet < room ? packet : room;
        b.data.insert(b.data.end(), t->out.begin() + t->offset, t->out.begin() + t->offset + taken);
        t->offset += packet;
        t->res.actual += packet;
        bool short_packet = packet < ep.max_packet;
        // The buffer goes back with the bytes that fitted. The packet still counts as sent, so the
        // transfer moves on to the next buffer.
        if (packet > room) {
            sim::udc::buffer done = std::move(b);
            ep.device.pop_front();
            finish_device(c, std::move(done), -EOVERFLOW);
        } else if (short_packet || b.data.size() == b.capacity) {
            sim::udc::buffer done = std::move(b);
            ep.device.pop_front();
            finish_device(c, std::move(done), 0);
        }
        // With zero_packet set, 128 bytes go as 64, 64 and 0, and the empty packet needs a buffer
        // too: if 128 bytes filled the first one, the next buffer completes empty. An empty
        // transfer sends a packet of 0 bytes, which is short, and ends in one pass.
        if (t->offset == t->out.size() && (short_packet || !t->zero_packet)) {
            finish_host(c, t, status::ok);
            ep.host.pop_front();
        } else if (t->offset == t->out.size()) {
            t->zero_packet = false; // the zero-length packet goes next
        }
    }
}

void pump(controller &c, uint8_t address) {
    endpoint_state *ep = endpoint_of(c, address);
    if (ep == nullptr) {
        return;
    }
    if (USB_EP_DIR_IS_IN(address)) {
        pump_in(c, *ep);
    } else {
        pump_out(c, *ep);
    }
}

void fail_host_queue(controller &c, endpoint_state &ep, status s) {
    while (!ep.host.empty()) {
        finish_host(c, ep.host.front(), s);
        ep.host.pop_front();
    }
}

void return_device_queue(controller &c, endpoint_state &ep) {
    while (!ep.device.empty()) {
        sim::udc::buffer b = std::move(ep.device.front());
        ep.device.pop_front();
        finish_device(c, std::move(b), -ECONNABORTED);
    }
    // The front buffer may have been partly sent; a leftover offset would make the next buffer
    // start in its middle.
    ep.device_offset = 0;
}

// Sends the next control request to the stack when none is active.
void start_control(controller &c) {
    if (c.control_active || c.control.empty() || !c.attached) {
        return;
    }
    auto &t = c.control.front();
    c.control_active = true;
    // A new number for each request lets a late answer be told apart. If request 7 is cancelled
    // and 8 becomes active, an answer carrying 7 no longer matches and is ignored.
    c.control_seq++;
    sim::udc::event ev{};
    ev.kind = sim::udc::event_kind::setup;
    ev.setup = {t->setup.request_type, t->setup.request, t->setup.value, t->setup.index,
                t->setup.length};
    // Copied and not moved, because control_status later reports the size of t->out as the bytes
    // transferred.
    ev.setup_data = t->out;
    ev.control_seq = c.control_seq;
    post(c, std::move(ev));
}

// Ends the active request, which must be at the front of the queue, and at once hands the next one
// to the stack. The local shared_ptr keeps the transfer alive after the pop.
void finish_control(controller &c, status s) {
    auto t = c.control.front();
    c.control.pop_front();
    c.control_active = false;
    finish_host(c, t, s);
    start_control(c);
}

// Ends every host transfer with [s] and returns the device to its default
// state: only endpoint 0, address 0.
void drop_to_default(controller &c, status s) {
    while (!c.control.empty()) {
        finish_host(c, c.control.front(), s);
        c.control.pop_front();
    }
    // An answer the stack still gives to a dropped request now fails control_matches.
    c.control_active = false;
    for (uint8_t i = 0; i <= sim::udc::max_endpoint_number; i++) {
        for (endpoint_state *ep : {&c.in[i], &c.out[i]}) {
            fail_host_queue(c, *ep, s);
            // Endpoint 0 stays enabled, since init() sets it up and ep_enable refuses it.
            if (i != 0) {
                return_device_queue(c, *ep);
                ep->enabled = false;
                ep->halted = false;
            }
        }
    }
    c.address = 0;
}

// Reports a change of connected() after [before]: mutex held, released here.
void connection_changed(controller &c, std::unique_lock<std::mutex> &lock, bool before) {
    bool now = is_connected(c);
    // Only the loss of a connection clears state; on a new connection there is nothing to end,
    // since submit refuses transfers while disconnected.
    if (before && !now) {
        drop_to_default(c, status::disconnected);
    }
    // The callback is copied under the lock, as set_connection_callback may replace it, and called
    // without the lock so that it can use this interface. It is skipped when the state did not
    // change.
    std::function<void(bool)> callback = before != now ? c.connection_callback : nullptr;
    c.changed.notify_all();
    lock.unlock();
    if (callback) {
        callback(now);
    }
    dispatch(lock);
}

// Every outcome, including a refusal, is reported through the completion and not by the returned
// id. The completion may run on this thread before submit returns, so it must not rely on the
// caller having stored the id.
transfer_id submit(std::shared_ptr<host_transfer> t) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    t->id = c.next_id++;
    transfer_id id = t->id;
    if (!is_connected(c)) {
        finish_host(c, t, status::disconnected);
    } else if (t->control) {
        // The data stage must be as long as the setup packet announces: a length of 7 with 6 or 8
        // bytes of data is refused before the stack sees it.
        if (USB_REQTYPE_GET_DIR(t->setup.request_type) == USB_REQTYPE_DIR_TO_DEVICE &&
            t->out.size() != t->setup.length) {
            finish_host(c, t, status::overflow);
        } else {
            c.control.push_back(t);
            start_control(c);
        }
    } else {
        endpoint_state *ep = endpoint_of(c, t->endpoint);
        // Endpoint 0 is reached only through control transfers, which have their own queue.
        if (ep == nullptr || USB_EP_GET_IDX(t->endpoint) == 0 || !ep->enabled) {
            finish_host(c, t, status::no_endpoint);
        } else if (ep->halted) {
            finish_host(c, t, status::stall);
        } else if (USB_EP_DIR_IS_IN(t->endpoint) && t->length == 0) {
            finish_host(c, t, status::ok);
        } else {
            ep->host.push_back(t);
            pump(c, t->endpoint);
        }
    }
    dispatch(lock);
    return id;
}

// Synchronous wait on one transfer.
struct waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    result res;
};

template <class Submit>
result wait_for(Submit submit_fn, std::chrono::milliseconds timeout) {
    // Must not be called from inside a completion: the thread running completions would then wait
    // here for one that only it can run.
    auto w = std::make_shared<waiter>();
    transfer_id id = submit_fn([w](result r) {
        std::lock_guard lock(w->mutex);
        w->res = std::move(r);
        w->done = true;
        w->cv.notify_all();
    });
    std::unique_lock lock(w->mutex);
    if (!w->cv.wait_for(lock, timeout, [&] { return w->done; })) {
        // cancel() may run the completion on this very thread, and the completion locks w->mutex,
        // so it has to be free here.
        lock.unlock();
        bool was_pending = sim::usb::cancel(id);
        lock.lock();
        // No limit is needed: either cancel() has just queued the completion, or the transfer had
        // already finished and its completion is on the way.
        w->cv.wait(lock, [&] { return w->done; });
        // If the transfer finished just before the cancel, its real result is kept; only one that
        // was still pending is reported as a timeout.
        if (was_pending) {
            w->res.status = status::timeout;
        }
    }
    return std::move(w->res);
}

} // namespace

// The controller's device object (devicetree node zephyr_udc0).
static device_state udc_device_state = {true, 0};
const struct device sim_device_DT_N_S_soc_S_usbd_36000 = {"usbd@36000", nullptr, nullptr,
                                                           &udc_device_state, nullptr};

namespace sim::usb {

const char *status_name(transfer_status s) {
    switch (s) {
    case status::ok:
        return "ok";
    case status::stall:
        return "stall";
    case status::timeout:
        return "timeout";
    case status::cancelled:
        return "cancelled";
    case status::disconnected:
        return "disconnected";
    case status::overflow:
        return "overflow";
    case status::no_endpoint:
        return "no endpoint";
    }
    // Reached only for a value outside the enumeration. Having no default case lets a compiler
    // warn about a status without a name.
    return "?";
}

void set_vbus(bool present) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (c.vbus == present) {
        return;
    }
    // Taken before vbus changes, because connection_changed needs the old state to see an edge.
    bool before = is_connected(c);
    c.vbus = present;
    sim::udc::event ev{};
    ev.kind = present ? sim::udc::event_kind::vbus_ready : sim::udc::event_kind::vbus_removed;
    // Posted before connection_changed, so on removal the stack sees vbus_removed ahead of the
    // buffers that drop_to_default returns.
    post(c, std::move(ev));
    connection_changed(c, lock, before);
}

bool vbus() {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    return c.vbus;
}

bool connected() {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    return is_connected(c);
}

bool wait_connected(bool want, std::chrono::milliseconds timeout) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    // Returns true at once if the state is already as wanted, and false if it is still not so at
    // the timeout.
    return c.changed.wait_for(lock, timeout, [&] { return is_connected(c) == want; });
}

void set_connection_callback(std::function<void(bool)> callback) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    c.connection_callback = std::move(callback);
}

void bus_reset() {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (!is_connected(c)) {
        return;
    }
    // The aborted buffers reach the stack before the reset event. The device stays connected, so
    // the connection callback is not called.
    drop_to_default(c, status::cancelled);
    sim::udc::event ev{};
    ev.kind = sim::udc::event_kind::reset;
    post(c, std::move(ev));
    dispatch(lock);
}

uint8_t device_address() {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    return c.address;
}

transfer_id submit_control(const setup_packet &setup, std::vector<uint8_t> out_data,
                           completion done) {
    auto t = std::make_shared<host_transfer>();
    t->control = true;
    t->setup = setup;
    t->length = setup.length;
    t->out = std::move(out_data);
    t->done = std::move(done);
    return submit(std::move(t));
}

transfer_id submit_in(uint8_t endpoint, size_t length, completion done) {
    auto t = std::make_shared<host_transfer>();
    // The direction bit is forced, so 0x01 and 0x81 both name IN endpoint 1; submit_out clears it
    // in the same way.
    t->endpoint = endpoint | USB_EP_DIR_IN;
    t->length = length;
    t->done = std::move(done);
    return submit(std::move(t));
}

transfer_id submit_out(uint8_t endpoint, std::vector<uint8_t> data, bool zero_packet,
                       completion done) {
    auto t = std::make_shared<host_transfer>();
    t->endpoint = endpoint & ~USB_EP_DIR_IN;
    t->out = std::move(data);
    // An empty transfer is one zero-length packet.
    t->zero_packet = zero_packet || t->out.empty();
    t->done = std::move(done);
    return submit(std::move(t));
}

// Returns true if the transfer was still queued, and its completion then reports cancelled. False
// means that it had already finished or that the id is unknown.
bool cancel(transfer_id id) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    bool found = false;
    for (size_t i = 0; i < c.control.size() && !found; i++) {
        if (c.control[i]->id == id) {
            found = true;
            // The active request must go through finish_control, or the requests behind it would
            // not be started. One that the stack has not seen yet is simply removed.
            if (i == 0 && c.control_active) {
                finish_control(c, status::cancelled);
            } else {
                finish_host(c, c.control[i], status::cancelled);
                c.control.erase(c.control.begin() + (long)i);
            }
        }
    }
    for (uint8_t n = 0; n <= sim::udc::max_endpoint_number && !found; n++) {
        for (endpoint_state *ep : {&c.in[n], &c.out[n]}) {
            for (size_t i = 0; i < ep->host.size() && !found; i++) {
                if (ep->host[i]->id == id) {
                    found = true;
                    finish_host(c, ep->host[i], status::cancelled);
                    ep->host.erase(ep->host.begin() + (long)i);
                }
            }
        }
    }
    dispatch(lock);
    return found;
}

result control(const setup_packet &setup, std::span<const uint8_t> out_data,
               std::chrono::milliseconds timeout) {
    std::vector<uint8_t> data(out_data.begin(), out_data.end());
    // Moving data out is sound because wait_for calls the lambda exactly once.
    return wait_for([&](completion done) { return submit_control(setup, std::move(data), std::move(done)); },
                    timeout);
}

result transfer_in(uint8_t endpoint, size_t length, std::chrono::milliseconds timeout) {
    return wait_for([&](completion done) { return submit_in(endpoint, length, std::move(done)); },
                    timeout);
}

result transfer_out(uint8_t endpoint, std::span<const uint8_t> data, std::chrono::milliseconds timeout,
                    bool zero_packet) {
    std::vector<uint8_t> bytes(data.begin(), data.end());
    return wait_for(
        [&](completion done) { return submit_out(endpoint, std::move(bytes), zero_packet, std::move(done)); },
        timeout);
}

} // namespace sim::usb

namespace sim::udc {

int init(event_sink sink, void *context) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    if (c.attached) {
        return -EALREADY;
    }
    c.sink = sink;
    c.sink_context = context;
    c.attached = true;
    c.in[0] = {};
    c.out[0] = {};
    c.in[0].enabled = c.out[0].enabled = true;
    c.in[0].max_packet = c.out[0].max_packet = ep0_max_packet;
    // VBUS may have come up before the stack attached, when post() dropped the event, so it is
    // reported again here.
    if (c.vbus) {
        event ev{};
        ev.kind = event_kind::vbus_ready;
        post(c, std::move(ev));
    }
    return 0;
}

int shutdown() {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (!c.attached) {
        return -EALREADY;
    }
    bool before = is_connected(c);
    c.pullup = false;
    // Buffers still queued come back before the stack lets go.
    drop_to_default(c, status::disconnected);
    // Cleared after the buffers are returned, because post() drops events once the stack is
    // detached. If connection_changed drops to default again, it finds the queues empty.
    c.attached = false;
    c.sink = nullptr;
    connection_changed(c, lock, before);
    return 0;
}

int enable() {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (!c.attached) {
        return -EPERM;
    }
    if (c.pullup) {
        return -EALREADY;
    }
    bool before = is_connected(c);
    // Without VBUS this only records the pull-up; the connection then comes about in set_vbus.
    c.pullup = true;
    connection_changed(c, lock, before);
    return 0;
}

int disable() {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (!c.pullup) {
        return -EALREADY;
    }
    bool before = is_connected(c);
    c.pullup = false;
    connection_changed(c, lock, before);
    return 0;
}

bool can_detect_vbus() {
    return true;
}

bool is_vbus_present() {
    return sim::usb::vbus();
}

int ep_enable(uint8_t endpoint, uint8_t attributes, uint16_t max_packet) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    uint8_t type = attributes & USB_EP_TRANSFER_TYPE_MASK;
    // A max_packet of 0 would keep the pumps looping without progress, as no packet would be short
    // or move a byte. Bulk sizes must be powers of two: 64 & 63 is 0 and passes, 48 & 47 is 32 and
    // fails, though 48 is accepted for an interrupt endpoint.
    if (ep == nullptr || USB_EP_GET_IDX(endpoint) == 0 ||
        (type != USB_EP_TYPE_BULK && type != USB_EP_TYPE_INTERRUPT) || max_packet == 0 ||
        max_packet > 64 || (type == USB_EP_TYPE_BULK && (max_packet & (max_packet - 1)) != 0)) {
        return -EINVAL;
    }
    if (ep->enabled) {
        return -EALREADY;
    }
    ep->enabled = true;
    ep->type = type;
    ep->max_packet = max_packet;
    ep->halted = false;
    return 0;
}

int ep_disable(uint8_t endpoint) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    if (ep == nullptr || USB_EP_GET_IDX(endpoint) == 0) {
        return -EINVAL;
    }
    if (!ep->enabled) {
        return -EALREADY;
    }
    fail_host_queue(c, *ep, status::no_endpoint);
    return_device_queue(c, *ep);
    ep->enabled = false;
    ep->halted = false;
    dispatch(lock);
    return 0;
}

int ep_set_halt(uint8_t endpoint) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    if (ep == nullptr || !ep->enabled || USB_EP_GET_IDX(endpoint) == 0) {
        return -EINVAL;
    }
    // The device's buffers stay queued through the halt and serve transfers submitted after it is
    // cleared.
    ep->halted = true;
    fail_host_queue(c, *ep, status::stall);
    dispatch(lock);
    return 0;
}

int ep_clear_halt(uint8_t endpoint) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    if (ep == nullptr || !ep->enabled) {
        return -EINVAL;
    }
    ep->halted = false;
    pump(c, endpoint);
    dispatch(lock);
    return 0;
}

bool ep_is_halted(uint8_t endpoint) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    return ep != nullptr && ep->halted;
}

bool ep_is_enabled(uint8_t endpoint) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    return ep != nullptr && ep->enabled;
}

// Takes ownership of the buffer. On success it comes back later in a transfer event, possibly
// before this call returns; on an error no event follows.
int ep_enqueue(buffer buf) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, buf.endpoint);
    if (ep == nullptr || USB_EP_GET_IDX(buf.endpoint) == 0) {
        return -EINVAL;
    }
    if (!ep->enabled) {
        return -ENODEV;
    }
    if (USB_EP_DIR_IS_OUT(buf.endpoint)) {
        // pump_out works out the free room as capacity less data.size(), so old contents would
        // shrink it.
        buf.data.clear();
        if (buf.capacity == 0) {
            return -EINVAL;
        }
    }
    buf.err = 0;
    // Saved first, because buf is moved into the queue before the pump needs the address.
    uint8_t address = buf.endpoint;
    ep->device.push_back(std::move(buf));
    pump(c, address);
    dispatch(lock);
    return 0;
}

int ep_dequeue(uint8_t endpoint) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    endpoint_state *ep = endpoint_of(c, endpoint);
    if (ep == nullptr) {
        return -EINVAL;
    }
    // Host transfers stay pending for later buffers. No dispatch is needed, since returning
    // buffers queues no host completion.
    return_device_queue(c, *ep);
    return 0;
}

// One answer to the active control request [seq]: mutex held.
static bool control_matches(controller &c, uint64_t seq) {
    // A second answer to the same request fails as well: finish_control has by then cleared the
    // active flag or moved on to the next number.
    return c.control_active && c.control_seq == seq && !c.control.empty();
}

void control_in(uint64_t seq, std::vector<uint8_t> data) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (control_matches(c, seq)) {
        auto &t = c.control.front();
        // The host gets no more than it asked for: a 75-byte descriptor read with a length of 9 is
        // cut to its first 9 bytes. A shorter answer is passed on as it is.
        if (data.size() > t->length) {
            data.resize(t->length);
        }
        t->res.actual = data.size();
        t->res.data = std::move(data);
        finish_control(c, status::ok);
    }
    dispatch(lock);
}

void control_status(uint64_t seq) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (control_matches(c, seq)) {
        auto &t = c.control.front();
        // For a request without a data stage this is 0.
        t->res.actual = t->out.size();
        finish_control(c, status::ok);
    }
    dispatch(lock);
}

void control_stall(uint64_t seq) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (control_matches(c, seq)) {
        // A stall ends this one request and does not halt endpoint 0, so the next queued request
        // goes out at once.
        finish_control(c, status::stall);
    }
    dispatch(lock);
}

void set_address(uint8_t address) {
    controller &c = ctl();
    std::lock_guard lock(c.mutex);
    // Only recorded for device_address(); submit does not use it to route transfers, and
    // drop_to_default sets it back to 0.
    c.address = address;
}

} // namespace sim::udc
