// The SSD1306 OLED model over the I2C bus, driven as a driver does: control
// bytes (Co and D/C#), command and data streams, the three addressing
// modes, and the remaps, offsets and switches that change what the glass
// shows. The expected pictures come from a reference kept by the test:
// where the i-th data byte lands in each mode, and which RAM bit each
// pixel of the panel shows; the saved PNG is read back with libpng.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/i2c.h>

#include "sim/displays.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"
#include "support/png_read.h"
#include "support/temp_file.h"

namespace {

const device *i2c = DEVICE_DT_GET(DT_NODELABEL(i2c1));
const device *p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));
constexpr gpio_pin_t reset = 10; // D8
constexpr uint16_t addr = 0x3C;

int send(const std::vector<uint8_t> &bytes, uint16_t to = addr) {
    return i2c_write(i2c, bytes.data(), (uint32_t)bytes.size(), to);
}

// Commands in one stream: control byte 0x00, then the bytes.
void commands(std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), 0x00);
    EXPECT_EQ(send(bytes), 0);
}

// Data in one stream: control byte 0x40.
void data(std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), 0x40);
    EXPECT_EQ(send(bytes), 0);
}

// A byte for data byte i: varied, with every bit position exercised.
uint8_t pattern(unsigned i) {
    return (uint8_t)((i * 2654435761u) >> 13);
}

// ---------------------------------------------------------------------------
// The reference.

struct reference {
    std::array<std::array<uint8_t, 128>, 8> ram{}; // [page][column]
    bool on = false, pump = false, inverse = false, entire = false;
    bool seg_remap = false, com_reversed = false;
    int mux = 64, offset = 0, start = 0;

    // Data byte i after the window was set (horizontal and vertical) or
    // after the column and page were set (page addressing).
    void put_horizontal(unsigned i, uint8_t v, int cs, int ce, int ps, int pe) {
        int w = ce - cs + 1, h = pe - ps + 1;
        ram[(size_t)(ps + (int)(i / w) % h)][(size_t)(cs + (int)i % w)] = v;
    }
    void put_vertical(unsigned i, uint8_t v, int cs, int ce, int ps, int pe) {
        int w = ce - cs + 1, h = pe - ps + 1;
        ram[(size_t)(ps + (int)i % h)][(size_t)(cs + (int)(i / h) % w)] = v;
    }
    void put_page(unsigned i, uint8_t v, int column, int page) {
        ram[(size_t)page][(size_t)(column + (int)i % (128 - column))] = v;
    }

    // 128x64 gray: 255 lit.
    std::vector<uint8_t> frame() const {
        std::vector<uint8_t> f(128 * 64, 0);
        if (!on || !pump) {
            return f;
        }
        for (int y = 0; y < 64; y++) {
            if (y >= mux) {
                continue; // not driven
            }
            int step = com_reversed ? mux - 1 - y : y;
            int row = (step + start + offset) % 64;
            for (int x = 0; x < 128; x++) {
                int col = seg_remap ? 127 - x : x;
                bool bit = (ram[(size_t)(row / 8)][(size_t)col] >> (row % 8)) & 1;
                f[(size_t)(y * 128 + x)] = entire || bit != inverse ? 255 : 0;
            }
        }
        return f;
    }
};

sim::display_frame shown() {
    sim::display_frame f;
    EXPECT_TRUE(sim::display_frame_of(0, &f));
    return f;
}

std::string compare(const std::vector<uint8_t> &want, const sim::display_frame &got) {
    if (got.pixels.size() != want.size() || got.rgb) {
        return "frame of " + std::to_string(got.pixels.size()) + " bytes";
    }
    for (size_t i = 0; i < want.size(); i++) {
        if (want[i] != got.pixels[i]) {
            char text[96];
            snprintf(text, sizeof text, "pixel (%zu, %zu): got %d, wanted %d", i % 128, i / 128,
                     got.pixels[i], want[i]);
            return text;
        }
    }
    return "";
}

