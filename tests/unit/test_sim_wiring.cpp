// The wiring file: a good file wires its parts (names, addresses from
// `address` or the address pins, chip selects by board and raw name), and
// each kind of mistake stops the load with one line naming the file, the
// line and the problem, leaving the board bare.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <zephyr/drivers/i2c.h>

#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"

namespace {

// Feeds TOML text, and in the last two tests a file path, to the loader, then inspects what it
// left in the simulator's parts list, on the I2C bus and on the pins. The list outlives a single
// load, so the fixture empties it after each test, while the table of mistakes counts on every
// failed load leaving it empty for the next case. Bus checks go through the ordinary Zephyr I2C
// call on this controller, so they see what a driver would see and not just the list.
const device *i2c = DEVICE_DT_GET(DT_NODELABEL(i2c1));

class Wiring : public ::testing::Test {
protected:
    void TearDown() override {
        sim::parts_clear();
    }
};

// Probes with a write of no bytes followed by a stop, so the null buffer is not read and no
// register of the part is touched. A result of 0 means that something acknowledged the address.
bool answers(uint8_t address) {
    i2c_msg probe = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(i2c, &probe, 1, address) == 0;
}

TEST_F(Wiring, AGoodFileWiresEveryPart) {
    const char *text = R"(# the board of a test
[[device]]
model = "mcp9808"
name = "thermo"
bus = "i2c1"
address = 0x1A
temperature = -5.25

[[device]]
model = "mcp9808"          # a second one, by its address pins
a0 = true
a1 = 0
a2 = 1

[[device]]
model = "24lc32"
address = 0x57

[[device]]
model = "loopback"
cs = "D10"

[[device]]
model = "74hc595"
name = "sr"
bus = "spi4"
cs = "P1_11"
rclk = "D8"

[[device]]
model = "encoder"
a = "D2"
b = "D3"

[[device]]
model = "button"
pin = "A0"
)";
    std::string error;
    ASSERT_TRUE(sim::wiring_load_text(text, "board.toml", ".", &error)) << error;
    // Expected parts, in the order of the file. The line is that of the [[device]] header, the
    // name falls back to the model when none is given, and -1 marks an address or chip select the
    // part does not have. Pin numbers count 32 to a port, so P1_11 is 32 + 11 = 43. Address pins
    // add to the base 0x18: a0 gives 1 and a2 gives 4, which makes 0x1D.
    struct {
        const char *name;
        const char *model;
        int line;
        int address;
        int cs;
    } want[] = {
        {"thermo", "mcp9808", 2, 0x1A, -1}, {"mcp9808", "mcp9808", 9, 0x18 | 1 | 4, -1},
        {"24lc32", "24lc32", 15, 0x57, -1},  {"loopback", "loopback", 19, -1, 44},
        {"sr", "74hc595", 23, -1, 43},      {"encoder", "encoder", 30, -1, -1},
        {"button", "button", 35, -1, -1},
    };
    // A wrong count ends the test here, because the loop indexes the parts by the size of the
    // table.
    ASSERT_EQ(sim::parts().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const sim::part &p = *sim::parts()[i];
        EXPECT_EQ(p.name, want[i].name);
        EXPECT_STREQ(p.model->name, want[i].model);
        EXPECT_EQ(p.line, want[i].line) << p.name;
        EXPECT_EQ(p.address, want[i].address) << p.name;
        EXPECT_EQ(p.cs, want[i].cs) << p.name;
    }
    // -5.25 has an exact binary form, so the comparison needs no tolerance.
    EXPECT_EQ(sim::part_named("thermo")->model->get(*sim::part_named("thermo"))["temperature"],
              -5.25);
    // Exactly the wired addresses answer.
    for (int a = 0; a < 0x80; a++) {
        // 0x1D is the second mcp9808, whose address came from its pins. Trying all 128 seven-bit
        // addresses also catches a part that answers where it should not.
        bool wired = a == 0x1A || a == 0x1D || a == 0x57;
        EXPECT_EQ(answers((uint8_t)a), wired) << a;
    }
    // The encoder rests with both contacts open; the button is released.
    EXPECT_EQ(sim::pin_external_level(36, "encoder"), -1);
    // Pins are given by number here: 4 is the button's A0, and the 36 above is the encoder's D2,
    // P1_04, as 32 + 4.
    EXPECT_EQ(sim::pin_external_level(4, "button"), -1);
}

