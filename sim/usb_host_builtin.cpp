// The built-in USB host: enumeration, and the state the serial bridge
// (sim/usb_host_serial.cpp) and other host-side clients read.
//
// One thread enumerates: each time the device comes onto the bus it resets
// it, reads the device descriptor's first 8 bytes at address 0, resets
// again, gives it an address, reads the whole device descriptor, the
// configuration descriptor (its header, then all of it) and the strings,
// and sets the configuration. It then finds the CDC ACM functions through
// their interface associations and the mass-storage interface, and opens
// the serial functions (line coding 115200 8N1, the control-line state).
// A device that leaves the bus ends the session; the next arrival starts a
// new one.
#include "sim/usb_host_internal.h"

#include <pthread.h>

#include <thread>

namespace sim::usb_host {

using sim::usb::result;
using sim::usb::setup_packet;
using sim::usb::transfer_status;

namespace {

constexpr auto control_limit = std::chrono::milliseconds(2000);
constexpr uint8_t device_address = 1;

constexpr uint8_t req_get_descriptor = 0x06;
constexpr uint8_t req_set_address = 0x05;
constexpr uint8_t req_set_configuration = 0x09;
constexpr uint8_t desc_device = 1;
constexpr uint8_t desc_configuration = 2;
constexpr uint8_t desc_string = 3;
constexpr uint8_t desc_interface = 4;
constexpr uint8_t desc_endpoint = 5;
constexpr uint8_t desc_association = 11;
constexpr uint16_t lang_en_us = 0x0409;

constexpr uint8_t class_cdc = 0x02;
constexpr uint8_t subclass_acm = 0x02;
constexpr uint8_t class_cdc_data = 0x0A;
constexpr uint8_t class_storage = 0x08;
constexpr uint8_t subclass_scsi = 0x06;
constexpr uint8_t protocol_bulk_only = 0x50;

result get_descriptor(uint8_t type, uint8_t index, uint16_t lang, uint16_t length) {
    return sim::usb::control({0x80, req_get_descriptor, (uint16_t)(type << 8 | index), lang, length},
                             {}, control_limit);
}

bool ok(const result &r) {
    return r.status == transfer_status::ok;
}

// A device descriptor's string indices are read as an operating system
// reads them, to name the device; a failure there is not fatal.
void read_strings(const std::vector<uint8_t> &device, host_state &h) {
    result langs = get_descriptor(desc_string, 0, 0, 255);
    (void)langs;
    std::string names[3];
    for (int i = 0; i < 3; i++) {
        uint8_t index = device.size() >= 17 ? device[14 + (size_t)i] : 0;
        if (index == 0) {
            continue;
        }
        result r = get_descriptor(desc_string, index, lang_en_us, 255);
        if (!ok(r) || r.data.size() < 2) {
            continue;
        }
        for (size_t at = 2; at + 1 < r.data.size(); at += 2) {
            uint16_t unit = (uint16_t)(r.data[at] | r.data[at + 1] << 8);
            names[i] += unit < 0x80 ? (char)unit : '?';
        }
    }
    std::lock_guard lock(h.mutex);
    h.manufacturer = names[0];
    h.product = names[1];
    h.serial_number = names[2];
}

} // namespace

// ---------------------------------------------------------------------------
// The configuration descriptor, read without the device stack's help.

parsed_configuration parse_configuration(const std::vector<uint8_t> &d) {
    parsed_configuration c;
    if (d.size() < 9 || d[0] != 9 || d[1] != desc_configuration) {
        return c;
    }
    c.value = d[5];
    struct iface {
        uint8_t number, cls, subclass, protocol;
        std::vector<std::pair<uint8_t, uint16_t>> endpoints; // bulk: address, max packet
    };
    std::vector<iface> interfaces;
    struct association {
        uint8_t first, count, cls, subclass;
    };
    std::vector<association> associations;
    size_t at = 9;
    while (at + 2 <= d.size()) {
        uint8_t len = d[at];
        if (len < 2 || at + len > d.size()) {
            return parsed_configuration{};
        }
        uint8_t type = d[at + 1];
        if (type == desc_interface && len >= 9) {
            interfaces.push_back({d[at + 2], d[at + 5], d[at + 6], d[at + 7], {}});
        } else if (type == desc_endpoint && len >= 7 && !interfaces.empty()) {
            // Only bulk endpoints carry data for the clients here.
            if ((d[at + 3] & 3) == 2) {
                interfaces.back().endpoints.push_back(
                    {d[at + 2], (uint16_t)(d[at + 4] | d[at + 5] << 8)});
            }
        } else if (type == desc_association && len >= 8) {
            associations.push_back({d[at + 2], d[at + 3], d[at + 4], d[at + 5]});
        }
        at += len;
    }
    auto find = [&](uint8_t number) -> const iface * {
        for (const iface &i : interfaces) {
            if (i.number == number) {
                return &i;
            }
        }
        return nullptr;
    };
    auto bulk_pair = [](const iface &i, uint8_t *in, uint8_t *out, uint16_t *mps) {
        *in = *out = 0;
        for (auto [address, max_packet] : i.endpoints) {
            (address & 0x80 ? *in : *out) = address;
            *mps = max_packet;
        }
        return *in != 0 && *out != 0;
    };
    for (const association &a : associations) {
        if (a.cls != class_cdc || a.subclass != subclass_acm || a.count < 2) {
            continue;
        }
        const iface *comm = find(a.first);
        const iface *data = find((uint8_t)(a.first + 1));
        if (comm == nullptr || data == nullptr || data->cls != class_cdc_data) {
            continue;
        }
        cdc_function f;
        f.comm_interface = comm->number;
        if (bulk_pair(*data, &f.bulk_in, &f.bulk_out, &f.max_packet)) {
            c.serial.push_back(f);
        }
    }
    for (const iface &i : interfaces) {
        if (i.cls == class_storage && i.subclass == subclass_scsi &&
            i.protocol == protocol_bulk_only) {
            storage_interface s;
            s.interface = i.number;
            if (bulk_pair(i, &s.bulk_in, &s.bulk_out, &s.max_packet)) {
                s.present = true;
                c.storage = s;
            }
            break;
        }
    }
    c.valid = true;
    return c;
}

// ---------------------------------------------------------------------------
// Enumeration.

host_state &host() {
    static host_state *h = new host_state; // its threads outlive main
    return *h;
}

bool session_current(host_state &h, uint64_t session) {
    return h.session == session && h.connected;
}

static bool enumerate_once(host_state &h, uint64_t session) {
    sim::usb::bus_reset();
    result r = get_descriptor(desc_device, 0, 0, 8);
    if (!ok(r) || r.data.size() < 8) {
        return false;
    }
    sim::usb::bus_reset();
    if (!ok(sim::usb::control({0x00, req_set_address, device_address, 0, 0}, {}, control_limit))) {
        return false;
    }
    result device = get_descriptor(desc_device, 0, 0, 18);
    if (!ok(device) || device.data.size() < 18) {
        return false;
    }
    r = get_descriptor(desc_configuration, 0, 0, 9);
    if (!ok(r) || r.data.size() < 9) {
        return false;
    }
    uint16_t total = (uint16_t)(r.data[2] | r.data[3] << 8);
    result config = get_descriptor(desc_configuration, 0, 0, total);
    if (!ok(config) || config.data.size() != total) {
        return false;
    }
    read_strings(device.data, h);
    parsed_configuration parsed = parse_configuration(config.data);
    if (!parsed.valid) {
        return false;
    }
    if (!ok(sim::usb::control({0x00, req_set_configuration, parsed.value, 0, 0}, {}, control_limit))) {
        return false;
    }
    {
        std::lock_guard lock(h.mutex);
        if (!session_current(h, session)) {
            return false;
        }
        h.storage = parsed.storage;
        for (serial_state &s : h.ports) {
            s.present = false;
            s.sent_total = 0;
            s.eof_sent = false;
        }
        // The first function is the console and the second the data port;
        // a configuration with one of them alone names it by the device's
        // instance behind its interface.
        for (size_t i = 0; i < parsed.serial.size() && i < serial_port_count; i++) {
            int index = parsed.serial.size() == 1
                            ? sim::usbd::cdc_acm_index_of_interface(parsed.serial[i].comm_interface)
                            : (int)i;
            if (index < 0 || index >= serial_port_count) {
                continue;
            }
            h.ports[index].present = true;
            h.ports[index].function = parsed.serial[i];
            h.ports[index].model_index = index;
        }
    }
    for (int p = 0; p < serial_port_count; p++) {
        if (!serial_open_function(h, p, session)) {
            return false;
        }
    }
    std::lock_guard lock(h.mutex);
    if (!session_current(h, session)) {
        return false;
    }
    h.configured = true;
    h.configurations++;
    h.cv.notify_all();
    return true;
}

static void enumerator_thread() {
    pthread_setname_np(pthread_self(), "sim-usbhost");
    host_state &h = host();
    std::unique_lock lock(h.mutex);
    for (;;) {
        h.cv.wait(lock, [&] { return h.connected && h.enumerated_session != h.session; });
        uint64_t session = h.session;
        h.enumerated_session = session;
        lock.unlock();
        bool done = enumerate_once(h, session);
        lock.lock();
        if (!done && session_current(h, session)) {
            // The device is still there but did not answer as a device
            // should: a real host would give up on the port, so does this.
            h.failed_sessions++;
        }
    }
}

static void on_connection(bool up) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    h.connected = up;
    h.session++;
    h.configured = false;
    for (serial_state &s : h.ports) {
        s.present = false;
    }
    h.storage = {};
    h.cv.notify_all();
}

void start() {
    host_state &h = host();
    {
        std::lock_guard lock(h.mutex);
        if (h.started) {
            return;
        }
        h.started = true;
        for (int p = 0; p < serial_port_count; p++) {
            sim::usbd::cdc_acm_host_expected(p, h.ports[p].terminal_connected);
        }
    }
    std::thread(enumerator_thread).detach();
    serial_start(h);
    sim::usb::set_connection_callback(on_connection);
    sim::usb::set_vbus(true);
    if (sim::usb::connected()) {
        on_connection(true);
    }
}

bool started() {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    return h.started;
}

uint64_t configuration_count() {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    return h.configurations;
}

bool wait_configured(std::chrono::milliseconds timeout, storage_interface *out, uint64_t *count) {
    host_state &h = host();
    std::unique_lock lock(h.mutex);
    if (!h.cv.wait_for(lock, timeout, [&] { return h.configured; })) {
        return false;
    }
    if (out != nullptr) {
        *out = h.storage;
    }
    if (count != nullptr) {
        *count = h.configurations;
    }
    return true;
}

bool serial_open(serial_port port) {
    host_state &h = host();
    std::lock_guard lock(h.mutex);
    return h.configured && h.ports[(int)port].present;
}

} // namespace sim::usb_host
