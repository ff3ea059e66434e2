// A push button wired to any pin (`pin`): while pressed it connects the pin
// to ground, or to the supply with `active = "high"`; released, it leaves
// the pin alone.
#include "sim/parts.h"
#include "sim/pins.h"

namespace {

// Reduces a button to one flag, pressed, which drive turns into a level on the pin. The wiring
// options are read once in create; after that set and restore change the flag and call drive again
// so that the pin follows it. The state hangs from p.state between create and destroy.
struct button {
    int pin = -1;
    bool active_high = false;
    bool pressed = false;
};

button &of(const sim::part &p) {
    return *static_cast<button *>(p.state);
}

// Hardware lock held.
void drive(const sim::part &p) {
    const button &b = of(p);
    // -1 lets go of the pin, so a released button never forces the opposite level; pressed gives
    // 0, or 1 when active_high.
    sim::pin_drive_external((unsigned)b.pin, p.name, b.pressed ? (b.active_high ? 1 : 0) : -1);
}

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *b = new button;
    p.state = b;
    std::string active = "low";
    if (!options.take_pin("pin", &b->pin, error) || !options.take_text("active", &active, error) ||
        !options.take_bool("pressed", &b->pressed, error)) {
        return false;
    }
    // Still -1 when the wiring gave no pin.
    if (b->pin < 0) {
        error->line = options.line;
        error->message = "a button needs its pin";
        return false;
    }
    if (active != "low" && active != "high") {
        // The default "low" passes the check, so a bad value must come from an option that was
        // given and has a line.
        error->line = options.values["active"].line;
        error->message = "active must be \"low\" or \"high\"";
        return false;
    }
    b->active_high = active == "high";
    drive(p);
    return true;
}

void destroy(sim::part &p) {
    // Must use the same source name as drive.
    sim::pin_release_source(p.name);
    delete static_cast<button *>(p.state);
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    return {{"pressed", of(p).pressed}};
}

bool set(sim::part &p, const sim::json &changes, std::string *error) {
    // Checks every key before changing anything, so a refused request leaves the button as it was.
    for (auto &[key, value] : changes.items()) {
        if (key != "pressed" || !value.is_boolean()) {
            *error = key != "pressed" ? "a button has no setting " + key + " (it has pressed)"
                                      : "pressed must be true or false";
            return false;
        }
    }
    if (changes.contains("pressed")) {
        of(p).pressed = changes["pressed"].get<bool>();
        drive(p);
    }
    return true;
}

sim::json save(const sim::part &p) {
    return {{"pressed", of(p).pressed}};
}

void restore(sim::part &p, const sim::json &saved) {
    // A state without the flag counts as released.
    of(p).pressed = saved.value("pressed", false);
    drive(p);
}

} // namespace

namespace sim {

extern const part_model button_model = {
    "button", "a", part_bus::none, 0, 0, create, destroy, get, set, save, restore,
};

} // namespace sim
