// Microchip MCP9808 digital temperature sensor on I2C (address 0x18 | A2..A0).
//
// A write's first byte sets the register pointer (its low four bits); the
// bytes after it are the register's new value, most significant byte
// first, taking effect with the last byte (two for the 16-bit registers,
// one for the resolution register). A read returns the pointed register,
// most significant byte first, and the same bytes again after its end.
//
// Registers: 1 configuration, 2..4 the alert limits T_UPPER, T_LOWER and
// T_CRIT (bits 12..2: a two's complement count of 0.25 °C), 5 the ambient
// temperature T_A (bits 12..0: a 13-bit two's complement count of
// 0.0625 °C, at the chosen resolution; bit 15: T_A >= T_CRIT, bit 14:
// T_A > T_UPPER, bit 13: T_A < T_LOWER), 6 the manufacturer ID 0x0054,
// 7 the device ID and revision 0x0400, 8 the resolution (0.5, 0.25, 0.125
// or 0.0625 °C for 0..3; 3 at power-on).
//
// The lock bits of the configuration (7: T_CRIT, 6: T_UPPER and T_LOWER)
// hold until power-off and also freeze the hysteresis and alert bits; the
// shutdown bit (8) cannot be set while locked. In shutdown T_A keeps its
// last conversion. Conversions are immediate here (the part takes up to
// 250 ms), so a reading follows a new temperature at once.
#include <cmath>

#include "sim/buses.h"
#include "sim/parts.h"

namespace {

constexpr double min_temperature = -40.0; // the part's operating range
constexpr double max_temperature = 125.0;

enum reg : uint8_t {
    reg_config = 1,
    reg_upper = 2,
    reg_lower = 3,
    reg_crit = 4,
    reg_ambient = 5,
    reg_manufacturer = 6,
    reg_device = 7,
    reg_resolution = 8,
};

constexpr uint16_t config_writable = 0x07FF;
constexpr uint16_t config_shutdown = 1u << 8;
constexpr uint16_t config_crit_lock = 1u << 7;
constexpr uint16_t config_win_lock = 1u << 6;
constexpr uint16_t config_int_clear = 1u << 5;
constexpr uint16_t config_alert_status = 1u << 4;
constexpr uint16_t config_alert_control = 1u << 3;
constexpr uint16_t config_alert_select = 1u << 2;
// Frozen while either lock bit is set: hysteresis and alert setup.
constexpr uint16_t config_frozen_when_locked = 0x0600 | 0x000F;
constexpr uint16_t limit_mask = 0x1FFC;

struct mcp9808 {
    double temperature = 20.0;
    uint16_t config = 0;
    uint16_t limits[3] = {0, 0, 0}; // upper, lower, crit
    uint8_t resolution = 3;
    uint8_t pointer = 0;
    uint16_t frozen_ambient = 0; // T_A's count when shutdown began
    // The transaction in progress.
    unsigned index = 0; // bytes of it so far
    uint8_t pending_msb = 0;
};

mcp9808 &of(const sim::part &p) {
    return *static_cast<mcp9808 *>(p.state);
}

// The 13-bit count of 0.0625 °C that a conversion gives at the resolution.
uint16_t convert(const mcp9808 &m) {
    int step = 1 << (3 - m.resolution);
    int counts = (int)std::floor(m.temperature * 16.0);
    counts = (int)std::floor((double)counts / step) * step;
    return (uint16_t)(counts & 0x1FFF);
}

int signed13(uint16_t v) {
    return (v & 0x1000) != 0 ? (int)(v & 0x1FFF) - 0x2000 : (int)(v & 0x1FFF);
}

uint16_t ambient(const mcp9808 &m) {
    uint16_t count = (m.config & config_shutdown) != 0 ? m.frozen_ambient : convert(m);
    int t = signed13(count);
    uint16_t v = count;
    if (t >= signed13(m.limits[2])) {
        v |= 0x8000;
    }
    if (t > signed13(m.limits[0])) {
        v |= 0x4000;
    }
    if (t < signed13(m.limits[1])) {
        v |= 0x2000;
    }
    return v;
}

uint16_t config_value(const mcp9808 &m) {
    uint16_t v = m.config & (uint16_t)~(config_int_clear | config_alert_status);
    if ((m.config & config_alert_control) != 0) {
        uint16_t flags = ambient(m) & 0xE000;
        bool alert = (m.config & config_alert_select) != 0 ? (flags & 0x8000) != 0 : flags != 0;
        if (alert) {
            v |= config_alert_status;
        }
    }
    return v;
}

uint16_t read_register(const mcp9808 &m, uint8_t r) {
    switch (r) {
    case reg_config:
        return config_value(m);
    case reg_upper:
    case reg_lower:
    case reg_crit:
        return m.limits[r - reg_upper];
    case reg_ambient:
        return ambient(m);
    case reg_manufacturer:
        return 0x0054;
    case reg_device:
        return 0x0400;
    case reg_resolution:
        return m.resolution;
    default:
        return 0;
    }
}

void write_config(mcp9808 &m, uint16_t v) {
    v &= config_writable;
    bool locked = (m.config & (config_crit_lock | config_win_lock)) != 0;
    uint16_t keep = 0;
    if (locked) {
        keep = config_frozen_when_locked;
        if ((m.config & config_shutdown) == 0) {
            keep |= config_shutdown; // may be cleared, not set
        }
    }
    // Lock bits, once set, stay set.
    uint16_t next = (uint16_t)((m.config & keep) | (v & ~keep));
    next |= m.config & (config_crit_lock | config_win_lock);
    if ((next & config_shutdown) != 0 && (m.config & config_shutdown) == 0) {
        m.frozen_ambient = convert(m);
    }
    m.config = next & (uint16_t)~(config_int_clear | config_alert_status);
}

void write_register(mcp9808 &m, uint8_t r, uint16_t v) {
    switch (r) {
    case reg_config:
        write_config(m, v);
        break;
    case reg_upper:
    case reg_lower:
        if ((m.config & config_win_lock) == 0) {
            m.limits[r - reg_upper] = v & limit_mask;
        }
        break;
    case reg_crit:
        if ((m.config & config_crit_lock) == 0) {
            m.limits[2] = v & limit_mask;
        }
        break;
    case reg_resolution:
        m.resolution = (uint8_t)(v & 3);
        break;
    default:
        break; // read-only or reserved
    }
}

bool on_start(void *self, bool) {
    static_cast<mcp9808 *>(self)->index = 0;
    return true;
}

bool on_write(void *self, uint8_t byte) {
    mcp9808 &m = *static_cast<mcp9808 *>(self);
    unsigned i = m.index++;
    if (i == 0) {
        m.pointer = byte & 0x0F;
    } else if (m.pointer == reg_resolution) {
        if (i == 1) {
            write_register(m, m.pointer, byte);
        }
    } else if (i == 1) {
        m.pending_msb = byte;
    } else if (i == 2) {
        write_register(m, m.pointer, (uint16_t)(m.pending_msb << 8 | byte));
    }
    return true;
}

uint8_t on_read(void *self) {
    mcp9808 &m = *static_cast<mcp9808 *>(self);
    uint16_t v = read_register(m, m.pointer);
    unsigned i = m.index++;
    if (m.pointer == reg_resolution) {
        return (uint8_t)v;
    }
    return i % 2 == 0 ? (uint8_t)(v >> 8) : (uint8_t)v;
}

void on_stop(void *self) {
    static_cast<mcp9808 *>(self)->index = 0;
}

const sim::i2c_target_ops ops = {on_start, on_write, on_read, on_stop};

bool check_temperature(double t, std::string *error) {
    if (!(t >= min_temperature && t <= max_temperature)) {
        *error = "temperature must be between -40 and 125";
        return false;
    }
    return true;
}

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *m = new mcp9808;
    p.state = m;
    if (!options.take_number("temperature", &m->temperature, error)) {
        return false;
    }
    if (!check_temperature(m->temperature, &error->message)) {
        error->line = options.values["temperature"].line;
        return false;
    }
    return sim::i2c_attach((uint8_t)p.address, &ops, m);
}

