// What the board tells the user about its state: the safe-mode message of
// each reason family, the status LED on P0_28 (lit low, colour scaled by
// the brightness, an unchanged colour leaving the pin alone), and the
// status bar's bytes on the console, switched off, suspended and cleared.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ports/zephyr-cv/common-hal/microcontroller/pins.h"
#include "ports/zephyr-cv/supervisor/serial.h"
#include "py/qstr.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/supervisor/StatusBar.h"
#include "sim/pins.h"
#include "sim/sim.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/usb.h"
#include "tests/unit/support/host_pipe.h"
#include "tests/unit/support/usb_console.h"

namespace {

// P0_28 is pin 28 of the pin model.
constexpr unsigned LED_PIN = 28;

int console_out = -1;

class Board : public ::testing::Environment {
public:
    void SetUp() override {
        qstr_init();
        usb_test::start_board_console_on_pipes(nullptr, &console_out);
    }
};
const auto *const board = ::testing::AddGlobalTestEnvironment(new Board);

// Everything the console receives until a second of silence.
std::string console() {
    return host_receive(console_out, 1 << 16);
}

// A marker written after the call under test: what came before it is what
// the call wrote.
std::string written_by(void (*call)()) {
    call();
    serial_write("#end#");
    // Up to the marker, or a second of silence when it never comes.
    std::string got;
    while (got.size() < 5 || got.compare(got.size() - 5, 5, "#end#") != 0) {
        std::string more = host_receive(console_out, 1);
        if (more.empty()) {
            break;
        }
        got += more;
    }
    EXPECT_GE(got.size(), 5u);
    if (got.size() < 5) {
        return got;
    }
    EXPECT_EQ(got.substr(got.size() - 5), "#end#");
    return got.substr(0, got.size() - 5);
}

// ---------------------------------------------------------------------------
// Safe mode.

std::string message_of(safe_mode_t reason) {
    static safe_mode_t current;
    current = reason;
    return written_by([] { print_safe_mode_message(current); });
}

// Console lines end in CR LF.
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

TEST(SafeModeMessage, EachReasonFamilyHasItsShape) {
    EXPECT_EQ(message_of(SAFE_MODE_NONE), "");

    const std::string head = crlf("\nYou are in safe mode because:\n");
    const std::string tail = crlf("\nPress reset to exit safe mode.\n");
    const std::string crashed = crlf("Corvane core code crashed hard. Whoops!\n");
    const std::set<safe_mode_t> own_message = {
        SAFE_MODE_BROWNOUT,
        SAFE_MODE_NO_CORVY,
        SAFE_MODE_PROGRAMMATIC,
        SAFE_MODE_STACK_OVERFLOW,
        SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO,
        SAFE_MODE_USB_TOO_MANY_ENDPOINTS,
        SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES,
        SAFE_MODE_USER,
        SAFE_MODE_WATCHDOG,
    };
    std::set<std::string> explanations;
    for (int r = SAFE_MODE_BROWNOUT; r <= SAFE_MODE_WATCHDOG; r++) {
        auto reason = static_cast<safe_mode_t>(r);
        SCOPED_TRACE(r);
        std::string text = message_of(reason);
        ASSERT_EQ(text.substr(0, head.size()), head);
        ASSERT_GE(text.size(), head.size() + tail.size());
        ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
        std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
        std::vector<std::string> lines;
        for (size_t start = 0; start < body.size();) {
            size_t end = body.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << body;
            lines.push_back(body.substr(start, end - start));
            start = end + 2;
        }
        if (own_message.count(reason)) {
            // One explanation line of its own.
            ASSERT_EQ(lines.size(), 1u) << body;
            explanations.insert(lines[0]);
        } else {
            // The crash report: the apology, the reason, where to report it.
            ASSERT_EQ(lines.size(), 3u) << body;
            EXPECT_EQ(lines[0] + "\r\n", crashed);
            EXPECT_NE(lines[1], "Unknown reason.");
            EXPECT_NE(lines[2].find("issue"), std::string::npos) << lines[2];
            explanations.insert(lines[1]);
        }
        EXPECT_FALSE(lines.back().empty());
    }
    // No two reasons explain themselves alike.
    EXPECT_EQ(explanations.size(), static_cast<size_t>(SAFE_MODE_WATCHDOG));
}

// ---------------------------------------------------------------------------
// The status LED.

// Every level the LED pin takes while a watcher lives.
struct PinEvents {
    std::mutex mutex;
    std::vector<int> levels;
    int id;
    PinEvents() {
        id = sim::pin_watch([this](unsigned which, int level, uint64_t) {
            if (which == LED_PIN) {
                std::lock_guard lock(mutex);
                levels.push_back(level);
            }
        });
    }
    ~PinEvents() { sim::pin_unwatch(id); }
    std::vector<int> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(levels, {});
    }
};

struct StatusLed : ::testing::Test {
    void SetUp() override {
        set_status_brightness(255);
        status_led_init();
        new_status_color(0);
    }
    void TearDown() override {
        new_status_color(0);
        status_led_deinit();
        set_status_brightness(255);
    }
    static int level() {
        return sim::pin_level(LED_PIN);
    }
};

