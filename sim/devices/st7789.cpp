// A Sitronix ST7789 colour TFT controller on SPI (4-line serial: chip
// select, clock, data in, and a data/command pin, low for a command byte),
// with its panel of 240x240 or 240x320 pixels (`height`).
//
// The frame memory is 240 columns by 320 rows of 18-bit pixels (6 bits per
// component) whatever the panel; the panel shows rows 0..height-1. RAMWR
// (and RAMWRC) write pixels at an address counter that runs across the
// CASET column window, then down to the next row of the RASET window, and
// back to the window's first row after its last. MADCTL decides where a
// counter address lands in memory: MV exchanges the column and row
// counters, then MX mirrors the memory column and MY the memory row;
// its BGR bit swaps red and blue on the way to the glass. COLMOD picks 16
// bits per pixel (5-6-5 in two bytes; red and blue widen to 6 bits by
// repeating their top bit as the chip does), 18 (three bytes, the top 6
// bits of each) or 12 (4-4-4, two pixels in three bytes, each component
// widened by repeating its top two bits); other codes take three bytes a
// pixel as 18 does. Addresses outside the memory are not written; a window
// whose start lies past its end writes nothing.
//
// Parameters of a command take effect once all of them have come; a new
// command drops a half-received parameter list or pixel. Bytes with the
// data/command pin high before any command are ignored, as are unknown
// commands (counted by code). A hardware reset (the `reset` pin low) or
// SWRESET puts the registers back to their power-on values: asleep,
// display off, 18 bits per pixel, MADCTL 0, the full window; the memory
// keeps its contents. The glass is black while asleep or with the display
// off; INVON inverts every component.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <vector>

#include "sim/buses.h"
#include "sim/displays.h"
#include "sim/parts.h"
#include "sim/pins.h"

