// ColorConverter: a shader from one packed input format to the display's
// native format, caching the last conversion when it does not dither.
#include "shared-module/displayio/ColorConverter.h"

#include "py/runtime.h"

// Turns packed input colours into native display pixels in two steps, first to RGB888 and then to
// the target colourspace. The public convert call and the drawing path share
// displayio_colorconverter_convert; the former supplies the converter's own 16-bit output
// colourspace. A single transparent colour is tested before anything else, and one undithered
// result is remembered for runs of equal pixels.
void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = static_cast<uint8_t>(input_colorspace);
    self->output_colorspace = _displayio_colorspace_t{};
    self->output_colorspace.depth = 16;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
    // No conversion target has a null address, so the cache cannot match until a result has been
    // stored.
    self->cached_colorspace = nullptr;
    self->cached_input_pixel = 0;
    self->cached_output_color = 0;
}

uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, uint32_t color) {
    displayio_input_pixel_t in = {color, 0, 0, 0, 0, 0};
    // Opaque is set beforehand because a cache hit writes only the pixel.
    displayio_output_pixel_t out = {0, true};
    displayio_colorconverter_convert(self, &self->output_colorspace, &in, &out);
    return out.pixel;
}

void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    // The cache can stay: it is filled only by undithered conversions and ignored while dithering
    // is on.
    self->dither = dither;
}

bool common_hal_displayio_colorconverter_get_dither(const displayio_colorconverter_t *self) {
    return self->dither;
}

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color) {
    // Changing the transparent colour therefore takes a make_opaque call first.
    if (self->transparent_color != DISPLAYIO_NO_TRANSPARENT_COLOR) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = color;
}

// The colour argument is ignored, as there is at most one transparent colour to clear.
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t) {
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input_pixel,
                                      displayio_output_pixel_t *output_color) {
    uint32_t pixel = input_pixel->pixel;
    // Compares the raw input value, so the transparent colour must be given in the input format,
    // not as RGB888. The output pixel is left unwritten.
    if (pixel == self->transparent_color) {
        output_color->opaque = false;
        return;
    }
    // The target is matched by address, not by content. Dithered results depend on the tile
    // position as well as the colour, so they bypass the cache.
    if (!self->dither && self->cached_colorspace == colorspace && self->cached_input_pixel == pixel) {
        output_color->pixel = self->cached_output_color;
        return;
    }
    // The copy keeps the tile coordinates that dithering needs while its colour is replaced by the
    // RGB888 value.
    displayio_input_pixel_t rgb = *input_pixel;
    rgb.pixel = displayio_colorconverter_convert_pixel(static_cast<displayio_colorspace_t>(self->input_colorspace),
                                                       pixel);
    displayio_convert_color(colorspace, self->dither, &rgb, output_color);
    // A pixel the colourspace cannot show is not cached: a hit would draw it.
    if (!self->dither && output_color->opaque) {
        self->cached_colorspace = colorspace;
        self->cached_input_pixel = pixel;
        self->cached_output_color = output_color->pixel;
    }
}

bool displayio_colorconverter_needs_refresh(const displayio_colorconverter_t *) {
    return false;
}

void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *) {
}
