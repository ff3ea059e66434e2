// displayio's pixel paths that Python cannot reach directly: the shared
// RGB888-to-native conversion for every kind of panel, palette and converter
// lookups with their caches, bitmap dirty areas, and OnDiskBitmap pixel reads
// from BMP files written here. Expected values come from a second
// implementation of the formulas, written in Python inside the test.
#include "tests/unit/support/program.h"

#include <vector>

#include "py/objlist.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"

namespace {

// The reference makes much garbage and collection is off: a large heap.
using DisplayioPixels = ProgramTest<8 * 1024 * 1024>;

// The formulas, from their definitions, in Python's exact integers. C
// division truncates towards zero; Python's // floors, hence tdiv.
const char *const REFERENCE = R"(
import struct

def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q

def split(c):
    return c >> 16, (c >> 8) & 0xFF, c & 0xFF

def luma(c):
    r, g, b = split(c)
    return (19 * r + 182 * g + 54 * b) // 255

def chroma(c):
    return max(split(c)) - min(split(c))

def hue(c):
    r, g, b = split(c)
    ch = chroma(c)
    if ch == 0:
        return 0
    m = max(r, g, b)
    if m == r:
        h = tdiv(40 * (g - b), ch)
        h = h - 240 * tdiv(h, 240)
    elif m == g:
        h = tdiv(40 * (b - r + 2 * ch), ch)
    else:
        h = tdiv(40 * (r - g + 4 * ch), ch)
    return h + 240 if h < 0 else h

def hue_match(target, h):
    d = target - h
    return -10 <= d <= 10 or d <= -220 or d >= 220

def sixcolor(c):
    if chroma(c) < 64:
        return luma(c) >> 7
    h = hue(c)
    for limit, v in ((10, 3), (63, 2), (127, 6), (212, 5)):
        if h < limit:
            return v
    return 3

def sevencolor(c):
    if chroma(c) < 64:
        return luma(c) >> 7
    h = hue(c)
    if h < 10: return 4
    if h <= 30: return 6
    if h < 63: return 5
    if h < 127: return 2
    if h < 212: return 3
    return 4

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]

def noise(x, y):
    n = (x + y * 0xFFFF) & 0xFFFFFFFF
    n ^= n >> 13
    m = (n * ((n * n * 60493 + 19990303) & 0xFFFFFFFF) + 1376312589) & 0x7FFFFFFF
    return int(f32(f32(f32(m) * 2.0 ** -31) * 255))

# cs: depth, grayscale, grayscale_bit, tricolor, fourcolor, sixcolor,
# sevencolor, tricolor_hue, fourcolor_hue, reverse_bytes_in_word.
# Returns the native value, or None for a pixel that cannot be shown.
def convert(cs, dither, c, tx, ty):
    depth, gray, gbit, tri, four, six, seven, thue, fhue, swap = cs
    r, g, b = split(c)
    if dither:
        nr, ng, nb = noise(tx, ty), noise(tx + 33, ty), noise(tx, ty + 33)
        if depth == 16:
            r, g, b = min(255, r + (nr & 7)), min(255, g + (ng & 3)), min(255, b + (nb & 7))
        else:
            k = 0xFF >> depth
            r, g, b = min(255, r + (nr & k)), min(255, g + (ng & k)), min(255, b + (nb & k))
        c = (r << 16) | (g << 8) | b
    if depth == 16:
        p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
        return ((p & 0xFF) << 8) | (p >> 8) if swap else p
    if tri or four:
        p = luma(c) >> (8 - depth) if depth < 8 else luma(c)
        ch, h = chroma(c), hue(c)
        if tri:
            if ch > 16 and hue_match(thue, h):
                p = 0 if gray else 1
            elif not gray:
                p = 0
        else:
            p >>= 1
            if ch > 16:
                if hue_match(thue, h): p = 2
                if hue_match(fhue, h): p = 3
        return p
    if gray and depth <= 8:
        return (luma(c) >> gbit) & ((1 << depth) - 1)
    if depth in (24, 32):
        return c
    if not gray and depth == 8:
        return ((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6)
    if not gray and depth == 4:
        if six: return sixcolor(c)
        if seven: return sevencolor(c)
        return ((r >> 7) << 3) | ((g >> 7) << 2) | ((b >> 7) << 1)
    return None

colors = [0, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x808080,
          0x7F7F7F, 0x404040, 0xC0C0C0, 0x123456, 0xFF8000, 0x80FF00, 0x0080FF, 0xFF0080,
          0x8000FF, 0x00FF80, 0x201008, 0xF0E0D0, 0x102030, 0xFF2010, 0x10FF20, 0x2010FF,
          0x884422, 0x228844, 0x442288, 0xFEFEFE, 0x010101]
spaces = [
    (16, False, 0, False, False, False, False, 0, 0, False),
    (16, False, 0, False, False, False, False, 0, 0, True),
    (8, False, 0, False, False, False, False, 0, 0, False),
    (4, False, 0, False, False, False, False, 0, 0, False),
    (4, False, 0, False, False, True, False, 0, 0, False),
    (4, False, 0, False, False, False, True, 0, 0, False),
    (1, True, 7, False, False, False, False, 0, 0, False),
    (2, True, 6, False, False, False, False, 0, 0, False),
    (4, True, 4, False, False, False, False, 0, 0, False),
    (8, True, 0, False, False, False, False, 0, 0, False),
    (1, True, 7, True, False, False, False, 0, 0, False),
    (1, False, 7, True, False, False, False, 0, 0, False),
    (1, False, 7, True, False, False, False, 80, 0, False),
    (2, False, 6, False, True, False, False, 0, 40, False),
    (2, True, 6, False, True, False, False, 160, 230, False),
    (24, False, 0, False, False, False, False, 0, 0, False),
    (32, False, 0, False, False, False, False, 0, 0, False),
    (16, True, 0, False, False, False, False, 0, 0, False),
    (12, True, 0, False, False, False, False, 0, 0, False),
    (2, False, 0, False, False, False, False, 0, 0, False),
    (1, False, 0, False, False, False, False, 0, 0, False),
]
cases = []
for cs in spaces:
    for c in colors:
        for dither, tx, ty in ((False, 0, 0), (True, 0, 0), (True, 5, 9), (True, 300, 17), (True, 65535, 65535)):
            want = convert(cs, dither, c, tx, ty)
            cases.append(list(cs) + [dither, c, tx, ty, -1 if want is None else want])
)";