namespace {

constexpr unsigned memory_columns = 240;
constexpr unsigned memory_rows = 320;

enum : uint8_t {
    cmd_nop = 0x00,
    cmd_swreset = 0x01,
    cmd_slpin = 0x10,
    cmd_slpout = 0x11,
    cmd_invoff = 0x20,
    cmd_invon = 0x21,
    cmd_dispoff = 0x28,
    cmd_dispon = 0x29,
    cmd_caset = 0x2A,
    cmd_raset = 0x2B,
    cmd_ramwr = 0x2C,
    cmd_madctl = 0x36,
    cmd_colmod = 0x3A,
    cmd_ramwrc = 0x3C,
};

constexpr uint8_t madctl_my = 0x80;
constexpr uint8_t madctl_mx = 0x40;
constexpr uint8_t madctl_mv = 0x20;
constexpr uint8_t madctl_bgr = 0x08;

// Parameter bytes a known command takes (RAMWR's pixels are not parameters).
unsigned parameter_count(uint8_t command) {
    switch (command) {
    case cmd_caset:
    case cmd_raset:
        return 4;
    case cmd_madctl:
    case cmd_colmod:
        return 1;
    default:
        return 0;
    }
}

bool known(uint8_t command) {
    switch (command) {
    case cmd_nop:
    case cmd_swreset:
    case cmd_slpin:
    case cmd_slpout:
    case cmd_invoff:
    case cmd_invon:
    case cmd_dispoff:
    case cmd_dispon:
    case cmd_caset:
    case cmd_raset:
    case cmd_ramwr:
    case cmd_madctl:
    case cmd_colmod:
    case cmd_ramwrc:
        return true;
    default:
        return false;
    }
}

struct st7789 {
    unsigned height = 240;
    int dc = -1;
    int reset = -1;
    int reset_listener = 0;
    bool in_reset = false;
    std::vector<uint32_t> memory; // 0x00RRGGBB, 6 bits each
    // Registers.
    bool sleeping = true;
    bool display_on = false;
    bool inverted = false;
    uint8_t madctl = 0;
    uint8_t colmod = 0x66;
    uint16_t xs = 0, xe = memory_columns - 1, ys = 0, ye = memory_rows - 1;
    // The command being received.
    bool have_command = false;
    uint8_t command = 0;
    std::array<uint8_t, 4> params{};
    unsigned param_index = 0;
    // The memory write in progress.
    bool writing = false;
    uint16_t x = 0, y = 0;
    std::array<uint8_t, 3> pixel{};
    unsigned pixel_index = 0;
    // Counters.
    uint64_t bytes = 0;
    uint64_t data_bytes = 0;
    uint64_t pixels_written = 0;
    uint64_t resets = 0;
    std::array<uint64_t, 256> commands{};
    std::string save_path;
};

st7789 &of(const sim::part &p) {
    return *static_cast<st7789 *>(p.state);
}

void reset_registers(st7789 &s) {
    s.sleeping = true;
    s.display_on = false;
    s.inverted = false;
    s.madctl = 0;
    s.colmod = 0x66;
    s.xs = 0;
    s.xe = memory_columns - 1;
    s.ys = 0;
    s.ye = memory_rows - 1;
    s.have_command = false;
    s.param_index = 0;
    s.writing = false;
    s.pixel_index = 0;
    s.resets++;
}

// Bytes per unit of pixels: a 16-bit pixel takes 2, an 18-bit one 3, and
// a pair of 12-bit pixels 3.
unsigned bytes_per_unit(const st7789 &s) {
    return (s.colmod & 0x07) == 0x05 ? 2 : 3;
}

bool twelve_bit(const st7789 &s) {
    return (s.colmod & 0x07) == 0x03;
}

uint32_t from444(unsigned r, unsigned g, unsigned b) {
    auto widen = [](unsigned v) { return v << 2 | v >> 2; };
    return widen(r) << 16 | widen(g) << 8 | widen(b);
}

void store(st7789 &s, uint32_t rgb) {
    s.pixels_written++;
    if (s.xs <= s.xe && s.ys <= s.ye) {
        unsigned col = s.x, row = s.y;
        if (s.madctl & madctl_mv) {
            std::swap(col, row);
        }
        if (s.madctl & madctl_mx) {
            col = memory_columns - 1 - col;
        }
        if (s.madctl & madctl_my) {
            row = memory_rows - 1 - row;
        }
        // Mirroring moves an address past the edge further out, never in.
        if (col < memory_columns && row < memory_rows) {
            s.memory[row * memory_columns + col] = rgb;
        }
    }
    // The counter runs across the window, then down, then back to its start.
    if (s.x >= s.xe) {
        s.x = s.xs;
        s.y = s.y >= s.ye ? s.ys : (uint16_t)(s.y + 1);
    } else {
        s.x++;
    }
}

void take_pixel_byte(st7789 &s, uint8_t b) {
    s.pixel[s.pixel_index++] = b;
    if (s.pixel_index < bytes_per_unit(s)) {
        return;
    }
    s.pixel_index = 0;
    const auto &p = s.pixel;
    if (twelve_bit(s)) {
        store(s, from444(p[0] >> 4, p[0] & 15, p[1] >> 4));
        store(s, from444(p[1] & 15, p[2] >> 4, p[2] & 15));
        return;
    }
    uint32_t r, g, b6;
    if (bytes_per_unit(s) == 2) {
        uint16_t v = (uint16_t)(s.pixel[0] << 8 | s.pixel[1]);
        uint32_t r5 = v >> 11, b5 = v & 0x1F;
        r = r5 << 1 | r5 >> 4;
        g = (v >> 5) & 0x3F;
        b6 = b5 << 1 | b5 >> 4;
    } else {
        r = s.pixel[0] >> 2;
        g = s.pixel[1] >> 2;
        b6 = s.pixel[2] >> 2;
    }
    store(s, r << 16 | g << 8 | b6);
}

void run_command(st7789 &s) {
    const auto &p = s.params;
    switch (s.command) {
    case cmd_swreset:
        reset_registers(s);
        break;
    case cmd_slpin:
        s.sleeping = true;
        break;
    case cmd_slpout:
        s.sleeping = false;
        break;
    case cmd_invoff:
        s.inverted = false;
        break;
    case cmd_invon:
        s.inverted = true;
        break;
    case cmd_dispoff:
        s.display_on = false;
        break;
    case cmd_dispon:
        s.display_on = true;
        break;
    case cmd_caset:
        s.xs = (uint16_t)(p[0] << 8 | p[1]);
        s.xe = (uint16_t)(p[2] << 8 | p[3]);
        break;
    case cmd_raset:
        s.ys = (uint16_t)(p[0] << 8 | p[1]);
        s.ye = (uint16_t)(p[2] << 8 | p[3]);
        break;
    case cmd_ramwr:
        s.x = s.xs;
        s.y = s.ys;
        s.writing = true;
        break;
    case cmd_ramwrc:
        s.writing = true; // on from where the last write stopped
        break;
    case cmd_madctl:
        s.madctl = p[0];
        break;
    case cmd_colmod:
        s.colmod = p[0];
        break;
    default:
        break;
    }
}

void on_select(void *, bool) {}

uint8_t on_exchange(void *self, uint8_t mosi) {
    st7789 &s = *static_cast<st7789 *>(self);
    if (s.in_reset) {
        return 0;
    }
    s.bytes++;
    bool data = s.dc < 0 || sim::pin_level((unsigned)s.dc) != 0;
    if (!data) {
        s.commands[mosi]++;
        s.command = mosi;
        s.have_command = known(mosi);
        s.param_index = 0;
        s.writing = false;
        s.pixel_index = 0;
        if (s.have_command && parameter_count(mosi) == 0) {
            run_command(s);
        }
        return 0;
    }
    s.data_bytes++;
    if (s.writing) {
        take_pixel_byte(s, mosi);
    } else if (s.have_command && s.param_index < parameter_count(s.command)) {
        s.params[s.param_index++] = mosi;
        if (s.param_index == parameter_count(s.command)) {
            run_command(s);
        }
    }
    return 0;
}

const sim::spi_peripheral_ops ops = {on_select, on_exchange};

sim::display_frame render(const void *self) {
    const st7789 &s = *static_cast<const st7789 *>(self);
    sim::display_frame f;
    f.width = memory_columns;
    f.height = s.height;
    f.rgb = true;
    f.pixels.assign((size_t)f.width * f.height * 3, 0);
    if (s.sleeping || !s.display_on) {
        return f;
    }
    for (size_t i = 0; i < (size_t)f.width * f.height; i++) {
        uint32_t v = s.memory[i];
        uint32_t c[3] = {v >> 16 & 0x3F, v >> 8 & 0x3F, v & 0x3F};
        if (s.madctl & madctl_bgr) {
            std::swap(c[0], c[2]);
        }
        for (int k = 0; k < 3; k++) {
            uint32_t x = s.inverted ? 0x3F - c[k] : c[k];
            f.pixels[i * 3 + (size_t)k] = (uint8_t)(x << 2 | x >> 4);
        }
    }
    return f;
}

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *s = new st7789;
    p.state = s;
    s->memory.assign((size_t)memory_columns * memory_rows, 0);
    int64_t width = memory_columns, height = 240;
    if (!options.take_integer("width", &width, error) ||
        !options.take_integer("height", &height, error) ||
        !options.take_pin("dc", &s->dc, error) || !options.take_pin("reset", &s->reset, error) ||
        !options.take_path("save_frame", &s->save_path, error)) {
        return false;
    }
    if (width != memory_columns || (height != 240 && height != 320)) {
        error->line = options.values.count("height") != 0 ? options.values["height"].line
                                                          : options.values["width"].line;
        error->message = "an st7789 panel is 240x240 or 240x320";
        return false;
    }
    if (s->dc < 0) {
        error->line = options.line;
        error->message = "an st7789 needs its data/command pin, dc";
        return false;
    }
    s->height = (unsigned)height;
    if (s->reset >= 0) {
        s->reset_listener =
            sim::display_watch_reset_pin((unsigned)s->reset, &s->in_reset, [s] { reset_registers(*s); });
    }
    if (!sim::spi_attach((unsigned)p.cs, &ops, s)) {
        return false;
    }
    sim::display_add(s, render, s->save_path);
    return true;
}

