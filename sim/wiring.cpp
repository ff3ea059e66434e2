// Reads the wiring file with toml++ and makes its parts: the keys every
// part shares (model, name, bus, address or address pins, cs) are settled
// here, the rest go to the model as typed options. Names, addresses and
// pins must each belong to one part; the first problem found ends the
// load with its line.
#include <toml++/toml.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"

namespace {

using sim::wiring_error;

// Keys that every part may have; the wiring settles them, not the model.
constexpr const char *common_keys[] = {"model", "name", "bus", "address", "a0", "a1", "a2", "cs"};

// The result is an int because wiring_error and the options carry their lines as ints; toml++
// counts lines from 1.
int line_of(const toml::node &n) {
    return (int)n.source().begin.line;
}

// Only the low byte is shown, padded to two digits, so 8 gives "0x08"; callers must keep larger
// values away, since 256 would read "0x00".
std::string hex(int v) {
    char text[8];
    snprintf(text, sizeof text, "0x%02x", v & 0xFF);
    return text;
}

// A part without a bus gets the empty string, so load_part can compare a written bus with this
// result for every model.
const char *bus_name(sim::part_bus b) {
    return b == sim::part_bus::i2c1 ? "i2c1" : b == sim::part_bus::spi4 ? "spi4" : "";
}

std::string a_model(const sim::part_model &m) {
    return std::string(m.article) + " " + m.name;
}

// The TOML type alone picks the kind; whether that kind suits the option is settled later, when it
// is taken. Arrays, nested tables and dates end in the error branch.
bool to_option(const std::string &key, const toml::node &n, sim::part_option *out,
               wiring_error *error) {
    // Set before the type is looked at, because the error branch reports this line too.
    out->line = line_of(n);
    if (auto v = n.as_integer()) {
        out->type = sim::part_option::kind::integer;
        out->integer = v->get();
        // A whole number fills both fields, so 21 can also be read as 21.0.
        out->number = (double)v->get();
    } else if (auto f = n.as_floating_point()) {
        out->type = sim::part_option::kind::number;
        out->number = f->get();
    } else if (auto b = n.as_boolean()) {
        out->type = sim::part_option::kind::boolean;
        out->boolean = b->get();
    } else if (auto s = n.as_string()) {
        out->type = sim::part_option::kind::text;
        out->text = s->get();
    } else {
        error->line = out->line;
        error->message = key + " must be a number, true or false, or a string";
        return false;
    }
    return true;
}

// State of a single load: load() makes a fresh one each time, so clashes are judged among the
// parts of one file. Entries are added at the end of load_part, once a part has been fully
// accepted.
struct loader {
    std::string folder;
    // Who holds what so far: "mcp9808 (line 3)".
    std::map<std::string, std::string> names;
    // Keyed by the address alone, which is enough because i2c1 is the only bus whose parts go
    // through address_of.
    std::map<int, std::string> addresses;
    std::map<unsigned, std::string> pins;

