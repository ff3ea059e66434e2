// The control socket through a real socket: every request and its answer,
// the watch stream, turning an encoder (decoded here with the quadrature
// transition table), malformed requests that leave the board running, and
// several clients at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "sim/control.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"

namespace {

using json = nlohmann::json;

const device *p0 = DEVICE_DT_GET(DT_NODELABEL(gpio0));
const device *p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));
// Set once by ControlSocket::SetUp and read by the constructor of connection, so a connection can
// only be made once the environment is up.
std::string socket_path;

// googletest runs this once around all the tests, so they share one wiring, one control socket and
// one board. What a test does to a part stays for the next: the knob keeps its detent count and
// the mcp9808 its last temperature.
class ControlSocket : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps test processes that run at the same time on different paths.
        socket_path = "/tmp/corvane-control-" + std::to_string(getpid()) + ".sock";
        std::string error;
        // The mcp9808 is given no name and goes by its model. The order here is the order in which
        // the devices request and the "no device named" message list the parts. On the raw pins
        // D2, D3 and D4 are P1_04, P1_05 and P1_06.
        ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"mcp9808\"\ntemperature = 21.5\n"
                                          "[[device]]\nmodel = \"encoder\"\nname = \"knob\"\n"
                                          "a = \"D2\"\nb = \"D3\"\n"
                                          "[[device]]\nmodel = \"button\"\nname = \"go\"\n"
                                          "pin = \"D4\"\n",
                                          "w.toml", ".", &error))
            << error;
        ASSERT_TRUE(sim::control_start(socket_path, &error)) << error;
    }
    void TearDown() override {
        sim::control_power_off();
    }
};
// The initializer registers the environment before main runs the tests; googletest owns the object
// from then on and deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new ControlSocket);

// One connection, line by line.
class connection {
public:
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // connect is recorded and the test goes on.
    connection() {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // addr starts out zeroed and one byte is kept back, so the path is terminated whatever its
        // length.
        strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    }
    ~connection() {
        close(fd_);
    }
    // Adds the newline that ends a request. The line must go out in a single write; a short write
    // counts as a failure.
    void send_line(const std::string &line) {
        std::string l = line + "\n";
        EXPECT_EQ(write(fd_, l.data(), l.size()), (ssize_t)l.size());
    }
    // The next line, or "" after [timeout_ms].
    std::string read_line(int timeout_ms = 5000) {
        // The deadline is fixed once, so a line that trickles in piece by piece cannot stretch the
        // wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // An earlier read may have brought in several lines; one that is already complete is
        // returned without touching the socket.
        while (buffer_.find('\n') == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            pollfd p = {fd_, POLLIN, 0};
            // A negative timeout would make poll wait for ever, so time that has run out is caught
            // first.
            if (left <= 0 || poll(&p, 1, left) <= 0) {
                return "";
            }
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            // End of stream and read errors give "" just as a timeout does; a part of a line
            // received so far stays in buffer_.
            if (n <= 0) {
                return "";
            }
            buffer_.append(buf, (size_t)n);
        }
        size_t end = buffer_.find('\n');
        std::string line = buffer_.substr(0, end);
        // Only the returned line and its newline go. With "one\ntwo\nth" buffered the caller gets
        // "one", and "two\nth" waits for the next call.
        buffer_.erase(0, end + 1);
        return line;
    }
    // Takes the next line to be the answer, so it only suits a connection that is not watching and
    // has no unread answers. If no line comes it records a failure and returns a null value.
    json ask(const json &request) {
        send_line(request.dump());
        std::string line = read_line();
        EXPECT_FALSE(line.empty()) << request.dump();
        return line.empty() ? json() : json::parse(line);
    }
    // The default false makes an answer without "ok" fail too; error_of uses the default true for
    // the same reason.
    json ask_ok(const json &request) {
        json a = ask(request);
        EXPECT_EQ(a.value("ok", false), true) << request.dump() << " -> " << a.dump();
        return a;
    }
    std::string error_of(const json &request) {
        json a = ask(request);
        EXPECT_EQ(a.value("ok", true), false) << request.dump();
        return a.value("error", "");
    }
    int fd() const {
        return fd_;
    }

private:
    int fd_;
    // Bytes received but not yet returned by read_line: whole lines, the start of one, or both.
    std::string buffer_;
};

