// What a warm reboot carries to the next program image: the hex encoding
// and the `noinit` section's encoding, including the texts it must refuse
// (another image's section size, damaged text), which leave memory cleared.
#include <gtest/gtest.h>

#include <array>

#include <zephyr/toolchain.h>

#include "sim/sim.h"

namespace {

// Puts a `noinit` section into this test program.
uint32_t kept_words[4] __noinit;

TEST(SimReboot, HexRoundTrip) {
    const uint8_t bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    std::string text = sim::hex_encode(bytes);
    EXPECT_EQ(text, "00017f80abff");
    std::string back;
    ASSERT_TRUE(sim::hex_decode(text, &back));
    EXPECT_EQ(back, std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    ASSERT_TRUE(sim::hex_decode("ABff", &back));
    EXPECT_EQ(back, "\xab\xff");
    ASSERT_TRUE(sim::hex_decode("", &back));
    EXPECT_EQ(back, "");
    for (const char *bad : {"0", "abc", "0g", "zz", "0x12"}) {
        back = "unchanged";
        EXPECT_FALSE(sim::hex_decode(bad, &back)) << bad;
        EXPECT_EQ(back, "unchanged");
    }
}

TEST(SimReboot, NoinitEncodingRoundTrip) {
    std::array<uint8_t, 5> data = {1, 2, 3, 0xfe, 0};
    std::string text = sim::noinit_encode(data);
    EXPECT_EQ(text, "5:010203fe00");
    std::array<uint8_t, 5> back = {};
    ASSERT_TRUE(sim::noinit_decode(text, back));
    EXPECT_EQ(back, data);
}

TEST(SimReboot, NoinitDecodeRefusesWhatDoesNotFit) {
    const char *bad[] = {
        "4:01020304",     // another image's section size
        "6:010203040506", // likewise, larger
        "5:01020304",     // size and bytes disagree
        "5:01020304zz",   // not hex
        "010203fe00",     // no size
        ":010203fe00",    // empty size
        "",
    };
    for (const char *text : bad) {
        std::array<uint8_t, 5> out = {9, 9, 9, 9, 9};
        EXPECT_FALSE(sim::noinit_decode(text, out)) << text;
        EXPECT_EQ(out, (std::array<uint8_t, 5>{9, 9, 9, 9, 9})) << text;
    }
}

TEST(SimReboot, SectionHoldsNoinitVariablesAndRestores) {
    std::span<uint8_t> section = sim::noinit_section();
    auto *first = reinterpret_cast<uint8_t *>(&kept_words[0]);
    ASSERT_FALSE(section.empty());
    EXPECT_GE(first, section.data());
    EXPECT_LE(first + sizeof kept_words, section.data() + section.size());
    // A fresh process starts with the section cleared.
    for (uint32_t w : kept_words) {
        EXPECT_EQ(w, 0u);
    }

    kept_words[0] = 0xAD0000AF;
    kept_words[3] = 0x12345678;
    std::string carried = sim::noinit_encode(section);
    std::fill(section.begin(), section.end(), 0);
    ASSERT_TRUE(sim::noinit_decode(carried, section));
    EXPECT_EQ(kept_words[0], 0xAD0000AFu);
    EXPECT_EQ(kept_words[3], 0x12345678u);
    std::fill(section.begin(), section.end(), 0);
}

} // namespace
