// Colour arithmetic every display path uses: input formats to RGB888, and
// RGB888 to each native format, with ordered noise for dithering.
#include "shared-module/displayio/ColorConverter.h"

// Turns stored pixel values into 0xRRGGBB and that into what a display stores.
// displayio_colorconverter_convert_pixel does the first half; displayio_convert_color does the
// second, adding noise if asked and then choosing a packing by the colorspace's depth and flags.
// Accent and indexed formats first measure chroma, because hue says nothing about a near-grey
// colour. No state is kept between calls, so a pixel's result depends only on its arguments.
uint16_t displayio_colorconverter_compute_rgb565(uint32_t c) {
    uint32_t r5 = (c >> 19) & 0x1F;
    uint32_t g6 = (c >> 10) & 0x3F;
    uint32_t b5 = (c >> 3) & 0x1F;
    return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
}

// Keeps the top 3, 3 and 2 bits of the channels: 0xFF8040 gives 7, 4 and 1, packed as 0xF1.
uint8_t displayio_colorconverter_compute_rgb332(uint32_t c) {
    uint32_t r3 = (c >> 21) & 0x7;
    uint32_t g3 = (c >> 13) & 0x7;
    uint32_t b2 = (c >> 6) & 0x3;
    return static_cast<uint8_t>(r3 << 5 | g3 << 2 | b2);
}

// One bit per channel, set from 128 up, in bits 3 to 1; bit 0 stays clear. 0xFF8000 gives 12.
uint8_t displayio_colorconverter_compute_rgbd(uint32_t c) {
    uint32_t r1 = (c >> 23) & 1;
    uint32_t g1 = (c >> 15) & 1;
    uint32_t b1 = (c >> 7) & 1;
    return static_cast<uint8_t>(r1 << 3 | g1 << 2 | b1 << 1);
}

uint8_t displayio_colorconverter_compute_luma(uint32_t c) {
    uint32_t r = (c >> 16) & 0xFF;
    uint32_t g = (c >> 8) & 0xFF;
    uint32_t b = c & 0xFF;
    // The weights add up to 255, so a grey keeps its own value and white gives exactly 255.
    return static_cast<uint8_t>((r * 19 + g * 182 + b * 54) / 255);
}

uint8_t displayio_colorconverter_compute_chroma(uint32_t c) {
    uint32_t r = (c >> 16) & 0xFF;
    uint32_t g = (c >> 8) & 0xFF;
    uint32_t b = c & 0xFF;
    uint32_t hi = r > g ? r : g;
    hi = hi > b ? hi : b;
    uint32_t lo = r < g ? r : g;
    lo = lo < b ? lo : b;
    return static_cast<uint8_t>(hi - lo);
}

// The circle has 240 steps, 40 for each sixth: red is 0, green 80, blue 160. Where two channels
// tie for the highest, both formulas agree; yellow gives 40 either way.
uint8_t displayio_colorconverter_compute_hue(uint32_t c) {
    int32_t r = (c >> 16) & 0xFF;
    int32_t g = (c >> 8) & 0xFF;
    int32_t b = c & 0xFF;
    int32_t hi = r > g ? r : g;
    hi = hi > b ? hi : b;
    int32_t chroma = displayio_colorconverter_compute_chroma(c);
    // Greys would divide by zero below. They share hue 0 with red, so callers must look at chroma
    // as well.
    if (chroma == 0) {
        return 0;
    }
    int32_t hue;
    if (hi == r) {
        hue = (40 * (g - b) / chroma) % 240;
    } else if (hi == g) {
        hue = 40 * (b - r + 2 * chroma) / chroma;
    } else {
        hue = 40 * (r - g + 4 * chroma) / chroma;
    }
    // Reds leaning to blue come out negative: 0xFF0080 gives -20, which becomes 220.
    if (hue < 0) {
        hue += 240;
    }
    return static_cast<uint8_t>(hue);
}

// Weak colours become 0 or 1 by luma, split at 128. The rest go by hue band, and code 3 covers
// both ends of the scale because red lies across the wrap.
uint8_t displayio_colorconverter_compute_sixcolor(uint32_t c) {
    if (displayio_colorconverter_compute_chroma(c) < 64) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    uint8_t hue = displayio_colorconverter_compute_hue(c);
    if (hue < 10) {
        return 3;
    }
    if (hue < 63) {
        return 2;
    }
    if (hue < 127) {
        return 6;
    }
    if (hue < 212) {
        return 5;
    }
    return 3;
}

