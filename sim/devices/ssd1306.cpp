// A Solomon SSD1306 controller on I2C (address 0x3C, 0x3D with SA0 high)
// driving a 128x64 monochrome OLED panel.
//
// After its address each transaction carries control bytes: bit 7 (Co)
// set means one byte follows and then another control byte; clear, every
// byte to the stop is of the kind that bit 6 (D/C#) names, data for the
// display RAM or commands. The RAM is 8 pages of 128 columns; a data byte
// sets the 8 pixels of one column of a page, bit 0 at the top. Horizontal
// addressing runs the column across its window (0x21) then to the next
// page of the page window (0x22), wrapping to the window's start; vertical
// runs the page first; page addressing (the power-on mode) runs the column
// to 127 and back to the start column that 0x00-0x1F set, on the page that
// 0xB0-0xB7 chose.
//
// What the glass shows: panel row k (k below the multiplex ratio; rows
// past it are dark) is RAM row (k + start line + display offset) mod 64;
// with the COM scan reversed (0xC8) the rows run bottom to top over the
// multiplexed rows; with the segment remap (0xA1) column 0 of the RAM is
// on the right. 0xA7 inverts, 0xA5 lights everything, and the panel is
// dark while the display is off (0xAE) or its charge pump (0x8D 0x14) is
// off. Contrast is kept but does not change the saved frame, which is
// 8-bit grayscale: 255 lit, 0 dark. Scrolling commands are taken with
// their parameters and not animated.
//
// Parameters complete a command; a control byte or a stop in the middle
// leaves the command waiting for the rest (the chip counts bytes of the
// command stream, not transactions). Unknown codes are ignored and counted.
#include <array>
#include <cstdio>
#include <cstring>

#include "sim/buses.h"
#include "sim/displays.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/sim.h"

