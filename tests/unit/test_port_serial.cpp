// The console's port side over the USB console serial object, with the
// terminal on pipes behind the built-in host: bytes in order, 0xFF when
// there is none, the interrupt character taken out of the stream (and what
// was typed before it discarded), no byte lost when the host sends more
// than the receive queue holds, output, and the receive path waking a
// sleeping main thread.
#include <gtest/gtest.h>

#include "tests/unit/support/host_pipe.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <zephyr/kernel.h>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "sim/sim.h"
#include "supervisor/port.h"
#include "supervisor/usb.h"
#include "tests/unit/support/usb_console.h"

namespace {

int host_in = -1;
int host_out = -1;

class BoardWithConsole : public ::testing::Environment {
public:
    void SetUp() override {
        usb_test::start_board_console_on_pipes(&host_in, &host_out);
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new BoardWithConsole);

void send(const std::string &bytes) {
    host_send(host_in, bytes);
}

std::string receive(size_t n) {
    return host_receive(host_out, n);
}

// Reads what the port has until [n] bytes came, for at most a second.
std::string read_bytes(size_t n) {
    std::string got;
    for (int i = 0; i < 1000 && got.size() < n; i++) {
        while (got.size() < n && port_serial_bytes_available() > 0) {
            got += port_serial_read();
        }
        if (got.size() < n) {
            k_msleep(1);
        }
    }
    return got;
}

// Discards what an earlier test left, until the line has been quiet a while.
void drain() {
    for (int quiet = 0; quiet < 20;) {
        if (port_serial_bytes_available() > 0) {
            port_serial_read();
            quiet = 0;
        } else {
            k_msleep(1);
            quiet++;
        }
    }
}

class PortSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_serial_set_interrupt_char(-1);
        drain();
        k_sem_reset(&port_keyboard_interrupt_sem);
    }
};

TEST_F(PortSerialTest, ConnectedAndEmpty) {
    EXPECT_TRUE(port_serial_connected());
    EXPECT_EQ(port_serial_bytes_available(), 0u);
    EXPECT_EQ(port_serial_read(), (char)0xFF);
}

TEST_F(PortSerialTest, BytesArriveInOrder) {
    std::string text = "print('hi')\r\n\xff\x00z";
    text += '\0';
    send(text);
    EXPECT_EQ(read_bytes(text.size()), text);
    EXPECT_EQ(port_serial_bytes_available(), 0u);
    EXPECT_EQ(port_serial_read(), (char)0xFF);
}

TEST_F(PortSerialTest, InterruptCharacterBecomesAKeyboardInterrupt) {
    port_serial_set_interrupt_char(3);
    send("a\x03" "b");
    // The interrupt discards what was typed before it and not yet read.
    EXPECT_EQ(k_sem_take(&port_keyboard_interrupt_sem, K_MSEC(1000)), 0);
    EXPECT_EQ(read_bytes(2), "b");
    // Without an interrupt character, Ctrl-C is data.
    port_serial_set_interrupt_char(-1);
    send("\x03");
    EXPECT_EQ(read_bytes(1), "\x03");
    EXPECT_EQ(k_sem_take(&port_keyboard_interrupt_sem, K_NO_WAIT), -EBUSY);
}

TEST_F(PortSerialTest, NothingLostBeyondTheReceiveQueue) {
    // Several times the queue (and the UART's FIFO) arrive while the main
    // thread is busy elsewhere.
    std::string text;
    for (int i = 0; i < 5000; i++) {
        text += (char)(' ' + i % 90);
    }
    std::thread sender([&] { send(text); });
    k_msleep(100);
    EXPECT_LE(port_serial_bytes_available(), 512u);
    EXPECT_EQ(read_bytes(text.size()), text);
    sender.join();
}

TEST_F(PortSerialTest, InterruptCharacterSeenWhileTheQueueIsPaused) {
    // A full queue pauses reception; once the program reads again the
    // interrupt character behind the backlog still gets through.
    // What is still queued when it comes is discarded: at most the
    // console object's receive buffer.
    constexpr size_t receive_buffer = 128;
    port_serial_set_interrupt_char(3);
    std::string backlog(1000, 'q');
    send(backlog + "\x03");
    k_msleep(50);
    std::string got;
    bool interrupted = false;
    for (int i = 0; i < 2000 && !interrupted; i++) {
        while (port_serial_bytes_available() > 0) {
            // 0xFF: the interrupt emptied the queue between the two calls.
            char c = port_serial_read();
            if (c != (char)0xFF) {
                got += c;
            }
        }
        interrupted = k_sem_take(&port_keyboard_interrupt_sem, K_MSEC(1)) == 0;
    }
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(got.find_first_not_of('q'), std::string::npos);
    EXPECT_LE(got.size(), backlog.size());
    EXPECT_GE(got.size(), backlog.size() - receive_buffer);
    EXPECT_EQ(port_serial_bytes_available(), 0u);
}

TEST_F(PortSerialTest, WriteGoesToTheHost) {
    const char text[] = "Hello\r\n>>> ";
    port_serial_write_substring(text, sizeof text - 1);
    EXPECT_EQ(receive(sizeof text - 1), text);
}

TEST_F(PortSerialTest, ReceivedByteWakesTheSleepingMainThread) {
    // A byte that comes before the sleep begins does not end it, so the host
    // keeps sending until the sleeper is up.
    std::atomic<bool> awake{false};
    std::thread host([&] {
        while (!awake) {
            k_msleep(20);
            send("k");
        }
    });
    port_idle_until_interrupt(); // no deadline: only a byte ends it
    awake = true;
    host.join();
    EXPECT_EQ(read_bytes(1), "k");
}

TEST_F(PortSerialTest, ByteJustBeforeASleepWithoutDeadlineEndsIt) {
    // The byte's wake-up came before the sleep and is discarded with the
    // other early events; the waiting byte itself must keep the prompt from
    // sleeping. A watchdog ends the sleep if it does not.
    send("w");
    for (int i = 0; i < 1000 && port_serial_bytes_available() == 0; i++) {
        k_msleep(1);
    }
    ASSERT_EQ(port_serial_bytes_available(), 1u);
    std::atomic<bool> slept{true};
    std::atomic<bool> watchdog_fired{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && slept; i++) {
            k_msleep(1);
        }
        if (slept) {
            watchdog_fired = true;
            port_wake_main_task();
        }
    });
    port_idle_until_interrupt();
    slept = false;
    watchdog.join();
    EXPECT_FALSE(watchdog_fired);
    EXPECT_EQ(read_bytes(1), "w");
}

} // namespace
