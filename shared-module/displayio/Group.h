// displayio.Group: an ordered list of layers (index 0 drawn first, the last
// on top) sharing a position and scale. The group owns the transform its
// tile-grid members point to, and remembers the rectangle vacated by
// removed members until the next refresh.
#pragma once

#include <cstdint>

#include "py/objlist.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_group_t {
    ku_obj_base_t base;
    ku_obj_list_t *members;
    displayio_buffer_transform_t absolute_transform;
    // The parent's transform, null when the group has none; the group's own
    // is recomputed from it whenever x, y or scale change.
    const displayio_buffer_transform_t *parent_transform;
    displayio_area_t dirty_area;
    int16_t x;
    int16_t y;
    uint16_t scale;
    bool item_removed : 1;
    bool in_group : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
};

extern const ku_obj_type_t displayio_group_type;

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y);

bool common_hal_displayio_group_get_hidden(const displayio_group_t *self);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
uint32_t common_hal_displayio_group_get_scale(const displayio_group_t *self);
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
int16_t common_hal_displayio_group_get_x(const displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x);
int16_t common_hal_displayio_group_get_y(const displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y);

// Membership. [index] is already normalised; 0..len for insert, 0..len-1
// for the others. Every change raises RuntimeError "Read-only" on a
// read-only group, and adding raises ValueError when the layer is not a
// TileGrid or Group (or subclass) or is already in a group.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, ku_obj_t layer);
ku_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, ku_obj_t layer);
// The position of [layer], or -1 when it is not a member.
ku_int_t common_hal_displayio_group_index(const displayio_group_t *self, ku_obj_t layer);
size_t common_hal_displayio_group_get_len(const displayio_group_t *self);
ku_obj_t common_hal_displayio_group_get(const displayio_group_t *self, size_t index);

// After the members were reordered (sorted): the pixels they cover may
// stack differently, so their drawn rectangles are redrawn.
void displayio_group_members_reordered(displayio_group_t *self);
// Makes [transform] the group's parent transform (null: none) and passes
// the result down to every member.
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *transform);
// Marks the group in or out of a group or a display's root; returns the
// previous state.
bool displayio_group_set_in_group(displayio_group_t *self, bool in_group);
// Paints members top-down into [buffer] (see displayio_tilegrid_fill_area);
// true as soon as one member covered the whole area.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
void displayio_group_finish_refresh(displayio_group_t *self);
// The union of the members' last drawn rectangles and the group's pending
// dirty area; false when that is empty.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area);
