// Expansion of compressed message texts. A message is its expanded length
// and a bit stream of canonical Huffman codes, most significant bit first;
// all messages share one code (lengths, values) and one dictionary (words
// grouped by length). A symbol is a character, a dictionary word, or the
// escape 1 followed by 11 bits naming qstr n + 1. The build makes the
// length exact, so expansion stops after that many bytes whatever bits
// remain in the last byte.
//
// This is the one file that holds the generated tables and message data.
#define KU_COMPRESSED_DATA
#include "supervisor/shared/translate/compressed_string.h"

#include "py/kuconfig.h"
#include "py/qstr.h"

static_assert(sizeof(ku_compress_lengths) == 13 && sizeof(ku_compress_values) == 171);
static_assert(sizeof(ku_compress_wlencount) == 10 && sizeof(ku_compress_words) == 450);

constexpr unsigned QSTR_ESCAPE = 1;
constexpr unsigned QSTR_ESCAPE_BITS = 11;
constexpr unsigned WORD_FIRST = 128;
constexpr unsigned WORD_COUNT = 83; // symbols 128..210
constexpr unsigned WORD_MIN_LEN = 2;

namespace {

// Output bounded by the message's length: [end] is buffer + data, and the
// terminator goes at [end].
struct decomp_out_t {
    char *pos;
    char *end;
};

struct bit_reader_t {
    const uint8_t *byte;
    uint8_t mask;
};

} // namespace

static unsigned read_bit(bit_reader_t *in) {
    unsigned bit = (*in->byte & in->mask) ? 1 : 0;
    in->mask = static_cast<uint8_t>(in->mask >> 1);
    if (in->mask == 0) {
        in->mask = 0x80;
        ++in->byte;
    }
    return bit;
}

static void put_byte(decomp_out_t *out, unsigned b) {
    if (out->pos < out->end) {
        *out->pos++ = static_cast<char>(b);
    }
}

// A character symbol: code point [u] (below 256) in UTF-8.
static void put_char(decomp_out_t *out, unsigned u) {
    if (u < 0x80) {
        put_byte(out, u);
    } else {
        put_byte(out, 0xC0 | (u >> 6));
        put_byte(out, 0x80 | (u & 0x3F));
    }
}

static void put_utf8(decomp_out_t *out, unsigned u) {
    // Unsigned, so every symbol below 128 is a character too.
    if (u - WORD_FIRST > WORD_COUNT - 1) {
        put_char(out, u);
        return;
    }
    unsigned n = u - WORD_FIRST;
    const uint8_t *word = ku_compress_words;
    unsigned len = WORD_MIN_LEN;
    for (uint8_t count : ku_compress_wlencount) {
        if (n < count) {
            word += n * len;
            // Word bytes are ASCII: each is an ordinary character.
            for (unsigned i = 0; i < len; ++i) {
                put_char(out, word[i]);
            }
            return;
        }
        n -= count;
        word += len * count;
        ++len;
    }
    KU_ASSERT(!"word symbol beyond the dictionary");
}

char *decompress(ku_rom_error_text_t compressed, char *buffer) {
    decomp_out_t out = {buffer, buffer + compressed->data};
    bit_reader_t in = {compressed->tail, 0x80};
    while (out.pos < out.end) {
        // Canonical decoding: after k bits, codes of k bits are the values
        // below [limit]; [base] counts the symbols of all shorter lengths.
        unsigned code = 0;
        unsigned limit = 0;
        unsigned base = 0;
        unsigned k = 0;
        for (;;) {
            code = code * 2 + read_bit(&in);
            ++k;
            if (code < limit) {
                break;
            }
            KU_ASSERT(k < sizeof(ku_compress_lengths));
            limit = limit * 2 + ku_compress_lengths[k];
            base += ku_compress_lengths[k];
        }
        unsigned sym = ku_compress_values[base - limit + code];
        if (sym == QSTR_ESCAPE) {
            unsigned n = 0;
            for (unsigned i = 0; i < QSTR_ESCAPE_BITS; ++i) {
                n = n * 2 + read_bit(&in);
            }
            size_t len;
            const uint8_t *text = qstr_data(n + 1, &len);
            for (size_t i = 0; i < len; ++i) {
                put_byte(&out, text[i]);
            }
        } else {
            put_utf8(&out, sym);
        }
    }
    *out.pos = '\0';
    return buffer;
}
