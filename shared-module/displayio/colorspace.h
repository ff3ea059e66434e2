// A display's native pixel format, and the pixel records a tile grid hands
// to a shader (a Palette or a ColorConverter) and gets back.
#pragma once

#include <cstdint>

struct _displayio_colorspace_t {
    uint8_t depth;          // bits per native pixel
    uint8_t bytes_per_cell; // smallest addressable cell of display memory
    uint8_t tricolor_hue;   // 0-239 hue drawn in the accent colour
    uint8_t fourcolor_hue;  // hue drawn in the second accent colour
    uint8_t grayscale_bit;  // right shift of the 8-bit luma
    bool grayscale;
    bool tricolor;
    bool fourcolor;
    bool sixcolor;
    bool sevencolor;
    bool pixels_in_byte_share_row;
    bool reverse_pixels_in_byte;
    bool reverse_bytes_in_word;
    bool dither;
};

struct displayio_input_pixel_t {
    uint32_t pixel; // the bitmap value
    uint16_t x;     // display coordinates
    uint16_t y;
    uint8_t tile;
    uint16_t tile_x; // inside the tile; the dithering noise is keyed on these
    uint16_t tile_y;
};

struct displayio_output_pixel_t {
    uint32_t pixel;
    bool opaque; // preset true by the caller; shaders only clear it
};
