// The draw protocol: how a group drives members that are neither tile grids
// nor groups (vector shapes). A native type offers it through its protocol
// slot; the group reaches the member's native object through
// draw_get_protocol_self and then calls the table.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_draw_protocol_impl_t {
    // As displayio_tilegrid_fill_area: true when the whole area was painted.
    bool (*draw_fill_area)(ku_obj_t self, const _displayio_colorspace_t *colorspace, const displayio_area_t *area,
                           uint32_t *mask, uint32_t *buffer);
    // The rectangle to redraw when the member leaves; false for none.
    bool (*draw_get_dirty_area)(ku_obj_t self, displayio_area_t *out_area);
    void (*draw_update_transform)(ku_obj_t self, const displayio_buffer_transform_t *transform);
    void (*draw_finish_refresh)(ku_obj_t self);
    displayio_area_t *(*draw_get_refresh_areas)(ku_obj_t self, displayio_area_t *tail);
    void (*draw_set_dirty)(ku_obj_t self);
    // Returns the previous in-group state.
    bool (*draw_set_in_group)(ku_obj_t self, bool in_group);
};

struct displayio_draw_protocol_t {
    uint16_t name; // DISPLAYIO_DRAW_PROTOCOL
    ku_obj_t (*draw_get_protocol_self)(ku_obj_t member);
    const displayio_draw_protocol_impl_t *draw_protocol_impl;
};

constexpr uint16_t DISPLAYIO_DRAW_PROTOCOL = KU_QSTR_protocol_draw;
