// The USB serial objects after the firmware's bring-up with the console
// and the data port, driven by a host on the simulated bus: bytes both
// ways through the console's C calls (the port console's road), the
// interrupt character taken out of the console's stream as a keyboard
// interrupt (and left in the data port's), a host that sends more than the
// receive buffer holds while nobody reads loses nothing (for a second; then
// Ctrl-C gets through), and
// usb_cdc.Serial's Python members over the data port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "py/objstr.h"
#include "shared-module/usb_cdc/__init__.h"
#include "supervisor/port.h"
#include "supervisor/usb.h"
#include "tests/unit/support/program.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;

// One CDC ACM function as the host sees it.
struct host_port {
    uint8_t comm_interface, in, out;
};
host_port console_port, data_port;

class UsbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
        port_heap_init();
        usb_set_defaults();
        usb_cdc_set_enabled(true, true);
        usb_init();
        enumerated e = enumerate();
        ASSERT_EQ(e.config.associations.size(), 2u);
        host_port *ports[] = {&console_port, &data_port};
        for (size_t i = 0; i < 2; i++) {
            uint8_t first = e.config.associations[i].first;
            const interface_desc &comm = e.config.interfaces[first];
            const interface_desc &data = e.config.interfaces[first + 1];
            *ports[i] = {comm.number, endpoint_of(data, true, 2), endpoint_of(data, false, 2)};
            // A terminal opens the port: DTR and RTS.
            ASSERT_EQ(control_out(0x21, 0x22, 0x03, comm.number).status, transfer_status::ok);
        }
    }
};
const auto *const usb_environment = ::testing::AddGlobalTestEnvironment(new UsbEnvironment);

void host_send(const host_port &p, const std::string &text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    ASSERT_EQ(sim::usb::transfer_out(p.out, bytes, wait_limit).status, transfer_status::ok);
}

std::string host_receive(const host_port &p, size_t n) {
    std::string got;
    while (got.size() < n) {
        result r = sim::usb::transfer_in(p.in, 512, wait_limit);
        if (r.status != transfer_status::ok) {
            break;
        }
        got.append(r.data.begin(), r.data.end());
    }
    return got;
}

// What the console object has received, waiting up to the limit for [n]
// bytes, read as the port console reads: whatever is there, never waiting.
std::string console_read(size_t n) {
    usb_cdc_serial_obj_t *console = usb_cdc_serial_get_console();
    std::string got;
    auto give_up = std::chrono::steady_clock::now() + wait_limit;
    while (got.size() < n && std::chrono::steady_clock::now() < give_up) {
        uint8_t buf[64];
        size_t k = common_hal_usb_cdc_serial_read_nowait(console, buf, sizeof buf);
        got.append(reinterpret_cast<char *>(buf), k);
        if (k == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}

class UsbConsole : public InterpreterTest<> {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        console = usb_cdc_serial_get_console();
        ASSERT_NE(console, nullptr);
        port_serial_set_interrupt_char(-1);
        common_hal_usb_cdc_serial_reset_input_buffer(console);
        k_sem_reset(&port_keyboard_interrupt_sem);
    }
    void TearDown() override {
        KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
        InterpreterTest::TearDown();
    }
    usb_cdc_serial_obj_t *console = nullptr;
};

TEST_F(UsbConsole, BytesTravelBothWays) {
    EXPECT_TRUE(common_hal_usb_cdc_serial_get_connected(console));
    uint8_t c;
    EXPECT_EQ(common_hal_usb_cdc_serial_read_nowait(console, &c, 1), 0u);
    std::string typed = "print('hi')\r\n\xff\x00z";
    typed += '\0';
    host_send(console_port, typed);
    EXPECT_EQ(console_read(typed.size()), typed);
    EXPECT_EQ(common_hal_usb_cdc_serial_get_in_waiting(console), 0u);

    std::string out = "hi\r\n>>> ";
    int err = 0;
    EXPECT_EQ(common_hal_usb_cdc_serial_write(console, reinterpret_cast<const uint8_t *>(out.data()), out.size(), &err),
              out.size());
    EXPECT_EQ(host_receive(console_port, out.size()), out);
}

TEST_F(UsbConsole, TheInterruptCharacterBecomesAKeyboardInterrupt) {
    port_serial_set_interrupt_char(3);
    host_send(console_port, "ab\x03" "cd");
    EXPECT_EQ(k_sem_take(&port_keyboard_interrupt_sem, K_MSEC(5000)), 0);
    EXPECT_TRUE(ku_hal_is_interrupted());
    // What was typed before it is discarded with the program it was for.
    EXPECT_EQ(console_read(2), "cd");
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    // Without an interrupt character, Ctrl-C is data.
    port_serial_set_interrupt_char(-1);
    host_send(console_port, "\x03");
    EXPECT_EQ(console_read(1), "\x03");
    EXPECT_EQ(k_sem_take(&port_keyboard_interrupt_sem, K_NO_WAIT), -EBUSY);
    EXPECT_FALSE(ku_hal_is_interrupted());
}

TEST_F(UsbConsole, NothingIsLostWhileNobodyReads) {
    // Far more than the receive buffer, the class's FIFO and a packet.
    std::string paste;
    for (int i = 0; i < 3000; i++) {
        paste += (char)('a' + i % 26);
    }
    std::thread host([&] { host_send(console_port, paste); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(common_hal_usb_cdc_serial_get_in_waiting(console), 128u);
    EXPECT_EQ(console_read(paste.size()), paste);
    host.join();
}

TEST_F(UsbConsole, CtrlCBehindHeldBytesStillInterrupts) {
    port_serial_set_interrupt_char(3);
    // A program that reads nothing; the host sends far more than is held
    // back for it, then Ctrl-C.
    std::string typed(3000, 'x');
    typed += "\x03" "after";
    std::thread host([&] { host_send(console_port, typed); });
    EXPECT_EQ(k_sem_take(&port_keyboard_interrupt_sem, K_MSEC(10000)), 0);
    EXPECT_TRUE(ku_hal_is_interrupted());
    host.join();
    // What came after the interrupt character waits for the prompt.
    EXPECT_EQ(console_read(5), "after");
}

// usb_cdc.Serial from Python, on the data port.
class UsbDataSerial : public ProgramTest<> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_get_data());
        ASSERT_EQ(exec("import usb_cdc\nd = usb_cdc.data\nd.timeout = 0.05\n"), "");
    }
};