class Ssd1306 : public ::testing::Test {
protected:
    void wire(const std::string &extra) {
        std::string error;
        ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"ssd1306\"\nname = \"oled\"\n"
                                          "reset = \"D8\"\n" +
                                              extra,
                                          "w.toml", ".", &error))
            << error;
        ASSERT_EQ(gpio_pin_configure(p1, reset, GPIO_OUTPUT_HIGH), 0);
    }
    void SetUp() override {
        wire("");
    }
    void TearDown() override {
        sim::parts_clear();
        sim::pins_reset_processor();
    }
    // A driver's start: charge pump on, display on, then RAM cleared by a
    // horizontal write of all 1024 bytes.
    void start(reference &ref) {
        commands({0xAE, 0x8D, 0x14, 0xAF, 0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7});
        data(std::vector<uint8_t>(1024, 0));
        ref.on = ref.pump = true;
    }
    // Every RAM byte a pattern, written in horizontal mode.
    void fill(reference &ref) {
        commands({0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7});
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < 1024; i++) {
            bytes.push_back(pattern(i));
            ref.put_horizontal(i, pattern(i), 0, 127, 0, 7);
        }
        data(bytes);
    }
    sim::json state() {
        sim::part *p = sim::part_named("oled");
        return p->model->get(*p);
    }
};

// Each addressing mode, with windows and more bytes than the window holds
// (the pointer wraps to the window's start; in page mode to the start
// column on the same page).
TEST_F(Ssd1306, AddressingModesWrapAsTheReference) {
    struct {
        int mode, cs, ce, ps, pe;
        unsigned count;
    } cases[] = {
        {0, 0, 127, 0, 7, 1024 + 200}, {0, 10, 20, 2, 4, 3 * 11 + 7}, {0, 127, 127, 7, 7, 3},
        {1, 0, 127, 0, 7, 1024 + 9},   {1, 5, 9, 1, 6, 6 * 5 + 13},   {1, 64, 70, 3, 3, 9},
        {2, 0, 0, 0, 0, 140},          {2, 100, 0, 5, 0, 70},         {2, 0x3F, 0, 7, 0, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " from column " + std::to_string(c.cs));
        reference ref;
        start(ref);
        if (c.mode == 2) {
            commands({0x20, 0x02, (uint8_t)(0xB0 | c.ps), (uint8_t)(c.cs & 0x0F),
                      (uint8_t)(0x10 | c.cs >> 4)});
        } else {
            commands({0x20, (uint8_t)c.mode, 0x21, (uint8_t)c.cs, (uint8_t)c.ce, 0x22,
                      (uint8_t)c.ps, (uint8_t)c.pe});
        }
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < c.count; i++) {
            uint8_t v = pattern(i + 31 * (unsigned)c.cs);
            bytes.push_back(v);
            if (c.mode == 0) {
                ref.put_horizontal(i, v, c.cs, c.ce, c.ps, c.pe);
            } else if (c.mode == 1) {
                ref.put_vertical(i, v, c.cs, c.ce, c.ps, c.pe);
            } else {
                ref.put_page(i, v, c.cs, c.ps);
            }
        }
        data(bytes);
        EXPECT_EQ(compare(ref.frame(), shown()), "");
    }
}

