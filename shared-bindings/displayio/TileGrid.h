// Argument handling shared by displayio.TileGrid and the shaders that
// address its cells.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The cell named by [index] (an int i for (i mod width, i div width), or a
// pair (x, y)); IndexError "Tile index out of bounds" outside the grid and
// NotImplementedError for a slice.
void displayio_tilegrid_cell_from_index(ku_obj_t index, uint16_t width, uint16_t height, uint16_t *x,
                                        uint16_t *y);