// Turns the first ten entries of a case into a colourspace. The positions follow the order in
// which the Python tuples in `spaces` are written, so a field added or moved there has to move
// here too. Entries 10 to 14 (dither, colour, tile x, tile y, expected value) are left to the
// caller.
_displayio_colorspace_t colorspace_of(ku_obj_t *f) {
    // Value-initialised so that any field without a column in the table is zero instead of stack
    // garbage, which could make a conversion differ from run to run.
    _displayio_colorspace_t cs{};
    cs.depth = static_cast<uint8_t>(ku_obj_get_int(f[0]));
    cs.grayscale = ku_obj_is_true(f[1]);
    cs.grayscale_bit = static_cast<uint8_t>(ku_obj_get_int(f[2]));
    cs.tricolor = ku_obj_is_true(f[3]);
    cs.fourcolor = ku_obj_is_true(f[4]);
    cs.sixcolor = ku_obj_is_true(f[5]);
    cs.sevencolor = ku_obj_is_true(f[6]);
    cs.tricolor_hue = static_cast<uint8_t>(ku_obj_get_int(f[7]));
    cs.fourcolor_hue = static_cast<uint8_t>(ku_obj_get_int(f[8]));
    cs.reverse_bytes_in_word = ku_obj_is_true(f[9]);
    return cs;
}