    bool address_of(sim::part &p, sim::part_options &o, wiring_error *error);
    bool load_part(const toml::table &table, wiring_error *error);
};

// Settles p.address from the address key, from the address pins, or from the model's base when
// neither is given, then checks that no earlier part holds it. It does not record the address;
// load_part does that after the model has accepted its options.
bool loader::address_of(sim::part &p, sim::part_options &o, wiring_error *error) {
    const sim::part_model &m = *p.model;
    // -1 stands for "no address given" in the steps below.
    int64_t address = -1;
    if (!o.take_integer("address", &address, error)) {
        return false;
    }
    bool pins_given = false;
    int from_pins = m.address_base;
    for (int i = 0; i < m.address_pins; i++) {
        std::string key = "a" + std::to_string(i);
        bool high = false;
        if (o.values.count(key) != 0) {
            // A pin written as false still counts as given, so it too excludes the address key.
            pins_given = true;
            if (!o.take_bool(key, &high, error)) {
                return false;
            }
        }
        // Pin i sets bit i over the base: with base 0x18, a0 and a2 high give 0x18 + 1 + 4 = 0x1d.
        // A pin left out counts as low.
        from_pins |= high ? 1 << i : 0;
    }
    // Three address pins on base 0x18 reach 0x18 + 8 - 1 = 0x1f; with no address pins the base is
    // the only address.
    int last = m.address_base + (1 << m.address_pins) - 1;
    if (address >= 0 && pins_given) {
        error->line = o.values["address"].line;
        error->message = "give the address or the address pins a0..a" +
                         std::to_string(m.address_pins - 1) + ", not both";
        return false;
    }
    // Asks whether the key is present instead of testing for -1, so a written address = -1 is
    // rejected and not mistaken for a missing one. The range is checked on the 64-bit value,
    // before it is narrowed to int.
    if (o.values.count("address") != 0 && (address < m.address_base || address > last)) {
        error->line = o.values["address"].line;
        // Values outside one byte are printed in decimal, since hex() would cut them to their low
        // byte.
        error->message = "bad address " + (address >= 0 && address < 256 ? hex((int)address)
                                                                         : std::to_string(address)) +
                         " for " + a_model(m) + " (" + hex(m.address_base) + " to " +
                         hex(last) + ")";
        return false;
    }
    p.address = address >= 0 ? (int)address : from_pins;
    auto taken = addresses.find(p.address);
    if (taken != addresses.end()) {
        // An address that came from pins or the default has no line of its own, so the table's
        // line stands in.
        error->line = o.values.count("address") != 0 ? o.values["address"].line : o.line;
        error->message = "address " + hex(p.address) + " is taken by " + taken->second;
        return false;
    }
    return true;
}

// Makes one part from its table: converts the options, settles the shared keys, puts the part on
// the board, lets the model take the rest, and last refuses whatever nobody took. Each later step
// relies on the model found early on.
bool loader::load_part(const toml::table &table, wiring_error *error) {
    auto part = std::make_unique<sim::part>();
    sim::part_options o;
    o.line = line_of(table);
    o.folder = folder;
    // The whole table is converted before any key is used, so a value of an unusable type is
    // reported ahead of a missing or unknown model.
    for (auto &&[key, value] : table) {
        sim::part_option option;
        if (!to_option(std::string(key.str()), value, &option, error)) {
            return false;
        }
        o.values[std::string(key.str())] = option;
    }
    std::string model;
    if (!o.take_text("model", &model, error)) {
        return false;
    }
    // Tells a missing model from an empty one: model = "" goes on to the lookup and is reported as
    // unknown.
    if (o.values.count("model") == 0) {
        error->line = o.line;
        error->message = "a device needs its model (one of " + sim::part_model_names() + ")";
        return false;
    }
    part->model = sim::part_model_named(model);
    if (part->model == nullptr) {
        error->line = o.values["model"].line;
        error->message = "unknown model \"" + model + "\" (models: " + sim::part_model_names() + ")";
        return false;
    }
    const sim::part_model &m = *part->model;
    part->line = o.line;
    // The default name is the model's, so a second unnamed part of the same model clashes with the
    // first; the message below then suggests giving it a name.
    part->name = m.name;
    if (!o.take_text("name", &part->name, error)) {
        return false;
    }
    // The count comes first because indexing an absent key would add an empty "name" option, which
    // the leftover check further down would then see.
    int name_line = o.values.count("name") != 0 ? o.values["name"].line : o.line;
    if (part->name.empty()) {
        error->line = name_line;
        error->message = "name must not be empty";
        return false;
    }
    auto same = names.find(part->name);
    if (same != names.end()) {
        error->line = name_line;
        error->message = "the name \"" + part->name + "\" is taken by " + same->second +
                         (o.values.count("name") == 0 ? "; give this device a name" : "");
        return false;
    }
    std::string who = part->name + " (line " + std::to_string(o.line) + ")";
    std::string bus;
    if (!o.take_text("bus", &bus, error)) {
        return false;
    }
    // A bus left out is fine, as the model fixes it; one that is written must agree with the
    // model.
    if (o.values.count("bus") != 0 && bus != bus_name(m.bus)) {
        error->line = o.values["bus"].line;
        error->message = m.bus == sim::part_bus::none
                             ? a_model(m) + " is not on a bus"
                             : a_model(m) + " sits on " + bus_name(m.bus) + ", not " + bus;
        return false;
    }
    // Pins, the chip select included, are claimed as the options are read.
    std::set<unsigned> mine;
    // Both sets must be in place before cs or the model's pins are taken. This one collects the
    // pins of this part, the other holds those of earlier parts; mine is local, so the pointer is
    // good only during this call.
    o.claimed_pins = &mine;
    o.held_pins = &pins;
    if (m.bus == sim::part_bus::i2c1 && !address_of(*part, o, error)) {
        return false;
    }
    if (m.bus == sim::part_bus::spi4) {
        if (!o.take_pin("cs", &part->cs, error)) {
            return false;
        }
        // A cs still below zero after the read means that no pin was given.
        if (part->cs < 0) {
            error->line = o.line;
            error->message = a_model(m) + " needs its chip-select pin, cs";
            return false;
        }
    }
    // Taken before the move, which leaves part null; the object itself stays where it is and
    // belongs to the board's list from then on.
    sim::part *made = part.get();
    // From here the part is on the board (parts_clear undoes it on failure).
    sim::parts().push_back(std::move(part));
    if (!m.create(*made, o, error)) {
        return false;
    }
    // Has to follow create, because the model takes its own options there. What is left is either
    // a shared key that does not fit this part, such as address on an SPI part, or a key nobody
    // knows.
    for (auto &[key, value] : o.values) {
        bool common = false;
        for (const char *k : common_keys) {
            common = common || key == k;
        }
        if (o.taken.count(key) == 0) {
            error->line = value.line;
            error->message = common ? key + " does not apply to " + a_model(m)
                                    : "unknown option \"" + key + "\" for " + a_model(m);
            return false;
        }
    }
    names[made->name] = who;
    // Parts without an I2C address keep a negative one and claim nothing here.
    if (made->address >= 0) {
        addresses[made->address] = who;
    }
    for (unsigned pin : mine) {
        pins[pin] = who;
    }
    return true;
}

// Checks the top-level keys before making any part, then makes the parts in file order, so in a
// clash the later part is the one reported.
bool load(const toml::table &doc, const std::string &folder, wiring_error *error) {
    loader l;
    l.folder = folder;
    for (auto &&[key, value] : doc) {
        if (key.str() != "device") {
            error->line = line_of(value);
            error->message = "unknown key \"" + std::string(key.str()) +
                             "\" (a wiring file holds [[device]] tables)";
            return false;
        }
    }
    const toml::node *devices = doc.get("device");
    // A file without devices is valid and adds no parts.
    if (devices == nullptr) {
        return true;
    }
    const toml::array *list = devices->as_array();
    // A single [device] table is refused here too. The check also guarantees that as_table() below
    // is never null.
    if (list == nullptr || !list->is_array_of_tables()) {
        error->line = line_of(*devices);
        error->message = "device must be written as [[device]] tables";
        return false;
    }
    for (const toml::node &entry : *list) {
        if (!l.load_part(*entry.as_table(), error)) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace sim {

bool wiring_load_text(const std::string &text, const std::string &file, const std::string &folder,
                      std::string *error) {
    // Held through parsing, loading and the clearing after a failure, so other holders of this
    // mutex never see a half-wired board.
    std::lock_guard lock(hardware_mutex());
    wiring_error problem;
    bool ok;
    // toml++ reports bad syntax by throwing; the catch turns that into the same line and message
    // that load() gives.
    try {
        toml::table doc = toml::parse(text, std::string_view(file));
        ok = load(doc, folder, &problem);
    } catch (const toml::parse_error &e) {
        problem.line = (int)e.source().begin.line;
        problem.message = std::string(e.description());
        ok = false;
    }
    if (!ok) {
        // Removes the parts already made before the failing one, so a failed load leaves none of
        // them behind.
        parts_clear();
        *error = file + ":" + std::to_string(problem.line) + ": " + problem.message;
    }
    return ok;
}

bool wiring_load(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the wiring file: " + strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    size_t slash = path.rfind('/');
    // "boards/a.toml" gives "boards", "a.toml" gives "." and "/a.toml" gives "/", where cutting at
    // the slash would leave an empty folder.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return wiring_load_text(text.str(), path, folder, error);
}

} // namespace sim
