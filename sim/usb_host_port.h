// What a USB host needs of a device on one of its ports: its speed, the
// submission of transfers to its endpoints, their cancellation, and word
// that the device has gone. A host (the USB/IP server, the built-in host)
// learns everything else, descriptors included, through control transfers
// on endpoint 0, as a host on a real bus does.
//
// The port is a table of functions over a context, as a driver API is: the
// device controller model fills one in for the board's device, and a test
// fills one in for a fake device. Every function may be called from any
// thread at any time; the port does its own locking.
//
// The device on the port has already been reset and given its address (the
// port's business, as a hub's is); choosing a configuration is the host's.
//
// A transfer's life: submit hands the port a request and a buffer, and the
// port calls the completion exactly once, unless unlink cancelled the
// transfer first. The completion may run on any thread, the device's own or
// the caller's (it may even run before submit returns), so it must not
// block for long, must not call unlink and must not take a lock that the
// submitting thread holds across submit or unlink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

// The values are those of the Linux kernel's enum usb_device_speed, which
// USB/IP sends as they are.
enum class usb_speed : uint32_t { unknown = 0, low = 1, full = 2, high = 3 };

// The values are the endpoint descriptor's bmAttributes transfer types.
enum class usb_transfer_type : uint8_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

enum class usb_status {
    ok,           // done; a short IN transfer is still ok
    stall,        // the endpoint answered STALL (or the control request was refused)
    no_endpoint,  // the device has no such endpoint, or not of that type
    overflow,     // the device sent more than the buffer holds (babble)
    disconnected, // the device has gone; the transfer did not complete
    error,        // any other failure of the transfer on the bus
};

// The eight bytes of a control transfer's SETUP stage, as they go on the bus
// (little-endian words).
struct usb_setup_packet {
    uint8_t bytes[8];
    uint8_t request_type() const { return bytes[0]; }
    uint8_t request() const { return bytes[1]; }
    uint16_t value() const { return (uint16_t)(bytes[2] | bytes[3] << 8); }
    uint16_t index() const { return (uint16_t)(bytes[4] | bytes[5] << 8); }
    uint16_t length() const { return (uint16_t)(bytes[6] | bytes[7] << 8); }
};

struct usb_transfer_request {
    // Endpoint number with the direction bit 0x80 for IN. For a control
    // transfer the bit gives the direction of the data stage, and agrees with
    // bit 7 of the setup packet's request type when there is a data stage.
    uint8_t endpoint = 0;
    usb_transfer_type type = usb_transfer_type::control;
    usb_setup_packet setup = {}; // control transfers only
    // OUT: the bytes to send; IN: where the received bytes go. The buffer
    // belongs to the port from submit until the completion has been called
    // or unlink has returned true. For a control transfer [length] is the
    // data stage's length, at most the setup packet's wLength.
    uint8_t *buffer = nullptr;
    size_t length = 0;
    // OUT: end a transfer whose length is a multiple of the endpoint's
    // packet size with a zero-length packet.
    bool zero_packet = false;
};

// [actual]: the bytes transferred (sent or received) before the transfer
// ended, whatever the status.
using usb_completion = std::function<void(usb_status status, size_t actual)>;

// An accepted transfer, for unlink; never 0.
using usb_transfer_handle = uint64_t;

struct usb_host_port_api {
    usb_speed (*speed)(void *context);
    // Queues the transfer; [done] is called as described above. A request
    // the port cannot carry out (no such endpoint, device gone) is accepted
    // and completes at once with the status that says why.
    usb_transfer_handle (*submit)(void *context, const usb_transfer_request &request,
                                  usb_completion done);
    // Cancels the transfer if it is still pending: true when it was, and then
    // its completion is never called and the buffer is the caller's again.
    // False when it has completed or is completing right now: its completion
    // has been or is being called. Returns at once in either case.
    bool (*unlink)(void *context, usb_transfer_handle handle);
    // [gone] is called once when the device leaves the port (unplugged, the
    // board powered off), after every pending transfer has completed with
    // usb_status::disconnected. A later call replaces the handler; an empty
    // function removes it. Transfers submitted after that complete at once
    // with usb_status::disconnected.
    void (*on_disconnect)(void *context, std::function<void()> gone);
};

struct usb_host_port {
    const usb_host_port_api *api;
    void *context;

    usb_speed speed() const { return api->speed(context); }
    usb_transfer_handle submit(const usb_transfer_request &request, usb_completion done) const {
        return api->submit(context, request, std::move(done));
    }
    bool unlink(usb_transfer_handle handle) const { return api->unlink(context, handle); }
    void on_disconnect(std::function<void()> gone) const {
        api->on_disconnect(context, std::move(gone));
    }
};

} // namespace sim
