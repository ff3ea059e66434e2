// What the built-in host's parts share (sim/usb_host_builtin.cpp,
// sim/usb_host_serial.cpp): the host's state under one mutex, and the
// configuration as the host reads it from the descriptors.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/usb.h"
#include "sim/usb_host_builtin.h"

namespace sim::usb_host {

// One CDC ACM function: its communication interface (class requests go
// there) and the data interface's bulk pair.
struct cdc_function {
    uint8_t comm_interface = 0;
    uint8_t bulk_in = 0;
    uint8_t bulk_out = 0;
    uint16_t max_packet = 0;
};

struct parsed_configuration {
    bool valid = false;
    uint8_t value = 0;
    std::vector<cdc_function> serial; // in the order of their associations
    storage_interface storage;
};

// Reads a whole configuration descriptor; valid is false when a descriptor
// does not fit or the header is wrong.
parsed_configuration parse_configuration(const std::vector<uint8_t> &descriptor);

struct serial_state {
    serial_sink sink;
    bool terminal_connected = false;
    bool present = false; // the function is in the current configuration
    cdc_function function;
    int model_index = 0; // the device's instance behind it (0: console, 1: data)
    // Towards the device.
    std::string out_queue;
    uint64_t sent_total = 0; // accepted by the device in this configuration
    bool eof_requested = false;
    bool eof_sent = false;
    // From the device.
    uint64_t received_total = 0; // since start, for flush
    bool delivering = false;
};

struct host_state {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool connected = false;
    uint64_t session = 0; // a new one each time the device comes or goes
    uint64_t enumerated_session = 0;
    uint64_t failed_sessions = 0;
    bool configured = false;
    uint64_t configurations = 0;
    storage_interface storage;
    serial_state ports[serial_port_count];
    std::string manufacturer, product, serial_number;
};

host_state &host();
// Mutex held.
bool session_current(host_state &h, uint64_t session);

// The serial bridge: its threads, and opening a function after
// SET_CONFIGURATION (line coding, control-line state); false when the
// device did not answer.
void serial_start(host_state &h);
bool serial_open_function(host_state &h, int port, uint64_t session);

} // namespace sim::usb_host