// Runs the Python reference once to build a table of inputs with expected results, then pushes
// each row through displayio_convert_color and compares. The two sides share no code, so a formula
// changed in C alone shows up as a mismatch, and an intended change must be made in REFERENCE as
// well.
TEST_F(DisplayioPixels, ConvertColorMatchesTheFormulasOnEveryPanelKind) {
    // exec gives back the text of an uncaught exception, so an empty string means the script ran
    // to its end and `cases` exists.
    ASSERT_EQ(exec(REFERENCE), "");
    size_t n;
    ku_obj_t *cases;
    ku_obj_get_array(get("cases"), &n, &cases);
    // 21 colourspaces times 30 colours times 5 dither and position settings make 3150 rows. The
    // bound catches a table that came out empty or badly shortened, with which the loop would pass
    // without testing much. Removing two colourspaces would already go below it (2850).
    ASSERT_GT(n, 3000u);
    size_t opaque_seen = 0;
    for (size_t i = 0; i < n; i++) {
        size_t len;
        ku_obj_t *f;
        ku_obj_get_array(cases[i], &len, &f);
        // Ten colourspace fields, then dither, colour, tile x, tile y and the expected value. An
        // assertion rather than an expectation, because the reads below index f up to 14.
        ASSERT_EQ(len, 15u);
        _displayio_colorspace_t cs = colorspace_of(f);
        bool dither = ku_obj_is_true(f[10]);
        displayio_input_pixel_t in{};
        in.pixel = static_cast<uint32_t>(ku_obj_get_int(f[11]));
        // The positions feed the dither noise. One of them is 65535, the largest value that fits
        // here, and the reference then adds 33 for a second channel without wrapping at 16 bits,
        // so the C sum has to be made in a wider type as well.
        in.tile_x = static_cast<uint16_t>(ku_obj_get_int(f[12]));
        in.tile_y = static_cast<uint16_t>(ku_obj_get_int(f[13]));
        // The table stores -1 where the reference returned None. That cannot collide with a real
        // result, since the largest native value is the 24-bit colour itself, 0xFFFFFF.
        ku_int_t want = ku_obj_get_int(f[14]);
        // Starts out opaque so that a false flag afterwards can only have been written by the
        // conversion.
        displayio_output_pixel_t out{0, true};
        displayio_convert_color(&cs, dither, &in, &out);
        SCOPED_TRACE(testing::Message() << "case " << i << " depth " << int(cs.depth) << " colour 0x" << std::hex
                                        << in.pixel << " dither " << dither);
        // Three of the colourspaces have no conversion in the reference: 12-bit grayscale, and
        // 2-bit and 1-bit colour without a tricolor or fourcolor flag. For these only the flag is
        // checked, not the pixel value.
        if (want < 0) {
            EXPECT_FALSE(out.opaque);
        } else {
            opaque_seen++;
            EXPECT_TRUE(out.opaque);
            // For undithered 0xFF0000 the 16-bit panel expects 0xF800, and 0x00F8 when the bytes
            // in the word are reversed. The same red has hue 0, which gives 3 on the sixcolor
            // panel and 4 on the sevencolor one.
            EXPECT_EQ(out.pixel, static_cast<uint32_t>(want));
        }
    }
    // Guards against a reference that answers None too often, which would reduce the test to
    // checking flags. With the present table 18 of 21 colourspaces can be shown, so 2700 of 3150
    // rows are counted here.
    EXPECT_GT(opaque_seen, n / 2);
}

// Fixed values worked out by hand, independent of the Python reference, for places where the
// formulas wrap, divide by chroma or cross a threshold.
TEST_F(DisplayioPixels, FormulaEdgeCases) {
    // Hues run from 0 to 239. Red is the first maximum here, so the hue is 40 * (0 - 255) / 255 =
    // -40, and adding 240 to the negative result gives 200.
    EXPECT_EQ(displayio_colorconverter_compute_hue(0xFF00FF), 200);
    EXPECT_EQ(displayio_colorconverter_compute_hue(0xFF0000), 0);
    // Equal channels have no chroma. Hue is divided by chroma, so grays need their own path, and
    // the reference gives them hue 0.
    EXPECT_EQ(displayio_colorconverter_compute_chroma(0x404040), 0);
    // tricolor_hue stays 0, which is the hue of pure red. With grayscale false the colourspace
    // describes the colour plane: a pixel is 1 if its hue matches and 0 otherwise.
    _displayio_colorspace_t tri{};
    tri.depth = 1;
    tri.tricolor = true;
    displayio_input_pixel_t red{0xFF0000, 0, 0, 0, 0, 0};
    displayio_output_pixel_t out{0, true};
    displayio_convert_color(&tri, false, &red, &out);
    EXPECT_EQ(out.pixel, 1u);
    // A gray has hue 0 as well, the same as the panel's red. Only the chroma test, which needs
    // more than 16, keeps it out of the colour plane.
    displayio_input_pixel_t gray{0x404040, 0, 0, 0, 0, 0};
    displayio_convert_color(&tri, false, &gray, &out);
    EXPECT_EQ(out.pixel, 0u);
    _displayio_colorspace_t mono{};
    mono.depth = 1;
    mono.grayscale = true;
    mono.grayscale_bit = 7;
    // The luma weights 19, 182 and 54 add up to 255, so a gray keeps its exact level: 127 and 128
    // stay as they are, and shifting right by 7 splits them into 0 and 1.
    for (uint32_t v : {0x7F7F7Fu, 0x808080u}) {
        displayio_input_pixel_t p{v, 0, 0, 0, 0, 0};
        displayio_convert_color(&mono, false, &p, &out);
        EXPECT_EQ(out.pixel, (v & 0xFF) >= 128 ? 1u : 0u);
    }
}

