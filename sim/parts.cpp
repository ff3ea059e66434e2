// The model table, the list of wired parts, the typed reading of a part's
// options, and the saving of every part's state across a warm reboot.
#include <cmath>

#include "sim/parts.h"
#include "sim/pins.h"

namespace sim {

// Gives the wiring reader its models and checked option values, and keeps the resulting parts. A
// model is found by name in a fixed table; the part_options readers then fetch values through
// find, which notes the keys that were asked for, and report errors with the line of the option.
// The list of parts is shared: the functions here that walk it hold the hardware mutex, also while
// they call a model's destroy, save or restore. Saved state is matched to parts by name and model.
extern const part_model mcp9808_model;
extern const part_model eeprom_24lc32_model;
extern const part_model spi_loopback_model;
extern const part_model shift_register_74hc595_model;
extern const part_model encoder_model;
extern const part_model button_model;
extern const part_model st7789_model;
extern const part_model ssd1306_model;

} // namespace sim

namespace {

// A model can be named in a wiring file only if it is listed here as well as declared above. The
// order is also the order in which part_model_names lists them.
const sim::part_model *const models[] = {
    &sim::mcp9808_model,  &sim::eeprom_24lc32_model, &sim::spi_loopback_model,
    &sim::shift_register_74hc595_model, &sim::encoder_model, &sim::button_model,
    &sim::st7789_model, &sim::ssd1306_model,
};

const char *kind_name(sim::part_option::kind k) {
    switch (k) {
    case sim::part_option::kind::integer:
        return "an integer";
    case sim::part_option::kind::number:
        return "a number";
    case sim::part_option::kind::boolean:
        return "true or false";
    default:
        return "a string";
    }
}

// Returns false in every case, so that a reader can fill in the error and leave in one statement.
// A text where an integer belongs reads "KEY must be an integer, not a string".
bool wrong_type(const std::string &key, const sim::part_option &o, const char *wanted,
                sim::wiring_error *error) {
    error->line = o.line;
    error->message = key + " must be " + wanted + ", not " + kind_name(o.type);
    return false;
}

} // namespace

