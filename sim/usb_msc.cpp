// The mass-storage class ("msc_0"): one interface with a bulk pair that
// speaks the bulk-only transport (command block wrapper, data, status
// wrapper) to the SCSI commands of sim/usb_msc_scsi.cpp, over the first
// logical unit defined with USBD_DEFINE_MSC_LUN.
//
// The transport runs on its own thread, one command at a time, as a plain
// sequence: arm a 31-byte wrapper, read it, check it, move the data, send
// the status. Where the host's expected length and direction disagree with
// the command's, the transport follows the thirteen cases of the bulk-only
// transport standard: it moves what both agree on, halts the pipe the host still
// waits on, and reports the residue or a phase error. A wrapper that is not
// valid halts both pipes until the host's reset recovery (the class's reset
// request, then clearing both halts): until the reset, a cleared halt is
// set again at once.
//
// The stack's thread delivers completed buffers and the class requests; a
// reset or a change of configuration bumps `generation`, which abandons the
// command in progress and makes buffers of the earlier generation stale.
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <zephyr/logging/log.h>
#include <zephyr/usb/class/usbd_msc.h>

#include "sim/usb_msc_scsi.h"
#include "sim/usbd_class.h"

LOG_MODULE_REGISTER(usbd_msc, LOG_LEVEL_WRN);

namespace {

constexpr uint16_t bulk_packet = 64;
constexpr size_t cbw_length = 31;
constexpr size_t csw_length = 13;
constexpr uint32_t cbw_signature = 0x43425355; // "USBC"
constexpr uint32_t csw_signature = 0x53425355; // "USBS"
constexpr uint8_t csw_passed = 0;
constexpr uint8_t csw_failed = 1;
constexpr uint8_t csw_phase_error = 2;
// Blocks per data buffer: big enough that a host reading the whole drive
// is not held back by the stack, small enough to keep two in flight.
constexpr uint32_t chunk_blocks = 32;
constexpr uint8_t req_get_max_lun = 0xFE;
constexpr uint8_t req_bulk_only_reset = 0xFF;

constexpr size_t ep_in = 0;
constexpr size_t ep_out = 1;

usbd_msc_lun *luns = nullptr;

struct msc_state {
    usbd_class_node node;
    sim::msc::unit unit;

    std::mutex mutex; // guards everything below
    std::condition_variable cv;
    bool enabled = false;
    bool awaiting_reset = false;
    uint64_t generation = 0;
    std::deque<sim::udc::buffer> done_in;
    std::deque<sim::udc::buffer> done_out;
    bool thread_started = false;
};

// Never destroyed: its thread waits on it until the process ends.
msc_state &the_msc = *new msc_state;

uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

uint8_t in_ep(const msc_state &m) {
    return m.node.endpoints[ep_in];
}

uint8_t out_ep(const msc_state &m) {
    return m.node.endpoints[ep_out];
}

// One command's run: all waits end early when the generation moves on.
struct run_state {
    msc_state &m;
    uint64_t generation;
    size_t in_flight = 0; // IN buffers queued and not yet completed

    bool current(std::unique_lock<std::mutex> &) const {
        return m.generation == generation && m.enabled;
    }

    bool enqueue(sim::udc::buffer b) {
        std::unique_lock lock(m.mutex);
        if (!current(lock)) {
            return false;
        }
        b.tag = generation;
        return sim::udc::ep_enqueue(std::move(b)) == 0;
    }

    // The next completed buffer of this generation on the IN or OUT side.
    bool wait(bool in, sim::udc::buffer *out) {
        std::unique_lock lock(m.mutex);
        std::deque<sim::udc::buffer> &q = in ? m.done_in : m.done_out;
        for (;;) {
            if (!current(lock)) {
                return false;
            }
            while (!q.empty() && q.front().tag != generation) {
                q.pop_front();
            }
            if (!q.empty()) {
                *out = std::move(q.front());
                q.pop_front();
                return out->err == 0;
            }
            m.cv.wait(lock);
        }
    }

    bool send(std::vector<uint8_t> data) {
        sim::udc::buffer b;
        b.endpoint = in_ep(m);
        b.data = std::move(data);
        if (!enqueue(std::move(b))) {
            return false;
        }
        in_flight++;
        return true;
    }

    // Waits until at most [limit] IN buffers are in flight.
    bool drain_in(size_t limit) {
        while (in_flight > limit) {
            sim::udc::buffer b;
            if (!wait(true, &b)) {
                return false;
            }
            in_flight--;
        }
        return true;
    }

    bool receive(size_t length, std::vector<uint8_t> *data) {
        sim::udc::buffer b;
        b.endpoint = out_ep(m);
        b.capacity = length;
        if (!enqueue(std::move(b)) || !wait(false, &b)) {
            return false;
        }
        *data = std::move(b.data);
        return true;
    }

    void halt(uint8_t ep) {
        std::unique_lock lock(m.mutex);
        if (current(lock)) {
            (void)sim::udc::ep_set_halt(ep);
        }
    }