// Has one more band than the six-colour version, hues 10 to 30: 0xFF8000 has hue 20 and gives 6.
// The codes differ between the two, so they cannot be exchanged.
uint8_t displayio_colorconverter_compute_sevencolor(uint32_t c) {
    if (displayio_colorconverter_compute_chroma(c) < 64) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    uint8_t hue = displayio_colorconverter_compute_hue(c);
    if (hue < 10) {
        return 4;
    }
    if (hue <= 30) {
        return 6;
    }
    if (hue < 63) {
        return 5;
    }
    if (hue < 127) {
        return 2;
    }
    if (hue < 212) {
        return 3;
    }
    return 4;
}

// The hue scale wraps at 240, so hues near both ends match.
static bool hue_matches(int32_t target, int32_t pixel_hue) {
    int32_t d = target - pixel_hue;
    return (d >= -10 && d <= 10) || d <= -220 || d >= 220;
}

// Expects output_color->pixel to hold the luma already: on a grayscale colorspace a pixel without
// the accent hue keeps it.
void displayio_colorconverter_compute_tricolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_hue,
                                               uint8_t chroma, displayio_output_pixel_t *output_color) {
    if (chroma > 16 && hue_matches(colorspace->tricolor_hue, pixel_hue)) {
        output_color->pixel = colorspace->grayscale ? 0 : 1;
    } else if (!colorspace->grayscale) {
        output_color->pixel = 0;
    }
}

void displayio_colorconverter_compute_fourcolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_hue,
                                                uint8_t chroma, displayio_output_pixel_t *output_color) {
    // Drops the lowest luma bit to leave codes 2 and 3 for the accents: at depth 2, luma 200
    // arrives as 3 and becomes 1. If both hues match, the second accent wins.
    output_color->pixel >>= 1;
    if (chroma > 16) {
        if (hue_matches(colorspace->tricolor_hue, pixel_hue)) {
            output_color->pixel = 2;
        }
        if (hue_matches(colorspace->fourcolor_hue, pixel_hue)) {
            output_color->pixel = 3;
        }
    }
}

uint32_t displayio_colorconverter_convert_pixel(displayio_colorspace_t input_colorspace, uint32_t pixel) {
    switch (input_colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            pixel = ((pixel & 0xFF) << 8) | ((pixel >> 8) & 0xFF);
            break;
        default:
            break;
    }
    // Bits above the 16-bit value must go, or `p >> 11` would spill out of its channel.
    uint32_t p = pixel & 0xFFFF;
    uint32_t r, g, b;
    switch (input_colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
            // The low bits stay zero, so 0xFFFF becomes 0xF8FCF8; packing that as RGB565 gives
            // 0xFFFF again.
            r = (p >> 11) << 3;
            g = ((p >> 5) & 0x3F) << 2;
            b = (p & 0x1F) << 3;
            break;
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
            r = (p & 0x1F) << 3;
            g = ((p >> 5) & 0x3F) << 2;
            b = (p >> 11) << 3;
            break;
        case DISPLAYIO_COLORSPACE_RGB555:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
            r = (p >> 10) & 0x1F;
            g = (p >> 5) & 0x1F;
            b = p & 0x1F;
            // Repeating the top bits below fills the whole range: 31 becomes 255 and 16 becomes
            // 132.
            r = r << 3 | r >> 2;
            g = g << 3 | g >> 2;
            b = b << 3 | b >> 2;
            break;
        case DISPLAYIO_COLORSPACE_BGR555:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            r = p & 0x1F;
            g = (p >> 5) & 0x1F;
            b = (p >> 10) & 0x1F;
            r = r << 3 | r >> 2;
            g = g << 3 | g >> 2;
            b = b << 3 | b >> 2;
            break;
        case DISPLAYIO_COLORSPACE_L8:
            return (pixel & 0xFF) * 0x010101;
        case DISPLAYIO_COLORSPACE_RGB888:
        default:
            return pixel;
    }
    return r << 16 | g << 8 | b;
}