// The commands that change how the RAM reaches the glass, alone and
// together.
TEST_F(Ssd1306, RemapsOffsetsAndSwitchesAsTheReference) {
    struct {
        const char *what;
        std::vector<uint8_t> cmds;
        bool seg, com, inverse, entire, on, pump;
        int mux, offset, start;
    } cases[] = {
        {"plain", {}, false, false, false, false, true, true, 64, 0, 0},
        {"segment remap", {0xA1}, true, false, false, false, true, true, 64, 0, 0},
        {"COM reversed", {0xC8}, false, true, false, false, true, true, 64, 0, 0},
        {"rotated 180", {0xA1, 0xC8}, true, true, false, false, true, true, 64, 0, 0},
        {"inverse", {0xA7}, false, false, true, false, true, true, 64, 0, 0},
        {"entire on", {0xA5}, false, false, false, true, true, true, 64, 0, 0},
        {"start line 5", {0x45}, false, false, false, false, true, true, 64, 0, 5},
        {"offset 9", {0xD3, 9}, false, false, false, false, true, true, 64, 9, 0},
        {"mux 32", {0xA8, 31}, false, false, false, false, true, true, 32, 0, 0},
        {"mux 48 reversed, offset, start",
         {0xA8, 47, 0xC8, 0xD3, 62, 0x7F},
         false, true, false, false, true, true, 48, 62, 63},
        {"mux below 16 ignored", {0xA8, 7}, false, false, false, false, true, true, 64, 0, 0},
        {"display off", {0xAE}, false, false, false, false, false, true, 64, 0, 0},
        {"charge pump off", {0x8D, 0x10}, false, false, false, false, true, false, 64, 0, 0},
        {"contrast only", {0x81, 0x01}, false, false, false, false, true, true, 64, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::parts_clear();
        wire("");
        reference ref;
        start(ref);
        fill(ref);
        commands(c.cmds);
        ref.seg_remap = c.seg;
        ref.com_reversed = c.com;
        ref.inverse = c.inverse;
        ref.entire = c.entire;
        ref.on = c.on;
        ref.pump = c.pump;
        ref.mux = c.mux;
        ref.offset = c.offset;
        ref.start = c.start;
        EXPECT_EQ(compare(ref.frame(), shown()), "");
    }
}

// Control bytes with Co set take one byte each, commands and data mixed in
// one transaction; a command's parameters may come in a later
// transaction; unknown codes are ignored and counted.
TEST_F(Ssd1306, ControlBytesAndCommandCounts) {
    reference ref;
    start(ref);
    commands({0x20, 0x02});
    // Page 3, column 0x25, one data byte, then page 6, two data bytes.
    ASSERT_EQ(send({0x80, 0xB3, 0x80, 0x05, 0x80, 0x12, 0xC0, 0x5A, 0x80, 0xB6, 0x40, 0x01,
                    0x02}),
              0);
    ref.put_page(0, 0x5A, 0x25, 3);
    ref.put_page(0, 0x01, 0x26, 6); // the column went on from the first byte
    ref.put_page(1, 0x02, 0x26, 6);
    // 0x21 and its parameters split over two transactions; an unknown code.
    commands({0x20, 0x00, 0x21, 40});
    commands({41, 0x22, 1, 1, 0xFF});
    data({0x11, 0x22, 0x33});
    ref.put_horizontal(0, 0x11, 40, 41, 1, 1);
    ref.put_horizontal(1, 0x22, 40, 41, 1, 1);
    ref.put_horizontal(2, 0x33, 40, 41, 1, 1);
    EXPECT_EQ(compare(ref.frame(), shown()), "");
    sim::json s = state();
    sim::json want = {{"0xae", 1}, {"0x8d", 1}, {"0xaf", 1}, {"0x20", 3}, {"0x21", 2},
                      {"0x22", 2}, {"0xb3", 1}, {"0x05", 1}, {"0x12", 1}, {"0xb6", 1},
                      {"0xff", 1}};
    EXPECT_EQ(s["commands"], want);
    // Bytes after the address: 13 + 1025 at the start, then 3, 13, 5, 6, 4.
    EXPECT_EQ(s["bytes"], 13 + 1025 + 3 + 13 + 5 + 6 + 4);
    EXPECT_EQ(s["data_bytes"], 1024 + 3 + 3);
}

// Bad input as the chip takes it: a transaction of the address alone or of
// a control byte alone, data before any command (it lands at the power-on
// pointer, page 0 column 0, in page addressing), addresses past the RAM's
// edge (only their low bits count), and an addressing mode that does not
// exist (ignored).
TEST_F(Ssd1306, BadInputAsTheChipTakesIt) {
    reference ref;
    data({0x81, 0x42});
    ref.put_page(0, 0x81, 0, 0);
    ref.put_page(1, 0x42, 0, 0);
    EXPECT_EQ(send({}), 0);
    EXPECT_EQ(send({0x80}), 0);
    EXPECT_EQ(send({0x00}), 0);
    commands({0x8D, 0x14, 0xAF});
    ref.on = ref.pump = true;
    commands({0x20, 0x03});        // not a mode: page addressing stays
    commands({0xB0 | 2, 0x0F, 0x17}); // column 0x7F of page 2
    data({0xAA, 0xBB});            // the second wraps to the start column, 0x7F
    ref.put_page(0, 0xAA, 0x7F, 2);
    ref.put_page(1, 0xBB, 0x7F, 2);
    commands({0x20, 0x00, 0x21, 0x80 | 3, 0xFF, 0x22, 0x0D, 0x0E}); // 3..127, pages 5..6
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 2 * 125 + 4; i++) {
        bytes.push_back(pattern(i));
        ref.put_horizontal(i, pattern(i), 3, 127, 5, 6);
    }
    data(bytes);
    EXPECT_EQ(compare(ref.frame(), shown()), "");
    EXPECT_EQ(state()["addressing"], "horizontal");
}