class Control : public ::testing::Test {
protected:
    // The board outlives each test, so pins, drive requests and buttons are put back here.
    // WatchStreamsEveryChangeInOrder, for one, ends with D6 still driven low.
    void SetUp() override {
        sim::pins_reset_processor();
        // "control" is the source name under which drive requests hold a pin, as the drivers field
        // of the pin request shows.
        sim::pin_release_source("control");
        for (unsigned b = 1; b <= sim::button_count; b++) {
            sim::button_set(b, false);
        }
    }
};

TEST_F(Control, PinsGivesAll48LevelsByRawName) {
    connection c;
    // The pull-up fixes one level in advance: P1_06 must read 1 while the button wired there is
    // up. The loop alone would only show that the socket and sim::pin_level agree.
    ASSERT_EQ(gpio_pin_configure(p1, 6, GPIO_INPUT | GPIO_PULL_UP), 0);
    json a = c.ask_ok({{"op", "pins"}});
    ASSERT_EQ(a["pins"].size(), 48u);
    for (unsigned pin = 0; pin < sim::pin_count; pin++) {
        EXPECT_EQ(a["pins"][sim::pin_name(pin)], sim::pin_level(pin)) << pin;
    }
    EXPECT_EQ(a["pins"]["P1_06"], 1);
}

TEST_F(Control, DriveTakesBoardAndRawNamesAndNullReleases) {
    connection c;
    ASSERT_EQ(gpio_pin_configure(p1, 7, GPIO_INPUT | GPIO_PULL_UP), 0);
    // D5 and P1_07 are two names for one pin; the answer uses the raw name whichever was asked
    // for.
    json a = c.ask_ok({{"op", "drive"}, {"pin", "D5"}, {"level", 0}});
    EXPECT_EQ(a["pin"], "P1_07");
    EXPECT_EQ(a["level"], 0);
    EXPECT_EQ(gpio_pin_get_raw(p1, 7), 0);
    json pin = c.ask_ok({{"op", "pin"}, {"pin", "P1_07"}});
    EXPECT_EQ(pin["driven"], 0);
    // The braces build the object {"control": 0}, which maps each source driving the pin to its
    // level.
    EXPECT_EQ(pin["drivers"], json({{"control", 0}}));
    EXPECT_EQ(pin["pull"], "up");
    EXPECT_EQ(pin["input"], true);
    // null takes the socket's drive away, and the level in the answer is the one after that:
    // nothing else drives the pin, so the pull-up brings it to 1.
    EXPECT_EQ(c.ask_ok({{"op", "drive"}, {"pin", "P1_07"}, {"level", nullptr}})["level"], 1);
    EXPECT_EQ(gpio_pin_get_raw(p1, 7), 1);
    EXPECT_EQ(c.error_of({{"op", "drive"}, {"pin", "D5"}, {"level", 2}}),
              "level must be 0, 1 or null");
    EXPECT_EQ(c.error_of({{"op", "drive"}, {"pin", "D5"}, {"level", "high"}}),
              "level must be 0, 1 or null");
    // Leaving level out is an error of its own, because null is a valid value with a meaning.
    EXPECT_EQ(c.error_of({{"op", "drive"}, {"pin", "D5"}}), "the request needs level (0, 1 or null)");
    EXPECT_EQ(c.error_of({{"op", "drive"}, {"pin", "Q7"}, {"level", 1}}), "no pin named Q7");
    EXPECT_EQ(c.error_of({{"op", "drive"}, {"level", 1}}),
              "the request needs pin (a name such as P1_04 or D2)");
}

