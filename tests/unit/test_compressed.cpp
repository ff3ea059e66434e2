// Compressed message texts: every message of the build expands to its plain
// text, and hand-built bit streams over the build's own code exercise the
// edge cases (empty message, interned-string escapes, the stop at the
// expanded length, dictionary words of every length).
#define KU_COMPRESSED_TEST_TABLE
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/compressed_string.h"

#include "tests/unit/support/interpreter.h"

namespace {

class Compressed : public InterpreterTest<64 * 1024, true> {};

// Expands [msg] into a buffer of exactly decompress_length bytes (so the
// sanitizer sees any write past it) and checks the terminator.
std::string expand(ku_rom_error_text_t msg) {
    size_t n = decompress_length(msg);
    std::unique_ptr<char[]> buf(new char[n]);
    std::memset(buf.get(), 'X', n);
    char *ret = decompress(msg, buf.get());
    EXPECT_EQ(ret, buf.get());
    EXPECT_EQ(buf[n - 1], '\0');
    return std::string(buf.get(), n - 1);
}

// ---------------------------------------------------------------------------
// The build's code, rebuilt from its tables the way a canonical code is laid
// out: codes of one length are consecutive values, in `values` order.

struct code_t {
    uint32_t bits;
    unsigned len;
};

std::map<unsigned, code_t> build_codes() {
    std::map<unsigned, code_t> codes;
    uint32_t code = 0;
    size_t index = 0;
    for (unsigned k = 1; k < sizeof(ku_compress_lengths); ++k) {
        code <<= 1;
        for (unsigned i = 0; i < ku_compress_lengths[k]; ++i) {
            codes[ku_compress_values[index++]] = {code++, k + 1};
        }
    }
    return codes;
}

std::vector<std::string> build_words() {
    std::vector<std::string> words;
    size_t pos = 0;
    for (size_t j = 0; j < sizeof(ku_compress_wlencount); ++j) {
        size_t len = j + 2;
        for (unsigned i = 0; i < ku_compress_wlencount[j]; ++i) {
            words.emplace_back(reinterpret_cast<const char *>(ku_compress_words) + pos, len);
            pos += len;
        }
    }
    return words;
}

// A message under construction: the length byte, then the bit stream.
class message_builder_t {
  public:
    explicit message_builder_t(const std::map<unsigned, code_t> &codes) : codes_(codes) {}

    message_builder_t &symbol(unsigned sym) {
        auto it = codes_.find(sym);
        EXPECT_NE(it, codes_.end()) << "symbol " << sym << " has no code";
        if (it != codes_.end()) {
            put(it->second.bits, it->second.len);
        }
        return *this;
    }
    message_builder_t &qstr_ref(qstr q) {
        symbol(1);
        put(static_cast<uint32_t>(q - 1), 11);
        return *this;
    }
    // The stored message: [data] bytes expanded, the last byte's unused
    // bits set to [pad_bit].
    std::vector<uint8_t> finish(size_t data, int pad_bit) const {
        std::vector<bool> bits = bits_;
        while (bits.size() % 8 != 0) {
            bits.push_back(pad_bit != 0);
        }
        std::vector<uint8_t> out{static_cast<uint8_t>(data)};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (size_t j = 0; j < 8; ++j) {
                b = static_cast<uint8_t>(b << 1 | (bits[i + j] ? 1 : 0));
            }
            out.push_back(b);
        }
        return out;
    }

  private:
    void put(uint32_t value, unsigned n) {
        for (unsigned i = n; i > 0; --i) {
            bits_.push_back(((value >> (i - 1)) & 1) != 0);
        }
    }
    const std::map<unsigned, code_t> &codes_;
    std::vector<bool> bits_;
};

ku_rom_error_text_t as_message(const std::vector<uint8_t> &storage) {
    return reinterpret_cast<ku_rom_error_text_t>(storage.data());
}

// Two plain ASCII letters that the build's code has as characters.
std::vector<unsigned> two_letters(const std::map<unsigned, code_t> &codes) {
    std::vector<unsigned> letters;
    for (const auto &[sym, code] : codes) {
        if (((sym >= 'a' && sym <= 'z') || (sym >= 'A' && sym <= 'Z')) && letters.size() < 2) {
            letters.push_back(sym);
        }
    }
    return letters;
}

std::string qstr_text(qstr q) {
    size_t len;
    const uint8_t *d = qstr_data(q, &len);
    return std::string(reinterpret_cast<const char *>(d), len);
}

// ---------------------------------------------------------------------------

TEST_F(Compressed, EveryMessageOfTheBuildRoundTrips) {
    ASSERT_NE(ku_compressed_test_table[0].msg, nullptr) << "the build has no messages";
    for (const ku_compressed_test_entry_t *e = ku_compressed_test_table; e->msg; ++e) {
        std::string want(e->text, e->len);
        EXPECT_EQ(decompress_length(e->msg), e->len + 1) << want;
        EXPECT_EQ(expand(e->msg), want);
    }
}

