// The pin model (see sim/pins.h): per pin the processor's configuration,
// latch and edge detection, the outside drivers by source, and the resolved
// level; the listeners and watchers that see every change; the pending
// interrupt bits per port and the counters that tell when they have been
// delivered. Every change of a pin's inputs goes through `update`, which
// resolves the pin again and reports a change exactly once.
#include <zephyr/sys/printk.h>

#include <array>
#include <condition_variable>
#include <map>
#include <utility>
#include <vector>

#include "sim/kernel_internal.h"
#include "sim/pins.h"

namespace {

// The first four fields are what the pin is resolved from, or for edges how its input is watched.
// The last four are results that only `update` writes, so a change to config, latch or drivers
// must be followed by it.
struct pin_state {
    sim::pin_config config;
    bool latch = false;
    sim::pin_edges edges = sim::pin_edges::none;
    // One entry per source at most, with level 0 or 1. A released source has no entry here; -1 is
    // never stored.
    std::vector<std::pair<std::string, int>> drivers; // source, level
    int level = 0;
    // Kept apart from level because a floating pin also reads 0, though nothing pulls it low and
    // no LED would light.
    bool sinking = false;
    bool conflict = false;
    bool input = false; // as the input buffer shows it
};

// Two locks guard this. Pins, listeners, watchers and next_id belong to the hardware lock, the
// fields from irq_mutex down to irq_mutex. `update` raises interrupts with the hardware lock held,
// so nobody may take the hardware lock while holding irq_mutex.
struct pins_state {
    std::array<pin_state, sim::pin_count> pins;
    // Keyed by id. Ids only grow, so the listeners of a pin are called in the order they
    // registered.
    std::map<int, std::pair<unsigned, sim::pin_listener>> listeners;
    std::map<int, sim::pin_watcher> watchers;
    int next_id = 1;
    // Interrupts: pending bits per port, raised and delivered counts.
    std::mutex irq_mutex;
    std::condition_variable irq_cond;
    uint32_t pending[sim::port_count] = {0, 0};
    uint64_t raised = 0;
    uint64_t delivered = 0;
};

// Made on first use and never destroyed, so threads still running at process exit can go on using
// it.
pins_state &state() {
    static pins_state *s = new pins_state;
    return *s;
}

// The board's names for its pins, as its `board` module gives them.
struct board_name {
    const char *name;
    unsigned pin;
};
// Numbers count port 1 from 32: D2 is 36, which is P1_04. Several names may share a pin, as LED,
// LED0 and GREEN_LED_0 share 28.
constexpr board_name board_names[] = {
    {"A0", 4},          {"A1", 5},
    {"A2", 6},          {"A3", 7},
    {"PUSH_BUTTON_3", 8}, {"PUSH_BUTTON_4", 9},
    {"PUSH_BUTTON_1", 23}, {"PUSH_BUTTON_2", 24},
    {"A4", 25},         {"A5", 26},
    {"GREEN_LED_0", 28}, {"LED", 28},
    {"LED0", 28},       {"MCUBOOT_LED0", 28},
    {"GREEN_LED_1", 29}, {"LED1", 29},
    {"GREEN_LED_2", 30}, {"LED2", 30},
    {"GREEN_LED_3", 31}, {"LED3", 31},
    {"D0", 32},         {"D1", 33},
    {"D14", 34},        {"D15", 35},
    {"D2", 36},         {"D3", 37},
    {"D4", 38},         {"D5", 39},
    {"D6", 40},         {"D7", 41},
    {"D8", 42},         {"D9", 43},
    {"D10", 44},        {"D11", 45},
    {"D12", 46},        {"D13", 47},
};

// Counts edges, not bits: two edges of one pin before the next take set a single pending bit but
// add 2 to raised.
void raise_interrupt(pins_state &s, unsigned pin) {
    std::lock_guard lock(s.irq_mutex);
    s.pending[pin / 32] |= 1u << (pin % 32);
    s.raised++;
    s.irq_cond.notify_all();
}

// Resolves [pin] again after a change of its configuration, latch or
// drivers. Hardware lock held.
void update(unsigned pin) {
    pins_state &s = state();
    pin_state &p = s.pins[pin];
    int strong = -1;
    bool conflict = false;
    bool sinking = false;
    // The first strong driver sets the level and a later one that differs makes a conflict.
    // Sinking is noted for each 0, so it holds in a conflict too.
    auto add = [&](int level) {
        if (level == 0) {
            sinking = true;
        }
        if (strong < 0) {
            strong = level;
        } else if (strong != level) {
            conflict = true;
        }
    };
    int own = -1; // what the processor's output drives
    // An open-drain output with its latch high leaves own at -1. With a pull-up and a device
    // driving 0 the pin then reads 0 without conflict, and 1 again once the device lets go.
    if (p.config.output) {
        switch (p.config.drive) {
        case sim::pin_drive::push_pull:
            own = p.latch ? 1 : 0;
            break;
        case sim::pin_drive::open_drain:
            own = p.latch ? -1 : 0;
            break;
        case sim::pin_drive::open_source:
            own = p.latch ? 1 : -1;
            break;
        }
    }
    if (own >= 0) {
        add(own);
    }
    for (auto &[source, level] : p.drivers) {
        add(level);
    }
    int level;
    // Must be tested before strong, which in a conflict still holds the first driver's level.
    if (conflict) {
        level = 0;
    } else if (strong >= 0) {
        level = strong;
    } else {
        level = p.config.pull == sim::pin_pull::up ? 1 : 0;
    }
    // Logged only on entering the conflict. Another driver joining stays silent until the conflict
    // has cleared and come back.
    if (conflict && !p.conflict) {
        std::string who;
        if (own >= 0) {
            who.append("the processor=").append(std::to_string(own));
        }
        for (auto &[source, l] : p.drivers) {
            who.append(who.empty() ? "" : ", ").append(source).append("=").append(std::to_string(l));
        }
        printk("sim: pin %s: drivers disagree (%s); it reads 0\n", sim::pin_name(pin).c_str(),
               who.c_str());
    }
    p.conflict = conflict;
    p.sinking = sinking;
    // Connecting the buffer of a pin that is already high turns input from false to true, and so
    // counts as a rising edge; disconnecting it counts as a falling one.
    bool input = p.config.input && level != 0;
    bool was_input = p.input;
    p.input = input;
    if (input != was_input) {
        sim::pin_edges e = p.edges;
        if (e == sim::pin_edges::both || (e == sim::pin_edges::rising && input) ||
            (e == sim::pin_edges::falling && !input)) {
            raise_interrupt(s, pin);
        }
    }
    // Comes after the edge check, since input can change while the level stays the same.
    if (level == p.level) {
        return;
    }
    // Stored before any callback runs: a listener may drive this same pin, and the nested `update`
    // has to compare with the new level.
    p.level = level;
    uint64_t ms = k_ticks_to_ms_floor64(sim::now_ticks());
    // Watchers are called from the map itself, so one must not remove itself while it runs.
    for (auto &[id, w] : s.watchers) {
        w(pin, level, ms);
    }
    // A listener may drive pins, and so add or remove listeners: call a copy.
    std::vector<sim::pin_listener> calls;
    for (auto &[id, l] : s.listeners) {
        if (l.first == pin) {
            calls.push_back(l.second);
        }
    }
    for (auto &call : calls) {
        call(pin, level);
    }
}

} // namespace