// Follows one palette through lookups, refresh and recolouring. Entry 0 is the one that changes,
// entry 2 is transparent, and the steps build on each other: the refresh flag and the cache left
// by one step are what the next one checks.
TEST_F(DisplayioPixels, PaletteLookupCachesPerColourspaceAndHonoursTransparency) {
    ASSERT_EQ(exec("import displayio\np = displayio.Palette(3)\np[0] = 0xFF0000\np[1] = 0x00FF00\n"
                   "p.make_transparent(2)\n"),
              "");
    auto *p = ku_obj_to_ptr<displayio_palette_t>(get("p"));
    // Each colourspace must stay alive while the palette is in use, because the cache is
    // recognised by the colourspace's address, as the pointer comparisons below show.
    _displayio_colorspace_t rgb565{};
    rgb565.depth = 16;
    _displayio_colorspace_t rgb332{};
    rgb332.depth = 8;
    displayio_input_pixel_t in{0, 0, 0, 0, 0, 0};
    displayio_output_pixel_t out{0, true};
    displayio_palette_get_color(p, &rgb565, &in, &out);
    EXPECT_TRUE(out.opaque);
    // Red 0xFF keeps its top five bits, 31, which are shifted to bit 11: 0xF800.
    EXPECT_EQ(out.pixel, 0xF800u);
    EXPECT_EQ(p->colors[0].cached_colorspace, &rgb565);
    // Another colourspace replaces the cache rather than reusing it.
    displayio_palette_get_color(p, &rgb332, &in, &out);
    // Three bits of red at the top of the byte: 7 << 5 = 0xE0. Had the cached 16-bit value been
    // reused, this would still read 0xF800.
    EXPECT_EQ(out.pixel, 0xE0u);
    EXPECT_EQ(p->colors[0].cached_colorspace, &rgb332);
    // A changed colour drops the cache and is drawn in its new value.
    EXPECT_TRUE(displayio_palette_needs_refresh(p));
    // Clears the flag raised while the palette was set up. Without this step the next assignments
    // could not show whether they raise it themselves.
    displayio_palette_finish_refresh(p);
    EXPECT_FALSE(displayio_palette_needs_refresh(p));
    ASSERT_EQ(exec("p[0] = 0xFF0000\n"), "");
    EXPECT_FALSE(displayio_palette_needs_refresh(p)); // same colour: no change
    ASSERT_EQ(exec("p[0] = 0x0000FF\n"), "");
    EXPECT_TRUE(displayio_palette_needs_refresh(p));
    // Clearing the pointer is what forces the next lookup to convert again. The colourspace passed
    // below is the same rgb332 as before, so a pointer left in place would match and return the
    // old red.
    EXPECT_EQ(p->colors[0].cached_colorspace, nullptr);
    displayio_palette_get_color(p, &rgb332, &in, &out);
    // Blue keeps its top two bits in the lowest place: 255 >> 6 = 3.
    EXPECT_EQ(out.pixel, 0x03u);
    // Index 2 was made transparent, 3 is the first one past the end of the three entries, and
    // 100000 is far beyond it. Out-of-range indexes have to yield a pixel that is not opaque
    // instead of reading past the colour array.
    for (uint32_t index : {2u, 3u, 100000u}) {
        displayio_input_pixel_t t{index, 0, 0, 0, 0, 0};
        displayio_output_pixel_t o{0, true};
        displayio_palette_get_color(p, &rgb565, &t, &o);
        EXPECT_FALSE(o.opaque) << index;
    }
    // A pixel the colourspace cannot show stays not opaque on a second look.
    _displayio_colorspace_t two_bit_colour{};
    two_bit_colour.depth = 2;
    // Two rounds with the same palette entry and colourspace: the first has to convert, while the
    // second may be answered from the cache. A cache that kept the value but lost the failure
    // would report the second pixel as opaque.
    for (int i = 0; i < 2; i++) {
        displayio_output_pixel_t o{0, true};
        displayio_palette_get_color(p, &two_bit_colour, &in, &o);
        EXPECT_FALSE(o.opaque);
    }
}

