// Palette entries and their lookup. Without dithering each entry keeps its
// native value for one colourspace, so a refresh converts each colour once.
#include "shared-module/displayio/Palette.h"

#include "py/misc.h"
#include "shared-module/displayio/ColorConverter.h"

// Keeps a table of colours and turns an index into a native pixel for a colourspace. Changes to
// colour or transparency set needs_refresh, which stays set until displayio_palette_finish_refresh
// clears it. The lookup fills each entry's cache as it goes, and changing the colour empties it.
// Only the lookup checks its index; the other entry functions need one below color_count.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither) {
    self->color_count = color_count;
    self->colors = static_cast<_displayio_color_t *>(
        m_malloc_without_collect(sizeof(_displayio_color_t) * color_count));
    self->needs_refresh = false;
    self->dither = dither;
}

uint32_t common_hal_displayio_palette_get_len(const displayio_palette_t *self) {
    return self->color_count;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t color) {
    _displayio_color_t *c = &self->colors[index];
    // Setting the same colour again keeps the cached value and causes no redraw.
    if (c->rgb888 == color) {
        return;
    }
    c->rgb888 = color;
    // Without this the lookup would go on returning the old colour's native value.
    c->cached_colorspace = nullptr;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(const displayio_palette_t *self, uint32_t index) {
    return self->colors[index].rgb888;
}

// The cached value can stay, because the lookup tests transparency before it looks at the cache.
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = true;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = false;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(const displayio_palette_t *self, uint32_t index) {
    return self->colors[index].transparent;
}

void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) {
    self->dither = dither;
}

bool common_hal_displayio_palette_get_dither(const displayio_palette_t *self) {
    return self->dither;
}

void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t index = input_pixel->pixel;
    if (index >= self->color_count || self->colors[index].transparent) {
        output_color->opaque = false;
        return;
    }
    _displayio_color_t *c = &self->colors[index];
    // The grayscale settings are compared as well as the pointer, so a colourspace object whose
    // settings changed in place does not get a stale value. Dithered results are never taken from
    // the cache.
    if (!self->dither && c->cached_colorspace == colorspace &&
        c->cached_colorspace_grayscale_bit == colorspace->grayscale_bit &&
        c->cached_colorspace_grayscale == colorspace->grayscale) {
        // The opaque flag is not touched on a hit, so the caller must set it to true beforehand,
        // as displayio_tilegrid_fill_area does.
        output_color->pixel = c->cached_color;
        return;
    }
    // The copy swaps the index for the entry's colour and keeps the pixel's other fields for the
    // conversion, leaving the caller's input as it was.
    displayio_input_pixel_t rgb = *input_pixel;
    rgb.pixel = c->rgb888;
    displayio_convert_color(colorspace, self->dither, &rgb, output_color);
    // A pixel the colourspace cannot show is not cached: a hit would draw it.
    if (!self->dither && output_color->opaque) {
        c->cached_colorspace = colorspace;
        c->cached_color = output_color->pixel;
        c->cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
        c->cached_colorspace_grayscale = colorspace->grayscale;
    }
}

bool displayio_palette_needs_refresh(const displayio_palette_t *self) {
    return self->needs_refresh;
}

void displayio_palette_finish_refresh(displayio_palette_t *self) {
    self->needs_refresh = false;
}