TEST_F(StatusLed, LitLowAndAnUnchangedColourLeavesThePinAlone) {
    EXPECT_EQ(level(), 1);
    PinEvents events;
    new_status_color(0x303000);
    EXPECT_EQ(level(), 0);
    new_status_color(0x303000);
    new_status_color(0x00FF00); // another colour, still lit: the pin does not move
    new_status_color(0);
    new_status_color(0);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(events.taken(), (std::vector<int>{0, 1}));
    // The repeat is skipped outright: a brightness that would darken the
    // colour shows only with the next change of colour.
    new_status_color(0x303000);
    set_status_brightness(0);
    new_status_color(0x303000);
    EXPECT_EQ(level(), 0);
    new_status_color(0x303001);
    EXPECT_EQ(level(), 1);
}

TEST_F(StatusLed, BrightnessScalesEachChannel) {
    struct case_t {
        uint8_t brightness;
        uint32_t rgb;
    };
    const case_t cases[] = {
        {255, 0x303000}, {0, 0x303000}, {0, 0xFFFFFF}, {5, 0x303000}, {6, 0x303000},
        {1, 0x0000FF},   {1, 0x0000FE}, {128, 0x000001}, {255, 0x000001}, {127, 0x020000},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << "brightness " << int(c.brightness) << " rgb 0x" << std::hex << c.rgb);
        set_status_brightness(c.brightness);
        EXPECT_EQ(get_status_brightness(), c.brightness);
        new_status_color(c.rgb ^ 0x800000); // a different colour first, so the next one is applied
        new_status_color(c.rgb);
        // Lit when any channel survives the scaling by brightness / 255.
        bool lit = false;
        for (int shift : {16, 8, 0}) {
            lit = lit || ((c.rgb >> shift) & 0xFF) * c.brightness / 255 != 0;
        }
        EXPECT_EQ(level(), lit ? 0 : 1);
    }
}

TEST_F(StatusLed, ReleasedBetweenUsesAndTheColourComesBack) {
    new_status_color(0x303030);
    status_led_deinit();
    // A program may take the pin while the LED is released.
    digitalio_digitalinout_obj_t io{};
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P0_28), DIGITALINOUT_OK);
    ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&io, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    EXPECT_EQ(level(), 1);
    common_hal_digitalio_digitalinout_deinit(&io);
    // Taken again, the LED shows the colour it had.
    status_led_init();
    EXPECT_EQ(level(), 0);
}

// ---------------------------------------------------------------------------
// The status bar.

const std::string line_done = std::string("\x1b]0;") + "\xF0\x9F\x90\x8D" + "Done" + " | " + "10.2.1" + "\x1b\\";
const std::string title_clear = "\x1b]0;\x1b\\";

struct StatusBar : ::testing::Test {
    void SetUp() override {
        supervisor_status_bar_init();
        background_callback_run_all();
        console();
    }
    void TearDown() override {
        supervisor_status_bar_resume();
        background_callback_run_all();
        shared_module_supervisor_status_bar_obj.console = true;
        console();
    }
};

TEST_F(StatusBar, TheLineIsOneRunOfBytes) {
    EXPECT_FALSE(shared_module_supervisor_status_bar_obj.updated);
    EXPECT_EQ(written_by([] { supervisor_status_bar_update(); }), line_done);
    EXPECT_TRUE(shared_module_supervisor_status_bar_obj.updated);
    EXPECT_EQ(written_by([] { supervisor_status_bar_clear(); }), title_clear);
}

TEST_F(StatusBar, ConsoleOffSendsNothingAndRestoresTheSwitches) {
    shared_module_supervisor_status_bar_obj.console = false;
    EXPECT_EQ(written_by([] { supervisor_status_bar_update(); }), "");
    // Both output switches are as they were: other console text still flows.
    EXPECT_FALSE(serial_console_write_disable(false));
    EXPECT_FALSE(serial_display_write_disable(false));
    shared_module_supervisor_status_bar_obj.console = true;
    EXPECT_EQ(written_by([] { supervisor_status_bar_update(); }), line_done);
}

TEST_F(StatusBar, RequestsRunAsBackgroundWorkAndWaitWhileSuspended) {
    // Queued, not written at once; a request that is not forced finds the
    // bar clean and writes nothing.
    EXPECT_EQ(written_by([] { supervisor_status_bar_request_update(true); }), "");
    EXPECT_EQ(written_by([] { background_callback_run_all(); }), line_done);
    EXPECT_EQ(written_by([] {
                  supervisor_status_bar_request_update(false);
                  background_callback_run_all();
              }),
              "");

    supervisor_status_bar_suspend();
    EXPECT_EQ(written_by([] {
                  supervisor_status_bar_request_update(true);
                  background_callback_run_all();
                  supervisor_status_bar_clear();
              }),
              "");
    // Resuming performs the update that waited.
    EXPECT_EQ(written_by([] {
                  supervisor_status_bar_resume();
                  background_callback_run_all();
              }),
              line_done);
}

TEST(Serial, NothingToReadIsFF) {
    ASSERT_EQ(serial_bytes_available(), 0u);
    EXPECT_EQ(static_cast<uint8_t>(serial_read()), 0xFF);
}

TEST(Serial, WritesCountWhatTheyWereGiven) {
    EXPECT_EQ(serial_write_substring("", 0), 0u);
    EXPECT_EQ(serial_write_substring("abc", 3), 3u);
    bool old = serial_console_write_disable(true);
    EXPECT_EQ(serial_write_substring("hidden", 6), 6u);
    serial_console_write_disable(old);
    EXPECT_EQ(console(), "abc");
}

} // namespace