// The transparent value is given in the converter's input format. 0xF800 as RGB565 expands to
// 0xF80000, so comparing after the expansion to RGB888 would never find a match.
TEST_F(DisplayioPixels, ColorConverterTransparencyComparesRawInput) {
    ASSERT_EQ(exec("import displayio\nc = displayio.ColorConverter(input_colorspace=displayio.Colorspace.RGB565)\n"
                   "c.make_transparent(0xF800)\n"),
              "");
    auto *c = ku_obj_to_ptr<displayio_colorconverter_t>(get("c"));
    _displayio_colorspace_t rgb888{};
    // At depth 24 the native value is the RGB888 colour itself, so the output shows the result of
    // the input expansion directly.
    rgb888.depth = 24;
    displayio_input_pixel_t in{0xF800, 0, 0, 0, 0, 0};
    displayio_output_pixel_t out{0, true};
    displayio_colorconverter_convert(c, &rgb888, &in, &out);
    EXPECT_FALSE(out.opaque);
    in.pixel = 0x07E0;
    // The previous conversion cleared the opaque flag. Setting it again keeps that result from
    // leaking into this check.
    out = {0, true};
    displayio_colorconverter_convert(c, &rgb888, &in, &out);
    EXPECT_TRUE(out.opaque);
    // Six bits of green, 0x3F, are shifted left by two to 0xFC. The low bits stay zero, so full
    // green in RGB565 does not become 0xFF.
    EXPECT_EQ(out.pixel, 0x00FC00u);
    EXPECT_FALSE(displayio_colorconverter_needs_refresh(c));
}

// Tracks one dirty rectangle through a series of writes. Areas are half open, with x2 and y2 one
// past the last dirty pixel, and a new change enlarges the rectangle to cover both old and new,
// until finish_refresh empties it.
TEST_F(DisplayioPixels, BitmapDirtyAreaIsUnitedClippedAndCollected) {
    ASSERT_EQ(exec("import displayio\nb = displayio.Bitmap(10, 8, 4)\n"), "");
    auto *b = ku_obj_to_ptr<displayio_bitmap_t>(get("b"));
    // Stands for areas already collected from other sources. The bitmap puts its own area in front
    // and links it to this one, or hands this one back untouched when nothing is dirty.
    displayio_area_t tail{0, 0, 1, 1, nullptr};
    // New bitmaps are dirty all over.
    displayio_area_t *head = displayio_bitmap_get_refresh_areas(b, &tail);
    // An assertion, since head is dereferenced next. The returned pointer is the bitmap's own
    // field, not a copy, so a later change to the dirty area is visible through it.
    ASSERT_EQ(head, &b->dirty_area);
    EXPECT_EQ(head->next, &tail);
    EXPECT_EQ(head->x2, 10);
    EXPECT_EQ(head->y2, 8);
    displayio_bitmap_finish_refresh(b);
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &tail);
    // The steps accumulate and depend on their order. Pixel (3, 2) starts the area. Flat index 7
    // is (7, 0) and stretches it to (3, 0)-(8, 3). The swapped corners 9, 7, 5, 6 are put in order
    // as (5, 6)-(9, 7), giving (3, 0)-(9, 7). An x2 of -1 means the right edge, and the other
    // defaults cover the rest.
    struct {
        const char *code;
        int16_t x1, y1, x2, y2;
    } steps[] = {
        {"b[3, 2] = 1", 3, 2, 4, 3},
        {"b[7] = 1", 3, 0, 8, 3},
        {"b.dirty(9, 7, 5, 6)", 3, 0, 9, 7},
        {"b.dirty(x2=-1)", 0, 0, 10, 8},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(exec(s.code), "");
        EXPECT_EQ(b->dirty_area.x1, s.x1) << s.code;
        EXPECT_EQ(b->dirty_area.y1, s.y1) << s.code;
        EXPECT_EQ(b->dirty_area.x2, s.x2) << s.code;
        EXPECT_EQ(b->dirty_area.y2, s.y2) << s.code;
    }
    displayio_bitmap_finish_refresh(b);
    // Extends past all four edges. The stored area has to be cut to 0, 0, 10, 8, because a refresh
    // uses it as pixel positions within the bitmap.
    displayio_area_t outside{-20, -20, 40, 40, nullptr};
    displayio_bitmap_set_dirty_area(b, &outside);
    EXPECT_EQ(b->dirty_area.x1, 0);
    EXPECT_EQ(b->dirty_area.y1, 0);
    EXPECT_EQ(b->dirty_area.x2, 10);
    EXPECT_EQ(b->dirty_area.y2, 8);
    // Writes outside are ignored and reads outside give 0.
    displayio_bitmap_write_pixel(b, -1, 0, 3);
    // One past the last column in the last row, the nearest miss on the right-hand side.
    displayio_bitmap_write_pixel(b, 10, 7, 3);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, -1, 0), 0u);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 0, 8), 0u);
}

