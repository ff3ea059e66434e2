// The ST7789 panel model driven over the SPI bus with chip select, data/
// command and reset from the pin model, as a driver sends its commands.
// What it shows is checked against a reference kept by the test from the
// controller's rules: a frame memory of 240x320 6-bit components, an
// address counter over the CASET/RASET window that wraps to its start,
// MADCTL's exchange and mirrors, BGR, 16- and 18-bit pixels, inversion,
// sleep and display off; and the saved PNG read back with libpng.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/spi.h>

#include "sim/displays.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"
#include "support/png_read.h"
#include "support/temp_file.h"

namespace {

const device *spi = DEVICE_DT_GET(DT_NODELABEL(spi4));
const device *p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));
constexpr gpio_pin_t cs = 12;    // D10
constexpr gpio_pin_t dc = 11;    // D9
constexpr gpio_pin_t reset = 10; // D8
const spi_config fast = {32000000, SPI_WORD_SET(8) | SPI_TRANSFER_MSB, 0};

void clock_out(const std::vector<uint8_t> &bytes) {
    if (bytes.empty()) {
        return;
    }
    spi_buf tx = {const_cast<uint8_t *>(bytes.data()), bytes.size()};
    spi_buf_set txs = {&tx, 1};
    EXPECT_EQ(spi_write(spi, &fast, &txs), 0);
}

// A command and its parameters in one transaction, as drivers send them.
void command(uint8_t code, const std::vector<uint8_t> &params = {}) {
    gpio_pin_set_raw(p1, cs, 0);
    gpio_pin_set_raw(p1, dc, 0);
    clock_out({code});
    gpio_pin_set_raw(p1, dc, 1);
    clock_out(params);
    gpio_pin_set_raw(p1, cs, 1);
}

void data(const std::vector<uint8_t> &bytes) {
    gpio_pin_set_raw(p1, cs, 0);
    gpio_pin_set_raw(p1, dc, 1);
    clock_out(bytes);
    gpio_pin_set_raw(p1, cs, 1);
}

std::vector<uint8_t> be16(unsigned a, unsigned b) {
    return {(uint8_t)(a >> 8), (uint8_t)a, (uint8_t)(b >> 8), (uint8_t)b};
}

void set_window(unsigned xs, unsigned xe, unsigned ys, unsigned ye) {
    command(0x2A, be16(xs, xe));
    command(0x2B, be16(ys, ye));
}

// ---------------------------------------------------------------------------
// The reference: the controller's rules written out independently.

struct rgb6 {
    int r = 0, g = 0, b = 0;
    bool operator==(const rgb6 &) const = default;
};

struct reference {
    unsigned height = 320;
    std::vector<rgb6> mem = std::vector<rgb6>(240 * 320);
    bool asleep = true, on = false, inverted = false, bgr = false;

    // Pixel [i] of a RAMWR into the window, under MADCTL's MY, MX, MV.
    void put(unsigned i, rgb6 colour, int xs, int xe, int ys, int ye, bool my, bool mx, bool mv) {
        if (xs > xe || ys > ye) {
            return;
        }
        int w = xe - xs + 1, h = ye - ys + 1;
        int c = xs + (int)i % w;
        int r = ys + ((int)i / w) % h;
        int col = mv ? r : c;
        int row = mv ? c : r;
        if (mx) {
            col = 239 - col;
        }
        if (my) {
            row = 319 - row;
        }
        if (col >= 0 && col < 240 && row >= 0 && row < 320) {
            mem[(size_t)row * 240 + (size_t)col] = colour;
        }
    }

    // The glass as 8-bit RGB: a 6-bit component v shows as v*4 + v/16.
    std::vector<uint8_t> frame() const {
        std::vector<uint8_t> f((size_t)240 * height * 3, 0);
        if (asleep || !on) {
            return f;
        }
        for (size_t i = 0; i < (size_t)240 * height; i++) {
            int c[3] = {mem[i].r, mem[i].g, mem[i].b};
            if (bgr) {
                std::swap(c[0], c[2]);
            }
            for (int k = 0; k < 3; k++) {
                int v = inverted ? 63 - c[k] : c[k];
                f[i * 3 + (size_t)k] = (uint8_t)(v * 4 + v / 16);
            }
        }
        return f;
    }
};

