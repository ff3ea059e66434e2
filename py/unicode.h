// Character classes and UTF-8 walking.
//
// Classification and case mapping are ASCII only: a byte >= 0x80 is never a
// letter, digit or space and maps to itself, so applying them byte by byte to
// UTF-8 text leaves every multi-byte character intact. The UTF-8 walkers
// assume well-formed text (every `str` holds it; ku_utf8_check is the gate
// that bytes pass to become text).
#pragma once

#include "py/misc.h"

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c); // letter, digit or '_'
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// The value 0..15 of a hex digit (the caller has checked unichar_isxdigit).
unsigned unichar_xdigit_value(unichar c);

// Whether [len] bytes at [data] are well-formed UTF-8: no stray
// continuation byte, no overlong form, no surrogate, nothing above U+10FFFF.
bool ku_utf8_check(const uint8_t *data, size_t len);

inline bool utf8_is_cont(uint8_t b) {
    return (b & 0xC0) == 0x80;
}
// The code point whose encoding starts at [s].
unichar utf8_get_char(const uint8_t *s);
// The start of the next character after the one at [s] (at most [end]).
const uint8_t *utf8_next_char(const uint8_t *s, const uint8_t *end);
// The start of the character before [s] (at least [begin]).
const uint8_t *utf8_prev_char(const uint8_t *s, const uint8_t *begin);
// Code points in [len] bytes of text.
size_t utf8_charlen(const uint8_t *s, size_t len);
// Bytes in the first [n_chars] characters of [len] bytes of text (all of
// them when the text is shorter).
size_t utf8_bytes_of_chars(const uint8_t *s, size_t len, size_t n_chars);
// Encodes [c] (at most U+10FFFF) into [buf] (room for 4); returns the length.
size_t utf8_encode(unichar c, uint8_t *buf);
