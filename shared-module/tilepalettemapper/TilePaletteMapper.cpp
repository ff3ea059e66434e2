// Per-cell colour tables in front of a Palette or ColorConverter.
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/shade.h"

// Remaps a pixel value through a table chosen by grid cell, then lets the inner shader turn the
// result into a colour. Construction leaves the mapper unbound and without tables; binding
// allocates one block for all cells, and only then may entries be read or written. Shading passes
// the looked-up entry back through displayio_shade_pixel.
void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              ku_obj_t pixel_shader, uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    self->tilegrid = ku_const_none;
    self->width_in_tiles = 0;
    self->height_in_tiles = 0;
    self->input_color_count = input_color_count;
    self->tile_mappings = nullptr;
}

bool tilepalettemapper_tilepalettemapper_is_bound(const tilepalettemapper_tilepalettemapper_t *self) {
    return self->tilegrid != ku_const_none;
}

void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, ku_obj_t tilegrid,
                                              uint16_t width, uint16_t height) {
    if (tilepalettemapper_tilepalettemapper_is_bound(self)) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    // The cast widens the product before it can overflow an int; 10 x 4 cells of 16 colours give
    // 640 entries.
    size_t entries = static_cast<size_t>(width) * height * self->input_color_count;
    uint32_t *tables = m_new<uint32_t>(entries);
    bool identity = ku_obj_is_obj(self->pixel_shader) && ku_obj_get_type(self->pixel_shader) == &displayio_palette_type;
    for (size_t i = 0; i < entries; i++) {
        // The remainder restarts the count for each cell: with 4 colours, entry 6 is slot 2 of the
        // second table and holds 2.
        tables[i] = identity ? static_cast<uint32_t>(i % self->input_color_count) : 0;
    }
    self->tile_mappings = tables;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    // Set last because this field marks the mapper as bound; if the allocation raises, it stays
    // unbound.
    self->tilegrid = tilegrid;
}

static uint32_t *table_of(const tilepalettemapper_tilepalettemapper_t *self, uint16_t x, uint16_t y) {
    // Nothing is range-checked here. In a grid 10 wide with 16 colours, cell (3, 2) starts at (2 x
    // 10 + 3) x 16 = 368.
    return self->tile_mappings + (static_cast<size_t>(y) * self->width_in_tiles + x) * self->input_color_count;
}

uint32_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(const tilepalettemapper_tilepalettemapper_t *self,
                                                                    uint16_t x, uint16_t y, uint16_t i) {
    return table_of(self, x, y)[i];
}

void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, uint16_t i, uint32_t value) {
    // Changes the table only; marking the cell for redraw is a separate call.
    table_of(self, x, y)[i] = value;
}

void tilepalettemapper_tilepalettemapper_mark_cell_dirty(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                         uint16_t y) {
    displayio_tilegrid_mark_tile_dirty(ku_obj_to_ptr<displayio_tilegrid_t>(self->tilegrid), x, y);
}

void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input,
                                                   displayio_output_pixel_t *output, uint16_t x, uint16_t y) {
    if (x >= self->width_in_tiles || y >= self->height_in_tiles) {
        // Before binding, width and height are 0, so every pixel takes this path unmapped.
        displayio_shade_pixel(self->pixel_shader, colorspace, input, output, x, y);
        return;
    }
    if (input->pixel >= self->input_color_count) {
        output->opaque = false;
        return;
    }
    // Zeroed apart from the pixel value, so the inner shader sees none of the input's other
    // fields.
    displayio_input_pixel_t mapped = {};
    mapped.pixel = table_of(self, x, y)[input->pixel];
    displayio_shade_pixel(self->pixel_shader, colorspace, &mapped, output, x, y);
}
