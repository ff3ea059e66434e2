// The 24LC32 model through i2c_transfer, against a reference memory kept
// by the test: page writes wrapping within their 32-byte page, random,
// current-address and sequential reads (wrapping at the end of memory),
// acknowledge polling during the write cycle, write protection, the image
// file, and the address pins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <vector>

#include <zephyr/drivers/i2c.h>

#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/wiring.h"

namespace {

const device *i2c = DEVICE_DT_GET(DT_NODELABEL(i2c1));
constexpr uint16_t addr = 0x50;

// The options are TOML lines added to the one device table, each ending in a newline. A failed
// ASSERT leaves only this function and not the test that called it.
void wire(const std::string &options) {
    std::string error;
    ASSERT_TRUE(sim::wiring_load_text("[[device]]\nmodel = \"24lc32\"\n" + options, "w.toml",
                                      ".", &error))
        << error;
}

class Eeprom : public ::testing::Test {
protected:
    void SetUp() override {
        // With no write cycle to wait for, the tests of this fixture can follow a write with a
        // read at once.
        wire("write_time_ms = 0\n");
        reference.fill(0xFF);
    }
    void TearDown() override {
        sim::parts_clear();
    }
    // A page write as the datasheet describes it, applied to the reference.
    void write(uint16_t at, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> b = {(uint8_t)(at >> 8), (uint8_t)at};
        b.insert(b.end(), data.begin(), data.end());
        ASSERT_EQ(i2c_write(i2c, b.data(), (uint32_t)b.size(), addr), 0);
        // Clears the offset within the 32-byte page and the top four address bits: 0xF123 gives
        // page 0x120.
        uint16_t page = at & ~31u & 0xFFF;
        for (size_t k = 0; k < data.size(); k++) {
            // Only the low five bits advance. 24 bytes at 0x06C fill 0x06C to 0x07F with the first
            // 20 and go on at 0x060 with the last four. With 40 bytes at 0x0A5, the last eight
            // replace the first eight.
            reference[page | ((at + k) & 31)] = data[k];
        }
    }
    // Sends the address, high byte first, then reads n bytes in the same transfer. This leaves the
    // part's address counter just past the last byte read.
    std::vector<uint8_t> read(uint16_t at, size_t n) {
        uint8_t a[2] = {(uint8_t)(at >> 8), (uint8_t)at};
        std::vector<uint8_t> out(n);
        EXPECT_EQ(i2c_write_read(i2c, addr, a, 2, out.data(), n), 0);
        return out;
    }
    std::array<uint8_t, 4096> reference;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        // 7 is odd, so no value repeats within 256 bytes and a byte that lands in the wrong place
        // shows. pattern(3, 9) is 9, 16, 23.
        v[i] = (uint8_t)(seed + i * 7);
    }
    return v;
}

TEST_F(Eeprom, StartsErased) {
    auto got = read(0, 4096);
    for (uint8_t b : got) {
        ASSERT_EQ(b, 0xFF);
    }
}

TEST_F(Eeprom, PageWritesWrapWithinTheirPage) {
    struct {
        uint16_t at;
        size_t length;
    } cases[] = {
        {0x000, 1}, {0x020, 32}, {0x04A, 10}, {0x06C, 24}, // would cross into 0x80: wraps
        {0x0A5, 40},                                        // more than a page: wraps over itself
        {0xFF0, 16}, {0x7E3, 5},
    };
    uint8_t seed = 1;
    for (auto &c : cases) {
        write(c.at, pattern(c.length, seed));
        // A new seed for each case tells its bytes from those of the others.
        seed += 37;
    }
    auto got = read(0, 4096);
    for (size_t i = 0; i < 4096; i++) {
        ASSERT_EQ(got[i], reference[i]) << "at " << i;
    }
    // The next page was never written.
    EXPECT_EQ(got[0x080], 0xFF);
}

TEST_F(Eeprom, TheTopFourAddressBitsAreIgnored) {
    write(0xF123, {0x42}); // the part sees 0x123
    EXPECT_EQ(read(0x0123, 1)[0], 0x42);
    EXPECT_EQ(read(0xA123, 1)[0], 0x42);
}

