// The control socket's server. One thread accepts connections; each
// connection has a thread of its own that reads request lines and answers
// them in order, so a slow request (turning an encoder) holds up only its
// own client. A watching connection gets the pin events from a queue that
// the pin model's watcher fills (with the hardware lock held, so it never
// blocks) and its thread writes out.
//
// Across a reboot of the board (the process starts its image again) the
// listening socket and every connection stay open: the descriptors are
// handed to the next image, with each connection's unread request bytes
// and whether it watches, so a client does not notice the reboot except
// for the "boot" event on a watching connection.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zephyr/kernel.h>

#include "sim/control.h"
#include "sim/displays.h"
#include "sim/kernel_internal.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/sim.h"
#include "sim/uart.h"

namespace {

using sim::json;

// Names the environment variable that carries the server across a reboot. Its value is one JSON
// object with the socket's path, the listening descriptor and an array of clients.
// control_prepare_exec writes it, and adopt reads it once and removes it.
constexpr const char *env_control = "CORVANE_CONTROL";
// Connections at once; one more is told so and closed.
constexpr size_t max_clients = 32;
// The longest request line (an EEPROM's contents in hexadecimal fit).
constexpr size_t max_request_bytes = 64 * 1024;
// Events queued for a watcher that does not keep up; later ones are
// dropped and counted.
constexpr size_t max_queued_events = 100000;
// The most detents one turn request may ask for (each takes a few ms).
constexpr int64_t max_turn_detents = 10000;
// How long a reboot waits for requests in progress.
constexpr auto quiesce_limit = std::chrono::seconds(2);

// One connection. Its own thread reads requests and writes to the socket, while the pin watcher
// and control_announce_boot just append to the event queue and wake that thread. It is held by
// shared_ptr, so the thread's copy keeps it alive after it has left the server's list.
struct client {
    int fd = -1;
    std::string buffer; // received, not yet answered
    bool discarding = false; // the rest of a line that was too long
    std::atomic<bool> watching{false};
    // Zero means that no watch is registered, and drop_client then has nothing to undo.
    int watch_id = 0;
    // The two ends of a non-blocking pipe. A byte in it ends the client thread's poll when events
    // are queued, since that poll otherwise waits on the socket without a time limit.
    int wake_rd = -1;
    int wake_wr = -1;
    std::mutex mutex; // guards the buffer and the queue
    std::mutex write_mutex; // one writer at a time, in order
    std::deque<std::string> events;
    // Events lost since the last report. flush_events takes the number and sets it back to zero.
    uint64_t dropped = 0;
};

// The state shared by the accept thread, the client threads and the reboot functions. A thread
// that needs both this mutex and a client's takes this one first, as control_announce_boot does.
struct server {
    std::mutex mutex; // guards everything below
    // Signalled each time a pass through serve_buffer ends, for control_quiesce. Client threads
    // that must not continue during a reboot also park on it.
    std::condition_variable idle;
    int listen_fd = -1;
    std::string path;
    std::vector<std::shared_ptr<client>> clients;
    int busy = 0; // requests being answered
    // Stays set once control_quiesce has set it, because the process is about to be replaced by
    // its next image.
    bool quiescing = false;
};

// The object is allocated once and not freed, so the detached threads can still use it while the
// process exits.
server &srv() {
    static server *s = new server;
    return *s;
}

// ---------------------------------------------------------------------------
// Requests. Each handler fills [answer] and returns true, or returns false
// with [error]. All but turn run with the hardware lock held.

using handler = bool (*)(const json &request, json &answer, std::string *error);

bool text_field(const json &request, const char *key, std::string *out, std::string *error) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        *error = std::string("the request needs ") + key + " (a string)";
        return false;
    }
    *out = it->get<std::string>();
    return true;
}

// Leaves the pin untouched on failure, so a caller may use it after a true result and no other.
bool pin_field(const json &request, unsigned *pin, std::string *error) {
    auto it = request.find("pin");
    if (it == request.end() || !it->is_string()) {
        *error = "the request needs pin (a name such as P1_04 or D2)";
        return false;
    }
    int p = sim::pin_lookup(it->get<std::string>());
    if (p < 0) {
        *error = "no pin named " + it->get<std::string>();
        return false;
    }
    *pin = (unsigned)p;
    return true;
}