TEST_F(Control, ButtonsAndLeds) {
    connection c;
    // Buttons count from 1 but button_pins from 0. A pressed button pulls its pin to 0; the
    // pull-up is what makes a released one read 1.
    for (unsigned b = 1; b <= 4; b++) {
        gpio_pin_t pin = (gpio_pin_t)sim::button_pins[b - 1];
        ASSERT_EQ(gpio_pin_configure(p0, pin, GPIO_INPUT | GPIO_PULL_UP), 0);
        c.ask_ok({{"op", "press"}, {"button", b}});
        EXPECT_EQ(gpio_pin_get_raw(p0, pin), 0) << b;
        c.ask_ok({{"op", "release"}, {"button", b}});
        EXPECT_EQ(gpio_pin_get_raw(p0, pin), 1) << b;
    }
    // 0 and 5 lie just outside the valid numbers 1 to 4; the others are a name that is not wired
    // and a null.
    for (json bad : {json(0), json(5), json("nothing"), json(nullptr)}) {
        EXPECT_FALSE(c.ask({{"op", "press"}, {"button", bad}})["ok"]);
    }
    // A wired button by its name.
    ASSERT_EQ(gpio_pin_configure(p1, 6, GPIO_INPUT | GPIO_PULL_UP), 0);
    c.ask_ok({{"op", "press"}, {"button", "go"}});
    EXPECT_EQ(gpio_pin_get_raw(p1, 6), 0);
    c.ask_ok({{"op", "release"}, {"button", "go"}});
    EXPECT_EQ(gpio_pin_get_raw(p1, 6), 1);
    // knob is wired, but as an encoder, so knowing the name is not enough to press it.
    EXPECT_FALSE(c.ask({{"op", "press"}, {"button", "knob"}})["ok"]);

    // SetUp has reset the pins, so no LED is driven yet and all four read false.
    EXPECT_EQ(c.ask_ok({{"op", "leds"}})["leds"], json({false, false, false, false}));
    // An LED is lit while its pin is an output at 0. P0.28 and P0.30 low light the first and
    // third; P0.31 is an output too, but high, so the fourth stays dark.
    ASSERT_EQ(gpio_pin_configure(p0, 28, GPIO_OUTPUT_LOW), 0);
    ASSERT_EQ(gpio_pin_configure(p0, 30, GPIO_OUTPUT_LOW), 0);
    ASSERT_EQ(gpio_pin_configure(p0, 31, GPIO_OUTPUT_HIGH), 0);
    EXPECT_EQ(c.ask_ok({{"op", "leds"}})["leds"], json({true, false, true, false}));
}

TEST_F(Control, WatchStreamsEveryChangeInOrder) {
    connection watcher;
    // Set up before the watch starts, so the pull-up's 1 is part of the first answer and does not
    // arrive as an event.
    ASSERT_EQ(gpio_pin_configure(p1, 8, GPIO_INPUT | GPIO_PULL_UP), 0);
    watcher.send_line(R"({"op": "watch", "id": 7})");
    json first = json::parse(watcher.read_line());
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["id"], 7);
    EXPECT_EQ(first["pins"]["P1_08"], 1);
    EXPECT_EQ(first["pins"].size(), 48u);
    connection c;
    // Starting from 1, each level differs from the one before, so each request is a real change.
    // Five of them and the release below make the six events expected from the stream.
    int levels[] = {0, 1, 0, 1, 0};
    for (int l : levels) {
        c.ask_ok({{"op", "drive"}, {"pin", "D6"}, {"level", l}});
    }
    c.ask_ok({{"op", "drive"}, {"pin", "D6"}, {"level", nullptr}}); // 0 -> 1 (the pull-up)
    uint64_t last = first["uptime_ms"];
    for (int l : {0, 1, 0, 1, 0, 1}) {
        std::string line = watcher.read_line();
        ASSERT_FALSE(line.empty());
        json e = json::parse(line);
        EXPECT_EQ(e["event"], "pin");
        EXPECT_EQ(e["pin"], "P1_08");
        EXPECT_EQ(e["level"], l);
        // Several changes can fall within one millisecond, so times may repeat but must not go
        // back.
        EXPECT_GE(e["uptime_ms"].get<uint64_t>(), last);
        last = e["uptime_ms"];
    }
    // Requests on a watching connection are not answered; the stream goes on.
    watcher.send_line(R"({"op": "pins"})");
    // The release left D6 at 1, so this is a change. Had the pins request above been answered,
    // that answer would be the next line and the check for an event would fail.
    c.ask_ok({{"op", "drive"}, {"pin", "D6"}, {"level", 0}});
    json e = json::parse(watcher.read_line());
    EXPECT_EQ(e["event"], "pin");
    EXPECT_EQ(e["level"], 0);
    EXPECT_EQ(watcher.read_line(100), "");
}

