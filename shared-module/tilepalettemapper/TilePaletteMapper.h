// tilepalettemapper.TilePaletteMapper: a shader that gives each cell of one
// tile grid its own table from bitmap values to the values its inner shader
// (a Palette or ColorConverter) converts. Bound to one grid for its life;
// the tables are made when it is bound, one row of input_color_count
// values per cell.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

struct tilepalettemapper_tilepalettemapper_t {
    ku_obj_base_t base;
    ku_obj_t pixel_shader; // the native Palette or ColorConverter
    ku_obj_t tilegrid;     // None until bound
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t input_color_count;
    uint32_t *tile_mappings; // cells x input_color_count, row-major by cell
};

extern const ku_obj_type_t tilepalettemapper_tilepalettemapper_type;

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              ku_obj_t pixel_shader, uint16_t input_color_count);
// Binds the mapper to [tilegrid] of [width] x [height] cells: identity
// tables over a Palette, zeros over a ColorConverter. A second binding
// raises RuntimeError.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, ku_obj_t tilegrid,
                                              uint16_t width, uint16_t height);
bool tilepalettemapper_tilepalettemapper_is_bound(const tilepalettemapper_tilepalettemapper_t *self);
// Entry [i] of cell (x, y)'s table; the cell must be inside the bound grid.
uint32_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(const tilepalettemapper_tilepalettemapper_t *self,
                                                                    uint16_t x, uint16_t y, uint16_t i);
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, uint16_t i, uint32_t value);
// Marks cell (x, y) for redrawing in the bound grid, after its table changed.
void tilepalettemapper_tilepalettemapper_mark_cell_dirty(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                         uint16_t y);
// Colours [input] of cell (x, y). A value with no table entry is drawn
// transparent; a cell outside the bound grid goes to the inner shader as is.
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input,
                                                   displayio_output_pixel_t *output, uint16_t x, uint16_t y);
