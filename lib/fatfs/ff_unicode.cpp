// Character conversions for the FAT library: UTF-8 paths to and from the
// UTF-16 units of long names, the OEM code page of short names, and the
// upper-case folding that makes name matching case-insensitive. The folding
// table is ranges of (first, last, kind): a range either moves by a fixed
// distance or pairs even/odd code points.
#include "lib/fatfs/ff_internal.h"

namespace {

// The index is the OEM byte minus 0x80, so the order is the mapping itself, and both directions
// read this one table.
constexpr WCHAR cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

enum class fold_kind : uint8_t {
    shift, // subtract `delta`
    odd,   // odd code points fold to the even one below
    even,  // even code points fold to the odd one below
};

// Both ends are inclusive. delta is read for shift ranges only; the pairing kinds always move by
// one.
struct fold_range_t {
    WCHAR first;
    WCHAR last;
    fold_kind kind;
    WCHAR delta;
};

// Ranges must stay ascending and must not overlap, because ff_wtoupper stops at the first one that
// begins above its character. Code points in the gaps, such as the division sign 0x00F7, come back
// unchanged.
constexpr fold_range_t fold_ranges[] = {
    {0x0061, 0x007A, fold_kind::shift, 0x20},  {0x00E0, 0x00F6, fold_kind::shift, 0x20},
    {0x00F8, 0x00FE, fold_kind::shift, 0x20},  {0x0100, 0x012F, fold_kind::odd, 1},
    {0x0132, 0x0137, fold_kind::odd, 1},       {0x0139, 0x0148, fold_kind::even, 1},
    {0x014A, 0x0177, fold_kind::odd, 1},       {0x017A, 0x017E, fold_kind::even, 1},
    {0x03AD, 0x03AF, fold_kind::shift, 37},    {0x03B1, 0x03C1, fold_kind::shift, 0x20},
    {0x03C3, 0x03CB, fold_kind::shift, 0x20},  {0x03CD, 0x03CE, fold_kind::shift, 63},
    {0x0430, 0x044F, fold_kind::shift, 0x20},  {0x0450, 0x045F, fold_kind::shift, 0x50},
    {0x0460, 0x0481, fold_kind::odd, 1},       {0x048A, 0x04BF, fold_kind::odd, 1},
    {0x0561, 0x0586, fold_kind::shift, 0x30},  {0x1E00, 0x1E95, fold_kind::odd, 1},
    {0x1EA0, 0x1EFF, fold_kind::odd, 1},       {0x2170, 0x217F, fold_kind::shift, 0x10},
    {0x24D0, 0x24E9, fold_kind::shift, 26},    {0xFF41, 0xFF5A, fold_kind::shift, 0x20},
};

} // namespace

WCHAR ff_wtoupper(WCHAR c) {
    if (c < 0x61) {
        return c;
    }
    // These lie at a distance of their own from their capitals. Final sigma 0x03C2 goes to 0x03A3,
    // which is also where 0x03C3 folds, so both match.
    switch (c) {
    case 0x00FF:
        return 0x0178;
    case 0x03AC:
        return 0x0386;
    case 0x03C2:
        return 0x03A3;
    case 0x03CC:
        return 0x038C;
    default:
        break;
    }
    for (const fold_range_t &r : fold_ranges) {
        if (c < r.first) {
            break;
        }
        if (c > r.last) {
            continue;
        }
        switch (r.kind) {
        case fold_kind::shift:
            return static_cast<WCHAR>(c - r.delta);
        // 0x0101 becomes 0x0100, and 0x0100 stays as it is.
        case fold_kind::odd:
            return (c & 1) ? static_cast<WCHAR>(c - 1) : c;
        // Here the capitals are the odd ones: 0x013A becomes 0x0139.
        case fold_kind::even:
            return (c & 1) ? c : static_cast<WCHAR>(c - 1);
        }
    }
    return c;
}

WCHAR ff_oem2uni(BYTE c) {
    return c < 0x80 ? c : cp437_high[c - 0x80];
}

// Returns 0 when the code page lacks the character. A zero input gives 0 as well, so callers must
// tell the end of a string apart beforehand.
BYTE ff_uni2oem(WCHAR c) {
    if (c < 0x80) {
        return static_cast<BYTE>(c);
    }
    for (UINT i = 0; i < 128; i++) {
        if (cp437_high[i] == c) {
            return static_cast<BYTE>(0x80 + i);
        }
    }
    return 0;
}

// Decodes one character and moves *p past it, a terminating zero included. On malformed input it
// returns 0xFFFFFFFF and leaves *p alone, so a caller that just tries again makes no progress.
DWORD ff_utf8_next(const char **p) {
    const BYTE *s = reinterpret_cast<const BYTE *>(*p);
    DWORD c = *s++;
    UINT more;
    DWORD min;
    if (c < 0x80) {
        *p = reinterpret_cast<const char *>(s);
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        more = 1;
        // The smallest value that needs this length; anything below is an overlong form. C0 80
        // decodes to 0 and is refused.
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        more = 2;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        more = 3;
        min = 0x10000;
    } else {
        return 0xFFFFFFFF;
    }
    while (more--) {
        // A terminating zero is no continuation byte either, so a sequence cut short stops here
        // and never reads past the string.
        if ((*s & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        // E2 82 AC builds up as 0x02, 0x82, 0x20AC.
        c = c << 6 | (*s++ & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not text.
    if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        return 0xFFFFFFFF;
    }
    *p = reinterpret_cast<const char *>(s);
    return c;
}

// Writes one to four bytes without a terminator and returns how many, so out needs room for four.
// cp must be a complete code point, with surrogate pairs already joined. 0xE9 becomes C3 A9.
UINT ff_utf8_put(DWORD cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | cp >> 12);
        out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}
