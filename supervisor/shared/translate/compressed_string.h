// Compressed message texts. Source code names a message by its plain text,
// KU_ERROR_TEXT(text); tools/makecompressed.py collects every such text at
// build time, compresses each and emits one constant object per message, so
// a message travels as a pointer to its compressed form until it is printed.
#pragma once

#include <cstddef>
#include <cstdint>

// One message: [data] is the expanded length in bytes (at most 255), [tail]
// the bit stream, read most significant bit first.
struct compressed_string {
    uint8_t data;
    uint8_t tail[];
};
typedef const compressed_string *ku_rom_error_text_t;

// A string literal usable as a template argument.
template <size_t N> struct ku_fixed_string {
    char text[N];
    constexpr ku_fixed_string(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) {
            text[i] = s[i];
        }
    }
};

// Specialised by the generated header for every collected text; a text that
// was not collected fails to compile.
template <ku_fixed_string S> extern const ku_rom_error_text_t ku_compressed_msg;

#include "genhdr/compressed.generated.h"

#define KU_ERROR_TEXT(text) (ku_compressed_msg<ku_fixed_string(text)>)

// Size of the buffer [decompress] needs, terminator included.
inline size_t decompress_length(ku_rom_error_text_t compressed) {
    return compressed->data + 1u;
}
// Expands the message into [buffer] and NUL-terminates it.
char *decompress(ku_rom_error_text_t compressed, char *buffer);

// Prints a compressed message on the console through sys.stdout (so it is
// recorded in boot_out.txt while boot.py runs).
void serial_write_compressed(ku_rom_error_text_t compressed);
