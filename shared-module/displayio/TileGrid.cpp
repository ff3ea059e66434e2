// Tile grids: tile storage, the display rectangle a grid covers under its
// parent's transform, what each change marks for redrawing, and the fill
// that paints a display rectangle from the grid's tiles.
#include "shared-module/displayio/TileGrid.h"

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/shade.h"

// Maps a grid of tile indexes onto the display and paints it. Setters either recompute
// current_area, which sets moved, or flag a full or partial change. At refresh,
// displayio_tilegrid_get_refresh_areas turns those flags into display rectangles,
// displayio_tilegrid_fill_area paints the requested areas, and displayio_tilegrid_finish_refresh
// records what is now on screen and clears the flags. The steps must run in that order, because
// the rectangles handed out are the grid's own fields and the next round compares against
// previous_area.
static bool tiles_are_wide(const displayio_tilegrid_t *self) {
    return self->tiles_in_bitmap >= 256;
}

static uint8_t *tile_bytes(displayio_tilegrid_t *self) {
    return self->inline_tiles ? self->tiles.bytes : self->tiles.heap;
}

static const uint8_t *tile_bytes(const displayio_tilegrid_t *self) {
    return self->inline_tiles ? self->tiles.bytes : self->tiles.heap;
}

// Wide tiles take two bytes, low byte first, so that a bitmap with 300 tiles can be indexed up to
// 299. tiles_in_bitmap must not cross 256 once the tiles are stored, or they would be read in the
// wrong width.
static uint16_t read_tile(const displayio_tilegrid_t *self, uint32_t index) {
    const uint8_t *t = tile_bytes(self);
    if (tiles_are_wide(self)) {
        return static_cast<uint16_t>(t[2 * index] | t[2 * index + 1] << 8);
    }
    return t[index];
}

static void write_tile(displayio_tilegrid_t *self, uint32_t index, uint16_t tile) {
    uint8_t *t = tile_bytes(self);
    if (tiles_are_wide(self)) {
        t[2 * index] = static_cast<uint8_t>(tile);
        t[2 * index + 1] = static_cast<uint8_t>(tile >> 8);
    } else {
        t[index] = static_cast<uint8_t>(tile);
    }
}