// The reset pin puts the registers back (page addressing, display and
// charge pump off, no remaps) and keeps the RAM; the chip does not answer
// its address while the pin is low. The status byte shows the display off.
TEST_F(Ssd1306, ResetPinAndStatus) {
    reference ref;
    start(ref);
    fill(ref);
    commands({0xA1, 0xC8, 0xA7, 0x20, 0x01});
    uint8_t status = 0;
    ASSERT_EQ(i2c_read(i2c, &status, 1, addr), 0);
    EXPECT_EQ(status & 0x40, 0);
    gpio_pin_set_raw(p1, reset, 0);
    EXPECT_EQ(send({0x00, 0xAF}), -EIO);
    gpio_pin_set_raw(p1, reset, 1);
    ASSERT_EQ(i2c_read(i2c, &status, 1, addr), 0);
    EXPECT_EQ(status & 0x40, 0x40);
    EXPECT_EQ(state()["addressing"], "page");
    EXPECT_EQ(state()["resets"], 1);
    commands({0x8D, 0x14, 0xAF});
    EXPECT_EQ(compare(ref.frame(), shown()), "");
}

// The address is 0x3C, or 0x3D with SA0 high; nothing answers elsewhere.
TEST(Ssd1306Address, SetByTheWiring) {
    for (const char *option : {"address = 0x3D\n", "a0 = 1\n"}) {
        std::string error;
        ASSERT_TRUE(sim::wiring_load_text(std::string("[[device]]\nmodel = \"ssd1306\"\n") +
                                              option,
                                          "w.toml", ".", &error))
            << error;
        EXPECT_EQ(send({0x00, 0xAF}, 0x3D), 0);
        EXPECT_EQ(send({0x00, 0xAF}, 0x3C), -EIO);
        sim::parts_clear();
    }
    std::string error;
    EXPECT_FALSE(sim::wiring_load_text("[[device]]\nmodel = \"ssd1306\"\naddress = 0x3E\n",
                                       "w.toml", ".", &error));
    EXPECT_EQ(error, "w.toml:3: bad address 0x3e for an ssd1306 (0x3c to 0x3d)");
}

// The saved frame is 8-bit grayscale of 128x64, on request and at
// power-off.
TEST_F(Ssd1306, PngSnapshotAndFrameAtPowerOff) {
    sim::parts_clear();
    std::string at_power_off = temp_path("ssd1306-off");
    wire("save_frame = \"" + at_power_off + "\"\n");
    reference ref;
    start(ref);
    fill(ref);
    commands({0xA1});
    ref.seg_remap = true;
    std::string path = temp_path("ssd1306");
    std::string error;
    ASSERT_TRUE(sim::display_snapshot(0, path, &error)) << error;
    png_image_read png = png_read_file(path);
    ASSERT_TRUE(png.ok);
    EXPECT_FALSE(png.rgb);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.width, 128u);
    EXPECT_EQ(png.height, 64u);
    EXPECT_EQ(png.pixels, ref.frame());
    commands({0xA7});
    ref.inverse = true;
    sim::displays_power_off();
    png_image_read last = png_read_file(at_power_off);
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.pixels, ref.frame());
    unlink(path.c_str());
    unlink(at_power_off.c_str());
}

} // namespace