void destroy(sim::part &p) {
    sim::i2c_detach((uint8_t)p.address, p.state);
    delete static_cast<mcp9808 *>(p.state);
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    const mcp9808 &m = of(p);
    return {{"temperature", m.temperature},
            {"ambient", ambient(m)},
            {"config", config_value(m)},
            {"upper", m.limits[0]},
            {"lower", m.limits[1]},
            {"critical", m.limits[2]},
            {"resolution", m.resolution},
            {"pointer", m.pointer}};
}

bool set(sim::part &p, const sim::json &changes, std::string *error) {
    for (auto &[key, value] : changes.items()) {
        if (key != "temperature") {
            *error = "an mcp9808 has no setting " + key + " (it has temperature)";
            return false;
        }
        if (!value.is_number() || !check_temperature(value.get<double>(), error)) {
            if (!value.is_number()) {
                *error = "temperature must be a number";
            }
            return false;
        }
    }
    if (changes.contains("temperature")) {
        of(p).temperature = changes["temperature"].get<double>();
    }
    return true;
}

sim::json save(const sim::part &p) {
    const mcp9808 &m = of(p);
    return {{"temperature", m.temperature}, {"config", m.config},
            {"limits", {m.limits[0], m.limits[1], m.limits[2]}},
            {"resolution", m.resolution}, {"pointer", m.pointer},
            {"frozen", m.frozen_ambient}};
}

// A malformed state throws, and the part keeps its power-on state.
void restore(sim::part &p, const sim::json &saved) {
    mcp9808 m;
    m.temperature = saved.at("temperature").get<double>();
    m.config = saved.at("config").get<uint16_t>();
    for (int i = 0; i < 3; i++) {
        m.limits[i] = saved.at("limits").at(i).get<uint16_t>();
    }
    m.resolution = saved.at("resolution").get<uint8_t>();
    m.pointer = saved.at("pointer").get<uint8_t>();
    m.frozen_ambient = saved.at("frozen").get<uint16_t>();
    of(p) = m;
}

} // namespace

namespace sim {

extern const part_model mcp9808_model = {
    "mcp9808", "an", part_bus::i2c1, 0x18, 3, create, destroy, get, set, save, restore,
};

} // namespace sim