TEST_F(Eeprom, SequentialReadsWrapAtTheEndOfMemory) {
    write(0xFFE, {1, 2});
    write(0x000, {3, 4});
    // Covers 0xFFE, 0xFFF, 0x000 and 0x001 in one transfer.
    auto got = read(0xFFE, 4);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(Eeprom, CurrentAddressReadContinuesFromTheLastByte) {
    write(0x300, pattern(8, 9));
    // Only the counter matters here: after 0x300 to 0x302 it stands at 0x303.
    read(0x300, 3);
    uint8_t b[2];
    ASSERT_EQ(i2c_read(i2c, b, 2, addr), 0); // no address: the counter goes on
    EXPECT_EQ(b[0], reference[0x303]);
    EXPECT_EQ(b[1], reference[0x304]);
    // An address alone (no data) moves the counter without writing.
    uint8_t a[2] = {0x03, 0x06};
    ASSERT_EQ(i2c_write(i2c, a, 2, addr), 0);
    ASSERT_EQ(i2c_read(i2c, b, 1, addr), 0);
    EXPECT_EQ(b[0], reference[0x306]);
    // Compared with the reference, which the address-only write did not touch.
    EXPECT_EQ(read(0x306, 1)[0], reference[0x306]);
}

TEST(EepromTiming, TheWriteCycleIsAcknowledgePolled) {
    // Long enough that the first poll falls inside it on any machine.
    wire("write_time_ms = 300\n");
    uint8_t b[3] = {0x01, 0x00, 0x5A};
    // Taken before the write, so the time measured covers the whole cycle and cannot come out
    // short.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(i2c_write(i2c, b, 3, addr), 0);
    // A write of no bytes sends just the device address: 0 means the part acknowledged it, -EIO
    // that it did not.
    i2c_msg probe = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    int polls = 0;
    while (i2c_transfer(i2c, &probe, 1, addr) == -EIO) {
        polls++;
        // Neither reads nor writes are acknowledged meanwhile.
        uint8_t x;
        ASSERT_EQ(i2c_read(i2c, &x, 1, addr), -EIO);
        usleep(1000);
    }
    auto waited = std::chrono::steady_clock::now() - start;
    // At least one refused poll shows that the part really was busy.
    EXPECT_GT(polls, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    uint8_t a[2] = {0x01, 0x00};
    uint8_t got = 0;
    ASSERT_EQ(i2c_write_read(i2c, addr, a, 2, &got, 1), 0);
    EXPECT_EQ(got, 0x5A);
    sim::parts_clear();
}

TEST(EepromProtect, WritesWhileWriteProtectedAreAcknowledgedButLost) {
    wire("write_time_ms = 0\nwp = \"D6\"\n");
    unsigned wp = (unsigned)sim::pin_lookup("D6");
    // A high level on wp protects the memory. "test" names the source that drives the pin, and -1
    // at the end releases it again.
    sim::pin_drive_external(wp, "test", 1);
    uint8_t b[3] = {0x00, 0x10, 0x77};
    // The transfer still succeeds, so the firmware can only learn of the lost byte by reading it
    // back.
    ASSERT_EQ(i2c_write(i2c, b, 3, addr), 0);
    uint8_t a[2] = {0x00, 0x10};
    uint8_t got = 0;
    ASSERT_EQ(i2c_write_read(i2c, addr, a, 2, &got, 1), 0);
    EXPECT_EQ(got, 0xFF);
    sim::pin_drive_external(wp, "test", 0);
    ASSERT_EQ(i2c_write(i2c, b, 3, addr), 0);
    ASSERT_EQ(i2c_write_read(i2c, addr, a, 2, &got, 1), 0);
    EXPECT_EQ(got, 0x77);
    sim::pin_drive_external(wp, "test", -1);
    sim::parts_clear();
}

class EepromImage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters in folder, so it has to run before
        // the image path is built from it.
        ASSERT_NE(mkdtemp(folder), nullptr);
        image = std::string(folder) + "/eeprom.bin";
    }
    void TearDown() override {
        sim::parts_clear();
        // rmdir only removes an empty folder, so the image goes first.
        unlink(image.c_str());
        rmdir(folder);
    }
    // Returns the result instead of asserting it, because one test expects the load to fail. The
    // image setting is the fourth line of the text, which is where "w.toml:4" in that test's
    // message comes from.
    bool load(std::string *error) {
        return sim::wiring_load_text("[[device]]\nmodel = \"24lc32\"\nwrite_time_ms = 0\n"
                                     "image = \"" + image + "\"\n",
                                     "w.toml", ".", error);
    }
    char folder[32] = "/tmp/corvane-eeprom-XXXXXX";
    std::string image;
};

TEST_F(EepromImage, AMissingImageIsCreatedErasedAndKeepsWhatIsWritten) {
    std::string error;
    ASSERT_TRUE(load(&error)) << error;
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    uint8_t b[5] = {0x02, 0x00, 'a', 'b', 'c'};
    ASSERT_EQ(i2c_write(i2c, b, 5, addr), 0);
    // The file has the bytes at once, byte for byte.
    std::ifstream f(image, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[0x200], 'a');
    EXPECT_EQ(bytes[0x202], 'c');
    EXPECT_EQ((uint8_t)bytes[0x203], 0xFF);
    // A new part over the same image (the board powered again) reads them.
    sim::parts_clear();
    // The first part and its memory are gone, so the bytes read below can only come from the file.
    ASSERT_TRUE(load(&error)) << error;
    uint8_t a[2] = {0x02, 0x00};
    uint8_t got[3];
    ASSERT_EQ(i2c_write_read(i2c, addr, a, 2, got, 3), 0);
    EXPECT_EQ(std::string((char *)got, 3), "abc");
}

TEST_F(EepromImage, AnImageOfAnotherSizeIsRefused) {
    {
        // The inner block closes the stream, which flushes the nine bytes to the file before load
        // looks at its size.
        std::ofstream f(image, std::ios::binary);
        f << "too short";
    }
    std::string error;
    EXPECT_FALSE(load(&error));
    EXPECT_EQ(error, "w.toml:4: the image " + image + " is 9 bytes; a 24lc32 holds 4096");
}

TEST_F(Eeprom, ContentsInMemorySurviveAReboot) {
    write(0x123, pattern(9, 3));
    // Saved before the parts are cleared, and restored only after the same part is wired again.
    // There is no image file here, so the saved value alone carries the contents.
    sim::json saved = sim::parts_save();
    sim::parts_clear();
    wire("write_time_ms = 0\n");
    sim::parts_restore(saved);
    auto got = read(0x123, 9);
    EXPECT_EQ(got, pattern(9, 3));
}

TEST(EepromAddress, ThePinsChooseTheAddress) {
    wire("a0 = 1\na2 = 1\n");
    i2c_msg probe = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    // a0 adds 1 and a2 adds 4 to 0x50, so only 0x55 may answer; the other seven addresses must go
    // unacknowledged.
    for (uint16_t a = 0x50; a <= 0x57; a++) {
        EXPECT_EQ(i2c_transfer(i2c, &probe, 1, a), a == 0x55 ? 0 : -EIO) << a;
    }
    sim::parts_clear();
}

} // namespace