namespace sim {

// Recursive because listeners run with the lock held and call back into the functions below, which
// take it again.
std::recursive_mutex &hardware_mutex() {
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

std::string pin_name(unsigned pin) {
    char name[16];
    snprintf(name, sizeof name, "P%u_%02u", pin / 32, pin % 32);
    return name;
}

// Raw names need exactly two digits and a pin the port has: P1_15 gives 47, P1_16 gives -1. Board
// names are matched with their case.
int pin_lookup(std::string_view name) {
    if (name.size() == 5 && name[0] == 'P' && (name[1] == '0' || name[1] == '1') &&
        name[2] == '_' && name[3] >= '0' && name[3] <= '9' && name[4] >= '0' && name[4] <= '9') {
        unsigned port = (unsigned)(name[1] - '0');
        unsigned number = (unsigned)((name[3] - '0') * 10 + (name[4] - '0'));
        return number < port_width[port] ? (int)(port * 32 + number) : -1;
    }
    for (const board_name &b : board_names) {
        if (name == b.name) {
            return (int)b.pin;
        }
    }
    return -1;
}

void pin_configure(unsigned pin, const pin_config &config) {
    std::lock_guard lock(hardware_mutex());
    state().pins[pin].config = config;
    update(pin);
}

pin_config pin_configuration(unsigned pin) {
    std::lock_guard lock(hardware_mutex());
    return state().pins[pin].config;
}

// The latch is kept while the output is disabled, so setting it first and enabling the output
// afterwards avoids a moment at the old level.
void pin_set_latch(unsigned pin, bool high) {
    std::lock_guard lock(hardware_mutex());
    state().pins[pin].latch = high;
    update(pin);
}

bool pin_latch(unsigned pin) {
    std::lock_guard lock(hardware_mutex());
    return state().pins[pin].latch;
}

// Needs no `update`: the new setting applies from the next change of the input and raises nothing
// for the present level.
void pin_set_edges(unsigned pin, pin_edges edges) {
    std::lock_guard lock(hardware_mutex());
    state().pins[pin].edges = edges;
}

uint32_t port_input(unsigned port) {
    std::lock_guard lock(hardware_mutex());
    uint32_t value = 0;
    for (unsigned i = 0; i < port_width[port]; i++) {
        if (state().pins[port * 32 + i].input) {
            value |= 1u << i;
        }
    }
    return value;
}

void pin_drive_external(unsigned pin, const std::string &source, int level) {
    std::lock_guard lock(hardware_mutex());
    auto &drivers = state().pins[pin].drivers;
    for (auto it = drivers.begin(); it != drivers.end(); ++it) {
        if (it->first == source) {
            if (level < 0) {
                drivers.erase(it);
            } else {
                it->second = level != 0 ? 1 : 0;
            }
            // Return at once: the erase has invalidated the iterator, and listeners run by
            // `update` may have changed this vector.
            update(pin);
            return;
        }
    }
    if (level >= 0) {
        drivers.emplace_back(source, level != 0 ? 1 : 0);
        update(pin);
    }
}

int pin_external_level(unsigned pin, const std::string &source) {
    std::lock_guard lock(hardware_mutex());
    for (auto &[s, level] : state().pins[pin].drivers) {
        if (s == source) {
            return level;
        }
    }
    return -1;
}

std::vector<std::pair<std::string, int>> pin_external_drivers(unsigned pin) {
    std::lock_guard lock(hardware_mutex());
    return state().pins[pin].drivers;
}

void pin_release_source(const std::string &source) {
    std::lock_guard lock(hardware_mutex());
    for (unsigned pin = 0; pin < pin_count; pin++) {
        pin_drive_external(pin, source, -1);
    }
}

int pin_level(unsigned pin) {
    std::lock_guard lock(hardware_mutex());
    return state().pins[pin].level;
}

bool pin_sinking(unsigned pin) {
    std::lock_guard lock(hardware_mutex());
    return state().pins[pin].sinking;
}

bool pin_in_conflict(unsigned pin) {
    std::lock_guard lock(hardware_mutex());
    return state().pins[pin].conflict;
}

// The listener is not told the present level, only later changes.
int pin_listen(unsigned pin, pin_listener listener) {
    std::lock_guard lock(hardware_mutex());
    int id = state().next_id++;
    state().listeners.emplace(id, std::make_pair(pin, std::move(listener)));
    return id;
}

// A change being reported at this moment works from a copy of the listeners, so a removed one may
// still be called for it.
void pin_unlisten(int id) {
    std::lock_guard lock(hardware_mutex());
    state().listeners.erase(id);
}

int pin_watch(pin_watcher watcher) {
    std::lock_guard lock(hardware_mutex());
    int id = state().next_id++;
    state().watchers.emplace(id, std::move(watcher));
    return id;
}

void pin_unwatch(int id) {
    std::lock_guard lock(hardware_mutex());
    state().watchers.erase(id);
}

bool led_lit(unsigned led) {
    return led >= 1 && led <= led_count && pin_sinking(led_pins[led - 1]);
}

// Releasing drops the driver and does not drive a 1, so the pin returns to its pull resistor and
// without a pull-up still reads 0.
void button_set(unsigned button, bool pressed) {
    if (button >= 1 && button <= button_count) {
        pin_drive_external(button_pins[button - 1], "button " + std::to_string(button),
                           pressed ? 0 : -1);
    }
}

bool button_pressed(unsigned button) {
    return button >= 1 && button <= button_count &&
           pin_external_level(button_pins[button - 1], "button " + std::to_string(button)) == 0;
}

// Bits and count are read under one lock, so each edge in the returned count is in these bits or
// was taken or cleared before.
uint64_t gpio_take_pending(uint32_t pending[port_count]) {
    pins_state &s = state();
    std::lock_guard lock(s.irq_mutex);
    for (unsigned port = 0; port < port_count; port++) {
        pending[port] = s.pending[port];
        s.pending[port] = 0;
    }
    return s.raised;
}

// With raised at 7, marking 5 leaves two interrupts outstanding. A lower count than before is
// ignored, so delivered never goes back.
void gpio_mark_delivered(uint64_t raised) {
    pins_state &s = state();
    std::lock_guard lock(s.irq_mutex);
    if (raised > s.delivered) {
        s.delivered = raised;
    }
    s.irq_cond.notify_all();
}

// Blocks until interrupts beyond [seen] have been raised.
void gpio_wait_pending(uint64_t seen) {
    pins_state &s = state();
    std::unique_lock lock(s.irq_mutex);
    s.irq_cond.wait(lock, [&] { return s.raised > seen; });
}

bool gpio_interrupts_delivered(int limit_ms) {
    pins_state &s = state();
    std::unique_lock lock(s.irq_mutex);
    // Fixed on entry, so interrupts raised during the wait do not prolong it.
    uint64_t target = s.raised;
    return s.irq_cond.wait_for(lock, std::chrono::milliseconds(limit_ms),
                               [&] { return s.delivered >= target; });
}

void pins_reset_processor() {
    std::lock_guard lock(hardware_mutex());
    for (unsigned pin = 0; pin < pin_count; pin++) {
        pin_state &p = state().pins[pin];
        // Cleared before `update`, or disconnecting the input of a high pin would raise a
        // falling-edge interrupt.
        p.edges = pin_edges::none;
        p.config = pin_config{};
        p.latch = false;
        update(pin);
    }
    pins_state &s = state();
    std::lock_guard lock2(s.irq_mutex);
    s.pending[0] = s.pending[1] = 0;
    // Drops what is outstanding, so a thread in `gpio_interrupts_delivered` wakes up and does not
    // wait for interrupts that were discarded.
    s.delivered = s.raised;
    s.irq_cond.notify_all();
}

} // namespace sim
