// Character classes and UTF-8 walking. One table of class bits covers the
// ASCII range; everything from 0x80 up has no class at all, which is what
// keeps byte-wise classification and case mapping safe on UTF-8 text.
#include "py/unicode.h"

#include <array>

namespace {

// Each class is a bit of its own, so one table byte can hold several classes and one mask can ask
// for any of them.
enum : uint8_t {
    C_SPACE = 0x01,
    C_DIGIT = 0x02,
    C_XDIGIT = 0x04,
    C_UPPER = 0x08,
    C_LOWER = 0x10,
    C_UNDERSCORE = 0x20,
};

// Entries not set below stay 0, meaning no class. The loop counters are unsigned so that they
// index the array directly.
constexpr std::array<uint8_t, 128> make_class_table() {
    std::array<uint8_t, 128> t{};
    for (unsigned c : {' ', '\t', '\n', '\r', '\v', '\f'}) {
        t[c] |= C_SPACE;
    }
    for (unsigned c = '0'; c <= '9'; c++) {
        t[c] |= C_DIGIT | C_XDIGIT;
    }
    for (unsigned c = 'A'; c <= 'Z'; c++) {
        t[c] |= C_UPPER;
        // Lower case sits 32 above upper case in ASCII, so one loop fills both ranges.
        t[c + ('a' - 'A')] |= C_LOWER;
    }
    for (unsigned c = 'A'; c <= 'F'; c++) {
        t[c] |= C_XDIGIT;
        t[c + ('a' - 'A')] |= C_XDIGIT;
    }
    t['_'] |= C_UNDERSCORE;
    return t;
}

constexpr std::array<uint8_t, 128> class_table = make_class_table();
// Checked during compilation: '\v' is a space and nothing else, while 'f' carries two classes at
// once.
static_assert(class_table['\v'] == C_SPACE && class_table['f'] == (C_LOWER | C_XDIGIT));

} // namespace

// True if c has at least one of the classes in bits. The range test must come first, since it
// keeps larger code points from indexing past the table.
static bool has_class(unichar c, uint8_t bits) {
    return c < 128 && (class_table[c] & bits) != 0;
}

bool unichar_isspace(unichar c) {
    return has_class(c, C_SPACE);
}
bool unichar_isalpha(unichar c) {
    return has_class(c, C_UPPER | C_LOWER);
}
bool unichar_isdigit(unichar c) {
    return has_class(c, C_DIGIT);
}
bool unichar_isxdigit(unichar c) {
    return has_class(c, C_XDIGIT);
}
// Digits pass too, so a caller that forbids a leading digit has to test the first character
// itself.
bool unichar_isident(unichar c) {
    return has_class(c, C_UPPER | C_LOWER | C_DIGIT | C_UNDERSCORE);
}
bool unichar_isalnum(unichar c) {
    return has_class(c, C_UPPER | C_LOWER | C_DIGIT);
}
bool unichar_isupper(unichar c) {
    return has_class(c, C_UPPER);
}
bool unichar_islower(unichar c) {
    return has_class(c, C_LOWER);
}
unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + ('a' - 'A') : c;
}
unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - ('a' - 'A') : c;
}
// For example '7' (0x37) gives 7 + 0 = 7, and 'b' (0x62) gives 2 + 9 = 11.
unsigned unichar_xdigit_value(unichar c) {
    // '0'..'9' are 0x30..0x39; letters of either case have bit 6 set.
    unsigned n = (c & 0x0F) + ((c & 0x40) ? 9 : 0);
    return n & 0x0F;
}

// ---------------------------------------------------------------------------
// UTF-8.

bool ku_utf8_check(const uint8_t *data, size_t len) {
    size_t i = 0;
    while (i < len) {
        uint8_t c = data[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        // n counts the continuation bytes still to come; cp starts with the payload bits of the
        // lead byte.
        size_t n;
        uint32_t cp;
        // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which need
        // one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false; // a continuation byte, an overlong lead or beyond U+10FFFF
        }
        // The lead and its n followers must fit. Subtracting cannot wrap, as i < len here; with
        // two bytes left and n = 2 the text is truncated.
        if (len - i <= n) {
            return false;
        }
        for (size_t k = 1; k <= n; k++) {
            uint8_t cc = data[i + k];
            if (!utf8_is_cont(cc)) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            // For example ED A0 80 decodes to 0xD800, a surrogate, and E0 80 80 to 0, an overlong
            // form.
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Takes no length: it reads as many bytes as the lead byte announces, so s must point at the start
// of a complete character.
unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0xC0) {
        return c;
    }
    size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // Keeps the payload bits of the lead: mask 0x1F, 0x0F or 0x07 for n = 1, 2 or 3.
    c &= 0x3F >> n;
    for (size_t k = 0; k < n; k++) {
        c = (c << 6) | (*s++ & 0x3F);
    }
    return c;
}

// The first step is unconditional, so s must be below end on entry.
const uint8_t *utf8_next_char(const uint8_t *s, const uint8_t *end) {
    ++s;
    while (s < end && utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

// Steps back before testing, so s must be above begin on entry.
const uint8_t *utf8_prev_char(const uint8_t *s, const uint8_t *begin) {
    --s;
    while (s > begin && utf8_is_cont(*s)) {
        --s;
    }
    return s;
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        // Each character has exactly one byte that is not a continuation byte, so counting those
        // counts characters.
        n += !utf8_is_cont(s[i]);
    }
    return n;
}

// Turns a character index into a byte offset that falls on a character boundary.
size_t utf8_bytes_of_chars(const uint8_t *s, size_t len, size_t n_chars) {
    size_t i = 0;
    while (i < len && n_chars > 0) {
        ++i;
        while (i < len && utf8_is_cont(s[i])) {
            ++i;
        }
        --n_chars;
    }
    return i;
}

// The limits are what 7, 11 and 16 payload bits can hold. For example 0x20AC takes three bytes, E2
// 82 AC.
size_t utf8_encode(unichar c, uint8_t *buf) {
    if (c < 0x80) {
        buf[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        buf[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        buf[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        buf[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        buf[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    buf[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
    buf[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 4;
}