// A 5-6-5 pixel as the chip widens it: red and blue gain a low bit equal
// to their top bit.
rgb6 from565(uint16_t v) {
    int r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
    return {r5 * 2 + (r5 >= 16 ? 1 : 0), g6, b5 * 2 + (b5 >= 16 ? 1 : 0)};
}

// A varied colour for pixel i.
uint16_t colour565(unsigned i) {
    return (uint16_t)(i * 2654435761u >> 7);
}

sim::display_frame shown() {
    sim::display_frame f;
    EXPECT_TRUE(sim::display_frame_of(0, &f));
    return f;
}

// The first differing pixel, or an empty string.
std::string compare(const std::vector<uint8_t> &want, const sim::display_frame &got) {
    if (got.pixels.size() != want.size()) {
        return "frame size " + std::to_string(got.pixels.size()) + ", wanted " +
               std::to_string(want.size());
    }
    for (size_t i = 0; i < want.size(); i += 3) {
        if (want[i] != got.pixels[i] || want[i + 1] != got.pixels[i + 1] ||
            want[i + 2] != got.pixels[i + 2]) {
            char text[160];
            snprintf(text, sizeof text, "pixel (%zu, %zu): got %02x%02x%02x, wanted %02x%02x%02x",
                     i / 3 % got.width, i / 3 / got.width, got.pixels[i], got.pixels[i + 1],
                     got.pixels[i + 2], want[i], want[i + 1], want[i + 2]);
            return text;
        }
    }
    return "";
}

class St7789 : public ::testing::Test {
protected:
    void wire(const std::string &extra) {
        std::string error;
        ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"st7789\"\nname = \"tft\"\n"
                                          "cs = \"D10\"\ndc = \"D9\"\nreset = \"D8\"\n" +
                                              extra,
                                          "w.toml", ".", &error))
            << error;
        for (gpio_pin_t pin : {cs, dc, reset}) {
            ASSERT_EQ(gpio_pin_configure(p1, pin, GPIO_OUTPUT_HIGH), 0);
        }
    }
    void SetUp() override {
        wire("height = 320\n");
    }
    void TearDown() override {
        sim::parts_clear();
        sim::pins_reset_processor();
    }
    // The usual start: out of sleep, 16 bits per pixel, display on.
    void start(reference &ref) {
        command(0x01);
        command(0x11);
        command(0x3A, {0x55});
        command(0x29);
        ref.asleep = false;
        ref.on = true;
    }
    sim::json state() {
        sim::part *p = sim::part_named("tft");
        return p->model->get(*p);
    }
};

// Every MADCTL combination of MY, MX and MV, with BGR off and on, writes a
// window away from the edges with more pixels than it holds (the counter
// wraps to the window's start).
TEST_F(St7789, MadctlPlacesAWrappingWindowAsTheReference) {
    const int xs = 7, xe = 19, ys = 30, ye = 38;
    const unsigned count = (xe - xs + 1) * (ye - ys + 1) + 29;
    for (unsigned variant = 0; variant < 16; variant++) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        bool my = variant & 1, mx = variant & 2, mv = variant & 4, bgr = variant & 8;
        reference ref;
        start(ref);
        // Clear the whole memory first, in the plain orientation.
        command(0x36, {0x00});
        set_window(0, 239, 0, 319);
        command(0x2C, std::vector<uint8_t>(240 * 320 * 2, 0));
        uint8_t madctl = (uint8_t)((my ? 0x80 : 0) | (mx ? 0x40 : 0) | (mv ? 0x20 : 0) |
                                   (bgr ? 0x08 : 0));
        command(0x36, {madctl});
        ref.bgr = bgr;
        set_window(xs, xe, ys, ye);
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < count; i++) {
            uint16_t c = colour565(i + variant * 1000);
            bytes.push_back((uint8_t)(c >> 8));
            bytes.push_back((uint8_t)c);
            ref.put(i, from565(c), xs, xe, ys, ye, my, mx, mv);
        }
        command(0x2C, bytes);
        EXPECT_EQ(compare(ref.frame(), shown()), "");
    }
}