json all_pins() {
    json pins = json::object();
    for (unsigned p = 0; p < sim::pin_count; p++) {
        pins[sim::pin_name(p)] = sim::pin_level(p);
    }
    return pins;
}

uint64_t uptime_ms() {
    return k_ticks_to_ms_floor64(sim::now_ticks());
}

bool op_pins(const json &, json &answer, std::string *) {
    answer["pins"] = all_pins();
    return true;
}

// Both tables are indexed by the enum's numeric value, so their order has to follow the
// enumerators. The empty first entry of pulls is not used for output: a pin without a pull is
// answered as null before the table is read.
bool op_pin(const json &request, json &answer, std::string *error) {
    unsigned pin;
    if (!pin_field(request, &pin, error)) {
        return false;
    }
    sim::pin_config c = sim::pin_configuration(pin);
    static const char *const pulls[] = {nullptr, "up", "down"};
    static const char *const drives[] = {"push-pull", "open-drain", "open-source"};
    answer["pin"] = sim::pin_name(pin);
    answer["level"] = sim::pin_level(pin);
    answer["input"] = c.input;
    answer["output"] = c.output;
    answer["pull"] = c.pull == sim::pin_pull::none ? json(nullptr)
                                                   : json(pulls[(int)c.pull]);
    answer["drive"] = drives[(int)c.drive];
    answer["latch"] = sim::pin_latch(pin) ? 1 : 0;
    // Reports the level that this socket's own drive requests put on the pin, under the source
    // name "control" that op_drive uses. A negative level means there is none and becomes null.
    // The drivers object below lists the sources by name with their levels.
    answer["driven"] = sim::pin_external_level(pin, "control") >= 0
                           ? json(sim::pin_external_level(pin, "control"))
                           : json(nullptr);
    json drivers = json::object();
    for (auto &[source, level] : sim::pin_external_drivers(pin)) {
        drivers[source] = level;
    }
    answer["drivers"] = drivers;
    answer["conflict"] = sim::pin_in_conflict(pin);
    return true;
}

bool op_drive(const json &request, json &answer, std::string *error) {
    unsigned pin;
    if (!pin_field(request, &pin, error)) {
        return false;
    }
    auto it = request.find("level");
    int level;
    if (it == request.end()) {
        *error = "the request needs level (0, 1 or null)";
        return false;
    } else if (it->is_null()) {
        // A null level travels as -1, the same negative value that op_pin turns back into null.
        level = -1;
    } else if (it->is_number_integer() && (it->get<int64_t>() == 0 || it->get<int64_t>() == 1)) {
        level = it->get<int>();
    } else {
        *error = "level must be 0, 1 or null";
        return false;
    }
    sim::pin_drive_external(pin, "control", level);
    answer["pin"] = sim::pin_name(pin);
    // Reads the level back from the pin model instead of echoing the request, so the answer shows
    // what the pin has become with its other drivers taken into account.
    answer["level"] = sim::pin_level(pin);
    return true;
}

// A DK button by number, or a wired button part by name.
bool press(const json &request, bool pressed, std::string *error) {
    auto it = request.find("button");
    if (it != request.end() && it->is_number_integer()) {
        int64_t b = it->get<int64_t>();
        // The range is checked on the 64-bit value before the cast. Cast first, 4294967297 would
        // wrap to 1 and press the first button.
        if (b < 1 || b > (int64_t)sim::button_count) {
            *error = "button must be 1 to 4, or the name of a wired button";
            return false;
        }
        sim::button_set((unsigned)b, pressed);
        return true;
    }
    if (it != request.end() && it->is_string()) {
        sim::part *p = sim::part_named(it->get<std::string>());
        // The model is checked because the "pressed" setting below is meant for a button, and a
        // name may belong to some other wired part.
        if (p == nullptr || std::string(p->model->name) != "button") {
            *error = "no wired button named " + it->get<std::string>();
            return false;
        }
        return p->model->set(*p, {{"pressed", pressed}}, error);
    }
    *error = "the request needs button (1 to 4, or the name of a wired button)";
    return false;
}