// The quadrature decoder of the firmware's encoder, from its transition
// table, fed by pin interrupts on both edges of both pins.
struct decoder {
    gpio_callback cb;
    // The pins as last seen, A * 2 + B. 3 is both high, where the pull-ups hold them between
    // detents.
    std::atomic<int> state{3};
    // Quarter steps since the last full detent; on_edge leaves it between -3 and 3.
    std::atomic<int> sub{0};
    std::atomic<int> position{0};
    // Counts calls of on_edge, so a missed or extra interrupt shows even where the position comes
    // out right.
    std::atomic<int> edges{0};
};
// Indexed by old state * 4 + new state. 11 to 01 is 3 * 4 + 1 = 13 and gives 1; the way back, 1 *
// 4 + 3 = 7, gives -1, so a bounce cancels out. Entries where nothing changed, or where both pins
// changed at once, are 0 because they show no direction.
constexpr int8_t transitions[16] = {0, -1, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1, 0, 1, -1, 0};
decoder the_decoder;

void on_edge(const device *port, gpio_callback *, gpio_port_pins_t) {
    decoder &d = the_decoder;
    // Reads both pins again rather than using the callback's pin mask, since the table needs the
    // whole state and not just which pin moved.
    int now = gpio_pin_get_raw(port, 4) * 2 + gpio_pin_get_raw(port, 5);
    d.edges++;
    d.sub += transitions[d.state * 4 + now];
    d.state = now;
    // Four quarter steps one way make a detent. Going forward 11, 01, 00, 10, 11 uses entries 13,
    // 4, 2 and 11, each 1, so sub reaches 4, position goes up by one and the count starts afresh.
    if (d.sub >= 4) {
        d.position++;
        d.sub = 0;
    } else if (d.sub <= -4) {
        d.position--;
        d.sub = 0;
    }
}

TEST_F(Control, TurningTheEncoderMovesThroughItsQuadratureCycle) {
    ASSERT_EQ(gpio_pin_configure(p1, 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_EQ(gpio_pin_configure(p1, 5, GPIO_INPUT | GPIO_PULL_UP), 0);
    // Must match the pins as the pull-ups leave them, or the first edge would be looked up in the
    // wrong row of the table.
    the_decoder.state = 3;
    gpio_init_callback(&the_decoder.cb, on_edge, BIT(4) | BIT(5));
    ASSERT_EQ(gpio_add_callback(p1, &the_decoder.cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 4, GPIO_INT_EDGE_BOTH), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 5, GPIO_INT_EDGE_BOTH), 0);
    connection watcher;
    watcher.send_line(R"({"op": "watch"})");
    ASSERT_EQ(json::parse(watcher.read_line())["ok"], true);
    connection c;
    EXPECT_EQ(c.ask_ok({{"op", "turn"}, {"encoder", "knob"}, {"detents", 1}})["detents"], 1);
    // Read straight after the answer, so the test relies on turn being answered only once the
    // firmware's callback has handled the edges.
    EXPECT_EQ(the_decoder.position, 1);
    EXPECT_EQ(the_decoder.edges, 4);
    // 11 -> 01 -> 00 -> 10 -> 11 on (A = P1_04, B = P1_05).
    std::pair<const char *, int> forward[] = {
        {"P1_04", 0}, {"P1_05", 0}, {"P1_04", 1}, {"P1_05", 1}};
    for (auto &[pin, level] : forward) {
        json e = json::parse(watcher.read_line());
        EXPECT_EQ(e["pin"], pin);
        EXPECT_EQ(e["level"], level);
    }
    // The answer holds the running total and not the number asked for: 1 - 3 = -2.
    EXPECT_EQ(c.ask_ok({{"op", "turn"}, {"encoder", "knob"}, {"detents", -3}})["detents"], -2);
    EXPECT_EQ(the_decoder.position, -2);
    std::pair<const char *, int> backward[] = {
        {"P1_05", 0}, {"P1_04", 0}, {"P1_05", 1}, {"P1_04", 1}};
    // Three detents back send twelve events; only the first cycle is checked and the rest stay
    // unread. Backward, B moves first.
    for (auto &[pin, level] : backward) {
        json e = json::parse(watcher.read_line());
        EXPECT_EQ(e["pin"], pin);
        EXPECT_EQ(e["level"], level);
    }
    EXPECT_EQ(c.ask_ok({{"op", "device"}, {"name", "knob"}})["state"]["detents"], -2);
    EXPECT_EQ(c.error_of({{"op", "turn"}, {"encoder", "mcp9808"}, {"detents", 1}}),
              "mcp9808 is not an encoder");
    EXPECT_EQ(c.error_of({{"op", "turn"}, {"encoder", "knob"}, {"detents", 1.5}}),
              "detents must be an integer from -10000 to 10000");
    EXPECT_EQ(c.error_of({{"op", "turn"}, {"encoder", "knob"}}),
              "detents must be an integer from -10000 to 10000");
    // Later tests also move P1_04 and P1_05, and the callback would go on counting their edges.
    ASSERT_EQ(gpio_remove_callback(p1, &the_decoder.cb), 0);
}

TEST_F(Control, DevicesAreListedReadAndSet) {
    connection c;
    json list = c.ask_ok({{"op", "devices"}})["devices"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], json({{"name", "mcp9808"}, {"model", "mcp9808"}, {"bus", "i2c1"},
                             {"address", 0x18}}));
    // An encoder hangs on pins and not on a bus, so its bus is null.
    EXPECT_EQ(list[1]["bus"], nullptr);
    json a = c.ask_ok({{"op", "device"}, {"name", "mcp9808"}});
    EXPECT_EQ(a["model"], "mcp9808");
    EXPECT_EQ(a["state"]["temperature"], 21.5);
    a = c.ask_ok({{"op", "device"}, {"name", "mcp9808"}, {"set", {{"temperature", 30.25}}}});
    EXPECT_EQ(a["state"]["temperature"], 30.25);
    // The low 13 bits hold the temperature in sixteenths of a degree, 30.25 * 16 = 484; the mask
    // drops the three bits above them.
    EXPECT_EQ(a["state"]["ambient"].get<int>() & 0x1FFF, (int)(30.25 * 16));
    EXPECT_EQ(c.error_of({{"op", "device"}, {"name", "mcp9808"}, {"set", {{"temperature", 300}}}}),
              "temperature must be between -40 and 125");
    // The refused 300 must leave the earlier setting in place.
    EXPECT_EQ(c.ask_ok({{"op", "device"}, {"name", "mcp9808"}})["state"]["temperature"], 30.25);
    EXPECT_EQ(c.error_of({{"op", "device"}, {"name", "bme280"}}),
              "no device named bme280 (wired: mcp9808, knob, go)");
    EXPECT_EQ(c.error_of({{"op", "device"}, {"name", "mcp9808"}, {"set", 5}}),
              "set must be an object of settings");
    EXPECT_EQ(c.error_of({{"op", "device"}}), "the request needs name (a string)");
}