// 18 bits per pixel take the top six bits of three bytes; 16 bits widen
// red and blue; 12 bits pack two pixels in three bytes; the formats can
// follow each other in one window.
TEST_F(St7789, TwelveSixteenAndEighteenBitPixels) {
    reference ref;
    start(ref);
    auto w4 = [](int v) { return v * 4 + v / 4; }; // 4 bits to 6, top bits repeated
    struct {
        uint8_t colmod;
        std::vector<uint8_t> bytes;
        std::vector<rgb6> want;
    } cases[] = {
        {0x55, {0xF8, 0x00}, {{63, 0, 0}}},             // red 31 -> 63
        {0x55, {0x78, 0x1F}, {{30, 0, 63}}},            // red 15 gains a 0
        {0x55, {0x87, 0xE0}, {{33, 63, 0}}},            // red 16 gains a 1
        {0x65, {0x00, 0x1F}, {{0, 0, 63}}},             // the interface bits decide
        {0x66, {0xFC, 0x04, 0x83}, {{63, 1, 32}}},      // low two bits dropped
        {0x66, {0x03, 0xFF, 0x00}, {{0, 63, 0}}},
        {0x53, {0x5A, 0xF0, 0x3C}, {{w4(5), w4(10), w4(15)}, {w4(0), w4(3), w4(12)}}},
    };
    int x = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(x);
        command(0x3A, {c.colmod});
        int last = x + (int)c.want.size() - 1;
        set_window((unsigned)x, (unsigned)last, 2, 2);
        command(0x2C, c.bytes);
        for (unsigned i = 0; i < c.want.size(); i++) {
            ref.put(i, c.want[i], x, last, 2, 2, false, false, false);
        }
        x = last + 1;
    }
    EXPECT_EQ(compare(ref.frame(), shown()), "");
}

// The glass: black asleep or with the display off, components inverted by
// INVON, the memory untouched by all of them.
TEST_F(St7789, SleepDisplayOffAndInversion) {
    reference ref;
    command(0x3A, {0x55});
    set_window(0, 239, 0, 319);
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 240 * 320; i++) {
        uint16_t c = colour565(i);
        bytes.push_back((uint8_t)(c >> 8));
        bytes.push_back((uint8_t)c);
        ref.put(i, from565(c), 0, 239, 0, 319, false, false, false);
    }
    command(0x2C, bytes);
    struct {
        uint8_t code;
        bool asleep, on, inverted;
    } steps[] = {
        {0x29, true, true, false},   // on, but still asleep
        {0x11, false, true, false},  // awake: the picture
        {0x21, false, true, true},   // inverted
        {0x28, false, false, true},  // off
        {0x29, false, true, true},   // on again, still inverted
        {0x20, false, true, false},  // normal
        {0x10, true, true, false},   // asleep
    };
    for (auto &s : steps) {
        SCOPED_TRACE(s.code);
        command(s.code);
        ref.asleep = s.asleep;
        ref.on = s.on;
        ref.inverted = s.inverted;
        EXPECT_EQ(compare(ref.frame(), shown()), "");
    }
}

// Bad input is handled as the chip does: data with no command before it,
// a pixel cut short by the next command, unknown commands with data after
// them, windows past the memory's edge and windows turned inside out.
TEST_F(St7789, BadInputAsTheChipTakesIt) {
    reference ref;
    data({0x12, 0x34, 0x56}); // nothing to take them
    start(ref);
    set_window(0, 1, 0, 0);
    command(0x2C, {0xF8, 0x00, 0x07}); // a pixel and a half
    ref.put(0, from565(0xF800), 0, 1, 0, 0, false, false, false);
    command(0xFE, {0x01, 0x02, 0x03, 0x04}); // unknown: ignored, data too
    command(0x2A, {0x00, 0x05}); // half of CASET: the window stays
    command(0x2C, {0x00, 0x1F});
    ref.put(0, from565(0x001F), 0, 1, 0, 0, false, false, false);
    // Past the right and bottom edges: those pixels are lost, the counter
    // still runs over the window.
    set_window(236, 243, 317, 322);
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 8 * 6 + 5; i++) {
        uint16_t c = colour565(i + 77);
        bytes.push_back((uint8_t)(c >> 8));
        bytes.push_back((uint8_t)c);
        ref.put(i, from565(c), 236, 243, 317, 322, false, false, false);
    }
    command(0x2C, bytes);
    // Start past end: nothing is written.
    set_window(50, 40, 10, 12);
    command(0x2C, {0xFF, 0xFF, 0xFF, 0xFF});
    // Mirrored past the edge: a column above 239 mirrors below zero.
    command(0x36, {0x40});
    set_window(238, 241, 5, 5);
    command(0x2C, {0x07, 0xE0, 0x07, 0xE0, 0x07, 0xE0, 0x07, 0xE0});
    for (unsigned i = 0; i < 4; i++) {
        ref.put(i, from565(0x07E0), 238, 241, 5, 5, false, true, false);
    }
    EXPECT_EQ(compare(ref.frame(), shown()), "");
    sim::json s = state();
    EXPECT_EQ(s["commands"]["0xfe"], 1);
    EXPECT_EQ(s["commands"]["0x2c"], 5);
    EXPECT_EQ(s["commands"]["0x2a"], 5);
}

