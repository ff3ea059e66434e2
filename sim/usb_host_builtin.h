// The built-in USB host: the computer at the far end of the board's USB
// port when no external host (USB/IP) owns it. It supplies VBUS, waits for
// the device, resets and enumerates it as an operating system does, opens
// the CDC ACM functions it finds (the first is the console, the second the
// data port) and carries their bytes to and from a terminal side, and tells
// other host-side clients (the folder mirror's SCSI client) when the device
// is configured and where its mass-storage interface is.
//
// Everything runs on the host's own threads over sim/usb.h; every call here
// is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim::usb_host {

// The CDC ACM functions in the order of their interface associations.
enum class serial_port : int { console = 0, data = 1 };
constexpr int serial_port_count = 2;

// The terminal side of one serial port. [received] takes the bytes the
// device sent; it runs on the port's delivery thread and may block (the
// host then stops reading from the device, which holds the firmware back).
struct serial_sink {
    std::function<void(const uint8_t *bytes, size_t n)> received;
};

// Starts the host once per process: VBUS on, and from then on an
// enumeration each time the device comes onto the bus (after power-up, a
// bus reset of the device's own, a reboot).
void start();
// Whether start() ran: with --usbip the external host owns the port and
// the built-in host never attaches.
bool started();

void set_sink(serial_port port, serial_sink sink);

// The terminal side is open (a terminal, a stream, a client on the
// pseudo-terminal): the host holds DTR and RTS while it is, and drops them
// when it is not. Takes effect now when the function is open, and at every
// later enumeration.
void set_terminal_connected(serial_port port, bool connected);

// Queues terminal bytes for the device's bulk OUT endpoint: at most [n],
// fewer when the queue is full (flow control: nothing is dropped). Returns
// how many were taken.
size_t send(serial_port port, const uint8_t *bytes, size_t n);
// Room in the port's queue.
size_t send_room(serial_port port);
// Waits until the queue has room, or [timeout].
bool wait_send_room(serial_port port, std::chrono::milliseconds timeout);
// Bytes queued and not yet accepted by the device (also while no device is
// there): what a reboot hands to the next boot.
std::string unsent(serial_port port);

// The terminal side has no more input: once every byte queued before it has
// reached the device, the host tells the device's serial function that the
// input has ended after them.
void end_of_input(serial_port port);

// The port's function exists in the current configuration.
bool serial_open(serial_port port);
// Waits until the device has nothing left to send on [port] and everything
// it sent has been handed to the sink, or [timeout].
bool flush(serial_port port, std::chrono::milliseconds timeout);

// The mass-storage interface of the current configuration.
struct storage_interface {
    bool present = false;
    uint8_t interface = 0;
    uint8_t bulk_in = 0;  // endpoint address, bit 7 set
    uint8_t bulk_out = 0;
    uint16_t max_packet = 0;
};

// Configurations the host has completed since start (a new enumeration
// counts again): a client that saw one number and later sees another knows
// the device was reset under it.
uint64_t configuration_count();
// Waits until the device is configured, or [timeout]. The interface found,
// and the count at that moment, come back in [out] / [count] (may be null).
bool wait_configured(std::chrono::milliseconds timeout, storage_interface *out,
                     uint64_t *count);

} // namespace sim::usb_host

namespace sim::usbd {

// The CDC ACM model's sim-only signal from the host: the input of instance
// [index] has ended after the [total] bytes the host sent since the current
// configuration began. Once the firmware has read all of them and asks for
// more (uart_poll_in outside an interrupt), the model calls the function
// set with on_input_exhausted.
void cdc_acm_end_of_input(int index, uint64_t total);
void cdc_acm_on_input_exhausted(void (*exhausted)(int index));
// A terminal waits for instance [index]: output the firmware writes before
// the host has opened the port waits for it (for a while) instead of being
// dropped.
void cdc_acm_host_expected(int index, bool expected);
// The instance has nothing queued or in flight towards the host; [sent]
// gets the bytes it has handed to the host since the process started.
bool cdc_acm_tx_idle(int index, uint64_t *sent);
// The instance whose communication interface is [interface] in the
// current configuration, or -1.
int cdc_acm_index_of_interface(uint8_t interface);

} // namespace sim::usbd
