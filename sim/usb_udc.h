// The device controller as the device stack drives it (the nRF5340's USBD:
// full speed, control endpoint 0 with 64-byte packets, endpoints 1 to 7 in
// each direction for bulk and interrupt, VBUS detection). The host side is
// sim/usb.h.
//
// The stack hands the controller buffers: an IN buffer holds bytes to send
// (in packets of the endpoint's size, then a zero-length packet when [zlp]
// is set and the bytes fill whole packets); an OUT buffer has room for
// [capacity] bytes and completes when it is full or a short packet arrives.
// Completed buffers come back as events, in order per endpoint. Events go
// to the stack's sink function, called without the controller's lock
// held; the sink only queues them for the stack's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zephyr/usb/usb_ch9.h>

namespace sim::udc {

enum class event_kind {
    vbus_ready,
    vbus_removed,
    reset,   // bus reset: every endpoint but 0 is disabled
    setup,   // a control request: setup and, host to device, its data stage
    transfer, // a buffer completed
};

struct buffer {
    uint8_t endpoint = 0;
    std::vector<uint8_t> data; // IN: to send; OUT: what arrived
    size_t capacity = 0;       // OUT
    bool zlp = false;          // IN
    uint64_t tag = 0;          // the stack's
    int err = 0;               // at completion: 0, -ECONNABORTED (dequeued), -EOVERFLOW
};

struct event {
    event_kind kind;
    usb_setup_packet setup{};
    std::vector<uint8_t> setup_data;
    uint64_t control_seq = 0; // setup: answer with this number
    buffer buf;               // transfer
};

using event_sink = void (*)(void *context, event ev);

constexpr uint16_t ep0_max_packet = 64;
// Endpoint numbers 1..7 in each direction, as on the nRF5340's USBD.
constexpr uint8_t max_endpoint_number = 7;

// Attaches the stack; once attached, present VBUS is reported at once.
int init(event_sink sink, void *context);
int shutdown();
// The pull-up: the device appears on the bus (with VBUS) or leaves it.
int enable();
int disable();
bool can_detect_vbus();
bool is_vbus_present();

// [attributes] is the endpoint descriptor's bmAttributes; 0: done,
// -EINVAL for a bad address, type or size, -EALREADY when enabled.
int ep_enable(uint8_t endpoint, uint8_t attributes, uint16_t max_packet);
// Dequeues its buffers and ends the host's transfers (no_endpoint).
int ep_disable(uint8_t endpoint);
int ep_set_halt(uint8_t endpoint);
int ep_clear_halt(uint8_t endpoint);
bool ep_is_halted(uint8_t endpoint);
bool ep_is_enabled(uint8_t endpoint);
int ep_enqueue(buffer buf);
// Returns every queued buffer of [endpoint] with err -ECONNABORTED.
int ep_dequeue(uint8_t endpoint);

// Answers control request [seq]: its IN data stage (cut to wLength), its
// status stage (host to device, or no data stage), or a stall. Answers to a
// request that the host gave up on are ignored.
void control_in(uint64_t seq, std::vector<uint8_t> data);
void control_status(uint64_t seq);
void control_stall(uint64_t seq);
// Applied after the status stage of SET_ADDRESS, as the hardware does.
void set_address(uint8_t address);

} // namespace sim::udc