// A bitmap can be laid over words owned by the caller. The test checks the pixel order within
// those words, that each way of writing is refused, and that the words are unchanged afterwards.
TEST_F(DisplayioPixels, ReadOnlyBitmapOnCallerStorage) {
    // Two rows of two words each. The leftmost pixel is the top bit of the first byte in memory,
    // so on a little-endian machine 0xF0 in word 0 sets pixels 0 to 3 of the first row, and 0x0F
    // in word 2 sets pixels 4 to 7 of the second.
    alignas(4) static uint32_t words[2 * 2] = {0x000000F0, 0, 0x0000000F, 0};
    auto *b = ku_obj_malloc<displayio_bitmap_t>(&displayio_bitmap_type);
    common_hal_displayio_bitmap_construct_from_buffer(b, 40, 2, 1, words, true);
    // The stride counts 32-bit words: 40 pixels of one bit need 40 bits, which rounds up to two
    // words. Row 1 therefore starts at words[2].
    EXPECT_EQ(b->stride, 2);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 0, 0), 1u);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 4, 0), 0u);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 4, 1), 1u);
    displayio_area_t tail{};
    // Unlike a new writable bitmap, this one starts with nothing to refresh, so the list comes
    // back as it was passed in.
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &tail);
    EXPECT_EQ(raised_text([&] { common_hal_displayio_bitmap_set_pixel(b, 0, 0, 0); }), "RuntimeError: Read-only");
    EXPECT_EQ(raised_text([&] { displayio_bitmap_write_pixel(b, 0, 0, 0); }), "RuntimeError: Read-only");
    EXPECT_EQ(raised_text([&] { common_hal_displayio_bitmap_fill(b, 0); }), "RuntimeError: Read-only");
    // The refused calls asked for zeros, so any of them that wrote before raising would have
    // changed this word.
    EXPECT_EQ(words[0], 0x000000F0u);
    // Three bits do not divide a 32-bit word evenly, and the constructor rejects that width with
    // an exception.
    EXPECT_EQ(raised_text([&] { common_hal_displayio_bitmap_construct(b, 1, 1, 3); }),
              "NotImplementedError: Invalid bits per value");
    // Caller storage is never freed.
    common_hal_displayio_bitmap_deinit(b);
    EXPECT_EQ(words[2], 0x0000000Fu);
}

// BMP files written by Python: a header of the given size, an optional
// palette, rows bottom-up padded to 4 bytes. `want` holds each pixel's
// expected value, worked out from the pattern that was written.
const char *const BMP_WRITER = R"(
import io, struct, displayio

