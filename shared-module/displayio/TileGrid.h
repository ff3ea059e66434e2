// displayio.TileGrid: a grid of cells, each showing one tile cut from a
// bitmap and coloured by a pixel shader. The grid keeps three rectangles: the
// local one changed since the last refresh, the display rectangle drawn last
// time (empty before the first draw) and the one it covers now; the refresh
// cycle links them into its list without allocating.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_tilegrid_t {
    ku_obj_base_t base;
    ku_obj_t bitmap;       // a Bitmap or OnDiskBitmap
    ku_obj_t pixel_shader; // None draws the raw bitmap values
    int16_t x;
    int16_t y;
    uint16_t pixel_width;
    uint16_t pixel_height;
    uint16_t bitmap_width_in_tiles;
    // Wider than a tile index: a bitmap of 1x1 tiles can hold more tiles
    // than 16 bits count; only the first 65536 can be shown.
    uint32_t tiles_in_bitmap;
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t tile_width;
    uint16_t tile_height;
    uint16_t top_left_x;
    uint16_t top_left_y;
    // Row-major tile indexes, 8 bits each below 256 tiles, else 16. Up to 4
    // bytes of them live in the field itself (inline_tiles).
    union {
        uint8_t *heap;
        uint8_t bytes[4];
    } tiles;
    const displayio_buffer_transform_t *absolute_transform; // null outside a group
    displayio_area_t dirty_area;    // local coordinates
    displayio_area_t previous_area; // display coordinates, x1 == x2 before the first draw
    displayio_area_t current_area;  // display coordinates
    bool partial_change : 1;
    bool full_change : 1;
    bool moved : 1;
    bool inline_tiles : 1;
    bool in_group : 1;
    bool flip_x : 1;
    bool flip_y : 1;
    bool transpose_xy : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool rendered_hidden : 1;
};
static_assert(sizeof(uint8_t *) <= 4, "inline tiles share the pointer's four bytes");

extern const ku_obj_type_t displayio_tilegrid_type;

// [bitmap_width]/[bitmap_height] are the bitmap's size; the tile size must
// divide it (checked by the caller). Raises MemoryError when the tile array
// does not fit (no collection is run for it).
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, ku_obj_t bitmap, uint16_t bitmap_width,
                                             uint16_t bitmap_height, ku_obj_t pixel_shader, uint16_t width,
                                             uint16_t height, uint16_t tile_width, uint16_t tile_height,
                                             int16_t x, int16_t y, uint16_t default_tile);

bool common_hal_displayio_tilegrid_get_hidden(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden);
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden);
int16_t common_hal_displayio_tilegrid_get_x(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x);
int16_t common_hal_displayio_tilegrid_get_y(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y);
bool common_hal_displayio_tilegrid_get_flip_x(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x);
bool common_hal_displayio_tilegrid_get_flip_y(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y);
bool common_hal_displayio_tilegrid_get_transpose_xy(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy);
ku_obj_t common_hal_displayio_tilegrid_get_pixel_shader(const displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, ku_obj_t pixel_shader);
ku_obj_t common_hal_displayio_tilegrid_get_bitmap(const displayio_tilegrid_t *self);
// The caller checks that the new bitmap has the old one's size.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, ku_obj_t bitmap);
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// Whether (x, y) in the parent's coordinates lies on the grid.
bool common_hal_displayio_tilegrid_contains(const displayio_tilegrid_t *self, int32_t x, int32_t y);

// The cell must be inside the grid; a tile index at or beyond the bitmap's
// tile count raises ValueError "Tile index out of bounds".
uint16_t common_hal_displayio_tilegrid_get_tile(const displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile);
// Marks cell (x, y) for redrawing where it is shown now (after scrolling).
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y);

// Gives the grid its parent's transform (null: none) and recomputes where
// it lies on the display.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform);
// Paints the grid's part of [area] into [buffer] (native pixels, row-major,
// [area]'s width per row), skipping pixels whose [mask] bit is set and
// setting the bit of every pixel it paints. True when it painted all of
// [area].
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
// Links the display rectangles that need redrawing in front of [tail] and
// returns the new head.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail);
// Called once every display has drawn the grid.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self);
// The rectangle drawn last; false when the grid was never drawn.
bool displayio_tilegrid_get_previous_area(const displayio_tilegrid_t *self, displayio_area_t *area);
