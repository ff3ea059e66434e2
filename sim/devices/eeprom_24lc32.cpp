// Microchip 24LC32A serial EEPROM on I2C (address 0x50 | A2..A0): 4 KiB,
// addressed by two bytes (high byte first; its top four bits are ignored),
// written in pages of 32 bytes.
//
// A write transaction sends the address and then data; the data go into
// the page buffer, wrapping around within the 32-byte page (a 33rd byte
// overwrites the first), and are written when the stop condition comes,
// starting the internal write cycle (5 ms): until it ends the part does not
// acknowledge its address, which is how a driver polls for the end. A
// transaction that stops after the address only sets the address counter
// (the first half of a random read). Reads return the byte at the counter
// and advance it, wrapping from the last byte to the first. While the WP
// pin (when wired) is high, writes are acknowledged but not performed.
//
// With an `image` file the contents live in it (a missing file starts
// erased, all 0xFF, as a new part), written through at every write cycle;
// otherwise in memory, carried across a warm reboot like the rest of the
// part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim/buses.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/sim.h"

namespace {

constexpr size_t memory_size = 4096;
constexpr size_t page_size = 32;
constexpr double default_write_ms = 5.0; // the part's write cycle time, at most
constexpr double max_write_ms = 1000.0;

using sim_clock = std::chrono::steady_clock;

struct eeprom {
    std::array<uint8_t, memory_size> memory;
    uint16_t counter = 0;
    std::string image;
    int fd = -1;
    int wp = -1;
    double write_ms = default_write_ms;
    sim_clock::time_point busy_until;
    // The transaction in progress.
    bool writing = false;
    unsigned index = 0;
    uint8_t address_high = 0;
    uint16_t page_base = 0;
    unsigned page_offset = 0; // where the next data byte goes in the page
    std::array<uint8_t, page_size> page;
    std::array<bool, page_size> page_written;
    unsigned data_bytes = 0;
};

eeprom &of(const sim::part &p) {
    return *static_cast<eeprom *>(p.state);
}

bool busy(const eeprom &e) {
    return sim_clock::now() < e.busy_until;
}

void write_through(eeprom &e, size_t from, size_t length) {
    if (e.fd < 0) {
        return;
    }
    if (pwrite(e.fd, e.memory.data() + from, length, (off_t)from) != (ssize_t)length) {
        fprintf(stderr, "corvane: cannot write the EEPROM image %s: %s\n", e.image.c_str(),
                strerror(errno));
    }
}

bool on_start(void *self, bool read) {
    eeprom &e = *static_cast<eeprom *>(self);
    if (busy(e)) {
        return false;
    }
    e.writing = !read;
    e.index = 0;
    e.data_bytes = 0;
    e.page_written.fill(false);
    return true;
}

bool on_write(void *self, uint8_t byte) {
    eeprom &e = *static_cast<eeprom *>(self);
    unsigned i = e.index++;
    if (i == 0) {
        e.address_high = byte & 0x0F;
    } else if (i == 1) {
        e.counter = (uint16_t)(e.address_high << 8 | byte);
        e.page_base = (uint16_t)(e.counter & ~(page_size - 1));
        e.page_offset = e.counter % page_size;
    } else {
        e.page[e.page_offset] = byte;
        e.page_written[e.page_offset] = true;
        e.page_offset = (e.page_offset + 1) % page_size;
        e.data_bytes++;
    }
    return true;
}

uint8_t on_read(void *self) {
    eeprom &e = *static_cast<eeprom *>(self);
    uint8_t b = e.memory[e.counter];
    e.counter = (uint16_t)((e.counter + 1) % memory_size);
    return b;
}

void on_stop(void *self) {
    eeprom &e = *static_cast<eeprom *>(self);
    bool write_cycle = e.writing && e.data_bytes > 0;
    e.writing = false;
    if (!write_cycle) {
        return;
    }
    if (e.wp >= 0 && sim::pin_level((unsigned)e.wp) != 0) {
        return; // write-protected
    }
    for (size_t k = 0; k < page_size; k++) {
        if (e.page_written[k]) {
            e.memory[e.page_base + k] = e.page[k];
        }
    }
    write_through(e, e.page_base, page_size);
    e.counter = (uint16_t)(e.page_base + e.page_offset % page_size);
    e.busy_until = sim_clock::now() + std::chrono::duration_cast<sim_clock::duration>(
                                          std::chrono::duration<double, std::milli>(e.write_ms));
}

const sim::i2c_target_ops ops = {on_start, on_write, on_read, on_stop};

bool open_image(eeprom &e, std::string *error) {
    e.fd = open(e.image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (e.fd < 0) {
        *error = "cannot open the image " + e.image + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    fstat(e.fd, &st);
    if (st.st_size == 0) {
        e.memory.fill(0xFF);
        write_through(e, 0, memory_size);
        return true;
    }
    if ((size_t)st.st_size != memory_size) {
        *error = "the image " + e.image + " is " + std::to_string(st.st_size) +
                 " bytes; a 24lc32 holds 4096";
        return false;
    }
    if (pread(e.fd, e.memory.data(), memory_size, 0) != (ssize_t)memory_size) {
        *error = "cannot read the image " + e.image;
        return false;
    }
    return true;
}

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *e = new eeprom;
    p.state = e;
    e->memory.fill(0xFF);
    if (!options.take_path("image", &e->image, error) || !options.take_pin("wp", &e->wp, error) ||
        !options.take_number("write_time_ms", &e->write_ms, error)) {
        return false;
    }
    if (!(e->write_ms >= 0 && e->write_ms <= max_write_ms)) {
        error->line = options.values["write_time_ms"].line;
        error->message = "write_time_ms must be between 0 and 1000";
        return false;
    }
    if (!e->image.empty() && !open_image(*e, &error->message)) {
        error->line = options.values["image"].line;
        return false;
    }
    return sim::i2c_attach((uint8_t)p.address, &ops, e);
}

void destroy(sim::part &p) {
    eeprom *e = static_cast<eeprom *>(p.state);
    sim::i2c_detach((uint8_t)p.address, e);
    if (e->fd >= 0) {
        close(e->fd);
    }
    delete e;
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    const eeprom &e = of(p);
    return {{"contents", sim::hex_encode(e.memory)},
            {"counter", e.counter},
            {"busy", busy(e)},
            {"image", e.image.empty() ? sim::json(nullptr) : sim::json(e.image)}};
}

bool set(sim::part &p, const sim::json &changes, std::string *error) {
    std::string bytes;
    for (auto &[key, value] : changes.items()) {
        if (key != "contents") {
            *error = "a 24lc32 has no setting " + key + " (it has contents)";
            return false;
        }
        if (!value.is_string() || !sim::hex_decode(value.get<std::string>(), &bytes) ||
            bytes.size() > memory_size) {
            *error = "contents must be at most 4096 bytes in hexadecimal";
            return false;
        }
    }
    eeprom &e = of(p);
    memcpy(e.memory.data(), bytes.data(), bytes.size());
    write_through(e, 0, bytes.size());
    return true;
}

sim::json save(const sim::part &p) {
    const eeprom &e = of(p);
    sim::json s = {{"counter", e.counter}};
    if (e.image.empty()) {
        s["contents"] = sim::hex_encode(e.memory);
    }
    return s;
}

void restore(sim::part &p, const sim::json &saved) {
    eeprom &e = of(p);
    if (saved.contains("counter") && saved["counter"].is_number_unsigned()) {
        e.counter = (uint16_t)(saved["counter"].get<unsigned>() % memory_size);
    }
    std::string bytes;
    if (e.image.empty() && saved.contains("contents") && saved["contents"].is_string() &&
        sim::hex_decode(saved["contents"].get<std::string>(), &bytes) &&
        bytes.size() == memory_size) {
        memcpy(e.memory.data(), bytes.data(), memory_size);
    }
}

} // namespace

namespace sim {

extern const part_model eeprom_24lc32_model = {
    "24lc32", "a", part_bus::i2c1, 0x50, 3, create, destroy, get, set, save, restore,
};

} // namespace sim