bool op_press(const json &request, json &, std::string *error) {
    return press(request, true, error);
}

bool op_release(const json &request, json &, std::string *error) {
    return press(request, false, error);
}

bool op_leds(const json &, json &answer, std::string *) {
    json leds = json::array();
    // LEDs are numbered from 1 but the answer is a plain array, so element 0 is LED 1.
    for (unsigned led = 1; led <= sim::led_count; led++) {
        leds.push_back(sim::led_lit(led));
    }
    answer["leds"] = leds;
    return true;
}

bool op_uptime(const json &, json &answer, std::string *) {
    answer["uptime_ms"] = uptime_ms();
    return true;
}

// Returns nullptr for a part on neither of these buses, which op_devices reports as a null bus.
const char *bus_of(const sim::part &p) {
    switch (p.model->bus) {
    case sim::part_bus::i2c1:
        return "i2c1";
    case sim::part_bus::spi4:
        return "spi4";
    default:
        return nullptr;
    }
}

bool op_devices(const json &, json &answer, std::string *) {
    json list = json::array();
    for (auto &p : sim::parts()) {
        json d = {{"name", p->name}, {"model", p->model->name}};
        d["bus"] = bus_of(*p) != nullptr ? json(bus_of(*p)) : json(nullptr);
        // A negative address or chip select means that the part has none, and the key is then left
        // out of the answer.
        if (p->address >= 0) {
            d["address"] = p->address;
        }
        if (p->cs >= 0) {
            d["cs"] = sim::pin_name((unsigned)p->cs);
        }
        list.push_back(d);
    }
    answer["devices"] = list;
    return true;
}

// Call it with the hardware lock held, as op_device and the turn request do. A wrong name is
// answered with the names that would work, for example "no device named x (wired: knob, lamp)", so
// a client can correct itself without a devices request.
sim::part *named_part(const json &request, const char *key, std::string *error) {
    std::string name;
    if (!text_field(request, key, &name, error)) {
        return nullptr;
    }
    sim::part *p = sim::part_named(name);
    if (p == nullptr) {
        std::string names;
        for (auto &q : sim::parts()) {
            names += (names.empty() ? "" : ", ") + q->name;
        }
        *error = "no device named " + name +
                 (names.empty() ? " (nothing is wired)" : " (wired: " + names + ")");
    }
    return p;
}

bool op_device(const json &request, json &answer, std::string *error) {
    sim::part *p = named_part(request, "name", error);
    if (p == nullptr) {
        return false;
    }
    auto set = request.find("set");
    if (set != request.end()) {
        if (!set->is_object()) {
            *error = "set must be an object of settings";
            return false;
        }
        // Settings are applied before the state is read, under one hold of the hardware lock, so
        // the answer shows their effect. When the model refuses them, the request fails with the
        // model's own message and no state is returned.
        if (!p->model->set(*p, *set, error)) {
            return false;
        }
    }
    answer["name"] = p->name;
    answer["model"] = p->model->name;
    answer["state"] = p->model->get(*p);
    return true;
}

// When both send and send_hex are present, send is used and send_hex is not looked at. With
// neither, the request just collects what the UART has transmitted.
bool op_uart(const json &request, json &answer, std::string *error) {
    auto send = request.find("send");
    auto send_hex = request.find("send_hex");
    std::string bytes;
    if (send != request.end()) {
        if (!send->is_string()) {
            *error = "send must be a string";
            return false;
        }
        bytes = send->get<std::string>();
    } else if (send_hex != request.end()) {
        if (!send_hex->is_string() || !sim::hex_decode(send_hex->get<std::string>(), &bytes)) {
            *error = "send_hex must be bytes in hexadecimal";
            return false;
        }
    }
    if (!bytes.empty()) {
        sim::uart_send(bytes);
    }
    std::string got = sim::uart_take_transmitted();
    answer["received"] = got;
    // The text form may have lost bytes, because dump replaces what is not valid UTF-8. The
    // hexadecimal form keeps each byte exactly.
    answer["received_hex"] = sim::hex_encode({reinterpret_cast<const uint8_t *>(got.data()),
                                              got.size()});
    return true;
}