// A grid without a parent transform falls back to null_transform, so callers need no null check.
static const displayio_buffer_transform_t *transform_of(const displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

// A negative dx or dy makes the far edge come out smaller than the near one; swapping restores x1
// <= x2. With t->x = 100, dx = -1, x = 10 and a width of 20, the edges 90 and 70 become 70 and 90.
static void order(int32_t *a, int32_t *b) {
    if (*a > *b) {
        int32_t t = *a;
        *a = *b;
        *b = t;
    }
}

// Recomputes the display rectangle and sets moved, even if the result equals the old one. Anything
// that changes the position, the extent or the transform has to come through here, since painting
// and refresh both rely on current_area.
static void update_current_area(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t w = self->pixel_width, h = self->pixel_height;
    // Transposing the grid itself swaps only its extent; x and y still name the same corner within
    // the parent.
    if (self->transpose_xy) {
        int32_t s = w;
        w = h;
        h = s;
    }
    int32_t x1, x2, y1, y2;
    if (!t->transpose_xy) {
        x1 = t->x + t->dx * self->x;
        x2 = t->x + t->dx * (self->x + w);
        y1 = t->y + t->dy * self->y;
        y2 = t->y + t->dy * (self->y + h);
    } else {
        // The grid's x runs along the display's y.
        y1 = t->y + t->dy * self->x;
        y2 = t->y + t->dy * (self->x + w);
        x1 = t->x + t->dx * self->y;
        x2 = t->x + t->dx * (self->y + h);
    }
    order(&x1, &x2);
    order(&y1, &y2);
    self->current_area.x1 = static_cast<int16_t>(x1);
    self->current_area.x2 = static_cast<int16_t>(x2);
    self->current_area.y1 = static_cast<int16_t>(y1);
    self->current_area.y2 = static_cast<int16_t>(y2);
    self->moved = true;
}

// tile_width and tile_height must not be zero, as both divide here. The order matters too:
// tiles_in_bitmap decides the storage width, and inline_tiles decides where write_tile stores.
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, ku_obj_t bitmap, uint16_t bitmap_width,
                                             uint16_t bitmap_height, ku_obj_t pixel_shader, uint16_t width,
                                             uint16_t height, uint16_t tile_width, uint16_t tile_height,
                                             int16_t x, int16_t y, uint16_t default_tile) {
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->x = x;
    self->y = y;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    // Whole tiles only: a 20-pixel-wide bitmap with 8-pixel tiles has 2 tiles per row, and the
    // last 4 columns are not used.
    self->bitmap_width_in_tiles = static_cast<uint16_t>(bitmap_width / tile_width);
    self->tiles_in_bitmap = static_cast<uint32_t>(self->bitmap_width_in_tiles) * (bitmap_height / tile_height);
    self->pixel_width = static_cast<uint16_t>(width * tile_width);
    self->pixel_height = static_cast<uint16_t>(height * tile_height);
    self->top_left_x = 0;
    self->top_left_y = 0;
    uint32_t cells = static_cast<uint32_t>(width) * height;
    uint32_t bytes = cells * (tiles_are_wide(self) ? 2 : 1);
    // Small grids keep their tiles inside the object and need no allocation.
    self->inline_tiles = bytes <= sizeof(self->tiles.bytes);
    self->tiles.heap = nullptr;
    if (!self->inline_tiles) {
        self->tiles.heap = static_cast<uint8_t *>(m_malloc_without_collect(bytes));
    }
    for (uint32_t i = 0; i < cells; i++) {
        write_tile(self, i, default_tile);
    }
    self->absolute_transform = nullptr;
    self->dirty_area = displayio_area_t{0, 0, 0, 0, nullptr};
    // An empty rectangle means nothing has been drawn yet, so the first refresh draws the whole
    // grid.
    self->previous_area = displayio_area_t{-1, -1, -1, -1, nullptr};
    self->partial_change = false;
    self->full_change = false;
    self->in_group = false;
    self->flip_x = false;
    self->flip_y = false;
    self->transpose_xy = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->rendered_hidden = false;
    update_current_area(self);
}

bool common_hal_displayio_tilegrid_get_hidden(const displayio_tilegrid_t *self) {
    return self->hidden;
}

void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    // Either way the group must ask the grid again: once for the place it
    // leaves, or for the whole grid when it shows again.
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    // Either way the group must ask the grid again: once for the place it
    // leaves, or for the whole grid when it shows again.
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

int16_t common_hal_displayio_tilegrid_get_x(const displayio_tilegrid_t *self) {
    return self->x;
}

// Setting the same position returns early, because update_current_area would mark the grid as
// moved and cause a redraw.
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    self->x = x;
    update_current_area(self);
}

int16_t common_hal_displayio_tilegrid_get_y(const displayio_tilegrid_t *self) {
    return self->y;
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->y = y;
    update_current_area(self);
}

bool common_hal_displayio_tilegrid_get_flip_x(const displayio_tilegrid_t *self) {
    return self->flip_x;
}

// Flipping leaves the covered rectangle as it is and changes only which pixel lands where, so a
// full change is enough.
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x == flip_x) {
        return;
    }
    self->flip_x = flip_x;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_y(const displayio_tilegrid_t *self) {
    return self->flip_y;
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y == flip_y) {
        return;
    }
    self->flip_y = flip_y;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_transpose_xy(const displayio_tilegrid_t *self) {
    return self->transpose_xy;
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same rectangle either way.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    // The rectangle's shape changes, and through moved both the old and the new one get redrawn.
    update_current_area(self);
}

ku_obj_t common_hal_displayio_tilegrid_get_pixel_shader(const displayio_tilegrid_t *self) {
    return self->pixel_shader;
}

void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, ku_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    self->full_change = true;
}

ku_obj_t common_hal_displayio_tilegrid_get_bitmap(const displayio_tilegrid_t *self) {
    return self->bitmap;
}

