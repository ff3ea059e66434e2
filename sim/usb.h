// The board's USB port as a host sees it: the full-speed bus between a host
// (the built-in host, a USB/IP server, a test) and the device controller
// (sim/usb_controller.cpp). A host supplies VBUS, resets the bus, and
// submits transfers: control transfers on endpoint 0, bulk and interrupt
// transfers on an endpoint address (bit 7 set: IN, device to host).
//
// Transfers complete the way a host controller completes them:
// - IN: when [length] bytes arrived or the device sent a short packet (a
//   packet below the endpoint's maximum size, a zero-length one included);
// - OUT: when every packet was accepted; [data] goes out in packets of the
//   maximum size, the last one short, and one zero-length packet follows a
//   transfer that fills whole packets when [zero_packet] is set (and
//   always for an empty transfer);
// - a device that is not ready answers NAK, and the transfer waits:
//   there is no time limit in the controller, the synchronous calls below
//   cancel after their time-out (status timeout, with what had moved).
// Transfers on one endpoint complete in submission order. Control
// transfers are served one at a time, also in order.
//
// Every call is thread-safe. Completion functions run on whichever thread
// completed the transfer (a host's, the device stack's), never with the
// controller's lock held; they may submit and cancel, and should not block.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim::usb {

enum class transfer_status {
    ok,
    stall,        // the endpoint is halted, or the device refused a control request
    timeout,      // synchronous calls: cancelled after the time-out (NAKed)
    cancelled,    // cancelled by the host, or ended by a bus reset
    disconnected, // the device is not on the bus (no VBUS or no pull-up) or left it
    overflow,     // the device sent more than the buffer holds (babble)
    no_endpoint,  // no such endpoint in the device's current configuration
};

const char *status_name(transfer_status s);

struct setup_packet {
    uint8_t request_type; // bmRequestType
    uint8_t request;      // bRequest
    uint16_t value;
    uint16_t index;
    uint16_t length; // bytes of the data stage
};

struct result {
    transfer_status status = transfer_status::ok;
    std::vector<uint8_t> data; // IN: what arrived (also for a partial transfer)
    size_t actual = 0;         // bytes moved
};

using completion = std::function<void(result)>;
using transfer_id = uint64_t;

// ---------------------------------------------------------------------------
// The bus.

// VBUS from the host: a controller that detects it tells the device stack.
// Removing it disconnects the device and ends every pending transfer.
void set_vbus(bool present);
bool vbus();
// The device is on the bus: VBUS and the device's pull-up.
bool connected();
// Waits until connected() is [want]; false after [timeout].
bool wait_connected(bool want, std::chrono::milliseconds timeout);
// Called with the new connected() each time it changes (one function; null
// removes it). Runs on the thread that changed it, without locks held.
void set_connection_callback(std::function<void(bool)> callback);
// A bus reset: pending transfers end (cancelled), the device returns to its
// default state (address 0, not configured, only endpoint 0).
void bus_reset();
// The address the device took with SET_ADDRESS (0 after reset).
uint8_t device_address();

// ---------------------------------------------------------------------------
// Asynchronous transfers. Each returns an id for cancel(); the completion
// may run before the call returns.

// [out_data] is the data stage of a host-to-device request (its size must
// be setup.length); an IN request receives at most setup.length bytes.
transfer_id submit_control(const setup_packet &setup, std::vector<uint8_t> out_data,
                           completion done);
transfer_id submit_in(uint8_t endpoint, size_t length, completion done);
transfer_id submit_out(uint8_t endpoint, std::vector<uint8_t> data, bool zero_packet,
                       completion done);
// Ends a pending transfer with status cancelled (its completion runs);
// false when it had already completed.
bool cancel(transfer_id id);

// ---------------------------------------------------------------------------
// Synchronous forms: wait for the completion, or cancel after [timeout].

result control(const setup_packet &setup, std::span<const uint8_t> out_data,
               std::chrono::milliseconds timeout);
result transfer_in(uint8_t endpoint, size_t length, std::chrono::milliseconds timeout);
result transfer_out(uint8_t endpoint, std::span<const uint8_t> data, std::chrono::milliseconds timeout,
                    bool zero_packet = false);

} // namespace sim::usb
