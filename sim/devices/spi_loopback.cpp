// An SPI loopback: a wire from MOSI to MISO behind a chip select, so every
// byte clocked while it is selected comes back as it went out. It counts
// what it saw, and keeps the bytes of its last transaction (the time its
// chip select was active), for tests.
#include "sim/buses.h"
#include "sim/parts.h"
#include "sim/sim.h"

namespace {

// Bytes of the last transaction that the control socket shows.
constexpr size_t kept_bytes = 4096;

struct loopback {
    uint64_t bytes = 0;
    uint64_t transactions = 0;
    std::vector<uint8_t> current;
    std::vector<uint8_t> last;
    bool selected = false;
};

loopback &of(const sim::part &p) {
    return *static_cast<loopback *>(p.state);
}

void on_select(void *self, bool active) {
    loopback &l = *static_cast<loopback *>(self);
    if (active && !l.selected) {
        l.current.clear();
    } else if (!active && l.selected) {
        l.transactions++;
        l.last = l.current;
    }
    l.selected = active;
}

uint8_t on_exchange(void *self, uint8_t mosi) {
    loopback &l = *static_cast<loopback *>(self);
    l.bytes++;
    if (l.current.size() < kept_bytes) {
        l.current.push_back(mosi);
    }
    return mosi;
}

const sim::spi_peripheral_ops ops = {on_select, on_exchange};

bool create(sim::part &p, sim::part_options &, sim::wiring_error *) {
    auto *l = new loopback;
    p.state = l;
    return sim::spi_attach((unsigned)p.cs, &ops, l);
}

void destroy(sim::part &p) {
    sim::spi_detach((unsigned)p.cs, p.state);
    delete static_cast<loopback *>(p.state);
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    const loopback &l = of(p);
    return {{"bytes", l.bytes},
            {"transactions", l.transactions},
            {"last", sim::hex_encode(l.last)},
            {"selected", l.selected}};
}

bool set(sim::part &, const sim::json &changes, std::string *error) {
    if (!changes.empty()) {
        *error = "a loopback has no settings";
        return false;
    }
    return true;
}

sim::json save(const sim::part &p) {
    const loopback &l = of(p);
    return {{"bytes", l.bytes}, {"transactions", l.transactions}, {"last", sim::hex_encode(l.last)}};
}

void restore(sim::part &p, const sim::json &saved) {
    loopback &l = of(p);
    l.bytes = saved.value("bytes", (uint64_t)0);
    l.transactions = saved.value("transactions", (uint64_t)0);
    std::string last;
    if (sim::hex_decode(saved.value("last", std::string()), &last)) {
        l.last.assign(last.begin(), last.end());
    }
}

} // namespace

namespace sim {

extern const part_model spi_loopback_model = {
    "loopback", "a", part_bus::spi4, 0, 0, create, destroy, get, set, save, restore,
};

} // namespace sim