TEST_F(Control, MalformedRequestsAreRefusedAndTheBoardRunsOn) {
    connection c;
    struct {
        const char *line;
        const char *error_start;
    } cases[] = {
        {"not json", "not JSON: "},
        {"{\"op\": \"pins\"", "not JSON: "},
        {"[1, 2]", "a request is a JSON object"},
        {"{\"id\": 3}", "the request needs op (a string)"},
        {"{\"op\": 5}", "the request needs op (a string)"},
        {"{\"op\": \"explode\"}", "unknown op \"explode\" (ops: watch, turn, pins, pin, drive, "},
        {"\"drive\"", "a request is a JSON object"},
    };
    for (auto &cs : cases) {
        c.send_line(cs.line);
        json a = json::parse(c.read_line());
        EXPECT_EQ(a["ok"], false) << cs.line;
        // rfind with position 0 can only match at the very start, so this compares a prefix; the
        // rest, such as the JSON parser's own words, is left open.
        EXPECT_EQ(a["error"].get<std::string>().rfind(cs.error_start, 0), 0u)
            << cs.line << " -> " << a["error"];
    }
    // Blank lines are skipped; an id comes back with its answer.
    c.send_line("");
    // Neither blank line may be answered, or ask_ok below would take that answer for its own.
    c.send_line("   ");
    json a = c.ask_ok({{"op", "uptime"}, {"id", "x1"}});
    EXPECT_EQ(a["id"], "x1");
    // A line longer than any request is refused whole, and the next one is fine.
    c.send_line(std::string(70 * 1024, 'x'));
    EXPECT_EQ(json::parse(c.read_line())["error"], "request too long");
    c.ask_ok({{"op", "uptime"}});
    // watch cannot be answered outside a connection.
    EXPECT_EQ(json::parse(sim::control_answer(R"({"op":"watch"})"))["ok"], false);
}