// The tile size and tile counts from construction stay in force, and so does the storage width of
// the tiles.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, ku_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

// The offset is applied when cells are looked up, so scrolling moves no stored tiles. Cells that
// leave one edge come back at the opposite one.
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_contains(const displayio_tilegrid_t *self, int32_t x, int32_t y) {
    return x >= self->x && x < self->x + static_cast<int32_t>(self->pixel_width) && y >= self->y &&
           y < self->y + static_cast<int32_t>(self->pixel_height);
}

// Tiles are stored row by row; x and y are storage positions, independent of the top-left offset,
// and must lie inside the grid.
uint16_t common_hal_displayio_tilegrid_get_tile(const displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    return read_tile(self, static_cast<uint32_t>(y) * self->width_in_tiles + x);
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile) {
    // The limit keeps the tile inside the bitmap and also guarantees that it fits the storage
    // width.
    if (tile >= self->tiles_in_bitmap) {
        ku_raise_ValueError(KU_ERROR_TEXT("Tile index out of bounds"));
    }
    write_tile(self, static_cast<uint32_t>(y) * self->width_in_tiles + x, tile);
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

// Finds where a stored cell currently appears, the reverse of the lookup in
// displayio_tilegrid_fill_area. With 4 columns and top_left_x = 3, x = 1 gives (1 - 3) % 4 = -2,
// and adding 4 gives column 2; painting column 2 reads (2 + 3) % 4 = 1 again.
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    int32_t column = (static_cast<int32_t>(x) - self->top_left_x) % self->width_in_tiles;
    if (column < 0) {
        column += self->width_in_tiles;
    }
    int32_t row = (static_cast<int32_t>(y) - self->top_left_y) % self->height_in_tiles;
    if (row < 0) {
        row += self->height_in_tiles;
    }
    displayio_area_t cell;
    cell.x1 = static_cast<int16_t>(column * self->tile_width);
    cell.x2 = static_cast<int16_t>(cell.x1 + self->tile_width);
    cell.y1 = static_cast<int16_t>(row * self->tile_height);
    cell.y2 = static_cast<int16_t>(cell.y1 + self->tile_height);
    // dirty_area holds leftovers from an earlier refresh until partial_change is set, so the first
    // cell replaces it and later ones widen it. Until the refresh it is in unflipped, unscaled
    // grid pixels.
    if (!self->partial_change) {
        displayio_area_copy(&cell, &self->dirty_area);
    } else {
        displayio_area_union(&self->dirty_area, &cell, &self->dirty_area);
    }
    self->partial_change = true;
}

// The pointer is kept, not a copy, so the transform has to outlive its use here. After its
// contents change this must be called again, or current_area stays at the old place.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform) {
    self->absolute_transform = transform;
    update_current_area(self);
}

// Stores one opaque native pixel at [offset] of the area's buffer.
static void store_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint32_t offset,
                        uint32_t width, uint32_t value) {
    uint8_t depth = colorspace->depth;
    if (depth == 16) {
        reinterpret_cast<uint16_t *>(buffer)[offset] = static_cast<uint16_t>(value);
    } else if (depth == 32) {
        buffer[offset] = value;
    } else if (depth == 24) {
        uint8_t *b = reinterpret_cast<uint8_t *>(buffer) + 3 * offset;
        b[0] = static_cast<uint8_t>(value);
        b[1] = static_cast<uint8_t>(value >> 8);
        b[2] = static_cast<uint8_t>(value >> 16);
    } else if (depth == 8) {
        reinterpret_cast<uint8_t *>(buffer)[offset] = static_cast<uint8_t>(value);
    } else if (depth > 0 && depth < 8) {
        uint32_t k = 8 / depth;
        if (!colorspace->pixels_in_byte_share_row) {
            // The pixels of one byte run down a column of k rows.
            uint32_t row = offset / width, col = offset % width;
            // At depth 1 with width 16, offset 35 is row 2, column 3. It becomes 3 * 8 + 0 + 2 =
            // 26, which is bit 2 of byte 3.
            offset = col * k + (row / k) * k * width + row % k;
        }
        uint32_t shift = (offset % k) * depth;
        if (colorspace->reverse_pixels_in_byte) {
            // Puts the first pixel in the highest bits instead: at depth 2, the second pixel's
            // shift of 2 becomes 6 - 2 = 4.
            shift = (k - 1) * depth - shift;
        }
        // The value is ORed in so the byte's other pixels survive. That needs a buffer that starts
        // at zero and one write per pixel, which the mask ensures.
        reinterpret_cast<uint8_t *>(buffer)[offset / k] |= static_cast<uint8_t>(value << shift);
    }
}

