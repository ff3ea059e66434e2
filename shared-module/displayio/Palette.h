// displayio.Palette: a table of RGB888 colours with per-entry transparency
// and a cache of each entry's native value for the last colourspace asked.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

struct _displayio_color_t {
    uint32_t rgb888;
    const _displayio_colorspace_t *cached_colorspace; // nullptr when stale
    uint32_t cached_color;
    uint8_t cached_colorspace_grayscale_bit;
    bool cached_colorspace_grayscale;
    bool transparent;
};

struct displayio_palette_t {
    ku_obj_base_t base;
    _displayio_color_t *colors;
    uint32_t color_count;
    bool needs_refresh;
    bool dither;
};

extern const ku_obj_type_t displayio_palette_type;

// Entries start black, opaque and uncached. MemoryError when they do not fit.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither);
uint32_t common_hal_displayio_palette_get_len(const displayio_palette_t *self);
void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t color);
uint32_t common_hal_displayio_palette_get_color(const displayio_palette_t *self, uint32_t index);
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index);
void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index);
bool common_hal_displayio_palette_is_transparent(const displayio_palette_t *self, uint32_t index);
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither);
bool common_hal_displayio_palette_get_dither(const displayio_palette_t *self);

// The native value of entry [input_pixel->pixel]; clears [output_color]'s
// opaque flag for an index outside the table or a transparent entry.
void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color);
bool displayio_palette_needs_refresh(const displayio_palette_t *self);
void displayio_palette_finish_refresh(displayio_palette_t *self);