// Saves a display's frame as PNG: {"display": N, "path": FILE}, displays
// numbered in the wiring file's order.
bool op_snapshot(const json &request, json &answer, std::string *error) {
    auto n = request.find("display");
    // The JSON parser stores integers without a minus sign as unsigned, so 0 passes here while -1
    // and 1.5 are refused before the value becomes an index.
    if (n == request.end() || !n->is_number_unsigned()) {
        *error = "the request needs display (a number from 0)";
        return false;
    }
    std::string path;
    if (!text_field(request, "path", &path, error)) {
        return false;
    }
    if (path.empty()) {
        *error = "path must not be empty";
        return false;
    }
    if (!sim::display_snapshot(n->get<uint64_t>(), path, error)) {
        return false;
    }
    answer["path"] = path;
    return true;
}

struct op_entry {
    const char *name;
    handler fn;
};

// "watch" and "turn" are answered by the connection itself.
constexpr op_entry ops[] = {
    {"pins", op_pins},       {"pin", op_pin},       {"drive", op_drive},
    {"press", op_press},     {"release", op_release}, {"leds", op_leds},
    {"uptime", op_uptime},   {"devices", op_devices}, {"device", op_device},
    {"uart", op_uart},       {"snapshot", op_snapshot},
};

std::string dump(const json &j) {
    // Bytes that are not UTF-8 (a UART's output) come out replaced, not thrown.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json failure(const std::string &error) {
    return {{"ok", false}, {"error", error}};
}

// Parses [line]; false with the failure answer in [answer].
bool parse_request(const std::string &line, json *request, json *answer, std::string *op) {
    try {
        *request = json::parse(line);
    } catch (const json::parse_error &e) {
        *answer = failure(std::string("not JSON: ") + e.what());
        return false;
    }
    if (!request->is_object()) {
        *answer = failure("a request is a JSON object");
        return false;
    }
    auto it = request->find("op");
    if (it == request->end() || !it->is_string()) {
        *answer = failure("the request needs op (a string)");
        return false;
    }
    *op = it->get<std::string>();
    return true;
}

// Copies the request's id, of whatever JSON type, into the answer so that a client can match the
// two. After a parse failure the request is still null and has no id to copy. A request that is an
// object but lacks op still gets its id back.
json with_id(json answer, const json &request) {
    if (request.is_object() && request.contains("id")) {
        answer["id"] = request["id"];
    }
    return answer;
}

json answer_op(const std::string &op, const json &request) {
    // A turn takes a few milliseconds per detent, so it stays out of the table whose handlers run
    // under the hardware lock. The lock is taken to find the part, released during the turn so
    // that the board keeps running, and taken again to read the resulting position.
    if (op == "turn") {
        std::string error;
        sim::part *p;
        {
            std::lock_guard lock(sim::hardware_mutex());
            p = named_part(request, "encoder", &error);
        }
        auto n = request.find("detents");
        if (p != nullptr && (n == request.end() || !n->is_number_integer() ||
                             std::abs(n->get<int64_t>()) > max_turn_detents)) {
            error = "detents must be an integer from -10000 to 10000";
            // Clearing the pointer sends a bad count to the same failure return as an unknown
            // part, with the message just set.
            p = nullptr;
        }
        if (p == nullptr || !sim::encoder_turn(*p, n->get<int>(), &error)) {
            return failure(error);
        }
        std::lock_guard lock(sim::hardware_mutex());
        return {{"ok", true}, {"detents", p->model->get(*p)["detents"]}};
    }
    for (const op_entry &e : ops) {
        if (op == e.name) {
            json answer = {{"ok", true}};
            std::string error;
            std::lock_guard lock(sim::hardware_mutex());
            // A handler that reads a field as the wrong type makes the JSON library throw. Caught
            // here, that is an error answer; uncaught, it would leave the connection's thread and
            // end the whole process.
            try {
                if (!e.fn(request, answer, &error)) {
                    return failure(error);
                }
            } catch (const json::exception &ex) {
                return failure(std::string("bad request: ") + ex.what());
            }
            return answer;
        }
    }
    if (op == "watch") {
        return failure("watch needs a connection of its own");
    }
    // The two ops that are not in the table are named by hand, and the rest come from it, so a new
    // table entry appears in this message by itself.
    std::string names = "watch, turn";
    for (const op_entry &e : ops) {
        names += std::string(", ") + e.name;
    }
    return failure("unknown op \"" + op + "\" (ops: " + names + ")");
}