TEST_F(Wiring, AnEmptyFileIsABareBoard) {
    std::string error;
    ASSERT_TRUE(sim::wiring_load_text("# nothing attached\n", "w.toml", ".", &error)) << error;
    EXPECT_TRUE(sim::parts().empty());
}

TEST_F(Wiring, EachMistakeIsOneLineWithItsLine) {
    // Each text is meant to hold a single mistake. The second part at 0x18 has its own name so
    // that only the address clashes, and the pair with the same name sits at different addresses.
    // The line reported is that of the offending key, or of the [[device]] header when the trouble
    // is a key left out, such as a missing cs or model.
    struct {
        const char *text;
        // Compared in full, so a change of wording in the loader, or a new model in its list, has
        // to be made here too. Null marks a case where only the line number and the presence of
        // some text are checked.
        const char *message; // after "w.toml:"
    } cases[] = {
        {"[[device]]\nmodel = \"mcp9808\"\n\n[[device]]\nmodel = \"bme280\"\n",
         "5: unknown model \"bme280\" (models: mcp9808, 24lc32, loopback, 74hc595, encoder, button, st7789, ssd1306)"},
        {"[[device]]\nmodel = \"mcp9808\"\ncolour = \"red\"\n",
         "3: unknown option \"colour\" for an mcp9808"},
        {"[[device]]\nmodel = \"loopback\"\ncs = \"D10\"\naddress = 0x20\n",
         "4: address does not apply to a loopback"},
        {"[[device]]\nmodel = \"mcp9808\"\n[[device]]\nmodel = \"mcp9808\"\nname = \"b\"\n"
         "address = 0x18\n",
         "6: address 0x18 is taken by mcp9808 (line 1)"},
        {"[[device]]\nmodel = \"mcp9808\"\naddress = 0x50\n",
         "3: bad address 0x50 for an mcp9808 (0x18 to 0x1f)"},
        {"[[device]]\nmodel = \"24lc32\"\naddress = 300\n",
         "3: bad address 300 for a 24lc32 (0x50 to 0x57)"},
        {"[[device]]\nmodel = \"24lc32\"\naddress = 0x50\na0 = 1\n",
         "3: give the address or the address pins a0..a2, not both"},
        {"[[device]]\nmodel = \"loopback\"\ncs = \"D10\"\n\n[[device]]\nmodel = \"74hc595\"\n"
         "cs = \"P1_12\"\n",
         "7: pin P1_12 is taken by loopback (line 1)"},
        {"[[device]]\nmodel = \"encoder\"\na = \"D2\"\nb = \"P1_04\"\n",
         "4: pin P1_04 is used twice by this device"},
        {"[[device]]\nmodel = \"encoder\"\na = \"D2\"\nb = \"D99\"\n",
         "4: no pin named D99 (raw names P0_00..P1_15, or the board's names such as D2)"},
        {"[[device]]\nmodel = \"loopback\"\n", "1: a loopback needs its chip-select pin, cs"},
        {"[[device]]\nmodel = \"encoder\"\na = \"D2\"\n", "1: an encoder needs both pins, a and b"},
        {"[[device]]\nmodel = \"mcp9808\"\nbus = \"spi4\"\n",
         "3: an mcp9808 sits on i2c1, not spi4"},
        {"[[device]]\nmodel = \"button\"\npin = \"D4\"\nbus = \"i2c1\"\n",
         "4: a button is not on a bus"},
        {"[[device]]\nmodel = \"mcp9808\"\n\n[[device]]\nmodel = \"mcp9808\"\naddress = 0x19\n",
         "4: the name \"mcp9808\" is taken by mcp9808 (line 1); give this device a name"},
        {"[[device]]\nmodel = \"mcp9808\"\ntemperature = \"warm\"\n",
         "3: temperature must be a number, not a string"},
        {"[[device]]\nmodel = \"mcp9808\"\ntemperature = 200\n",
         "3: temperature must be between -40 and 125"},
        {"[[device]]\nmodel = \"mcp9808\"\ntemperature = [1, 2]\n",
         "3: temperature must be a number, true or false, or a string"},
        {"[[device]]\nname = \"x\"\n",
         "1: a device needs its model (one of mcp9808, 24lc32, loopback, 74hc595, encoder, "
         "button, st7789, ssd1306)"},
        {"title = \"my board\"\n", "1: unknown key \"title\" (a wiring file holds [[device]] tables)"},
        {"device = 3\n", "1: device must be written as [[device]] tables"},
        {"[[device]]\nmodel = \"mcp9808\"\n\n[[device]\nmodel = \"24lc32\"\n",
         nullptr}, // a syntax error: toml++'s own words
        {"[[device]]\nmodel = \"mcp9808\nname = \"t\"\n", nullptr},
    };
    int syntax_lines[] = {4, 2};
    int syntax = 0;
    for (auto &c : cases) {
        std::string error;
        EXPECT_FALSE(sim::wiring_load_text(c.text, "w.toml", ".", &error)) << c.text;
        // Holds for the parser's own messages as well, which are passed on within the loader's
        // line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        if (c.message != nullptr) {
            EXPECT_EQ(error, std::string("w.toml:") + c.message) << c.text;
        } else {
            std::string head = "w.toml:" + std::to_string(syntax_lines[syntax++]) + ": ";
            EXPECT_EQ(error.substr(0, head.size()), head) << error;
            // Asks for more than five characters after the line number, so that some explanation
            // must follow without tying the test to the library's wording.
            EXPECT_GT(error.size(), head.size() + 5) << error;
        }
        // A failed load leaves nothing on the board.
        EXPECT_TRUE(sim::parts().empty()) << c.text;
        // 0x18 is where an mcp9808 sits when the file gives no address, so a valid first device
        // left attached ahead of a bad second one would answer here.
        EXPECT_FALSE(answers(0x18));
    }
}