// Paints the part of the area this grid covers, skipping pixels whose mask bit is set because a
// layer above already drew them. mask has one bit per pixel of the area, numbered row by row.
// Returning false tells the caller that layers below may still show.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if ((!self->inline_tiles && self->tiles.heap == nullptr) || self->hidden || self->hidden_by_parent) {
        return false;
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    // Coverage can be full only if the grid reaches every edge of the area; a transparent pixel
    // cancels it later.
    bool full_coverage = displayio_area_equal(area, &overlap);
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t area_width = displayio_area_width(area);
    int32_t area_height = displayio_area_height(area);
    int32_t x_stride = 1;
    int32_t y_stride = area_width;
    bool flip_x = self->flip_x, flip_y = self->flip_y;
    // Two transpositions cancel out, so only a difference between the grid and its parent swaps
    // the axes.
    bool transposed = self->transpose_xy != t->transpose_xy;
    if (transposed) {
        bool s = flip_x;
        flip_x = flip_y;
        flip_y = s;
    }
    int32_t start = 0;
    // A mirrored parent axis and a flip undo each other.
    bool backwards_x = (t->dx < 0) != flip_x;
    bool backwards_y = (t->dy < 0) != flip_y;
    // A backwards axis starts at its far end and steps down: in an area 10 pixels wide, start is 9
    // and x_stride is -1.
    if (backwards_x) {
        start += area_width - 1;
        x_stride = -1;
    }
    if (backwards_y) {
        start += (area_height - 1) * y_stride;
        y_stride = -y_stride;
    }
    displayio_area_t local;
    displayio_area_transform_within(backwards_x, backwards_y, transposed, &overlap, &self->current_area, &local);
    // From here x and y count scaled pixels from the corner of the grid's rectangle, not display
    // positions.
    int32_t start_x = local.x1 - self->current_area.x1;
    int32_t end_x = local.x2 - self->current_area.x1;
    int32_t start_y = local.y1 - self->current_area.y1;
    int32_t end_y = local.y2 - self->current_area.y1;
    // The gap between the area's edge and the overlap on the side where the walk begins. For an
    // area 0..10 and an overlap 4..10 it is 4 going forwards and 0 going backwards.
    int32_t x_shift = backwards_x ? area->x2 - overlap.x2 : overlap.x1 - area->x1;
    int32_t y_shift = backwards_y ? area->y2 - overlap.y2 : overlap.y1 - area->y1;
    if (transposed) {
        // Walk along bitmap rows, which run down the display.
        int32_t s = x_stride;
        x_stride = y_stride;
        y_stride = s;
        s = x_shift;
        x_shift = y_shift;
        y_shift = s;
    }
    // A scale of zero would divide by zero below, so it counts as 1.
    int32_t scale = t->scale != 0 ? t->scale : 1;
    displayio_input_pixel_t input;
    displayio_output_pixel_t output;
    for (int32_t y = start_y; y < end_y; y++) {
        int32_t row_start = start + (y - start_y + y_shift) * y_stride;
        int32_t local_y = y / scale;
        // Adding the top-left offset and wrapping turns the visible row into the stored one.
        uint16_t cell_row = static_cast<uint16_t>((local_y / self->tile_height + self->top_left_y) % self->height_in_tiles);
        for (int32_t x = start_x; x < end_x; x++) {
            uint32_t offset = static_cast<uint32_t>(row_start + (x - start_x + x_shift) * x_stride);
            // A pixel already drawn from above still counts as covered, so full_coverage is left
            // alone.
            if (mask[offset / 32] & (1u << (offset % 32))) {
                continue;
            }
            // Dividing by the scale repeats each source pixel: at scale 2, x = 6 and x = 7 both
            // read column 3.
            int32_t local_x = x / scale;
            uint16_t cell_column =
                static_cast<uint16_t>((local_x / self->tile_width + self->top_left_x) % self->width_in_tiles);
            uint16_t tile = read_tile(self, static_cast<uint32_t>(cell_row) * self->width_in_tiles + cell_column);
            // input.x and input.y stay in scaled pixels, while tile_x and tile_y are positions in
            // the bitmap.
            input.x = static_cast<uint16_t>(x);
            input.y = static_cast<uint16_t>(y);
            input.tile = static_cast<uint8_t>(tile);
            // With 4 tiles per bitmap row and 8x8 tiles, tile 6 is in column 2 of row 1. For
            // local_x 3 and local_y 5 the source pixel is 2 * 8 + 3 = 19 across and 1 * 8 + 5 = 13
            // down.
            input.tile_x = static_cast<uint16_t>((tile % self->bitmap_width_in_tiles) * self->tile_width +
                                                 local_x % self->tile_width);
            input.tile_y = static_cast<uint16_t>((tile / self->bitmap_width_in_tiles) * self->tile_height +
                                                 local_y % self->tile_height);
            input.pixel = displayio_read_source_pixel(self->bitmap, input.tile_x, input.tile_y);
            // Reset for each pixel, because a palette lookup only ever clears opaque and would
            // otherwise carry one transparent pixel over to the next.
            output.pixel = 0;
            output.opaque = true;
            displayio_shade_pixel(self->pixel_shader, colorspace, &input, &output, cell_column, cell_row);
            if (!output.opaque) {
                // Left for the layers below.
                full_coverage = false;
                continue;
            }
            // Set only for opaque pixels, so lower layers still fill the transparent ones.
            mask[offset / 32] |= 1u << (offset % 32);
            store_pixel(colorspace, buffer, offset, static_cast<uint32_t>(area_width), output.pixel);
        }
    }
    return full_coverage;
}

