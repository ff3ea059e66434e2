// What a tile grid reads and colours each pixel through: its pixel source
// (a Bitmap or OnDiskBitmap) and its shader (a Palette, ColorConverter,
// TilePaletteMapper, or None for the raw values).
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

bool displayio_source_is_bitmap(ku_obj_t source);
// 0 outside the source.
uint32_t displayio_read_source_pixel(ku_obj_t source, int16_t x, int16_t y);
// [column]/[row] are the grid cell, for a shader that maps each cell.
void displayio_shade_pixel(ku_obj_t shader, const _displayio_colorspace_t *colorspace,
                           const displayio_input_pixel_t *input, displayio_output_pixel_t *output,
                           uint16_t column, uint16_t row);
bool displayio_shader_needs_refresh(ku_obj_t shader);
void displayio_shader_finish_refresh(ku_obj_t shader);
