// The console as the board has it: the terminal side (sim/console.cpp) on
// the test's descriptors, the built-in USB host, and the USB device brought
// up by [bring_up_device] (the port's usb_init, or the device stack set up
// by the test), ready once the host has configured the device and opened
// the console's function.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "sim/sim.h"
#include "sim/usb_host_builtin.h"
#include "supervisor/port.h"
#include "supervisor/usb.h"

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

// The board's own console on two pipes, as a test program's board has it:
// the port's USB bring-up, the built-in host and the terminal side, then the
// port console. The test writes to [*host_in] (when asked for) and reads what
// the board prints from [*host_out].
inline void start_board_console_on_pipes(int *host_in, int *host_out) {
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    if (host_in != nullptr) {
        *host_in = in[1];
    }
    *host_out = out[0];
    sim::console_config config;
    config.kind = sim::console_kind::streams;
    config.in_fd = in[0];
    config.out_fd = out[1];
    config.power_off_at_end_of_input = false;
    port_init();
    start_console_over_usb(config, [] {
        port_heap_init();
        usb_init();
    });
    port_serial_early_init();
    port_serial_init();
}

} // namespace usb_test
