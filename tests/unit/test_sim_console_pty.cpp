// The console on a pseudo-terminal: connected (DTR) only while a client has
// the terminal open, output dropped while nobody is there, input and output
// carried both ways, raw (no echo, no line ending changes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "sim/sim.h"
#include "tests/unit/support/usb_console.h"
#include "tests/unit/support/usb_device.h"

namespace {

const device *uart = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));

class ConsoleOnPty : public ::testing::Environment {
public:
    void SetUp() override {
        sim::console_config config;
        config.kind = sim::console_kind::pty;
        usb_test::start_console_over_usb(config, [] { usb_test::bring_up({"cdc_acm_0"}); });
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new ConsoleOnPty);

bool dtr() {
    uint32_t v = 7;
    EXPECT_EQ(uart_line_ctrl_get(uart, UART_LINE_CTRL_DTR, &v), 0);
    return v == 1;
}

template <class Cond>
bool eventually(Cond cond) {
    for (int i = 0; i < 1000; i++) {
        if (cond()) {
            return true;
        }
        k_msleep(1);
    }
    return false;
}

void say(const std::string &text) {
    for (char ch : text) {
        uart_poll_out(uart, (unsigned char)ch);
    }
}

// What the client reads within [ms] milliseconds.
std::string client_reads(int fd, int ms) {
    std::string got;
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, (size_t)n);
        ms = 50;
    }
    return got;
}

TEST(ConsolePty, ConnectedOnlyWhileAClientIsThere) {
    std::string path = sim::console_pty_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(eventually([] { return !dtr(); }));
    say("nobody hears this\r\n");
    k_msleep(50);

    int client = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(eventually(dtr));
    EXPECT_EQ(client_reads(client, 100), ""); // dropped, not delivered late

    say("hello\n\r\n");
    EXPECT_EQ(client_reads(client, 1000), "hello\n\r\n");

    ASSERT_EQ(write(client, "ab\r\x03", 4), 4);
    std::string got;
    ASSERT_TRUE(eventually([&] {
        unsigned char ch;
        while (uart_poll_in(uart, &ch) == 0) {
            got += (char)ch;
        }
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "ab\r\x03");
    EXPECT_EQ(client_reads(client, 50), ""); // no echo

    close(client);
    EXPECT_TRUE(eventually([] { return !dtr(); }));

    // A second client finds the board again.
    client = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(eventually(dtr));
    say("again");
    EXPECT_EQ(client_reads(client, 1000), "again");
    close(client);
}

} // namespace
