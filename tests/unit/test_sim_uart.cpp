// The board's UART (uart0) with its far end on a pseudo-terminal linked at a
// path: bytes from the far end arrive through the receive interrupt (in
// interrupt context, held off by irq_lock), polled output reaches the far
// end, and a far end without a reader loses nothing but those bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "sim/uart.h"
#include "tests/unit/support/host_pipe.h"

namespace {

const device *uart = DEVICE_DT_GET(DT_NODELABEL(uart0));
std::string link_path;

class UartOnPty : public ::testing::Environment {
public:
    void SetUp() override {
        link_path = "/tmp/corvane-uart-" + std::to_string(getpid());
        std::string error;
        ASSERT_TRUE(sim::uart_start(link_path, &error)) << error;
    }
    void TearDown() override {
        sim::uart_power_off();
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new UartOnPty);

std::mutex received_mutex;
std::string received;
std::atomic<bool> all_in_isr{true};

void on_rx(const device *dev, void *) {
    all_in_isr = all_in_isr && k_is_in_isr();
    while (uart_irq_update(dev) > 0 && uart_irq_rx_ready(dev) > 0) {
        uint8_t buf[16];
        int n = uart_fifo_read(dev, buf, sizeof buf);
        std::lock_guard lock(received_mutex);
        received.append(reinterpret_cast<char *>(buf), (size_t)n);
    }
}

std::string wait_received(size_t n) {
    for (int i = 0; i < 5000; i++) {
        {
            std::lock_guard lock(received_mutex);
            if (received.size() >= n) {
                return received;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(received_mutex);
    return received;
}

int open_far_end() {
    int fd = open(link_path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << link_path;
    termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

TEST(Uart, TheLinkNamesAPseudoTerminal) {
    struct stat st;
    ASSERT_EQ(lstat(link_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char target[64] = {};
    ASSERT_GT(readlink(link_path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
}

TEST(Uart, BytesFromTheFarEndArriveByInterrupt) {
    int far = open_far_end();
    ASSERT_EQ(uart_irq_callback_user_data_set(uart, on_rx, nullptr), 0);
    uart_irq_rx_enable(uart);
    // More than the FIFO holds: the far end waits, nothing is lost.
    std::string sent;
    for (int i = 0; i < 1000; i++) {
        sent += (char)('a' + i % 26);
    }
    host_send(far, sent);
    EXPECT_EQ(wait_received(sent.size()), sent);
    EXPECT_TRUE(all_in_isr);
    // While interrupts are locked, the callback waits.
    {
        std::lock_guard lock(received_mutex);
        received.clear();
    }
    unsigned key = irq_lock();
    host_send(far, "xyz");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        std::lock_guard lock(received_mutex);
        EXPECT_EQ(received, "");
    }
    irq_unlock(key);
    EXPECT_EQ(wait_received(3), "xyz");
    uart_irq_rx_disable(uart);
    close(far);
}

TEST(Uart, PolledOutputReachesTheFarEnd) {
    int far = open_far_end();
    for (const char *s = "hello\r\n"; *s != '\0'; s++) {
        uart_poll_out(uart, (unsigned char)*s);
    }
    EXPECT_EQ(host_receive(far, 7), "hello\r\n");
    EXPECT_EQ(sim::uart_take_transmitted().substr(0, 7), "hello\r\n");
    close(far);
}

TEST(Uart, NoReaderDropsOnlyWhatWasSentMeanwhile) {
    // Without a client the output goes nowhere, and the UART does not stall.
    for (int i = 0; i < 10000; i++) {
        uart_poll_out(uart, 'z');
    }
    int far = open_far_end();
    uart_poll_out(uart, '!');
    std::string got = host_receive(far, 1);
    EXPECT_EQ(got.back(), '!');
    close(far);
}

} // namespace
