// End of piped input powers the board off (exit status 0), but only after
// the firmware has read every byte and asked for more, and with all output
// handed to the host first. Each case runs in a child process, since the
// console exists once per process and power-off ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "sim/sim.h"
#include "tests/unit/support/usb_console.h"
#include "tests/unit/support/usb_device.h"

namespace {

const device *uart = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));

// Starts the console with the host writing [first], then, a little later,
// [second] before it closes the line; output goes to [out_fd].
void start_with_input(const std::string &first, const std::string &second, int out_fd) {
    alarm(20); // a board that never powers off fails instead of hanging
    int in[2];
    if (pipe(in) != 0) {
        abort();
    }
    if (write(in[1], first.data(), first.size()) != (ssize_t)first.size()) {
        abort();
    }
    std::thread([=] {
        k_msleep(50);
        if (write(in[1], second.data(), second.size()) != (ssize_t)second.size()) {
            abort();
        }
        close(in[1]);
    }).detach();
    sim::console_config config;
    config.kind = sim::console_kind::streams;
    config.in_fd = in[0];
    config.out_fd = out_fd;
    usb_test::start_console_over_usb(config, [] { usb_test::bring_up({"cdc_acm_0"}); });
}

// The firmware's side: polls for input for ever, reporting what it read.
[[noreturn]] void read_forever() {
    std::string got;
    for (;;) {
        unsigned char c;
        if (uart_poll_in(uart, &c) == 0) {
            got += (char)c;
            fprintf(stderr, "read [%s]\n", got.c_str());
        }
    }
}

TEST(ConsoleEofDeathTest, PowersOffOnlyAfterEveryByteIsRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Before the second part arrives the input is empty but not ended: the
    // board must keep running until it has read "abcdef".
    EXPECT_EXIT(
        {
            start_with_input("abc", "def", STDOUT_FILENO);
            read_forever();
        },
        ::testing::ExitedWithCode(0), "read \\[abcdef\\]");
}

TEST(ConsoleEofDeathTest, EmptyInputPowersOffAtTheFirstRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_with_input("", "", STDOUT_FILENO);
            k_msleep(100); // the end has been seen by now
            unsigned char c;
            uart_poll_in(uart, &c);
            fprintf(stderr, "still running\n");
            abort();
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST(ConsoleEofDeathTest, OutputReachesTheHostBeforePowerOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again: it must write to the parent's file.
    constexpr const char *env_name = "CORVANE_TEST_CONSOLE_OUT";
    std::string path;
    if (const char *inherited = getenv(env_name)) {
        path = inherited;
    } else {
        char name[] = "/tmp/corvane-console-XXXXXX";
        int made = mkstemp(name);
        ASSERT_GE(made, 0);
        close(made);
        path = name;
        setenv(env_name, name, 1);
    }
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    constexpr size_t n = 200000;
    EXPECT_EXIT(
        {
            start_with_input("", "", fd);
            for (size_t i = 0; i < n; i++) {
                uart_poll_out(uart, (unsigned char)('0' + i % 10));
            }
            k_msleep(100);
            read_forever();
        },
        ::testing::ExitedWithCode(0), "");
    std::string written(n + 1, '\0');
    ssize_t got = pread(fd, written.data(), written.size(), 0);
    close(fd);
    unlink(path.c_str());
    unsetenv(env_name);
    ASSERT_EQ(got, (ssize_t)n);
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(written[i], (char)('0' + i % 10)) << i;
    }
}

} // namespace