// ---------------------------------------------------------------------------
// Connections.

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has closed its end would raise SIGPIPE.
        // With it the call fails and the function returns false.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

void wake(client &c) {
    char b = 1;
    // The result can be ignored: if the pipe is full, it already holds bytes that will end the
    // poll.
    ssize_t ignored = write(c.wake_wr, &b, 1);
    (void)ignored;
}

// The pin model's watcher: hardware lock held, never blocks.
void queue_event(client &c, std::string line) {
    std::lock_guard lock(c.mutex);
    if (c.events.size() >= max_queued_events) {
        // The newest event is the one given up, so those already queued keep their order without
        // gaps between them.
        c.dropped++;
        return;
    }
    c.events.push_back(std::move(line));
    // One byte is enough when the queue goes from empty to non-empty, since flush_events goes on
    // until it finds the queue empty. Three events that arrive before the thread runs cost a
    // single write to the pipe.
    if (c.events.size() == 1) {
        wake(c);
    }
}

std::string pin_event(unsigned pin, int level, uint64_t ms) {
    char line[96];
    // A change of P1_04 to high at 1500 ms gives
    // {"event":"pin","pin":"P1_04","level":1,"uptime_ms":1500}. With a five-character name and a
    // twenty-digit time the line is 73 characters long, which fits the array. The name goes in
    // unescaped, so it must not need JSON escaping.
    snprintf(line, sizeof line,
             "{\"event\":\"pin\",\"pin\":\"%s\",\"level\":%d,\"uptime_ms\":%llu}\n",
             sim::pin_name(pin).c_str(), level, (unsigned long long)ms);
    return line;
}

// Hardware lock held.
void start_watching(const std::shared_ptr<client> &c) {
    c->watching = true;
    // The pin model holds the callback, and a shared_ptr in it would keep a closed connection
    // alive. With the weak pointer, a call after the client is gone does nothing.
    std::weak_ptr<client> weak = c;
    c->watch_id = sim::pin_watch([weak](unsigned pin, int level, uint64_t ms) {
        if (auto cl = weak.lock()) {
            queue_event(*cl, pin_event(pin, level, ms));
        }
    });
}

// Writes the queued events; false when the client has gone.
bool flush_events(client &c) {
    // Held for the whole flush, so that batches keep their order and no reply lands in the middle
    // of one. The queue's own mutex is held just while lines are moved out, because the pin
    // watcher waits for it with the hardware lock held and must not wait for a slow socket.
    std::lock_guard writing(c.write_mutex);
    for (;;) {
        std::string batch;
        uint64_t dropped;
        {
            std::lock_guard lock(c.mutex);
            // The size is tested before a line is added, so a batch may pass 64 KiB by part of one
            // line.
            while (!c.events.empty() && batch.size() < 64 * 1024) {
                batch += c.events.front();
                c.events.pop_front();
            }
            // The count is taken and cleared under one lock, so a lost event is reported in one
            // overflow line and not in two.
            dropped = c.dropped;
            c.dropped = 0;
        }
        if (dropped > 0) {
            batch += "{\"event\":\"overflow\",\"dropped\":" + std::to_string(dropped) + "}\n";
        }
        if (batch.empty()) {
            return true;
        }
        if (!write_all(c.fd, batch)) {
            return false;
        }
    }
}

// Answers one line; false when the connection should close.
bool reply(client &c, const std::string &text) {
    std::lock_guard writing(c.write_mutex);
    return write_all(c.fd, text);
}

