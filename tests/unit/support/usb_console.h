// The console as the board has it: the terminal side (sim/console.cpp) on
// the test's descriptors, the built-in USB host, and the USB device brought
// up by [bring_up_device] (the port's usb_init, or the device stack set up
// by the test), ready once the host has configured the device and opened
// the console's function.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/sim.h"
#include "sim/usb_host_builtin.h"

namespace usb_test {

inline void start_console_over_usb(const sim::console_config &config, void (*bring_up_device)()) {
    sim::console_start(config);
    sim::usb_host::start();
    bring_up_device();
    ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(10), nullptr, nullptr));
    for (int i = 0; i < 10000 && !sim::usb_host::serial_open(sim::usb_host::serial_port::console);
         i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sim::usb_host::serial_open(sim::usb_host::serial_port::console));
}

} // namespace usb_test