TEST_F(Wiring, AFileThatCannotBeReadIsNamed) {
    std::string error;
    // No line number appears in this message, as no line was ever read; the system's error text
    // follows instead.
    EXPECT_FALSE(sim::wiring_load("/nonexistent/board.toml", &error));
    EXPECT_EQ(error, "/nonexistent/board.toml: cannot read the wiring file: No such file or "
                     "directory");
}

TEST_F(Wiring, RelativeImagePathsAreTakenFromTheFilesFolder) {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // made.
    char folder[] = "/tmp/corvane-wiring-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/board.toml";
    {
        // The inner block closes the stream, which flushes the text to disk before the load reads
        // it.
        std::ofstream f(path);
        f << "[[device]]\nmodel = \"24lc32\"\nimage = \"eeprom.bin\"\n";
    }
    std::string error;
    ASSERT_TRUE(sim::wiring_load(path, &error)) << error;
    std::string image = std::string(folder) + "/eeprom.bin";
    EXPECT_EQ(sim::part_named("24lc32")->model->get(*sim::part_named("24lc32"))["image"], image);
    // The parts go before the files, so that no part is still attached to the image when it is
    // removed. TearDown then finds the list already empty.
    sim::parts_clear();
    remove(image.c_str());
    remove(path.c_str());
    // rmdir only removes an empty folder, so both files have to go first.
    rmdir(folder);
}

} // namespace