// The result speaks of the connection, not of the request. An unknown op or malformed JSON is
// answered with an error and still returns true, and the client may go on.
bool serve_line(const std::shared_ptr<client> &c, const std::string &line) {
    json request;
    json answer;
    std::string op;
    if (!parse_request(line, &request, &answer, &op)) {
        return reply(*c, dump(with_id(answer, request)) + "\n");
    }
    if (op == "watch") {
        // Stays locked from the snapshot until the watcher is registered. Pin changes are reported
        // under this lock, so none can fall between the two and be missing from both.
        std::lock_guard lock(sim::hardware_mutex());
        answer = {{"ok", true}, {"pins", all_pins()}, {"uptime_ms", uptime_ms()}};
        // The snapshot is written before any event it precedes.
        if (!reply(*c, dump(with_id(answer, request)) + "\n")) {
            return false;
        }
        start_watching(c);
        return true;
    }
    return reply(*c, dump(with_id(answer_op(op, request), request)) + "\n");
}

// Takes the complete lines out of the buffer and answers them; false when
// the connection should close. Stops (for good) once the board reboots.
bool serve_buffer(const std::shared_ptr<client> &c) {
    server &s = srv();
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            if (s.quiescing) {
                // The next image answers what is left.
                s.idle.wait(lock, [] { return false; });
            }
            // Counted under the same lock that tested quiescing. control_quiesce therefore either
            // sees this pass and waits for it, or stops the thread before it takes a line out of
            // the buffer.
            s.busy++;
        }
        std::string line;
        bool complete;
        bool too_long = false;
        {
            std::lock_guard lock(c->mutex);
            size_t end = c->buffer.find('\n');
            // Handles the tail of an overlong line. If 70000 bytes arrive without a newline, the
            // buffer is cleared once it passes 65536, the client gets one "request too long", and
            // later bytes are thrown away up to the newline. What follows that newline is searched
            // again, as it may already hold a complete request.
            if (c->discarding && end != std::string::npos) {
                c->buffer.erase(0, end + 1);
                c->discarding = false;
                end = c->buffer.find('\n');
            } else if (c->discarding) {
                c->buffer.clear();
            }
            complete = end != std::string::npos;
            if (complete) {
                line = c->buffer.substr(0, end);
                c->buffer.erase(0, end + 1);
            } else if (c->buffer.size() > max_request_bytes) {
                c->buffer.clear();
                c->discarding = true;
                too_long = true;
            }
        }
        // Accepts clients that end their lines with CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Blank lines, and lines sent on a connection that already watches, are taken out of the
        // buffer without an answer.
        bool ok = true;
        if (too_long) {
            ok = reply(*c, dump(failure("request too long")) + "\n");
        } else if (complete && !c->watching && line.find_first_not_of(" \t") != std::string::npos) {
            ok = serve_line(c, line);
        }
        {
            std::lock_guard lock(s.mutex);
            s.busy--;
            s.idle.notify_all();
        }
        // No complete line left is the normal way out: true sends the caller back to poll for more
        // bytes.
        if (!ok || !complete) {
            return ok;
        }
    }
}

void drop_client(const std::shared_ptr<client> &c) {
    // The watch goes first, because a watcher call writes to the wake pipe that is closed below.
    if (c->watch_id != 0) {
        sim::pin_unwatch(c->watch_id);
    }
    server &s = srv();
    std::lock_guard lock(s.mutex);
    for (auto it = s.clients.begin(); it != s.clients.end(); ++it) {
        if (*it == c) {
            s.clients.erase(it);
            break;
        }
    }
    // Closed while the server's mutex is still held and after the client has left the list, so
    // control_announce_boot, which walks the list under that mutex, cannot write to a descriptor
    // that is closed or already reused.
    close(c->fd);
    close(c->wake_rd);
    close(c->wake_wr);
}

void client_thread(std::shared_ptr<client> c) {
    pthread_setname_np(pthread_self(), "sim-control");
    // Runs before the first poll because an adopted connection may start with complete requests in
    // its buffer, and poll would report just new bytes.
    bool open = serve_buffer(c);
    while (open) {
        pollfd fds[2] = {{c->fd, POLLIN, 0}, {c->wake_rd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // The pipe is emptied before the queue is. In the other order, the byte for an event
            // queued between the two steps would be swallowed and that event would wait for the
            // next wake-up.
            while (read(c->wake_rd, drain, sizeof drain) > 0) {
            }
            open = flush_events(*c);
        }
        if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t n = recv(c->fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                open = false;
            } else if (n > 0) {
                {
                    // This thread is not the buffer's sole user: control_prepare_exec reads it
                    // from another thread.
                    std::lock_guard lock(c->mutex);
                    c->buffer.append(buf, (size_t)n);
                }
                open = serve_buffer(c);
            }
        }
    }
    drop_client(c);
}