def bmp(width, height, bits, pixels, header=40, compression=0, colors=None, masks=None, count=None,
        masks_after=False):
    if bits <= 8:
        stride = (width * bits + 31) // 32 * 4
    else:
        stride = (width * (bits // 8) + 3) // 4 * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            v = pixels[y][x]
            if bits < 8:
                per = 8 // bits
                row[x // per] |= v << (8 - bits * (x % per + 1))
            else:
                n = bits // 8
                row[x * n:x * n + n] = v.to_bytes(n, "little")
        rows.append(bytes(row))
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, stride * height,
                       2835, 2835, len(colors) if count is None and colors else (count or 0), 0)
    if header > 40:
        extra = struct.pack("<III", *(masks or (0, 0, 0))) + bytes(header - 40 - 12)
        info += extra
    table = b"".join(struct.pack("<I", c | 0xAA000000) for c in (colors or []))
    after = struct.pack("<III", *masks) if masks_after else b""
    offset = 14 + header + len(after) + len(table)
    data = b"".join(rows)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + after + table + data

def pattern(width, height, n):
    return [[(x * 3 + y * 5 + x * y) % n for x in range(width)] for y in range(height)]

def rgb16(p, masks):
    r_mask, g_mask, b_mask = masks
    if g_mask == 0x07E0:
        red, green = (p >> 11) & (r_mask >> 11), (p >> 5) & 0x3F
    else:
        red, green = (p >> 10) & (r_mask >> 10), (p >> 4) & (g_mask >> 4)
    blue = p & b_mask
    return ((red << 19) & 0xFF0000) | ((green << 10) & 0xFF00) | ((blue << 3) & 0xFF)

files = []
W, H = 11, 5
for bits in (1, 2, 4, 8):
    px = pattern(W, H, 1 << bits)
    colors = [(i * 0x030507 + 0x102030) & 0xFFFFFF for i in range(1 << bits)]
    files.append((bmp(W, H, bits, px, colors=colors, count=0), px, colors))
    files.append((bmp(W, H, bits, px, header=124, colors=colors, count=1 << bits), px, colors))
px = pattern(W, H, 3)
files.append((bmp(W, H, 2, px, colors=[0x111111, 0x222222, 0x333333]), px, [0x111111, 0x222222, 0x333333]))
raw = [[(x * 0x1357 + y * 0x2468) & 0xFFFF for x in range(W)] for y in range(H)]
files.append((bmp(W, H, 16, raw), [[rgb16(p, (0x7C00, 0x03E0, 0x1F)) for p in r] for r in raw], None))
m565 = (0xF800, 0x07E0, 0x001F)
files.append((bmp(W, H, 16, raw, compression=3, masks=m565, masks_after=True),
              [[rgb16(p, m565) for p in r] for r in raw], None))
files.append((bmp(W, H, 16, raw, header=108, compression=3, masks=m565),
              [[rgb16(p, m565) for p in r] for r in raw], None))
rgb = [[(x * 0x0A1B2C + y * 0x030201) & 0xFFFFFF for x in range(W)] for y in range(H)]
files.append((bmp(W, H, 24, rgb), rgb, None))
argb = [[v | ((x + y) << 24) for x, v in enumerate(r)] for y, r in enumerate(rgb)]
files.append((bmp(W, H, 32, argb, header=124, compression=3, masks=(0xFF0000, 0xFF00, 0xFF)), rgb, None))
files.append((bmp(W, H, 32, argb), argb, None))
one = bmp(W, H, 1, pattern(W, H, 2), colors=[0x123456], count=1)
files.append((one, pattern(W, H, 2), [0x000000, 0xFFFFFF]))
)";

// Opens each generated file through Python, checks the shader and size there, then reads all
// pixels through the C function and compares them with the values the writer kept beside the file.
TEST_F(DisplayioPixels, OnDiskBitmapReadsEveryDepth) {
    ASSERT_EQ(exec(BMP_WRITER), "");
    size_t n;
    ku_obj_t *files;
    ku_obj_get_array(get("files"), &n, &files);
    // The count also pins the order of the list: other tests pick files by index, such as 6 for
    // the 8-bit palette file with a 40-byte header and 12 for the 24-bit one.
    ASSERT_EQ(n, 16u);
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(testing::Message() << "file " << i);
        // Indexed files must come with a Palette, the others with a different shader. The writer
        // puts 0xAA in the fourth byte of each table entry, so the colours match only if that byte
        // is dropped. The last file stores the single colour 0x123456 but is expected to give
        // black and white.
        ASSERT_EQ(exec("f = files[" + std::to_string(i) + "]\nodb = displayio.OnDiskBitmap(io.BytesIO(f[0]))\n"
                       "want = f[1]\nok_shader = (type(odb.pixel_shader) is displayio.Palette) == (f[2] is not None)\n"
                       "ok_colors = f[2] is None or [odb.pixel_shader[i] for i in range(len(odb.pixel_shader))] == f[2]\n"
                       "ok_size = (odb.width, odb.height) == (W, H)\n"),
                  "");
        EXPECT_TRUE(ku_obj_is_true(get("ok_shader")));
        EXPECT_TRUE(ku_obj_is_true(get("ok_colors")));
        EXPECT_TRUE(ku_obj_is_true(get("ok_size")));
        auto *odb = ku_obj_to_ptr<displayio_ondiskbitmap_t>(get("odb"));
        size_t rows;
        ku_obj_t *want;
        ku_obj_get_array(get("want"), &rows, &want);
        // Row 0 is the top of the picture although it is stored last. For 16-bit files the
        // expected value depends on the masks: 0x1357 at (1, 0) is 0x20D0B8 with the default 5-5-5
        // layout and 0x1068B8 with 5-6-5.
        for (size_t y = 0; y < rows; y++) {
            size_t cols;
            ku_obj_t *row;
            ku_obj_get_array(want[y], &cols, &row);
            for (size_t x = 0; x < cols; x++) {
                EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(odb, static_cast<int16_t>(x),
                                                                      static_cast<int16_t>(y)),
                          static_cast<uint32_t>(ku_obj_get_int(row[x])))
                    << x << "," << y;
            }
        }
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(odb, -1, 0), 0u);
        // rows equals the height, so this is the first row below the picture.
        EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(odb, 0, static_cast<int16_t>(rows)), 0u);
    }
}

