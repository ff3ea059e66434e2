// A 74HC595 8-bit shift register with output latches on SPI. Each byte
// clocked while its chip select is low shifts in most significant bit
// first, so that after one byte Q7..Q0 of the shift register hold its bits
// 7..0; the bits shifted out of the far end (QH') come back on MISO, as
// when the serial output is wired to MISO. A rising edge of RCLK copies the
// shift register to the outputs Q0..Q7. RCLK is the chip select unless the
// wiring names another pin (`rclk`); with `oe` wired, the outputs are
// high-impedance while that pin is high.
#include "sim/buses.h"
#include "sim/parts.h"
#include "sim/pins.h"

namespace {

struct shift_register {
    uint8_t shift = 0;
    uint8_t outputs = 0; // the storage register
    int rclk = -1;
    int oe = -1;
    int rclk_listener = 0;
    int rclk_level = 1;
    uint64_t latches = 0;
};

shift_register &of(const sim::part &p) {
    return *static_cast<shift_register *>(p.state);
}

void latch(shift_register &s) {
    s.outputs = s.shift;
    s.latches++;
}

void on_select(void *self, bool active) {
    shift_register &s = *static_cast<shift_register *>(self);
    if (s.rclk < 0 && !active) {
        latch(s); // RCLK wired to the chip select: its rising edge
    }
}

uint8_t on_exchange(void *self, uint8_t mosi) {
    shift_register &s = *static_cast<shift_register *>(self);
    uint8_t out = s.shift;
    s.shift = mosi;
    return out;
}

const sim::spi_peripheral_ops ops = {on_select, on_exchange};

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *s = new shift_register;
    p.state = s;
    if (!options.take_pin("rclk", &s->rclk, error) || !options.take_pin("oe", &s->oe, error)) {
        return false;
    }
    if (s->rclk >= 0) {
        s->rclk_level = sim::pin_level((unsigned)s->rclk);
        s->rclk_listener = sim::pin_listen((unsigned)s->rclk, [s](unsigned, int level) {
            if (level == 1 && s->rclk_level == 0) {
                latch(*s);
            }
            s->rclk_level = level;
        });
    }
    return sim::spi_attach((unsigned)p.cs, &ops, s);
}

void destroy(sim::part &p) {
    shift_register *s = static_cast<shift_register *>(p.state);
    sim::spi_detach((unsigned)p.cs, s);
    if (s->rclk_listener != 0) {
        sim::pin_unlisten(s->rclk_listener);
    }
    delete s;
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    const shift_register &s = of(p);
    bool enabled = s.oe < 0 || sim::pin_level((unsigned)s.oe) == 0;
    sim::json outputs = sim::json::array();
    for (int i = 0; i < 8; i++) {
        outputs.push_back(enabled ? sim::json((s.outputs >> i) & 1) : sim::json(nullptr));
    }
    return {{"outputs", outputs},
            {"value", s.outputs},
            {"shift", s.shift},
            {"enabled", enabled},
            {"latches", s.latches}};
}

bool set(sim::part &, const sim::json &changes, std::string *error) {
    if (!changes.empty()) {
        *error = "a 74hc595 has no settings";
        return false;
    }
    return true;
}

sim::json save(const sim::part &p) {
    const shift_register &s = of(p);
    return {{"shift", s.shift}, {"outputs", s.outputs}, {"latches", s.latches}};
}

void restore(sim::part &p, const sim::json &saved) {
    shift_register &s = of(p);
    s.shift = saved.value("shift", (uint8_t)0);
    s.outputs = saved.value("outputs", (uint8_t)0);
    s.latches = saved.value("latches", (uint64_t)0);
}

} // namespace

namespace sim {

extern const part_model shift_register_74hc595_model = {
    "74hc595", "a", part_bus::spi4, 0, 0, create, destroy, get, set, save, restore,
};

} // namespace sim