    bool status(uint32_t tag, uint32_t residue, uint8_t result) {
        std::vector<uint8_t> csw(csw_length);
        put_le32(csw.data(), csw_signature);
        put_le32(csw.data() + 4, tag);
        put_le32(csw.data() + 8, residue);
        csw[12] = result;
        return send(std::move(csw)) && drain_in(0);
    }
};

// READ(10) data: two buffers in flight while the next chunk is read.
// Returns the bytes sent, or -1 when the run was abandoned; [ok] false
// after a disk error.
int64_t send_blocks(run_state &r, const sim::msc::plan &p, uint32_t limit, bool *ok) {
    sim::msc::unit &u = r.m.unit;
    uint32_t blocks = limit / u.sector_size;
    uint32_t tail = limit % u.sector_size; // a host that asked for part of a block
    uint64_t sent = 0;
    *ok = true;
    uint32_t lba = p.lba;
    uint32_t left = blocks + (tail != 0 ? 1 : 0);
    while (left > 0) {
        uint32_t n = left < chunk_blocks ? left : chunk_blocks;
        std::vector<uint8_t> data((size_t)n * u.sector_size);
        if (!sim::msc::block_read(u, lba, n, data.data())) {
            *ok = false;
            break;
        }
        uint64_t room = limit - sent;
        if (data.size() > room) {
            data.resize((size_t)room);
        }
        sent += data.size();
        if (!r.send(std::move(data)) || !r.drain_in(1)) {
            return -1;
        }
        lba += n;
        left -= n;
    }
    if (!r.drain_in(0)) {
        return -1;
    }
    return (int64_t)sent;
}

// WRITE(10) data; the bytes taken, or -1 when abandoned.
int64_t receive_blocks(run_state &r, const sim::msc::plan &p, bool *ok) {
    sim::msc::unit &u = r.m.unit;
    uint64_t taken = 0;
    *ok = true;
    uint32_t lba = p.lba;
    uint32_t left = p.count;
    while (left > 0) {
        uint32_t n = left < chunk_blocks ? left : chunk_blocks;
        std::vector<uint8_t> data;
        if (!r.receive((size_t)n * u.sector_size, &data)) {
            return -1;
        }
        taken += data.size();
        if (data.size() != (size_t)n * u.sector_size) {
            *ok = false; // the host ended the data early
            break;
        }
        if (!sim::msc::block_write(u, lba, n, data.data())) {
            *ok = false;
            break;
        }
        lba += n;
        left -= n;
    }
    // Zephyr's class syncs the disk at the end of every WRITE(10).
    if (!sim::msc::write_done(u)) {
        *ok = false;
    }
    return (int64_t)taken;
}

// One command after a valid wrapper; false when the run was abandoned.
bool execute(run_state &r, const uint8_t *cbw) {
    uint32_t tag = le32(cbw + 4);
    uint32_t expected = le32(cbw + 8); // the host's dCBWDataTransferLength
    bool host_in = (cbw[12] & 0x80) != 0;
    sim::msc::plan p = sim::msc::prepare(r.m.unit, cbw + 15, cbw[14]);
    uint8_t result = p.failed ? csw_failed : csw_passed;
    if (p.dir == sim::msc::direction::none) {
        if (expected != 0) {
            r.halt(host_in ? in_ep(r.m) : out_ep(r.m));
        }
        return r.status(tag, expected, result);
    }
    bool device_in = p.dir == sim::msc::direction::in;
    if (expected == 0) {
        return r.status(tag, 0, csw_phase_error);
    }
    if (device_in != host_in) {
        r.halt(host_in ? in_ep(r.m) : out_ep(r.m));
        return r.status(tag, expected, csw_phase_error);
    }
    if (device_in) {
        uint32_t n = p.length < expected ? p.length : expected;
        uint64_t sent;
        bool ok = true;
        if (p.blocks) {
            int64_t s = send_blocks(r, p, n, &ok);
            if (s < 0) {
                return false;
            }
            sent = (uint64_t)s;
        } else {
            p.response.resize(n);
            if (!r.send(std::move(p.response)) || !r.drain_in(0)) {
                return false;
            }
            sent = n;
        }
        if (sent < expected) {
            r.halt(in_ep(r.m));
        }
        if (!ok) {
            return r.status(tag, expected - (uint32_t)sent, csw_failed);
        }
        if (p.length > expected) {
            return r.status(tag, 0, csw_phase_error);
        }
        return r.status(tag, expected - (uint32_t)sent, result);
    }
    if (p.length > expected) {
        r.halt(out_ep(r.m));
        return r.status(tag, expected, csw_phase_error);
    }
    bool ok = true;
    int64_t taken = receive_blocks(r, p, &ok);
    if (taken < 0) {
        return false;
    }
    if (!ok || (uint64_t)taken < expected) {
        if ((uint64_t)taken < expected) {
            r.halt(out_ep(r.m));
        }
        return r.status(tag, expected - (uint32_t)taken, ok ? result : csw_failed);
    }
    return r.status(tag, 0, result);
}

bool cbw_valid(const std::vector<uint8_t> &cbw) {
    return cbw.size() == cbw_length && le32(cbw.data()) == cbw_signature &&
           (cbw[13] & 0x0F) == 0 && (cbw[13] & 0xF0) == 0 && cbw[14] >= 1 && cbw[14] <= 16;
}

void transport_thread() {
    pthread_setname_np(pthread_self(), "sim-usbd-msc");
    msc_state &m = the_msc;
    for (;;) {
        uint64_t generation;
        {
            std::unique_lock lock(m.mutex);
            m.cv.wait(lock, [&] { return m.enabled && !m.awaiting_reset; });
            generation = m.generation;
        }
        run_state r{m, generation};
        std::vector<uint8_t> cbw;
        if (!r.receive(bulk_packet, &cbw)) {
            continue;
        }
        if (!cbw_valid(cbw)) {
            std::unique_lock lock(m.mutex);
            if (r.current(lock)) {
                LOG_WRN("Invalid command block wrapper (%u bytes)", (unsigned)cbw.size());
                (void)sim::udc::ep_set_halt(in_ep(m));
                (void)sim::udc::ep_set_halt(out_ep(m));
                m.awaiting_reset = true;
            }
            continue;
        }
        execute(r, cbw.data());
    }
}

// ---------------------------------------------------------------------------
// The class.

int class_init(usbd_class_node *) {
    msc_state &m = the_msc;
    std::lock_guard lock(m.mutex);
    if (!m.thread_started) {
        // The last unit defined is first in the list; the first is served.
        usbd_msc_lun *first = luns;
        while (first != nullptr && first->sim_next != nullptr) {
            first = first->sim_next;
        }
        sim::msc::unit_init(m.unit, first);
        m.thread_started = true;
        std::thread(transport_thread).detach();
    }
    return 0;
}

void class_describe(usbd_class_node *node, std::vector<uint8_t> *out) {
    // SCSI transparent command set over the bulk-only transport.
    sim::usbd::put_interface(out, node->first_interface, 2, USB_BCC_MASS_STORAGE, 0x06, 0x50);
    sim::usbd::put_endpoint(out, node, ep_in);
    sim::usbd::put_endpoint(out, node, ep_out);
}

void restart(msc_state &m, bool enabled) {
    std::lock_guard lock(m.mutex);
    m.enabled = enabled;
    m.awaiting_reset = false;
    m.generation++;
    m.done_in.clear();
    m.done_out.clear();
    m.cv.notify_all();
}

void class_enable(usbd_class_node *) {
    restart(the_msc, true);
}

void class_disable(usbd_class_node *) {
    restart(the_msc, false);
}

void class_transfer_done(usbd_class_node *node, sim::udc::buffer buf) {
    msc_state &m = the_msc;
    std::lock_guard lock(m.mutex);
    if (buf.tag != m.generation) {
        return;
    }
    (buf.endpoint == node->endpoints[ep_in] ? m.done_in : m.done_out).push_back(std::move(buf));
    m.cv.notify_all();
}

int class_to_host(usbd_class_node *, const usb_setup_packet &setup, std::vector<uint8_t> *reply) {
    if (setup.bRequest != req_get_max_lun || setup.wValue != 0 || setup.wLength != 1) {
        return -ENOTSUP;
    }
    reply->assign(1, 0); // one logical unit
    return 0;
}

int class_to_device(usbd_class_node *node, const usb_setup_packet &setup,
                    const std::vector<uint8_t> &) {
    if (setup.bRequest != req_bulk_only_reset || setup.wValue != 0 || setup.wLength != 0) {
        return -ENOTSUP;
    }
    msc_state &m = the_msc;
    std::lock_guard lock(m.mutex);
    // The command in progress is abandoned and what it queued is taken back;
    // the halts stay until the host clears them.
    m.awaiting_reset = false;
    m.generation++;
    m.done_in.clear();
    m.done_out.clear();
    (void)sim::udc::ep_dequeue(node->endpoints[ep_in]);
    (void)sim::udc::ep_dequeue(node->endpoints[ep_out]);
    m.cv.notify_all();
    return 0;
}

void class_feature_halt(usbd_class_node *, uint8_t endpoint, bool halted) {
    msc_state &m = the_msc;
    std::lock_guard lock(m.mutex);
    if (!halted && m.awaiting_reset) {
        (void)sim::udc::ep_set_halt(endpoint);
    }
}

const sim::usbd::class_api msc_api = {
    class_init,    class_describe,  class_enable,       class_disable, class_transfer_done,
    class_to_host, class_to_device, class_feature_halt, nullptr,
};

} // namespace

namespace sim::usbd {

void msc_set_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        msc_state &m = the_msc;
        m.node = {};
        m.node.name = "msc_0";
        m.node.api = &msc_api;
        m.node.data = &m;
        m.node.interface_count = 1;
        m.node.needs[ep_in] = {true, USB_EP_TYPE_BULK, bulk_packet, 0};
        m.node.needs[ep_out] = {false, USB_EP_TYPE_BULK, bulk_packet, 0};
        m.node.endpoint_count = 2;
        sim::usbd::class_add(&m.node);
    });
}

} // namespace sim::usbd

void sim_usbd_msc_lun_add(struct usbd_msc_lun *lun) {
    lun->sim_next = luns;
    luns = lun;
}