// Returns nullptr when the pipe cannot be made. The descriptor then still belongs to the caller,
// which closes it.
std::shared_ptr<client> new_client(int fd) {
    auto c = std::make_shared<client>();
    c->fd = fd;
    int w[2];
    if (pipe2(w, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    c->wake_rd = w[0];
    c->wake_wr = w[1];
    return c;
}

void accept_thread() {
    pthread_setname_np(pthread_self(), "sim-control-ac");
    server &s = srv();
    for (;;) {
        // Accepted sockets close on exec by default, and control_prepare_exec lifts that for the
        // connections in the list.
        int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) {
                continue;
            }
            poll(nullptr, 0, 100); // out of descriptors: try again shortly
            continue;
        }
        std::shared_ptr<client> c;
        {
            // The count and the insertion share one hold of the lock, which keeps the limit exact
            // while other connections come and go.
            std::lock_guard lock(s.mutex);
            if (s.clients.size() < max_clients) {
                c = new_client(fd);
                if (c != nullptr) {
                    s.clients.push_back(c);
                }
            }
        }
        if (c == nullptr) {
            write_all(fd, dump(failure("too many connections")) + "\n");
            close(fd);
            continue;
        }
        std::thread(client_thread, c).detach();
    }
}

bool open_socket(const std::string &path, std::string *error) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // A length equal to the array's size is refused too, because the terminating null copied below
    // needs a byte.
    if (path.size() >= sizeof addr.sun_path) {
        *error = "--control " + path + ": the path is too long for a socket";
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    // lstat looks at the path itself, so a symbolic link counts as something other than a socket
    // and is left alone. An existing socket has to be removed, since bind fails on a path that
    // exists.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = "--control " + path + ": exists and is not a socket";
            return false;
        }
        unlink(path.c_str()); // left by a board that is gone
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, 16) != 0) {
        *error = "--control " + path + ": " + strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    chmod(path.c_str(), 0600);
    srv().listen_fd = fd;
    return true;
}