// A pixel may be split across transactions: the write goes on until the
// next command. The counters see every byte and every command by code.
TEST_F(St7789, WritesContinueAcrossTransactionsAndAreCounted) {
    reference ref;
    start(ref);
    set_window(10, 12, 20, 20);
    command(0x2C, {0xAB});
    data({0xCD, 0x12});
    data({0x34});
    ref.put(0, from565(0xABCD), 10, 12, 20, 20, false, false, false);
    ref.put(1, from565(0x1234), 10, 12, 20, 20, false, false, false);
    // RAMWRC goes on from where the write stopped.
    command(0x3C, {0x56, 0x78});
    ref.put(2, from565(0x5678), 10, 12, 20, 20, false, false, false);
    EXPECT_EQ(compare(ref.frame(), shown()), "");
    sim::json s = state();
    // start(): 4 commands + 1 parameter; two windows of 5 bytes each; the
    // writes: 1 + 1 + 2 + 1 + 1 + 2.
    EXPECT_EQ(s["bytes"], 5 + 10 + 8);
    EXPECT_EQ(s["data_bytes"], 1 + 8 + 6);
    EXPECT_EQ(s["pixels_written"], 3);
    sim::json want = {{"0x01", 1}, {"0x11", 1}, {"0x3a", 1}, {"0x29", 1},
                      {"0x2a", 1}, {"0x2b", 1}, {"0x2c", 1}, {"0x3c", 1}};
    EXPECT_EQ(s["commands"], want);
}

// The reset pin (and SWRESET) bring the registers back to their power-on
// values and keep the memory; bytes clocked while the pin is low are lost.
TEST_F(St7789, ResetByPinAndByCommand) {
    reference ref;
    start(ref);
    command(0x21);
    command(0x36, {0x08});
    set_window(0, 0, 0, 0);
    command(0x2C, {0xF8, 0x00});
    ref.put(0, from565(0xF800), 0, 0, 0, 0, false, false, false);
    for (bool by_pin : {true, false}) {
        SCOPED_TRACE(by_pin ? "pin" : "SWRESET");
        if (by_pin) {
            gpio_pin_set_raw(p1, reset, 0);
            command(0x11); // lost
            command(0x29);
            gpio_pin_set_raw(p1, reset, 1);
        } else {
            command(0x01);
        }
        sim::json s = state();
        EXPECT_EQ(s["sleeping"], true);
        EXPECT_EQ(s["display_on"], false);
        EXPECT_EQ(s["inverted"], false);
        EXPECT_EQ(s["madctl"], 0);
        EXPECT_EQ(s["colmod"], 0x66);
        EXPECT_EQ(s["window"], sim::json({0, 239, 0, 319}));
        command(0x11);
        command(0x29);
        EXPECT_EQ(compare(ref.frame(), shown()), ""); // the memory stayed
        // 18 bits per pixel after the reset.
        command(0x2A, be16(1, 1));
        command(0x2B, be16(0, 0));
        command(0x2C, {0x00, 0xFC, 0x00});
        ref.put(0, {0, 63, 0}, 1, 1, 0, 0, false, false, false);
        EXPECT_EQ(compare(ref.frame(), shown()), "");
        command(0x3A, {0x55});
    }
}

