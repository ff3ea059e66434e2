// The parts wired to the board: one record per [[device]] table of the
// wiring file, made by its model (sim/devices/), attached to a bus or to
// pins, and reached by name from the control socket. Parts sit outside the
// processor, so a warm reboot of the board does not reset them: their
// state is saved into the next program image and restored there.
//
// Every model is a row of the model table (sim/parts.cpp): its name, its
// bus and address rule, and its functions. They run with the hardware lock
// held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

using json = nlohmann::json;

enum class part_bus : uint8_t { none, i2c1, spi4 };

// One option of a [[device]] table, with its line in the wiring file.
struct part_option {
    enum class kind : uint8_t { integer, number, boolean, text } type;
    int64_t integer = 0;
    double number = 0; // also set for integers
    bool boolean = false;
    std::string text;
    int line = 0;
};

// A problem with the wiring, at a line of its file.
struct wiring_error {
    int line = 0;
    std::string message;
};

// The options of one part as its model sees them. Each take_* marks the
// option used; options nobody took are reported as unknown.
struct part_options {
    std::map<std::string, part_option> values;
    std::set<std::string> taken;
    int line = 0;       // the [[device]] table's
    std::string folder; // the wiring file's, for relative paths
    std::set<unsigned> *claimed_pins = nullptr; // pins the part uses
    // Pins that earlier parts hold, with who holds them.
    const std::map<unsigned, std::string> *held_pins = nullptr;

    const part_option *find(const std::string &key);
    // Each is false with [error] filled when the option is there but wrong;
    // an absent option leaves [out] as it was and gives true.
    bool take_number(const std::string &key, double *out, wiring_error *error);
    bool take_integer(const std::string &key, int64_t *out, wiring_error *error);
    bool take_bool(const std::string &key, bool *out, wiring_error *error);
    bool take_text(const std::string &key, std::string *out, wiring_error *error);
    // A pin by board or raw name; -1 stays when absent. The pin is claimed
    // for the part: a pin that another part holds is a clash.
    bool take_pin(const std::string &key, int *out, wiring_error *error);
    // A file path, relative to the wiring file's folder.
    bool take_path(const std::string &key, std::string *out, wiring_error *error);
};

struct part;

struct part_model {
    const char *name; // as the wiring file names it, lower case
    const char *article; // "a" or "an", for messages ("an mcp9808")
    part_bus bus;
    // I2C: the address with every address pin low, and how many pins.
    uint8_t address_base;
    uint8_t address_pins;
    // Makes the model's state from the options (the common ones, bus,
    // address and cs, are already in the part); false with [error].
    bool (*create)(part &p, part_options &options, wiring_error *error);
    void (*destroy)(part &p);
    // What the control socket shows of the part.
    json (*get)(const part &p);
    // A change from the control socket: false with [error] (nothing changed).
    bool (*set)(part &p, const json &changes, std::string *error);
    // What a warm reboot keeps, and its return in the next image (which
    // may throw a json exception for a state it cannot take).
    json (*save)(const part &p);
    void (*restore)(part &p, const json &saved);
};

struct part {
    std::string name;
    const part_model *model = nullptr;
    int line = 0;
    int address = -1; // I2C
    int cs = -1;      // SPI chip select
    void *state = nullptr;
};

// The model of that name, or null.
const part_model *part_model_named(const std::string &name);
// The names of all models, for messages.
std::string part_model_names();

// The wired parts, in the order of the wiring file.
std::vector<std::unique_ptr<part>> &parts();
part *part_named(const std::string &name);
// Takes every part off its bus and frees it (tests; power-off).
void parts_clear();

// {"name": {saved state}, ...} of every part, and its return by name.
json parts_save();
void parts_restore(const json &saved);

// The encoder model: turns [p] by [detents] (negative: the other way), a
// step at a time; waits for each step's pin interrupts to be delivered.
// False with [error] when [p] is not an encoder.
bool encoder_turn(part &p, int detents, std::string *error);

} // namespace sim