// The numbers tested here come out of an environment variable. The test refuses the standard
// streams, descriptors that are not open, and the -1 that stands for a missing field.
bool is_socket(int fd) {
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Takes over what the process before handed on; false when there is nothing.
bool adopt(const std::string &path) {
    const char *kept = getenv(env_control);
    if (kept == nullptr) {
        return false;
    }
    json handed;
    try {
        // Parsed before the variable is removed, because the pointer from getenv leads into the
        // environment itself.
        handed = json::parse(kept);
    } catch (const json::exception &) {
        handed = nullptr;
    }
    unsetenv(env_control);
    server &s = srv();
    // A different path, or a listening descriptor that did not survive, makes control_start open a
    // new socket instead.
    if (!handed.is_object() || handed.value("path", "") != path ||
        !is_socket(handed.value("listen", -1))) {
        return false;
    }
    s.listen_fd = handed["listen"].get<int>();
    // control_prepare_exec cleared this flag to get the descriptor through the exec. Setting it
    // again keeps the socket out of other programs this process may start.
    fcntl(s.listen_fd, F_SETFD, FD_CLOEXEC);
    // start_watching needs this lock. It is taken before the server's mutex, and code that holds
    // both should keep that order.
    std::lock_guard hw(sim::hardware_mutex());
    for (auto &k : handed.value("clients", json::array())) {
        int fd = k.value("fd", -1);
        std::string buffer;
        if (!is_socket(fd) || !sim::hex_decode(k.value("buffer", ""), &buffer)) {
            continue;
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        auto c = new_client(fd);
        if (c == nullptr) {
            close(fd);
            continue;
        }
        // No lock is needed, as the client has no thread yet and is not in the list.
        c->buffer = buffer;
        if (k.value("watching", false)) {
            start_watching(c);
        }
        std::lock_guard lock(s.mutex);
        s.clients.push_back(c);
    }
    return true;
}

} // namespace

namespace sim {

bool control_start(const std::string &path, std::string *error) {
    server &s = srv();
    if (s.listen_fd >= 0) {
        *error = "the control socket is already open";
        return false;
    }
    // Connections handed over by the previous image are tried first, and a new socket is opened
    // when there are none to take.
    if (!adopt(path) && !open_socket(path, error)) {
        return false;
    }
    s.path = path;
    std::vector<std::shared_ptr<client>> adopted;
    {
        std::lock_guard lock(s.mutex);
        // Copied before the accept thread starts, so the list holds adopted clients and nothing
        // else. A client accepted later gets its thread from accept_thread and must not get a
        // second one here.
        adopted = s.clients;
    }
    for (auto &c : adopted) {
        std::thread(client_thread, c).detach();
    }
    std::thread(accept_thread).detach();
    return true;
}

// Answers one request line without a connection, through the same parser and handlers as the
// socket. The hardware lock must not be held by the caller, as answer_op takes it. A watch is
// refused because there is no socket to send its events to.
std::string control_answer(const std::string &line) {
    json request;
    json answer;
    std::string op;
    if (parse_request(line, &request, &answer, &op)) {
        answer = op == "watch" ? failure("watch needs a connection of its own")
                               : answer_op(op, request);
    }
    return dump(with_id(answer, request));
}

void control_quiesce() {
    server &s = srv();
    std::unique_lock lock(s.mutex);
    s.quiescing = true;
    // Waits for requests in progress, not for idle connections, whose threads sit in poll and are
    // not counted. After the limit it returns even if a long turn is still running; the flag stays
    // set, so no client thread begins another line.
    s.idle.wait_for(lock, quiesce_limit, [&] { return s.busy == 0; });
}

void control_prepare_exec() {
    server &s = srv();
    if (s.listen_fd < 0) {
        return;
    }
    std::vector<std::shared_ptr<client>> clients;
    {
        // The list is copied so that the mutex is not held during the flush below, which may wait
        // for a client to read.
        std::lock_guard lock(s.mutex);
        clients = s.clients;
    }
    json handed = {{"path", s.path}, {"listen", s.listen_fd}, {"clients", json::array()}};
    // Clearing the close-on-exec flag lets the descriptor stay open, under the same number, in the
    // next image.
    fcntl(s.listen_fd, F_SETFD, 0);
    for (auto &c : clients) {
        if (c->watching) {
            flush_events(*c); // the reset's pin events, among others
        }
        fcntl(c->fd, F_SETFD, 0);
        std::lock_guard lock(c->mutex);
        // The queue of events is not part of the record, so it has to be written out beforehand.
        // The buffer goes as hexadecimal because a half-received request may end inside a UTF-8
        // character, and dump without a replacement handler throws on that.
        handed["clients"].push_back(
            {{"fd", c->fd},
             {"watching", c->watching.load()},
             {"buffer", hex_encode({reinterpret_cast<const uint8_t *>(c->buffer.data()),
                                    c->buffer.size()})}});
    }
    setenv(env_control, handed.dump().c_str(), 1);
}

// Removes the socket's path when the board goes off for good. A reboot must not do this, since
// clients go on using the same path afterwards.
void control_power_off() {
    server &s = srv();
    if (s.listen_fd >= 0 && !s.path.empty()) {
        unlink(s.path.c_str());
    }
}

// Queues the event for connections that watch. An adopted one is marked as watching before its
// thread starts, so the event and its wake-up byte wait until the thread first polls. The kind is
// inserted unescaped and must not need JSON escaping.
void control_announce_boot(const char *kind) {
    server &s = srv();
    std::lock_guard lock(s.mutex);
    for (auto &c : s.clients) {
        if (c->watching) {
            queue_event(*c, std::string("{\"event\":\"boot\",\"kind\":\"") + kind + "\"}\n");
        }
    }
}

} // namespace sim