// Snapshots through the display table: the frame read back with libpng is
// 8-bit RGB of the panel's size, and the wiring's save_frame receives the
// last frame at power-off. A 240x240 panel shows the memory's first 240 rows.
TEST_F(St7789, PngSnapshotsOfBothSizes) {
    for (unsigned height : {240u, 320u}) {
        SCOPED_TRACE(height);
        sim::parts_clear();
        std::string at_power_off = temp_path("st7789-off");
        wire("height = " + std::to_string(height) + "\nsave_frame = \"" + at_power_off + "\"\n");
        reference ref;
        ref.height = height;
        start(ref);
        set_window(0, 239, 0, 319);
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < 240 * 320; i++) {
            uint16_t c = colour565(i * 3 + height);
            bytes.push_back((uint8_t)(c >> 8));
            bytes.push_back((uint8_t)c);
            ref.put(i, from565(c), 0, 239, 0, 319, false, false, false);
        }
        command(0x2C, bytes);
        std::string path = temp_path("st7789");
        std::string error;
        ASSERT_TRUE(sim::display_snapshot(0, path, &error)) << error;
        png_image_read png = png_read_file(path);
        ASSERT_TRUE(png.ok);
        EXPECT_TRUE(png.rgb);
        EXPECT_EQ(png.width, 240u);
        EXPECT_EQ(png.height, height);
        EXPECT_EQ(png.pixels, ref.frame());
        command(0x21);
        ref.inverted = true;
        sim::displays_power_off();
        png_image_read last = png_read_file(at_power_off);
        ASSERT_TRUE(last.ok);
        EXPECT_EQ(last.pixels, ref.frame());
        unlink(path.c_str());
        unlink(at_power_off.c_str());
    }
    std::string error;
    EXPECT_FALSE(sim::display_snapshot(1, "/tmp/x.png", &error));
    EXPECT_EQ(error, "no display 1 (displays 0 to 0)");
    EXPECT_FALSE(sim::display_snapshot(0, "/nonexistent/dir/x.png", &error));
    EXPECT_NE(error.find("cannot write /nonexistent/dir/x.png"), std::string::npos) << error;
}

// What a warm reboot carries to the next image: the registers and the
// whole memory, taken back by a freshly made panel.
TEST_F(St7789, MemoryAndRegistersSurviveAWarmReboot) {
    reference ref;
    start(ref);
    command(0x21);
    ref.inverted = true;
    set_window(0, 239, 0, 319);
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 240 * 320; i++) {
        uint16_t c = colour565(i * 7);
        bytes.push_back((uint8_t)(c >> 8));
        bytes.push_back((uint8_t)c);
        ref.put(i, from565(c), 0, 239, 0, 319, false, false, false);
    }
    command(0x2C, bytes);
    sim::json saved = sim::parts_save();
    sim::parts_clear();
    wire("height = 320\n");
    reference blank;
    EXPECT_EQ(compare(blank.frame(), shown()), ""); // a new panel: asleep
    sim::parts_restore(saved);
    EXPECT_EQ(compare(ref.frame(), shown()), "");
    // Drawing goes on under the restored registers (16 bits per pixel).
    set_window(5, 5, 5, 5);
    command(0x2C, {0x07, 0xE0});
    ref.put(0, from565(0x07E0), 5, 5, 5, 5, false, false, false);
    EXPECT_EQ(compare(ref.frame(), shown()), "");
}

TEST(St7789Wiring, BadOptionsAreRefused) {
    struct {
        const char *options;
        const char *message;
    } cases[] = {
        {"cs = \"D10\"\n", "w.toml:1: an st7789 needs its data/command pin, dc"},
        {"cs = \"D10\"\ndc = \"D9\"\nheight = 200\n", "w.toml:5: an st7789 panel is 240x240 or 240x320"},
        {"cs = \"D10\"\ndc = \"D9\"\nwidth = 320\n", "w.toml:5: an st7789 panel is 240x240 or 240x320"},
        {"cs = \"D10\"\ndc = \"D10\"\n", "w.toml:4: pin D10 is used twice by this device"},
    };
    for (auto &c : cases) {
        std::string error;
        EXPECT_FALSE(sim::wiring_load_text(std::string("[[device]]\nmodel = \"st7789\"\n") +
                                               c.options,
                                           "w.toml", ".", &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(sim::display_count(), 0u);
    }
}

} // namespace