// The products are meant to wrap modulo 2^32, hence the unsigned type. The 31 bits kept are scaled
// to 0..255, and the same n always gives the same noise.
static uint32_t noise1(uint32_t n) {
    n ^= n >> 13;
    uint32_t m = (n * (n * n * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
    return static_cast<uint32_t>(static_cast<float>(m) * (1.0f / 2147483648.0f) * 255.0f);
}

static uint32_t noise(uint32_t x, uint32_t y) {
    return noise1(x + y * 0xFFFFu);
}

// Without the cap, 250 + 7 would carry into the next channel when the colour is put together
// again.
static uint32_t add_capped(uint32_t channel, uint32_t amount) {
    uint32_t v = channel + amount;
    return v > 255 ? 255 : v;
}

void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t c = input_pixel->pixel & 0xFFFFFF;
    if (dither) {
        uint32_t r = (c >> 16) & 0xFF;
        uint32_t g = (c >> 8) & 0xFF;
        uint32_t b = c & 0xFF;
        uint32_t nr = noise(input_pixel->tile_x, input_pixel->tile_y);
        // The offsets of 33 take each channel's noise from another place, so the three do not rise
        // together.
        uint32_t ng = noise(input_pixel->tile_x + 33u, input_pixel->tile_y);
        uint32_t nb = noise(input_pixel->tile_x, input_pixel->tile_y + 33u);
        if (colorspace->depth == 16) {
            // The noise spans just the bits RGB565 will drop: three for red and blue, two for
            // green.
            r = add_capped(r, nr & 7);
            g = add_capped(g, ng & 3);
            b = add_capped(b, nb & 7);
        } else {
            // Depth 1 gives mask 0x7F and depth 4 gives 0x0F. From 8 bits up the noise is masked
            // to nothing, which also avoids an undefined shift by 32.
            uint32_t mask = colorspace->depth < 8 ? 0xFFu >> colorspace->depth : 0;
            r = add_capped(r, nr & mask);
            g = add_capped(g, ng & mask);
            b = add_capped(b, nb & mask);
        }
        c = r << 16 | g << 8 | b;
    }
    uint8_t depth = colorspace->depth;
    if (depth == 16) {
        uint16_t p = displayio_colorconverter_compute_rgb565(c);
        if (colorspace->reverse_bytes_in_word) {
            p = static_cast<uint16_t>((p >> 8) | (p << 8));
        }
        output_color->pixel = p;
        return;
    }
    // Tested before grayscale, since an accent colorspace may set that flag too and would
    // otherwise lose its accents.
    if (colorspace->tricolor || colorspace->fourcolor) {
        uint8_t luma = displayio_colorconverter_compute_luma(c);
        output_color->pixel = depth < 8 ? luma >> (8 - depth) : luma;
        uint8_t chroma = displayio_colorconverter_compute_chroma(c);
        uint8_t hue = displayio_colorconverter_compute_hue(c);
        if (colorspace->tricolor) {
            displayio_colorconverter_compute_tricolor(colorspace, hue, chroma, output_color);
        } else {
            displayio_colorconverter_compute_fourcolor(colorspace, hue, chroma, output_color);
        }
        return;
    }
    if (colorspace->grayscale && depth <= 8) {
        uint8_t luma = displayio_colorconverter_compute_luma(c);
        // With depth 2 and a shift of 6, luma 200 gives 3.
        output_color->pixel = (luma >> colorspace->grayscale_bit) & ((1u << depth) - 1);
        return;
    }
    if (depth == 24 || depth == 32) {
        output_color->pixel = c;
        return;
    }
    if (!colorspace->grayscale && depth == 8) {
        output_color->pixel = displayio_colorconverter_compute_rgb332(c);
        return;
    }
    if (!colorspace->grayscale && depth == 4) {
        if (colorspace->sixcolor) {
            output_color->pixel = displayio_colorconverter_compute_sixcolor(c);
        } else if (colorspace->sevencolor) {
            output_color->pixel = displayio_colorconverter_compute_sevencolor(c);
        } else {
            output_color->pixel = displayio_colorconverter_compute_rgbd(c);
        }
        return;
    }
    // No format matched, for example depth 1 without grayscale or accents: the pixel is marked
    // transparent and its value is left unset.
    output_color->opaque = false;
}
