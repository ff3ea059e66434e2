// The pin model of the simulated board: the 48 pins of the nRF5340's two
// GPIO ports (P0_00..P0_31, P1_00..P1_15, numbered 0..47 here, port 0
// first), each resolving one level from the processor's configuration and
// output latch and from whatever outside the processor drives it.
//
// Resolution: the strong drivers are the processor's own output (push-pull
// drives the latch; open drain drives only a 0, open source only a 1) and
// every outside driver (a pressed button, a device, a test). When they all
// agree the pin has their level; when they disagree the pin is in conflict,
// which is logged and resolves to 0. Without a strong driver the pin
// follows its pull resistor, and a floating pin reads 0.
//
// Every change of a resolved level is an event (pin, level, uptime) for the
// watchers, and reaches the devices that listen to the pin. The processor
// sees a pin through its input buffer, which reads 0 while disconnected;
// enabled edges of that input set the port's pending bits, and the GPIO
// interrupt thread then runs the port's callbacks in interrupt context.
//
// All hardware state (pins, buses, device models) is guarded by one
// recursive lock, hardware_mutex(); the lock order is the interrupt lock,
// then the hardware lock, then the kernel lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct device;

namespace sim {

std::recursive_mutex &hardware_mutex();

constexpr unsigned pin_count = 48;
constexpr unsigned port_count = 2;
constexpr unsigned port_width[port_count] = {32, 16};

// "P0_28" for 28, "P1_04" for 36.
std::string pin_name(unsigned pin);
// A raw name (P0_00..P1_15) or a name of the board (D2, LED1, A0, ...); -1
// when there is no such pin.
int pin_lookup(std::string_view name);

enum class pin_pull : uint8_t { none, up, down };
enum class pin_drive : uint8_t { push_pull, open_drain, open_source };

// The processor's configuration of one pin (all off after a reset: a
// disconnected input, the reset state of the nRF5340's pins).
struct pin_config {
    bool input = false;  // input buffer connected
    bool output = false; // output driver enabled
    pin_pull pull = pin_pull::none;
    pin_drive drive = pin_drive::push_pull;
};

// Edge detection of the processor's input.
enum class pin_edges : uint8_t { none, rising, falling, both };

// The processor's side (the GPIO driver).
void pin_configure(unsigned pin, const pin_config &config);
pin_config pin_configuration(unsigned pin);
void pin_set_latch(unsigned pin, bool high);
bool pin_latch(unsigned pin);
void pin_set_edges(unsigned pin, pin_edges edges);
// The port's input register: the resolved levels of the pins whose input
// buffer is connected.
uint32_t port_input(unsigned port);

// Outside drivers. [source] names the driver ("button 1", "control", a
// device's name); a level of -1 releases the pin. Each source drives a pin
// at most once: a later call replaces its level.
void pin_drive_external(unsigned pin, const std::string &source, int level);
// The level that [source] drives on [pin], or -1.
int pin_external_level(unsigned pin, const std::string &source);
// Every outside driver of [pin]: source and level.
std::vector<std::pair<std::string, int>> pin_external_drivers(unsigned pin);
// Releases every pin that [source] drives.
void pin_release_source(const std::string &source);

// The resolved level, 0 or 1.
int pin_level(unsigned pin);
// Some strong driver pulls the pin low (an LED from the supply to the pin is
// lit).
bool pin_sinking(unsigned pin);
// Two strong drivers disagree on the pin.
bool pin_in_conflict(unsigned pin);

// Devices outside the processor that follow a pin: called with the hardware
// lock held whenever the pin's resolved level changes. The id is for
// pin_unlisten.
using pin_listener = std::function<void(unsigned pin, int level)>;
int pin_listen(unsigned pin, pin_listener listener);
void pin_unlisten(int id);

// The event stream: every change of a resolved level, with the uptime in
// milliseconds, called with the hardware lock held.
using pin_watcher = std::function<void(unsigned pin, int level, uint64_t uptime_ms)>;
int pin_watch(pin_watcher watcher);
void pin_unwatch(int id);

// Waits (at most [limit_ms]) until every pin interrupt raised so far has
// been delivered to the callbacks; false on time-out (the firmware held the
// interrupt lock throughout).
bool gpio_interrupts_delivered(int limit_ms);

// A reset of the processor: every pin back to a disconnected input without
// interrupts, callbacks dropped. Outside drivers stay.
void pins_reset_processor();

// The GPIO driver's interrupt side (sim/gpio.cpp): takes and clears both
// ports' pending bits, returning the count of interrupts raised so far;
// marks the interrupts up to such a count delivered; blocks until
// interrupts beyond [seen] are raised.
uint64_t gpio_take_pending(uint32_t pending[port_count]);
void gpio_mark_delivered(uint64_t raised);
void gpio_wait_pending(uint64_t seen);

// The DK's own parts: LED1..LED4 on P0_28..P0_31, lit while the pin is
// pulled low; buttons 1..4 on P0_23, P0_24, P0_08, P0_09, connecting the
// pin to ground while pressed.
constexpr unsigned led_count = 4;
constexpr unsigned button_count = 4;
constexpr unsigned led_pins[led_count] = {28, 29, 30, 31};
constexpr unsigned button_pins[button_count] = {23, 24, 8, 9};
bool led_lit(unsigned led); // 1..4
// [button] 1..4.
void button_set(unsigned button, bool pressed);
bool button_pressed(unsigned button);

} // namespace sim