TEST_F(UsbDataSerial, ReadsWithItsTimeout) {
    host_send(data_port, "line one\nrest");
    // Let the bytes reach the receive buffer before asking how many wait.
    for (int i = 0; i < 5000; i++) {
        if (common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_get_data()) == 13) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct {
        const char *expr, *value;
    } steps[] = {
        {"d.in_waiting", "13"},
        {"d.readline()", "b'line one\\n'"},
        {"d.in_waiting", "4"},
        {"d.read(0)", "b''"},
        {"d.read(10)", "b'rest'"}, // what came before the time-out
        {"d.read(3)", "b''"},
        {"d.out_waiting", "0"},
        {"d.connected", "True"},
        {"d.flush()", "None"},
        {"d.reset_output_buffer()", "None"},
        {"d is usb_cdc.data and usb_cdc.console is not d", "True"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(eval("", s.expr), s.value) << s.expr;
    }
}

TEST_F(UsbDataSerial, TheInterruptCharacterIsDataOnTheDataPort) {
    port_serial_set_interrupt_char(3);
    k_sem_reset(&port_keyboard_interrupt_sem);
    host_send(data_port, "a\x03" "b");
    EXPECT_EQ(eval("d.timeout = 5", "d.read(3)"), "b'a\\x03b'");
    EXPECT_FALSE(ku_hal_is_interrupted());
    EXPECT_EQ(k_sem_take(&port_keyboard_interrupt_sem, K_NO_WAIT), -EBUSY);
    port_serial_set_interrupt_char(-1);
}

TEST_F(UsbDataSerial, ASlowReaderLosesNothing) {
    std::string sent;
    for (int i = 0; i < 2000; i++) {
        sent += (char)(i * 13);
    }
    std::thread host([&] { host_send(data_port, sent); });
    // Longer than the console would hold its bytes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(exec("d.timeout = 5\ngot = d.read(2000)\n"), "");
    host.join();
    ku_obj_t got = get("got");
    ASSERT_TRUE(ku_obj_is_obj(got));
    size_t len = 0;
    const char *data = ku_obj_str_get_data(got, &len);
    EXPECT_EQ(std::string(data, len), sent);
}

TEST_F(UsbDataSerial, WritesReachTheHost) {
    EXPECT_EQ(eval("", "d.write(b'xyz') + d.write(bytearray(b'12'))"), "5");
    EXPECT_EQ(host_receive(data_port, 5), "xyz12");
}

TEST_F(UsbDataSerial, ResetInputBufferDiscardsWhatWaits) {
    host_send(data_port, "old");
    for (int i = 0; i < 5000 && common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_get_data()) < 3; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(eval("d.reset_input_buffer()", "(d.in_waiting, d.read(1))"), "(0, b'')");
}

TEST_F(UsbDataSerial, Timeouts) {
    struct {
        const char *set, *expr, *value;
    } cases[] = {
        {"d.timeout = 1.5", "d.timeout", "1.5"},
        {"d.timeout = 2", "d.timeout", "2.0"},
        {"d.timeout = None", "d.timeout", "None"},
        {"d.timeout = 0", "d.timeout", "0.0"},
        {"d.write_timeout = 0.25", "d.write_timeout", "0.25"},
        {"d.write_timeout = None", "d.write_timeout", "None"},
        {"d.timeout = -1", "d.timeout", "ValueError: timeout must be >= 0"},
        {"d.write_timeout = 'x'", "d.write_timeout", "TypeError: write_timeout must be of type float, not str"},
        {"d.in_waiting = 3", "d.in_waiting", "AttributeError: can't set attribute 'in_waiting'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.set, c.expr), c.value) << c.set;
    }
}

} // namespace
