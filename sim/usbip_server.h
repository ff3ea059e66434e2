// The board's USB device offered to other machines' hosts over USB/IP (the
// Linux kernel's protocol, version 1.1.1), on a TCP port of 127.0.0.1 only:
// `usbip list -r 127.0.0.1` shows it as bus id "1-1" and `usbip attach`
// imports it where the kernel allows, as the usbip-host driver exports a
// device plugged into a real machine.
#pragma once

#include <cstdint>
#include <string>

#include "sim/usb_host_port.h"

namespace sim {

struct options;
struct usbip_server;

// Listens on 127.0.0.1:[port] (0: a free port, for tests). Null with a
// message in [error] when the port cannot be had.
usbip_server *usbip_server_start(uint16_t port, std::string *error);
// The port it listens on.
uint16_t usbip_server_port(const usbip_server *server);
// Offers [device] (one at a time): reads its device and configuration
// descriptors through control transfers and selects its first
// configuration, as a host's kernel does before it exports a device. Must
// not be called on the thread that runs the device's completions. False with
// a message in [error] when the device does not answer sensibly or another
// is attached.
bool usbip_server_attach(usbip_server *server, const usb_host_port &device, std::string *error);
// Withdraws the device: the importing client's connection is dropped (its
// pending transfers unlinked) and the device list is empty again. Returns
// when the server no longer calls the device. The device leaving its port
// (its disconnect notification) does the same without waiting.
void usbip_server_detach(usbip_server *server);
// Closes every connection and the listening socket, and frees the server.
void usbip_server_stop(usbip_server *server);

// With --usbip PORT: starts the server on that port now, so that a port
// that cannot be had is reported at start-up. Without the option, or once
// started, it does nothing and returns true. False with a message in
// [error].
bool usbip_hook_start(const options &opts, std::string *error);

// Hook for the USB device controller: the board hands its device to USB/IP
// here once the device is on its port. With --usbip PORT it starts the
// server on that port unless usbip_hook_start has, and attaches [device]; without it the call
// does nothing and returns true. False with a message in [error].
bool usbip_hook_device_ready(const options &opts, const usb_host_port &device,
                             std::string *error);

} // namespace sim