void destroy(sim::part &p) {
    st7789 *s = static_cast<st7789 *>(p.state);
    sim::display_remove(s);
    sim::spi_detach((unsigned)p.cs, s);
    if (s->reset_listener != 0) {
        sim::pin_unlisten(s->reset_listener);
    }
    delete s;
    p.state = nullptr;
}

std::string hex_code(unsigned code) {
    char text[8];
    snprintf(text, sizeof text, "0x%02x", code);
    return text;
}

sim::json get(const sim::part &p) {
    const st7789 &s = of(p);
    sim::json commands = sim::json::object();
    for (unsigned c = 0; c < 256; c++) {
        if (s.commands[c] != 0) {
            commands[hex_code(c)] = s.commands[c];
        }
    }
    return {{"width", memory_columns},
            {"height", s.height},
            {"bytes", s.bytes},
            {"data_bytes", s.data_bytes},
            {"pixels_written", s.pixels_written},
            {"commands", commands},
            {"resets", s.resets},
            {"sleeping", s.sleeping},
            {"display_on", s.display_on},
            {"inverted", s.inverted},
            {"madctl", s.madctl},
            {"colmod", s.colmod},
            {"window", {s.xs, s.xe, s.ys, s.ye}}};
}

bool set(sim::part &, const sim::json &changes, std::string *error) {
    if (!changes.empty()) {
        *error = "an st7789 has no settings";
        return false;
    }
    return true;
}

