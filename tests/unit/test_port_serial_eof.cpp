// Piped input seen from the firmware's side: a reader that sleeps whenever
// nothing is waiting (as the prompt does) still reads every byte, and the
// end of input, even when it comes while the reader sleeps, powers the board
// off with status 0. Each case runs in a child process, since power-off ends
// it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <zephyr/kernel.h>

#include "sim/sim.h"
#include "supervisor/port.h"
#include "supervisor/usb.h"
#include "tests/unit/support/usb_console.h"

namespace {

// The host sends [first] at once and [second] a little later, then ends.
void boot_with_input(const std::string &first, const std::string &second) {
    alarm(20); // a board that never powers off fails instead of hanging
    sim::log_discard(); // only the reader's reports go to standard error
    int in[2];
    if (pipe(in) != 0 || write(in[1], first.data(), first.size()) != (ssize_t)first.size()) {
        abort();
    }
    std::thread([=] {
        k_msleep(100);
        if (write(in[1], second.data(), second.size()) != (ssize_t)second.size()) {
            abort();
        }
        k_msleep(100);
        close(in[1]);
    }).detach();
    sim::console_config config;
    config.kind = sim::console_kind::streams;
    config.in_fd = in[0];
    config.out_fd = STDOUT_FILENO;
    port_init();
    usb_test::start_console_over_usb(config, [] {
        port_heap_init();
        usb_init();
    });
    port_serial_init();
}

// Reads as the prompt does: sleep without a deadline until a byte comes.
[[noreturn]] void prompt_reader() {
    std::string got;
    for (;;) {
        if (port_serial_bytes_available() > 0) {
            got += port_serial_read();
            fprintf(stderr, "read [%s]\n", got.c_str());
        } else {
            port_idle_until_interrupt();
        }
    }
}

TEST(PortSerialEofDeathTest, SleepingReaderGetsEverythingThenPowersOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            boot_with_input("print(1)\r\n", "x = 2\r\n");
            prompt_reader();
        },
        ::testing::ExitedWithCode(0), "read \\[print\\(1\\)\r\nx = 2\r\n\\]");
}

TEST(PortSerialEofDeathTest, EmptyInputPowersOffTheSleepingReader) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            boot_with_input("", "");
            prompt_reader();
        },
        ::testing::ExitedWithCode(0), "^$");
}

} // namespace