TEST_F(Compressed, KuErrorTextNamesTheCollectedMessage) {
    // Two texts the run loop always prints.
    ku_rom_error_text_t reboot = KU_ERROR_TEXT("soft reboot\n");
    ku_rom_error_text_t newline = KU_ERROR_TEXT("\n");
    EXPECT_NE(reboot, newline);
    EXPECT_EQ(expand(reboot), "soft reboot\n");
    EXPECT_EQ(expand(newline), "\n");
    // The literal names the very object the table pairs with that text.
    for (const ku_compressed_test_entry_t *e = ku_compressed_test_table; e->msg; ++e) {
        std::string text(e->text, e->len);
        if (text == "soft reboot\n") {
            EXPECT_EQ(e->msg, reboot);
        } else if (text == "\n") {
            EXPECT_EQ(e->msg, newline);
        } else {
            EXPECT_NE(e->msg, reboot);
            EXPECT_NE(e->msg, newline);
        }
    }
}

TEST_F(Compressed, EmptyMessageReadsNoBits) {
    // Only the length byte exists: reading any bit would leave the storage.
    std::unique_ptr<uint8_t[]> storage(new uint8_t[1]{0});
    auto msg = reinterpret_cast<ku_rom_error_text_t>(storage.get());
    EXPECT_EQ(decompress_length(msg), 1u);
    EXPECT_EQ(expand(msg), "");
}

TEST_F(Compressed, QstrReferencesOnly) {
    auto codes = build_codes();
    // The last build-time name has the highest number the escape reaches here.
    qstr last = std::min<qstr>(KU_QSTRnumber_of - 1, 2048);
    std::string want = "__init__" + qstr_text(last) + "__name__";
    message_builder_t b(codes);
    b.qstr_ref(KU_QSTR___init__).qstr_ref(1).qstr_ref(last).qstr_ref(KU_QSTR___name__);
    auto storage = b.finish(want.size(), 0);
    EXPECT_EQ(expand(as_message(storage)), want);
}

TEST_F(Compressed, StopsExactlyAtTheExpandedLength) {
    auto codes = build_codes();
    auto letters = two_letters(codes);
    ASSERT_EQ(letters.size(), 2u);
    std::string two{static_cast<char>(letters[0]), static_cast<char>(letters[1])};

    // Junk bits after the last symbol are never read as a symbol.
    for (int pad_bit : {0, 1}) {
        message_builder_t b(codes);
        b.symbol(letters[0]).symbol(letters[1]);
        auto storage = b.finish(2, pad_bit);
        EXPECT_EQ(expand(as_message(storage)), two) << "pad " << pad_bit;
    }

    // Symbols beyond the length are ignored.
    message_builder_t b(codes);
    b.symbol(letters[0]).symbol(letters[1]).symbol(letters[0]).symbol(letters[1]);
    auto storage = b.finish(2, 0);
    EXPECT_EQ(expand(as_message(storage)), two);
}

TEST_F(Compressed, WordsOfEveryLength) {
    auto codes = build_codes();
    auto words = build_words();
    ASSERT_FALSE(words.empty());
    // The first and last word of each length group, and all of them in one
    // message where they fit.
    std::string all;
    message_builder_t b_all(codes);
    for (size_t k = 0; k < words.size(); ++k) {
        unsigned sym = 128 + static_cast<unsigned>(k);
        if (codes.count(sym) == 0) {
            continue; // a word no message uses has no code
        }
        message_builder_t b(codes);
        b.symbol(sym);
        auto storage = b.finish(words[k].size(), 1);
        EXPECT_EQ(expand(as_message(storage)), words[k]) << "word " << k;
        if (all.size() + words[k].size() <= 255) {
            all += words[k];
            b_all.symbol(sym);
        }
    }
    auto storage = b_all.finish(all.size(), 0);
    EXPECT_EQ(expand(as_message(storage)), all);
}

TEST_F(Compressed, AWordPastTheLengthIsCutAtTheBuffer) {
    auto codes = build_codes();
    auto words = build_words();
    for (size_t k = 0; k < words.size(); ++k) {
        unsigned sym = 128 + static_cast<unsigned>(k);
        if (codes.count(sym) == 0 || words[k].size() < 3) {
            continue;
        }
        // A corrupt length shorter than the word: the exact-size buffer
        // takes only what fits.
        message_builder_t b(codes);
        b.symbol(sym);
        auto storage = b.finish(1, 0);
        EXPECT_EQ(expand(as_message(storage)), words[k].substr(0, 1));
        return;
    }
    FAIL() << "no word of three or more bytes in the dictionary";
}

TEST_F(Compressed, CodeTablesAreConsistent) {
    // Every symbol of the code is distinct, and the code is prefix-free
    // (Kraft sum at most 1) with no code of one bit.
    auto codes = build_codes();
    size_t n_codes = 0;
    double kraft = 0;
    for (unsigned k = 1; k < sizeof(ku_compress_lengths); ++k) {
        n_codes += ku_compress_lengths[k];
        kraft += ku_compress_lengths[k] / static_cast<double>(1u << (k + 1));
    }
    EXPECT_EQ(codes.size(), n_codes);
    EXPECT_LE(kraft, 1.0);
    EXPECT_LE(n_codes, sizeof(ku_compress_values));
    // The escape always has a code.
    EXPECT_EQ(codes.count(1), 1u);
    size_t word_bytes = 0;
    for (const std::string &w : build_words()) {
        word_bytes += w.size();
        for (char c : w) {
            EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "word bytes are ASCII";
        }
    }
    EXPECT_LE(word_bytes, sizeof(ku_compress_words));
    EXPECT_LE(build_words().size(), 83u);
}

} // namespace
