// The console UART through the driver API, with its terminal side on pipes
// and the built-in USB host between them: polled output, the receive
// interrupt (interrupt context, level-triggered, held off by irq_lock),
// polled input, the bounded receive FIFO and line control.
#include <gtest/gtest.h>

#include "tests/unit/support/host_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "sim/sim.h"
#include "tests/unit/support/usb_console.h"
#include "tests/unit/support/usb_device.h"

namespace {

int host_in = -1;  // what the host sends
int host_out = -1; // what the host receives
const device *uart = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));

class ConsoleOnPipes : public ::testing::Environment {
public:
    void SetUp() override {
        int in[2];
        int out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        host_in = in[1];
        host_out = out[0];
        sim::console_config config;
        config.kind = sim::console_kind::streams;
        config.in_fd = in[0];
        config.out_fd = out[1];
        config.power_off_at_end_of_input = false;
        usb_test::start_console_over_usb(config, [] { usb_test::bring_up({"cdc_acm_0"}); });
    }
};
// The variable exists so that registration runs during static initialization, before the tests
// start. Googletest owns the environment object and deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new ConsoleOnPipes);

void send(const std::string &bytes) {
    host_send(host_in, bytes);
}

std::string receive(size_t n) {
    return host_receive(host_out, n);
}

// Retries up to 1000 times with a 1 ms sleep between tries, since bytes cross the pipes
// asynchronously. The condition may consume input, so it has to keep its progress outside itself.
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

// The receive interrupt handler of the tests: takes at most `per_call`
// bytes each time it runs.
std::mutex seen_mutex;
std::string seen;
std::atomic<int> calls;
std::atomic<bool> all_in_isr{true};
std::atomic<int> per_call{1000};

void rx_handler(const device *dev, void *user_data) {
    EXPECT_EQ(user_data, &seen);
    calls++;
    if (!k_is_in_isr()) {
        all_in_isr = false;
    }
    int taken = 0;
    // The budget is checked first, so a spent handler returns with bytes still pending. With
    // per_call at 1 and ten bytes waiting, nine are left to later interrupts.
    while (taken < per_call && uart_irq_update(dev) && uart_irq_rx_ready(dev)) {
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        std::lock_guard lock(seen_mutex);
        seen += (char)c;
        taken++;
    }
}

std::string seen_now() {
    std::lock_guard lock(seen_mutex);
    return seen;
}

class ConsoleTest : public ::testing::Test {
protected:
    // The interrupt goes off first, so that the old handler can't compete with the drain for
    // leftover bytes. It stays off afterwards: each test enables it when needed.
    void SetUp() override {
        uart_irq_rx_disable(uart);
        unsigned char c;
        while (uart_poll_in(uart, &c) == 0) {
        }
        std::lock_guard lock(seen_mutex);
        seen.clear();
        calls = 0;
        all_in_isr = true;
        per_call = 1000;
        uart_irq_callback_user_data_set(uart, rx_handler, &seen);
    }
    void TearDown() override {
        uart_irq_rx_disable(uart);
    }
};

TEST_F(ConsoleTest, IsTheReadyChosenConsole) {
    EXPECT_TRUE(device_is_ready(uart));
    uint32_t v = 0;
    ASSERT_EQ(uart_line_ctrl_get(uart, UART_LINE_CTRL_DTR, &v), 0);
    EXPECT_EQ(v, 1u); // a plain stream is always connected
    EXPECT_EQ(uart_line_ctrl_get(uart, 0x80, &v), -ENOTSUP);
}

TEST_F(ConsoleTest, PolledOutputReachesTheHostInOrder) {
    std::string text = "hello\r\nworld";
    for (char c : text) {
        uart_poll_out(uart, (unsigned char)c);
    }
    EXPECT_EQ(receive(text.size()), text);
    std::string big(100000, 'x');
    // Nothing calls receive until all 100000 bytes are written, so the console must accept them
    // without waiting for this test to read.
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = (char)('a' + i % 26);
        uart_poll_out(uart, (unsigned char)big[i]);
    }
    EXPECT_EQ(receive(big.size()), big);
}

TEST_F(ConsoleTest, ReceiveInterruptRunsInInterruptContext) {
    uart_irq_rx_enable(uart);
    send("abc");
    ASSERT_TRUE(eventually([] { return seen_now() == "abc"; }));
    // Checked after the wait, when the handler must have run; before that, the initial true would
    // prove nothing.
    EXPECT_TRUE(all_in_isr);
    send("def");
    EXPECT_TRUE(eventually([] { return seen_now() == "abcdef"; }));
}

TEST_F(ConsoleTest, InterruptRunsAgainWhileBytesRemain) {
    per_call = 1; // a handler that takes one byte per interrupt
    uart_irq_rx_enable(uart);
    send("0123456789");
    EXPECT_TRUE(eventually([] { return seen_now() == "0123456789"; }));
    // One byte per call makes ten calls the minimum; extra calls that find nothing are allowed.
    EXPECT_GE(calls, 10);
}

TEST_F(ConsoleTest, InterruptLockHoldsOffTheReceiveInterrupt) {
    uart_irq_rx_enable(uart);
    unsigned key = irq_lock();
    send("x");
    // Spins for 30 ms instead of sleeping, because a sleeping thread gives up its interrupt lock
    // and the handler could then run.
    k_busy_wait(30000);
    // Both results are copied before the unlock, since the pending interrupt may change them
    // straight after it.
    int during = calls;
    std::string got = seen_now();
    irq_unlock(key);
    EXPECT_EQ(during, 0);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(eventually([] { return seen_now() == "x"; }));
}

TEST_F(ConsoleTest, DisabledInterruptLeavesBytesForPolling) {
    send("pq");
    unsigned char c = 0;
    ASSERT_TRUE(eventually([&] { return uart_poll_in(uart, &c) == 0; }));
    EXPECT_EQ(c, 'p');
    ASSERT_EQ(uart_poll_in(uart, &c), 0);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(uart_poll_in(uart, &c), -1);
    EXPECT_EQ(calls, 0);
    // Enabling the interrupt delivers what arrived while it was off.
    send("r");
    // Lets the byte arrive first, so that enabling meets input already waiting.
    k_msleep(20);
    uart_irq_rx_enable(uart);
    EXPECT_TRUE(eventually([] { return seen_now() == "r"; }));
}

TEST_F(ConsoleTest, HostWaitsWhileTheFifoIsFull) {
    // Far more than the UART holds: the rest waits in the pipe, none is lost.
    std::string text;
    for (int i = 0; i < 3000; i++) {
        text += (char)('A' + i % 23);
    }
    // Sending has its own thread, so a write that blocks can't stop the reads that make room for
    // it.
    std::thread sender([&] { send(text); });
    std::string got;
    unsigned char c;
    ASSERT_TRUE(eventually([&] {
        while (uart_poll_in(uart, &c) == 0) {
            got += (char)c;
        }
        return got.size() >= text.size();
    }));
    sender.join();
    EXPECT_EQ(got, text);
}

} // namespace
