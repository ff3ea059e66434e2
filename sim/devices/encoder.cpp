// A mechanical quadrature encoder with detents on two pins (`a`, `b`). Its
// contacts connect a pin to ground while closed and leave it open
// otherwise (the firmware enables pull-ups), so at rest between detents
// both pins read high. One detent in the positive direction takes (A, B)
// through 11, 01, 00, 10 and back to 11; the negative direction runs the
// same steps backwards. A turn makes one step at a time and waits for the
// pin interrupts of each step to be delivered, so that every edge is seen
// as a separate interrupt, as with a hand turning the knob.
#include <chrono>
#include <thread>

#include "sim/parts.h"
#include "sim/pins.h"

namespace {

constexpr double default_step_ms = 1.0;
constexpr double max_step_ms = 1000.0;
// How long a step waits for the firmware to take its interrupts.
constexpr int delivery_limit_ms = 2000;

// (A, B) at each step of a detent cycle; 1 is an open contact.
constexpr int phases[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};

struct encoder {
    int a = -1;
    int b = -1;
    int phase = 0;       // index into phases
    int64_t detents = 0; // turned so far, positive minus negative
    double step_ms = default_step_ms;
    std::string source;  // the pins' driver name
};

encoder &of(const sim::part &p) {
    return *static_cast<encoder *>(p.state);
}

// Hardware lock held.
void drive(encoder &e) {
    sim::pin_drive_external((unsigned)e.a, e.source, phases[e.phase][0] == 0 ? 0 : -1);
    sim::pin_drive_external((unsigned)e.b, e.source, phases[e.phase][1] == 0 ? 0 : -1);
}

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *e = new encoder;
    p.state = e;
    e->source = p.name;
    if (!options.take_pin("a", &e->a, error) || !options.take_pin("b", &e->b, error) ||
        !options.take_number("step_ms", &e->step_ms, error)) {
        return false;
    }
    if (e->a < 0 || e->b < 0) {
        error->line = options.line;
        error->message = "an encoder needs both pins, a and b";
        return false;
    }
    if (!(e->step_ms >= 0 && e->step_ms <= max_step_ms)) {
        error->line = options.values["step_ms"].line;
        error->message = "step_ms must be between 0 and 1000";
        return false;
    }
    drive(*e);
    return true;
}

void destroy(sim::part &p) {
    encoder *e = static_cast<encoder *>(p.state);
    sim::pin_release_source(e->source);
    delete e;
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    const encoder &e = of(p);
    return {{"a", phases[e.phase][0]}, {"b", phases[e.phase][1]}, {"detents", e.detents}};
}

bool set(sim::part &, const sim::json &changes, std::string *error) {
    if (!changes.empty()) {
        *error = "an encoder is turned with the turn request";
        return false;
    }
    return true;
}

sim::json save(const sim::part &p) {
    const encoder &e = of(p);
    return {{"phase", e.phase}, {"detents", e.detents}};
}

void restore(sim::part &p, const sim::json &saved) {
    encoder &e = of(p);
    e.phase = saved.value("phase", 0) & 3;
    e.detents = saved.value("detents", (int64_t)0);
    drive(e);
}

} // namespace

namespace sim {

extern const part_model encoder_model = {
    "encoder", "an", part_bus::none, 0, 0, create, destroy, get, set, save, restore,
};

bool encoder_turn(part &p, int detents, std::string *error) {
    if (p.model != &encoder_model) {
        *error = p.name + " is not an encoder";
        return false;
    }
    encoder &e = of(p);
    int direction = detents >= 0 ? 1 : -1;
    int64_t steps = 4 * (int64_t)(detents >= 0 ? detents : -(int64_t)detents);
    auto gap = std::chrono::duration<double, std::milli>(e.step_ms);
    for (int64_t i = 0; i < steps; i++) {
        {
            std::lock_guard lock(hardware_mutex());
            e.phase = (e.phase + direction + 4) % 4;
            drive(e);
            if (e.phase == 0) {
                e.detents += direction;
            }
        }
        gpio_interrupts_delivered(delivery_limit_ms);
        std::this_thread::sleep_for(gap);
    }
    return true;
}

} // namespace sim