namespace sim {

// Notes the key as taken as soon as it is found, even if the reader then refuses its type. An
// absent key gives null and is not noted.
const part_option *part_options::find(const std::string &key) {
    auto it = values.find(key);
    if (it == values.end()) {
        return nullptr;
    }
    taken.insert(key);
    return &it->second;
}

// An absent key is a success that leaves out untouched, so the caller puts the default there
// first; the other readers do the same. Integers pass too and are read from the number field,
// which must therefore be filled for them as well.
bool part_options::take_number(const std::string &key, double *out, wiring_error *error) {
    const part_option *o = find(key);
    if (o == nullptr) {
        return true;
    }
    if (o->type != part_option::kind::number && o->type != part_option::kind::integer) {
        return wrong_type(key, *o, "a number", error);
    }
    *out = o->number;
    return true;
}

// Strict, unlike take_number: a value of kind number is refused even if it is whole.
bool part_options::take_integer(const std::string &key, int64_t *out, wiring_error *error) {
    const part_option *o = find(key);
    if (o == nullptr) {
        return true;
    }
    if (o->type != part_option::kind::integer) {
        return wrong_type(key, *o, "an integer", error);
    }
    *out = o->integer;
    return true;
}

bool part_options::take_bool(const std::string &key, bool *out, wiring_error *error) {
    const part_option *o = find(key);
    if (o == nullptr) {
        return true;
    }
    // Address pins and the like are often written 0 and 1.
    if (o->type == part_option::kind::integer && (o->integer == 0 || o->integer == 1)) {
        *out = o->integer == 1;
        return true;
    }
    if (o->type != part_option::kind::boolean) {
        return wrong_type(key, *o, "true or false", error);
    }
    *out = o->boolean;
    return true;
}

bool part_options::take_text(const std::string &key, std::string *out, wiring_error *error) {
    const part_option *o = find(key);
    if (o == nullptr) {
        return true;
    }
    if (o->type != part_option::kind::text) {
        return wrong_type(key, *o, "a string", error);
    }
    *out = o->text;
    return true;
}

// Turns a pin name into its number, then checks it against the pins held elsewhere and those
// already used by this device. Either set may be null, which skips its check.
bool part_options::take_pin(const std::string &key, int *out, wiring_error *error) {
    std::string name;
    if (!take_text(key, &name, error)) {
        return false;
    }
    // take_text also succeeds for an absent key, leaving name empty; without this test the lookup
    // would report a pin with no name. Past this point values[key] finds an existing entry and
    // adds none.
    if (values.count(key) == 0) {
        return true;
    }
    int pin = pin_lookup(name);
    if (pin < 0) {
        error->line = values[key].line;
        error->message = "no pin named " + name + " (raw names P0_00..P1_15, or the board's "
                                                  "names such as D2)";
        return false;
    }
    if (held_pins != nullptr && held_pins->count((unsigned)pin) != 0) {
        error->line = values[key].line;
        error->message = "pin " + name + " is taken by " + held_pins->at((unsigned)pin);
        return false;
    }
    // The insert both tests and records the pin, so a second option naming it fails here. It comes
    // after the held check, so a pin refused there is not recorded.
    if (claimed_pins != nullptr && !claimed_pins->insert((unsigned)pin).second) {
        error->line = values[key].line;
        error->message = "pin " + name + " is used twice by this device";
        return false;
    }
    *out = pin;
    return true;
}

// A relative path is joined to folder: with folder "/rig", "rom.bin" becomes /rig/rom.bin. An
// absolute path, or any path when folder is empty, stays as written.
bool part_options::take_path(const std::string &key, std::string *out, wiring_error *error) {
    std::string path;
    if (!take_text(key, &path, error)) {
        return false;
    }
    if (values.count(key) == 0) {
        return true;
    }
    if (path.empty()) {
        error->line = values[key].line;
        error->message = key + " must not be empty";
        return false;
    }
    *out = path[0] == '/' || folder.empty() ? path : folder + "/" + path;
    return true;
}

// The match is exact, including case; an unknown name gives null.
const part_model *part_model_named(const std::string &name) {
    for (const part_model *m : models) {
        if (name == m->name) {
            return m;
        }
    }
    return nullptr;
}

std::string part_model_names() {
    std::string out;
    for (const part_model *m : models) {
        out += out.empty() ? "" : ", ";
        out += m->name;
    }
    return out;
}

// Takes no lock itself, so the caller holds the hardware mutex while using the list. The list is
// never destroyed, which keeps it usable during process exit.
std::vector<std::unique_ptr<part>> &parts() {
    static auto *list = new std::vector<std::unique_ptr<part>>;
    return *list;
}

// The list still owns the part, and the lock ends on return: the pointer holds only until
// parts_clear or another removal.
part *part_named(const std::string &name) {
    std::lock_guard lock(hardware_mutex());
    for (auto &p : parts()) {
        if (p->name == name) {
            return p.get();
        }
    }
    return nullptr;
}

void parts_clear() {
    std::lock_guard lock(hardware_mutex());
    for (auto &p : parts()) {
        // Runs while the part still exists; the record itself is freed by the clear below.
        p->model->destroy(*p);
    }
    parts().clear();
}

// Builds one entry per name, holding the model's name and its state. Parts sharing a name would
// overwrite each other's entry.
json parts_save() {
    std::lock_guard lock(hardware_mutex());
    json saved = json::object();
    for (auto &p : parts()) {
        saved[p->name] = {{"model", p->model->name}, {"state", p->model->save(*p)}};
    }
    return saved;
}

void parts_restore(const json &saved) {
    std::lock_guard lock(hardware_mutex());
    // Anything but an object, such as null, leaves the parts in their present state.
    if (!saved.is_object()) {
        return;
    }
    for (auto &p : parts()) {
        auto it = saved.find(p->name);
        // A part whose model changed in the wiring file starts afresh.
        if (it != saved.end() && it->is_object() && it->value("model", "") == p->model->name &&
            it->contains("state")) {
            // The try is inside the loop so that one unreadable state does not keep the remaining
            // parts from being restored. Only JSON exceptions are absorbed.
            try {
                p->model->restore(*p, (*it)["state"]);
            } catch (const json::exception &) {
                // Kept by another image in another form: the part starts afresh.
            }
        }
    }
}

} // namespace sim
