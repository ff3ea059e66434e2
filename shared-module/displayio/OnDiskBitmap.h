// displayio.OnDiskBitmap: a read-only pixel source that reads each pixel on
// demand from a BMP file kept open for the object's life.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct displayio_ondiskbitmap_t {
    ku_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t data_offset; // file offset of the pixel array
    uint16_t stride;      // bytes per file row
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    ku_obj_t file;
    ku_obj_t pixel_shader; // a Palette or a ColorConverter
    bool bitfield_compressed;
    uint8_t bits_per_pixel;
};

extern const ku_obj_type_t displayio_ondiskbitmap_type;

// [file] is an open binary stream. Raises for files it cannot show.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, ku_obj_t file);
// A palette index or an RGB888 colour; 0 outside the image or on a failed read.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_width(const displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(const displayio_ondiskbitmap_t *self);
ku_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(const displayio_ondiskbitmap_t *self);
