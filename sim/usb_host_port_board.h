// The board's own USB device on a host port (sim/usb_host_port.h), for the
// hosts that drive it: the USB/IP server and the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sim/usb_host_port.h"

namespace sim {

struct options;

// The address the USB/IP host gives the board's device: the device number
// its device list shows.
constexpr uint8_t usbip_device_address = 2;

// Waits up to [timeout] for the device to come on the bus (VBUS is the
// caller's), resets it and gives it [address]; [out] then stands for this
// device until it leaves the bus. A device that comes back later is opened
// anew. False with a message in [error] when it does not come, leaves at
// once, does not take the address, or is open already.
bool board_port_open(uint8_t address, std::chrono::milliseconds timeout, usb_host_port *out,
                     std::string *error);

// With --usbip PORT: plugs the board in and hands its device to the USB/IP
// server (usbip_hook_device_ready) each time it comes on the bus. The
// built-in host stays away from the bus then. The server listens from now
// on: a port that cannot be had ends the process (status 2) with a message.
// Without the option it does nothing. [opts] must outlive the process's run.
void usbip_host_start(const options &opts);

} // namespace sim