TEST_F(Control, SeveralClientsAtOnce) {
    std::vector<std::unique_ptr<connection>> clients;
    for (int i = 0; i < 8; i++) {
        clients.push_back(std::make_unique<connection>());
    }
    // All send before any reads: each is answered on its own connection.
    for (int i = 0; i < 8; i++) {
        clients[i]->send_line(json({{"op", "uptime"}, {"id", i}}).dump());
    }
    // Read in the reverse of the sending order, with the id tying each answer to its connection.
    for (int i = 7; i >= 0; i--) {
        json a = json::parse(clients[i]->read_line());
        EXPECT_EQ(a["ok"], true);
        EXPECT_EQ(a["id"], i);
    }
    // A closed client does not disturb the others.
    clients[3].reset();
    EXPECT_EQ(clients[4]->ask_ok({{"op", "leds"}})["leds"].size(), 4u);
}

TEST_F(Control, UptimeCountsFromTheStart) {
    connection c;
    uint64_t a = c.ask_ok({{"op", "uptime"}})["uptime_ms"];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t b = c.ask_ok({{"op", "uptime"}})["uptime_ms"];
    // The sleep lasts at least 20 ms, so the difference has a lower bound but no upper one.
    EXPECT_GE(b, a + 20);
    EXPECT_LE(a, (uint64_t)k_uptime_get());
}

TEST_F(Control, UartBytesBothWays) {
    const device *uart = DEVICE_DT_GET(DT_NODELABEL(uart0));
    connection c;
    c.ask_ok({{"op", "uart"}, {"send", "hi\n"}});
    std::string got;
    // The bytes may take a while to arrive: up to 2000 tries, with a 1 ms sleep after each that
    // finds nothing.
    for (int i = 0; i < 2000 && got.size() < 3; i++) {
        unsigned char ch;
        if (uart_poll_in(uart, &ch) == 0) {
            got += (char)ch;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(got, "hi\n");
    c.ask_ok({{"op", "uart"}, {"send_hex", "00ff"}});
    // The characters are 6f, 6b and ff in hexadecimal. A lone ff is not valid UTF-8, which JSON
    // text needs, so the answer carries hexadecimal digits.
    for (const char *s = "ok\xff"; *s != '\0'; s++) {
        uart_poll_out(uart, (unsigned char)*s);
    }
    json a = c.ask_ok({{"op", "uart"}});
    EXPECT_EQ(a["received_hex"], "6f6bff");
    // Asking hands over what was received and empties it, so a second request finds nothing.
    EXPECT_EQ(c.ask_ok({{"op", "uart"}})["received_hex"], "");
    EXPECT_EQ(c.error_of({{"op", "uart"}, {"send_hex", "0"}}), "send_hex must be bytes in hexadecimal");
}

// Snapshot requests that cannot be met are refused with the reason; with
// no display wired, every index is out of range.
TEST_F(Control, SnapshotRefusesBadRequests) {
    struct {
        const char *line;
        const char *error;
    } cases[] = {
        {R"({"op": "snapshot", "path": "/tmp/x.png"})", "the request needs display (a number from 0)"},
        {R"({"op": "snapshot", "display": -1, "path": "/tmp/x.png"})", "the request needs display (a number from 0)"},
        {R"({"op": "snapshot", "display": "0", "path": "/tmp/x.png"})", "the request needs display (a number from 0)"},
        {R"({"op": "snapshot", "display": 0})", "the request needs path (a string)"},
        {R"({"op": "snapshot", "display": 0, "path": ""})", "path must not be empty"},
        {R"({"op": "snapshot", "display": 0, "path": "/tmp/x.png"})", "no display 0 (no display is wired)"},
        {R"({"op": "snapshot", "display": 4294967296, "path": "/tmp/x.png"})", "no display 4294967296 (no display is wired)"},
    };
    // Calls the request handler directly, without a socket. The last case, 4294967296, is 2 to the
    // power 32: cut to 32 bits it would turn into display 0, so the message must show it whole.
    for (auto &cs : cases) {
        json a = json::parse(sim::control_answer(cs.line));
        EXPECT_EQ(a["ok"], false) << cs.line;
        EXPECT_EQ(a["error"], cs.error) << cs.line;
    }
}

} // namespace