// Links a rectangle through its own next field, without allocating. The same rectangle must
// therefore not be pushed twice into one list.
static displayio_area_t *push(displayio_area_t *area, displayio_area_t *head) {
    area->next = head;
    return area;
}

// Prepends the display rectangles that need redrawing and returns the new head, or tail itself if
// nothing changed. The nodes are fields of the grid, so the grid must stay alive and unchanged
// while the list is in use.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    bool first_draw = displayio_area_empty(&self->previous_area);
    if (self->hidden || self->hidden_by_parent) {
        self->rendered_hidden = true;
        // A hidden grid needs only its old place redrawn, and only if it was on screen.
        if (!first_draw) {
            return push(&self->previous_area, tail);
        }
        return tail;
    }
    if (self->moved && !first_draw) {
        // A 10x10 grid at scale 1 moved 5 pixels sideways gives a box of 150 pixels, within the
        // limit of 200, so one rectangle is used. Moved 30 pixels, the box would be 400 and the
        // two positions are pushed separately.
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        uint32_t own = 2u * self->pixel_width * self->pixel_height;
        if (displayio_area_size(&self->dirty_area) > own) {
            // Far apart: the two positions cost less than the box around them.
            tail = push(&self->previous_area, tail);
            return push(&self->current_area, tail);
        }
        return push(&self->dirty_area, tail);
    }
    // Bitmap and shader changes are looked at only now, because a moved grid is redrawn whole
    // anyway.
    if (displayio_source_is_bitmap(self->bitmap)) {
        displayio_bitmap_t *bitmap = ku_obj_to_ptr<displayio_bitmap_t>(self->bitmap);
        displayio_area_t *changed = displayio_bitmap_get_refresh_areas(bitmap, nullptr);
        if (changed != nullptr) {
            // The bitmap's rectangle is the grid's own only when the grid is
            // one cell showing the whole bitmap; a single tile repeated over
            // several cells changes in every one of them.
            if (self->tiles_in_bitmap == 1 && self->width_in_tiles == 1 && self->height_in_tiles == 1) {
                // A tile change may already have marked a rectangle, which must be kept along with
                // the bitmap's.
                if (self->partial_change) {
                    displayio_area_union(&self->dirty_area, changed, &self->dirty_area);
                } else {
                    displayio_area_copy(changed, &self->dirty_area);
                }
                self->partial_change = true;
            } else {
                self->full_change = true;
            }
        }
    }
    if (displayio_shader_needs_refresh(self->pixel_shader)) {
        self->full_change = true;
    }
    // A full redraw takes precedence over any partial rectangle, which lies inside it.
    if (self->full_change || first_draw) {
        return push(&self->current_area, tail);
    }
    if (self->partial_change) {
        // Turns the dirty rectangle from grid pixels into display pixels in place. This may happen
        // only once per refresh: displayio_tilegrid_finish_refresh has to clear partial_change
        // before another cell is marked, or the two kinds of coordinates would mix.
        const displayio_buffer_transform_t *t = transform_of(self);
        int32_t x1 = self->dirty_area.x1, x2 = self->dirty_area.x2;
        int32_t y1 = self->dirty_area.y1, y2 = self->dirty_area.y2;
        // Mirroring swaps the edges' order: in a grid 32 wide, 8..16 becomes 24 and 16. The order
        // calls below put that right, together with any negative dx or dy.
        if (self->flip_x) {
            x1 = self->pixel_width - x1;
            x2 = self->pixel_width - x2;
        }
        if (self->flip_y) {
            y1 = self->pixel_height - y1;
            y2 = self->pixel_height - y2;
        }
        int32_t gx = self->x, gy = self->y;
        // The position is swapped when the parent is transposed, but the rectangle only when
        // exactly one of the two is, since the grid's own transposition leaves its position alone.
        if (t->transpose_xy) {
            int32_t s = gx;
            gx = gy;
            gy = s;
        }
        if (t->transpose_xy != self->transpose_xy) {
            int32_t s = x1;
            x1 = y1;
            y1 = s;
            s = x2;
            x2 = y2;
            y2 = s;
        }
        // With t->x = 0, dx = 2 and gx = 10, the edges 24 and 16 become 68 and 52, so the display
        // columns are 52..68.
        int32_t dx1 = t->x + (gx + x1) * t->dx, dx2 = t->x + (gx + x2) * t->dx;
        int32_t dy1 = t->y + (gy + y1) * t->dy, dy2 = t->y + (gy + y2) * t->dy;
        order(&dx1, &dx2);
        order(&dy1, &dy2);
        self->dirty_area.x1 = static_cast<int16_t>(dx1);
        self->dirty_area.x2 = static_cast<int16_t>(dx2);
        self->dirty_area.y1 = static_cast<int16_t>(dy1);
        self->dirty_area.y2 = static_cast<int16_t>(dy2);
        return push(&self->dirty_area, tail);
    }
    return tail;
}

// Call this after painting. It records the rectangle now on screen and clears the change flags
// here and in the shader and bitmap, so the next refresh starts clean.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    bool first_draw = displayio_area_empty(&self->previous_area);
    if (first_draw) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    } else if (self->hidden || self->hidden_by_parent) {
        // Equal x edges make the rectangle empty, which marks the grid as no longer on screen.
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    displayio_shader_finish_refresh(self->pixel_shader);
    if (displayio_source_is_bitmap(self->bitmap)) {
        displayio_bitmap_finish_refresh(ku_obj_to_ptr<displayio_bitmap_t>(self->bitmap));
    }
}

// Leaves area untouched and returns false when nothing of the grid is recorded as drawn.
bool displayio_tilegrid_get_previous_area(const displayio_tilegrid_t *self, displayio_area_t *area) {
    if (displayio_area_empty(&self->previous_area)) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}