// The panel keeps its power across a warm reboot of the board: registers
// and memory go to the next image. The memory is too large for the
// environment that carries the saved state, so it goes in an anonymous
// memory file whose descriptor the next image inherits (no close-on-exec)
// and closes once it has read it.
sim::json save(const sim::part &p) {
    const st7789 &s = of(p);
    sim::json saved = {{"sleeping", s.sleeping}, {"display_on", s.display_on},
                       {"inverted", s.inverted}, {"madctl", s.madctl},
                       {"colmod", s.colmod},     {"window", {s.xs, s.xe, s.ys, s.ye}}};
    size_t size = s.memory.size() * sizeof s.memory[0];
    int fd = memfd_create("st7789-memory", 0);
    if (fd >= 0 && pwrite(fd, s.memory.data(), size, 0) == (ssize_t)size) {
        saved["memory_fd"] = fd;
    } else if (fd >= 0) {
        close(fd);
    }
    return saved;
}

void restore(sim::part &p, const sim::json &saved) {
    st7789 &s = of(p);
    if (saved.contains("memory_fd")) {
        int fd = saved["memory_fd"].get<int>();
        std::vector<uint32_t> memory(s.memory.size());
        size_t size = memory.size() * sizeof memory[0];
        struct stat st;
        if (fd > 2 && fstat(fd, &st) == 0 && (size_t)st.st_size == size &&
            pread(fd, memory.data(), size, 0) == (ssize_t)size) {
            for (uint32_t &v : memory) {
                v &= 0x3F3F3F;
            }
            s.memory = std::move(memory);
        }
        if (fd > 2) {
            close(fd);
        }
    }
    s.sleeping = saved.at("sleeping").get<bool>();
    s.display_on = saved.at("display_on").get<bool>();
    s.inverted = saved.at("inverted").get<bool>();
    s.madctl = saved.at("madctl").get<uint8_t>();
    s.colmod = saved.at("colmod").get<uint8_t>();
    const sim::json &w = saved.at("window");
    s.xs = w.at(0).get<uint16_t>();
    s.xe = w.at(1).get<uint16_t>();
    s.ys = w.at(2).get<uint16_t>();
    s.ye = w.at(3).get<uint16_t>();
}

} // namespace

namespace sim {

extern const part_model st7789_model = {
    "st7789", "an", part_bus::spi4, 0, 0, create, destroy, get, set, save, restore,
};

} // namespace sim
