// displayio.Bitmap: a two-dimensional array of unsigned values packed at 1,
// 2, 4, 8, 16 or 32 bits into rows of whole 32-bit words, with the rectangle
// changed since the last refresh.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

struct displayio_bitmap_t {
    ku_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data; // nullptr once deinitialised
    uint16_t stride; // 32-bit words per row
    uint8_t bits_per_value;
    uint8_t x_shift; // log2 of values per byte; 0 from 8 bits up
    uint32_t x_mask;
    displayio_area_t dirty_area;
    uint16_t bitmask;
    bool read_only;
    bool data_alloc; // data is ours to free
};

extern const ku_obj_type_t displayio_bitmap_type;

// Both mark the whole bitmap dirty. [bits_per_value] other than 1, 2, 4, 8,
// 16 or 32 raises NotImplementedError; storage that does not fit raises
// MemoryError (no collection is run for it).
void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value);
// With [data] the bitmap uses that caller-owned storage (height x stride
// words) and never frees it.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only);
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self);
bool common_hal_displayio_bitmap_deinited(const displayio_bitmap_t *self);

uint16_t common_hal_displayio_bitmap_get_width(const displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_height(const displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_bits_per_value(const displayio_bitmap_t *self);

// 0 outside the bitmap.
uint32_t common_hal_displayio_bitmap_get_pixel(const displayio_bitmap_t *self, int16_t x, int16_t y);
// Marks the pixel dirty, then stores; outside coordinates are ignored.
void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
// Stores without touching the dirty area; outside coordinates are ignored.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value);

// Unites [area] (canonicalised) into the dirty area, clipped to the bitmap.
// All writers raise RuntimeError "Read-only" on a read-only bitmap.
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
// The dirty area linked in front of [tail] when there is one, else [tail].
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);

// Raises RuntimeError "Read-only" when [self] is read-only.
void displayio_bitmap_check_writable(const displayio_bitmap_t *self);