namespace {

constexpr unsigned columns = 128;
constexpr unsigned pages = 8;
constexpr unsigned rows = pages * 8;

enum class addressing : uint8_t { horizontal = 0, vertical = 1, page = 2 };

// Parameter bytes after a command code (0 for one-byte commands and for
// codes the chip does not know).
unsigned parameter_count(uint8_t c) {
    switch (c) {
    case 0x81: // contrast
    case 0x20: // memory addressing mode
    case 0xA8: // multiplex ratio
    case 0xD3: // display offset
    case 0xD5: // clock divide
    case 0xD9: // pre-charge period
    case 0xDA: // COM pins configuration
    case 0xDB: // VCOMH level
    case 0x8D: // charge pump
        return 1;
    case 0x21: // column address
    case 0x22: // page address
    case 0xA3: // vertical scroll area
        return 2;
    case 0x29: // vertical and horizontal scroll set-up
    case 0x2A:
        return 5;
    case 0x26: // horizontal scroll set-up
    case 0x27:
        return 6;
    default:
        return 0;
    }
}

struct ssd1306 {
    int reset = -1;
    int reset_listener = 0;
    bool in_reset = false;
    std::array<uint8_t, columns * pages> ram{};
    // Registers.
    addressing mode = addressing::page;
    uint8_t col_start = 0, col_end = columns - 1;
    uint8_t page_start = 0, page_end = pages - 1;
    uint8_t page_mode_col = 0; // the start column of page addressing
    uint8_t col = 0, page = 0;
    uint8_t contrast = 0x7F;
    bool display_on = false;
    bool inverse = false;
    bool entire_on = false;
    bool segment_remap = false;
    bool com_reversed = false;
    uint8_t mux = 63; // multiplex ratio minus one
    uint8_t offset = 0;
    uint8_t start_line = 0;
    bool charge_pump = false;
    // The transaction.
    bool expect_control = true;
    bool continuation = false; // Co was 0: the rest is one stream
    bool data = false;
    uint8_t command = 0;
    unsigned params_needed = 0;
    std::array<uint8_t, 6> params{};
    unsigned param_index = 0;
    // Counters.
    uint64_t bytes = 0;
    uint64_t data_bytes = 0;
    uint64_t resets = 0;
    std::array<uint64_t, 256> commands{};
    std::string save_path;
};

ssd1306 &of(const sim::part &p) {
    return *static_cast<ssd1306 *>(p.state);
}

void reset_registers(ssd1306 &s) {
    uint64_t resets = s.resets + 1;
    auto ram = s.ram; // the RAM is not cleared by a reset
    auto commands = s.commands;
    uint64_t bytes = s.bytes, data_bytes = s.data_bytes;
    int pin = s.reset, listener = s.reset_listener;
    std::string save = s.save_path;
    bool held = s.in_reset;
    s = ssd1306{};
    s.ram = ram;
    s.commands = commands;
    s.bytes = bytes;
    s.data_bytes = data_bytes;
    s.resets = resets;
    s.reset = pin;
    s.reset_listener = listener;
    s.save_path = save;
    s.in_reset = held;
}

void write_data(ssd1306 &s, uint8_t b) {
    s.data_bytes++;
    s.ram[(size_t)s.page * columns + s.col] = b;
    switch (s.mode) {
    case addressing::horizontal:
        if (s.col >= s.col_end) {
            s.col = s.col_start;
            s.page = s.page >= s.page_end ? s.page_start : (uint8_t)(s.page + 1);
        } else {
            s.col++;
        }
        break;
    case addressing::vertical:
        if (s.page >= s.page_end) {
            s.page = s.page_start;
            s.col = s.col >= s.col_end ? s.col_start : (uint8_t)(s.col + 1);
        } else {
            s.page++;
        }
        break;
    default:
        s.col = s.col >= columns - 1 ? s.page_mode_col : (uint8_t)(s.col + 1);
        break;
    }
}

void run_command(ssd1306 &s) {
    uint8_t c = s.command;
    const auto &p = s.params;
    if (c <= 0x0F) {
        s.page_mode_col = (uint8_t)((s.page_mode_col & 0xF0) | c);
        s.col = s.page_mode_col;
    } else if (c <= 0x1F) {
        s.page_mode_col = (uint8_t)((s.page_mode_col & 0x0F) | (c & 0x07) << 4);
        s.col = s.page_mode_col;
    } else if (c >= 0x40 && c <= 0x7F) {
        s.start_line = c & 0x3F;
    } else if (c >= 0xB0 && c <= 0xB7) {
        s.page = c & 0x07;
    } else {
        switch (c) {
        case 0x20:
            if ((p[0] & 0x03) != 0x03) { // 3 is not a mode: the chip keeps its own
                s.mode = (addressing)(p[0] & 0x03);
            }
            break;
        case 0x21:
            s.col_start = p[0] & 0x7F;
            s.col_end = p[1] & 0x7F;
            s.col = s.col_start;
            break;
        case 0x22:
            s.page_start = p[0] & 0x07;
            s.page_end = p[1] & 0x07;
            s.page = s.page_start;
            break;
        case 0x81:
            s.contrast = p[0];
            break;
        case 0x8D:
            s.charge_pump = (p[0] & 0x04) != 0;
            break;
        case 0xA0:
        case 0xA1:
            s.segment_remap = c == 0xA1;
            break;
        case 0xA4:
        case 0xA5:
            s.entire_on = c == 0xA5;
            break;
        case 0xA6:
        case 0xA7:
            s.inverse = c == 0xA7;
            break;
        case 0xA8:
            if ((p[0] & 0x3F) >= 15) { // ratios below 16 are invalid and ignored
                s.mux = p[0] & 0x3F;
            }
            break;
        case 0xAE:
        case 0xAF:
            s.display_on = c == 0xAF;
            break;
        case 0xC0:
        case 0xC8:
            s.com_reversed = c == 0xC8;
            break;
        case 0xD3:
            s.offset = p[0] & 0x3F;
            break;
        default:
            break; // timing, scrolling, NOP (0xE3) and unknown codes
        }
    }
}

void take_command_byte(ssd1306 &s, uint8_t b) {
    if (s.param_index < s.params_needed) {
        s.params[s.param_index++] = b;
        if (s.param_index == s.params_needed) {
            run_command(s);
        }
        return;
    }
    s.commands[b]++;
    s.command = b;
    s.params_needed = parameter_count(b);
    s.param_index = 0;
    if (s.params_needed == 0) {
        run_command(s);
    }
}

bool on_start(void *self, bool read) {
    ssd1306 &s = *static_cast<ssd1306 *>(self);
    if (s.in_reset) {
        return false;
    }
    s.expect_control = true;
    s.continuation = false;
    (void)read; // a read returns the status byte
    return true;
}

bool on_write(void *self, uint8_t b) {
    ssd1306 &s = *static_cast<ssd1306 *>(self);
    s.bytes++;
    if (s.expect_control) {
        s.data = (b & 0x40) != 0;
        s.continuation = (b & 0x80) == 0;
        s.expect_control = false;
        return true;
    }
    if (s.data) {
        write_data(s, b);
    } else {
        take_command_byte(s, b);
    }
    s.expect_control = !s.continuation;
    return true;
}

uint8_t on_read(void *self) {
    const ssd1306 &s = *static_cast<ssd1306 *>(self);
    return s.display_on ? 0x00 : 0x40; // status: D6 set while the display is off
}

void on_stop(void *) {}

const sim::i2c_target_ops ops = {on_start, on_write, on_read, on_stop};

sim::display_frame render(const void *self) {
    const ssd1306 &s = *static_cast<const ssd1306 *>(self);
    sim::display_frame f;
    f.width = columns;
    f.height = rows;
    f.rgb = false;
    f.pixels.assign((size_t)columns * rows, 0);
    if (!s.display_on || !s.charge_pump) {
        return f;
    }
    unsigned lines = s.mux + 1u;
    for (unsigned k = 0; k < lines; k++) {
        unsigned panel_row = s.com_reversed ? lines - 1 - k : k;
        unsigned ram_row = (k + s.start_line + s.offset) % rows;
        for (unsigned x = 0; x < columns; x++) {
            unsigned ram_col = s.segment_remap ? columns - 1 - x : x;
            bool lit = (s.ram[(ram_row / 8) * columns + ram_col] >> (ram_row % 8) & 1) != 0;
            lit = s.entire_on || (lit != s.inverse);
            f.pixels[(size_t)panel_row * columns + x] = lit ? 255 : 0;
        }
    }
    return f;
}

bool create(sim::part &p, sim::part_options &options, sim::wiring_error *error) {
    auto *s = new ssd1306;
    p.state = s;
    if (!options.take_pin("reset", &s->reset, error) ||
        !options.take_path("save_frame", &s->save_path, error)) {
        return false;
    }
    if (s->reset >= 0) {
        s->reset_listener =
            sim::display_watch_reset_pin((unsigned)s->reset, &s->in_reset, [s] { reset_registers(*s); });
    }
    if (!sim::i2c_attach((uint8_t)p.address, &ops, s)) {
        return false;
    }
    sim::display_add(s, render, s->save_path);
    return true;
}

void destroy(sim::part &p) {
    ssd1306 *s = static_cast<ssd1306 *>(p.state);
    sim::display_remove(s);
    sim::i2c_detach((uint8_t)p.address, s);
    if (s->reset_listener != 0) {
        sim::pin_unlisten(s->reset_listener);
    }
    delete s;
    p.state = nullptr;
}

sim::json get(const sim::part &p) {
    const ssd1306 &s = of(p);
    sim::json commands = sim::json::object();
    for (unsigned c = 0; c < 256; c++) {
        if (s.commands[c] != 0) {
            char text[8];
            snprintf(text, sizeof text, "0x%02x", c);
            commands[text] = s.commands[c];
        }
    }
    return {{"width", columns},
            {"height", rows},
            {"bytes", s.bytes},
            {"data_bytes", s.data_bytes},
            {"commands", commands},
            {"resets", s.resets},
            {"display_on", s.display_on},
            {"charge_pump", s.charge_pump},
            {"inverse", s.inverse},
            {"contrast", s.contrast},
            {"addressing", s.mode == addressing::horizontal ? "horizontal"
                           : s.mode == addressing::vertical ? "vertical"
                                                            : "page"},
            {"column", s.col},
            {"page", s.page},
            {"ram", sim::hex_encode(s.ram)}};
}

bool set(sim::part &, const sim::json &changes, std::string *error) {
    if (!changes.empty()) {
        *error = "an ssd1306 has no settings";
        return false;
    }
    return true;
}

// The panel keeps its power across a warm reboot of the board: its RAM
// and registers are carried to the next image.
sim::json save(const sim::part &p) {
    const ssd1306 &s = of(p);
    return {{"ram", sim::hex_encode(s.ram)},
            {"registers",
             {(int)s.mode, s.col_start, s.col_end, s.page_start, s.page_end, s.page_mode_col,
              s.col, s.page, s.contrast, s.display_on, s.inverse, s.entire_on, s.segment_remap,
              s.com_reversed, s.mux, s.offset, s.start_line, s.charge_pump}}};
}

void restore(sim::part &p, const sim::json &saved) {
    ssd1306 &s = of(p);
    std::string ram;
    if (!sim::hex_decode(saved.at("ram").get<std::string>(), &ram) || ram.size() != s.ram.size()) {
        return;
    }
    const sim::json &r = saved.at("registers");
    s.mode = (addressing)(r.at(0).get<int>() % 3);
    s.col_start = r.at(1).get<uint8_t>() & 0x7F;
    s.col_end = r.at(2).get<uint8_t>() & 0x7F;
    s.page_start = r.at(3).get<uint8_t>() & 0x07;
    s.page_end = r.at(4).get<uint8_t>() & 0x07;
    s.page_mode_col = r.at(5).get<uint8_t>() & 0x7F;
    s.col = r.at(6).get<uint8_t>() & 0x7F;
    s.page = r.at(7).get<uint8_t>() & 0x07;
    s.contrast = r.at(8).get<uint8_t>();
    s.display_on = r.at(9).get<bool>();
    s.inverse = r.at(10).get<bool>();
    s.entire_on = r.at(11).get<bool>();
    s.segment_remap = r.at(12).get<bool>();
    s.com_reversed = r.at(13).get<bool>();
    s.mux = r.at(14).get<uint8_t>() & 0x3F;
    s.offset = r.at(15).get<uint8_t>() & 0x3F;
    s.start_line = r.at(16).get<uint8_t>() & 0x3F;
    s.charge_pump = r.at(17).get<bool>();
    memcpy(s.ram.data(), ram.data(), ram.size());
}

} // namespace

namespace sim {

extern const part_model ssd1306_model = {
    "ssd1306", "an", part_bus::i2c1, 0x3C, 1, create, destroy, get, set, save, restore,
};

} // namespace sim