// Most cases take a valid file and patch or cut one part of it, so the expected message can be
// tied to that part.
TEST_F(DisplayioPixels, MalformedBmpFilesAreRefused) {
    ASSERT_EQ(exec(BMP_WRITER), "");
    // Byte offsets used in the patches: 10 start of pixel data, 14 header size, 18 width, 22
    // height, 28 bits per pixel, 30 compression, 46 number of colours. The table starts at 54
    // after a 40-byte header, so cutting files[6] at 54 + 4 * 100 leaves 100 of its 256 entries.
    struct {
        const char *data; // Python expression for the file's bytes
        // The whole text that exec gives back, exception type included, so a change of wording in
        // the C code has to be repeated here.
        const char *error;
    } cases[] = {
        {"b''", "ValueError: Invalid file"},
        {"b'BM' + bytes(20)", "ValueError: Invalid file"},
        {"b'XY' + files[0][0][2:]", "ValueError: Invalid file"},
        {"files[0][0][:30]", "ValueError: Invalid file"},
        {"files[0][0][:26]", "ValueError: Invalid file"},
        {"files[0][0][:14] + struct.pack('<I', 56) + files[0][0][18:]",
         "ValueError: Only Windows format, uncompressed BMP supported: given header size is 56"},
        {"files[0][0][:14] + struct.pack('<I', 12) + files[0][0][18:]",
         "ValueError: Only Windows format, uncompressed BMP supported: given header size is 12"},
        {"files[0][0][:14] + struct.pack('<I', 0xFFFFFFFF) + files[0][0][18:]",
         "ValueError: Only Windows format, uncompressed BMP supported: given header size is -1"},
        {"files[0][0][:30] + struct.pack('<I', 1) + files[0][0][34:]", "ValueError: RLE-compressed BMP not supported"},
        {"files[0][0][:30] + struct.pack('<I', 2) + files[0][0][34:]", "ValueError: RLE-compressed BMP not supported"},
        // a palette cut short, and a colour count beyond what the depth indexes
        {"files[6][0][:54 + 4 * 100]", "ValueError: Unable to read color palette data"},
        {"files[6][0][:46] + struct.pack('<I', 100000) + files[6][0][50:]",
         "ValueError: Unable to read color palette data"},
        // sizes beyond the 16-bit fields, a negative (top-down) height, a depth of 0
        {"files[0][0][:18] + struct.pack('<i', 40000) + files[0][0][22:]", "ValueError: Invalid file"},
        {"files[0][0][:22] + struct.pack('<i', -5) + files[0][0][26:]", "ValueError: Invalid file"},
        {"files[0][0][:10] + struct.pack('<I', 70000) + files[0][0][14:]", "ValueError: Invalid file"},
        {"files[0][0][:28] + struct.pack('<H', 0) + files[0][0][30:]", "ValueError: Invalid bits_per_pixel"},
        {"files[0][0][:28] + struct.pack('<H', 3) + files[0][0][30:]", "ValueError: Invalid bits_per_pixel"},
        // bit fields announced in a 40-byte header but the file ends first
        {"bmp(2, 2, 16, [[0, 0], [0, 0]], compression=3)[:56]", "ValueError: Invalid file"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exec(std::string("displayio.OnDiskBitmap(io.BytesIO(") + c.data + "))"), c.error) << c.data;
    }
    // A text stream has the right methods but yields strings, and an int is no stream at all. Both
    // are turned away with the same TypeError before any header is parsed.
    EXPECT_EQ(exec("displayio.OnDiskBitmap(io.StringIO('BM'))"), "TypeError: file must be a file opened in byte mode");
    EXPECT_EQ(exec("displayio.OnDiskBitmap(3)"), "TypeError: file must be a file opened in byte mode");
}

// A file whose headers are complete but whose pixel data stops early still opens, and the pixels
// that are gone read as 0 instead of raising.
TEST_F(DisplayioPixels, TruncatedPixelDataReadsAsZero) {
    // File 12 has 24-bit pixels, and a row takes 11 * 3 = 33 bytes padded to 36. Cutting 40 bytes
    // removes all of row 0 and the last 4 bytes of row 1.
    ASSERT_EQ(exec(BMP_WRITER + std::string("t = files[12][0]\nodb = displayio.OnDiskBitmap(io.BytesIO(t[:len(t) - 40]))\n")),
              "");
    auto *odb = ku_obj_to_ptr<displayio_ondiskbitmap_t>(get("odb"));
    // Rows are bottom-up: the cut removes the end of the top rows.
    EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(odb, 10, 0), 0u);
    // Row 4 is stored first and is untouched by the cut. Its pixel 1 was written as 0x162330,
    // which shows that the zero above comes from the missing data and not from a file that reads
    // as zero throughout.
    EXPECT_NE(common_hal_displayio_ondiskbitmap_get_pixel(odb, 1, 4), 0u);
}

} // namespace
