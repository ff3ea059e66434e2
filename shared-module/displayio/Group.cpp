// Groups: membership rules, the transform passed down to members, hiding
// passed down as hidden_by_parent, and the top-down fill and refresh-area
// walks over the member list.
#include "shared-module/displayio/Group.h"

#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/draw_protocol.h"

// The native tile grid or group behind [layer] (itself or the native part
// of a Python subclass instance); null when it is neither. Raises when a
// subclass instance's native part was never initialised.
static displayio_tilegrid_t *as_tilegrid(ku_obj_t layer) {
    ku_obj_t native = ku_obj_cast_to_native_base(layer, &displayio_tilegrid_type);
    if (native == KU_OBJ_VOID) {
        return nullptr;
    }
    ku_obj_assert_native_inited(native);
    return ku_obj_to_ptr<displayio_tilegrid_t>(native);
}

// Does for groups what as_tilegrid does for grids. Null is not an error: callers try grid, then
// group, then drawable.
static displayio_group_t *as_group(ku_obj_t layer) {
    ku_obj_t native = ku_obj_cast_to_native_base(layer, &displayio_group_type);
    if (native == KU_OBJ_VOID) {
        return nullptr;
    }
    ku_obj_assert_native_inited(native);
    return ku_obj_to_ptr<displayio_group_t>(native);
}

// A member that draws itself through the draw protocol: its table and the
// native object to pass it.
struct drawable_t {
    const displayio_draw_protocol_impl_t *impl;
    ku_obj_t self;
};

// Fills out only when it returns true. Values that are not heap objects are turned away before the
// protocol lookup.
static bool as_drawable(ku_obj_t layer, drawable_t *out) {
    if (!ku_obj_is_obj(layer)) {
        return false;
    }
    const auto *proto = static_cast<const displayio_draw_protocol_t *>(ku_proto_get(DISPLAYIO_DRAW_PROTOCOL, layer));
    if (proto == nullptr) {
        return false;
    }
    out->impl = proto->draw_protocol_impl;
    // The protocol functions work on this native object, which the layer itself supplies, and not
    // on the layer handle.
    out->self = proto->draw_get_protocol_self(layer);
    return true;
}

static void check_writable(const displayio_group_t *self) {
    if (self->readonly) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Read-only"));
    }
}

// Scales of nested groups multiply, so a step could outgrow its 16-bit field. The limit is
// symmetric, so a negative step keeps its sign.
static int16_t clamp_step(int32_t v) {
    if (v > displayio_max_scale) {
        return static_cast<int16_t>(displayio_max_scale);
    }
    if (v < -displayio_max_scale) {
        return static_cast<int16_t>(-displayio_max_scale);
    }
    return static_cast<int16_t>(v);
}

// Hands members the address of this group's absolute_transform. Nested groups store that pointer,
// so it has to stay valid for as long as they are members. For a nested group the call recomputes
// its own transform and comes back here, which carries a change down the whole tree.
static void propagate_transform(displayio_group_t *self) {
    size_t len = self->members->len;
    for (size_t i = 0; i < len; i++) {
        ku_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        } else if (displayio_group_t *group = as_group(layer)) {
            displayio_group_update_transform(group, &self->absolute_transform);
        } else if (drawable_t d; as_drawable(layer, &d)) {
            d.impl->draw_update_transform(d.self, &self->absolute_transform);
        }
    }
}

// Combines the parent's transform with this group's position and scale, then pushes the result
// down. With parent x = 10 and dx = 2, a group at x = 5 with scale 3 gets x = 10 + 2 * 5 = 20 and
// dx = 2 * 3 = 6.
static void compute_transform(displayio_group_t *self) {
    // A group without a parent is placed relative to null_transform.
    const displayio_buffer_transform_t *p =
        self->parent_transform != nullptr ? self->parent_transform : &null_transform;
    int32_t gx = self->x, gy = self->y;
    // When the parent swaps the axes, the group's x offset moves it along the parent's y and the
    // other way round. Only the local copies are swapped.
    if (p->transpose_xy) {
        int32_t s = gx;
        gx = gy;
        gy = s;
    }
    displayio_buffer_transform_t *t = &self->absolute_transform;
    // The offset is multiplied by the parent's step alone; the group's own scale affects its
    // members, not its own position.
    t->x = static_cast<int16_t>(p->x + p->dx * gx);
    t->y = static_cast<int16_t>(p->y + p->dy * gy);
    t->dx = clamp_step(static_cast<int32_t>(p->dx) * self->scale);
    t->dy = clamp_step(static_cast<int32_t>(p->dy) * self->scale);
    t->scale = static_cast<uint16_t>(clamp_step(static_cast<int32_t>(p->scale) * self->scale));
    t->width = p->width;
    t->height = p->height;
    t->mirror_x = p->mirror_x;
    t->mirror_y = p->mirror_y;
    t->transpose_xy = p->transpose_xy;
    // Has to come last, because members compute their own transforms from the fields set above.
    propagate_transform(self);
}

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y) {
    // The list must exist before compute_transform runs, since that walks the members.
    self->members = ku_obj_to_ptr<ku_obj_list_t>(ku_obj_new_list(0, nullptr));
    self->parent_transform = nullptr;
    self->dirty_area = displayio_area_t{0, 0, 0, 0, nullptr};
    self->x = x;
    self->y = y;
    self->scale = static_cast<uint16_t>(scale);
    self->item_removed = false;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->readonly = false;
    compute_transform(self);
}

// Passes a change of hiding down to every member. Nested groups carry it further themselves; a
// drawable is not told the state, only marked dirty.
static void set_members_hidden_by_parent(displayio_group_t *self, bool hidden) {
    size_t len = self->members->len;
    for (size_t i = 0; i < len; i++) {
        ku_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            displayio_tilegrid_set_hidden_by_parent(grid, hidden);
        } else if (displayio_group_t *group = as_group(layer)) {
            displayio_group_set_hidden_by_parent(group, hidden);
        } else if (drawable_t d; as_drawable(layer, &d)) {
            d.impl->draw_set_dirty(d.self);
        }
    }
}

bool common_hal_displayio_group_get_hidden(const displayio_group_t *self) {
    return self->hidden;
}

// A group's members are out of sight when either hidden or hidden_by_parent is set, so they are
// told only when the combined state changes.
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    check_writable(self);
    if (self->hidden == hidden) {
        return;
    }
    self->hidden = hidden;
    // The members are already hidden because of an ancestor, so the new flag is just recorded. It
    // takes effect when displayio_group_set_hidden_by_parent clears the other one.
    if (self->hidden_by_parent) {
        return;
    }
    set_members_hidden_by_parent(self, hidden);
}

// The counterpart of common_hal_displayio_group_set_hidden, called by the parent. It has no
// read-only check, so a parent can hide read-only groups too.
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    self->hidden_by_parent = hidden;
    // The group's own flag already hides the members. If the parent is shown again, they stay
    // hidden until that flag is cleared as well.
    if (self->hidden) {
        return;
    }
    set_members_hidden_by_parent(self, hidden);
}

uint32_t common_hal_displayio_group_get_scale(const displayio_group_t *self) {
    return self->scale;
}

void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    check_writable(self);
    // An unchanged value returns early, which saves recomputing the transforms of the whole
    // subtree.
    if (self->scale == scale) {
        return;
    }
    self->scale = static_cast<uint16_t>(scale);
    compute_transform(self);
}

int16_t common_hal_displayio_group_get_x(const displayio_group_t *self) {
    return self->x;
}

void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x) {
    check_writable(self);
    if (self->x == x) {
        return;
    }
    self->x = x;
    compute_transform(self);
}

int16_t common_hal_displayio_group_get_y(const displayio_group_t *self) {
    return self->y;
}

void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y) {
    check_writable(self);
    if (self->y == y) {
        return;
    }
    self->y = y;
    compute_transform(self);
}

// Checks [layer] and takes it in; nothing changes when it is refused.
static void add_layer(displayio_group_t *self, ku_obj_t layer) {
    // While sort runs the list has no array (a new list always has room);
    // a layer taken in now would be dropped when the sort puts the list
    // back, still marked as in a group.
    if (self->members->alloc == 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("list modified during sort"));
    }
    // A new member takes on the combined state, so adding to a group under a hidden ancestor hides
    // it at once.
    bool hidden = self->hidden || self->hidden_by_parent;
    if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
        // Tested before any field is touched, so a refused layer keeps the transform its present
        // group gave it.
        if (grid->in_group) {
            ku_raise_ValueError(KU_ERROR_TEXT("Layer already in a group"));
        }
        grid->in_group = true;
        displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        displayio_tilegrid_set_hidden_by_parent(grid, hidden);
        return;
    }
    if (displayio_group_t *group = as_group(layer)) {
        if (group->in_group) {
            ku_raise_ValueError(KU_ERROR_TEXT("Layer already in a group"));
        }
        group->in_group = true;
        displayio_group_update_transform(group, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(group, hidden);
        return;
    }
    if (drawable_t d; as_drawable(layer, &d)) {
        // The call sets the flag and reports its earlier value, so true means the drawable already
        // belonged to a group. Setting it again has then changed nothing.
        if (d.impl->draw_set_in_group(d.self, true)) {
            ku_raise_ValueError(KU_ERROR_TEXT("Layer already in a group"));
        }
        d.impl->draw_update_transform(d.self, &self->absolute_transform);
        return;
    }
    ku_raise_ValueError(KU_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Adds a rectangle to the area this group must have repainted. The item_removed flag tells whether
// dirty_area holds anything current: the first rectangle since a refresh replaces the stale
// contents, and later ones are united with it.
static void note_vacated(displayio_group_t *self, const displayio_area_t *area) {
    if (!self->item_removed) {
        displayio_area_copy(area, &self->dirty_area);
    } else {
        displayio_area_union(&self->dirty_area, area, &self->dirty_area);
    }
    self->item_removed = true;
}

// Lets [layer] go and remembers the rectangle it was drawn in.
static void remove_layer(displayio_group_t *self, ku_obj_t layer) {
    displayio_area_t vacated;
    if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
        grid->in_group = false;
        displayio_tilegrid_update_transform(grid, nullptr);
        // The rectangle is filled in only when the call returns true; a grid that reports no drawn
        // area leaves nothing to repaint.
        if (displayio_tilegrid_get_previous_area(grid, &vacated)) {
            note_vacated(self, &vacated);
        }
    } else if (displayio_group_t *group = as_group(layer)) {
        group->in_group = false;
        // Covers the drawn rectangles of the nested group's members, along with areas vacated
        // inside it that still await a refresh.
        if (displayio_group_get_previous_area(group, &vacated)) {
            note_vacated(self, &vacated);
        }
        displayio_group_update_transform(group, nullptr);
    } else if (drawable_t d; as_drawable(layer, &d)) {
        if (d.impl->draw_get_dirty_area(d.self, &vacated)) {
            note_vacated(self, &vacated);
        }
        d.impl->draw_update_transform(d.self, nullptr);
        // Clearing the flag lets the drawable be added to a group again.
        d.impl->draw_set_in_group(d.self, false);
    }
}

// Puts the layer at index and moves later members up. The index must be at most the current
// length; it is not checked here.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, ku_obj_t layer) {
    check_writable(self);
    // Raises for a refused layer before the list has been touched.
    add_layer(self, layer);
    ku_obj_list_append(KU_OBJ_FROM_PTR(self->members), layer);
    // Read only after the append, which may move the array.
    ku_obj_t *items = self->members->items;
    // Runs from the end so that no member is overwritten before it is moved. Inserting D at 1 into
    // A, B, C gives A, B, C, D after the append, then A, B, B, C, and finally A, D, B, C.
    for (size_t i = self->members->len - 1; i > index; i--) {
        items[i] = items[i - 1];
    }
    items[index] = layer;
}

// The index must be below the length. The layer is detached first, so its rectangle is noted for
// repainting, and is then handed back to the caller.
ku_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    check_writable(self);
    ku_obj_t *items = self->members->items;
    ku_obj_t layer = items[index];
    remove_layer(self, layer);
    size_t len = self->members->len;
    // Closes the gap: removing index 1 from A, B, C leaves A, C, C, and the length change then
    // drops the last entry.
    for (size_t i = index; i + 1 < len; i++) {
        items[i] = items[i + 1];
    }
    ku_obj_list_set_len(KU_OBJ_FROM_PTR(self->members), len - 1);
    return layer;
}

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, ku_obj_t layer) {
    check_writable(self);
    // The new layer is checked and taken in first, so a refused one leaves
    // the old member in place.
    add_layer(self, layer);
    // Both layers count as members for a moment, so putting a grid or group back into the slot it
    // already occupies is refused by add_layer as already in a group.
    remove_layer(self, self->members->items[index]);
    self->members->items[index] = layer;
}

ku_int_t common_hal_displayio_group_index(const displayio_group_t *self, ku_obj_t layer) {
    for (size_t i = 0; i < self->members->len; i++) {
        // Compares object handles, so a layer is found by identity and not by Python equality.
        if (self->members->items[i] == layer) {
            return static_cast<ku_int_t>(i);
        }
    }
    return -1;
}

size_t common_hal_displayio_group_get_len(const displayio_group_t *self) {
    return self->members->len;
}

ku_obj_t common_hal_displayio_group_get(const displayio_group_t *self, size_t index) {
    // The index is used unchecked, so callers must keep it below the length.
    return self->members->items[index];
}

// A new order can change which member shows where they overlap, so everything drawn so far is
// queued for repainting. It goes through note_vacated, which sets item_removed although no member
// has left.
void displayio_group_members_reordered(displayio_group_t *self) {
    displayio_area_t drawn;
    if (displayio_group_get_previous_area(self, &drawn)) {
        note_vacated(self, &drawn);
    }
}

void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *transform) {
    // Keeps the pointer, not a copy. Null detaches the group, and compute_transform then falls
    // back to null_transform.
    self->parent_transform = transform;
    compute_transform(self);
}

// Returns the earlier value, so a caller can set the flag and detect an existing membership in one
// call.
bool displayio_group_set_in_group(displayio_group_t *self, bool in_group) {
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}

// Paints members into the buffer and returns true as soon as one reports the area covered, which
// ends the walk in the enclosing groups too.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Testing the group's own flag is enough here: a hidden ancestor returns at this point and
    // never reaches its nested groups.
    if (self->hidden) {
        return false;
    }
    // Top-down: the mask keeps lower layers off pixels already painted.
    for (size_t i = self->members->len; i-- > 0;) {
        ku_obj_t layer = self->members->items[i];
        bool covered = false;
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            covered = displayio_tilegrid_fill_area(grid, colorspace, area, mask, buffer);
        } else if (displayio_group_t *group = as_group(layer)) {
            covered = displayio_group_fill_area(group, colorspace, area, mask, buffer);
        } else if (drawable_t d; as_drawable(layer, &d)) {
            covered = d.impl->draw_fill_area(d.self, colorspace, area, mask, buffer);
        }
        if (covered) {
            return true;
        }
    }
    // The area is not known to be covered, so an enclosing group goes on with the layers below.
    return false;
}

// Builds a linked list by putting each area in front of tail and returning the new head. The nodes
// belong to the groups and layers themselves, so nothing is allocated. A hidden group is still
// walked, unlike in displayio_group_fill_area.
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    // Without this flag dirty_area may be left over from an earlier refresh and must not be
    // listed.
    if (self->item_removed) {
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    for (size_t i = self->members->len; i-- > 0;) {
        ku_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            // Grids flagged rendered_hidden add no areas to the list.
            if (!grid->rendered_hidden) {
                tail = displayio_tilegrid_get_refresh_areas(grid, tail);
            }
        } else if (displayio_group_t *group = as_group(layer)) {
            tail = displayio_group_get_refresh_areas(group, tail);
        } else if (drawable_t d; as_drawable(layer, &d)) {
            tail = d.impl->draw_get_refresh_areas(d.self, tail);
        }
    }
    return tail;
}

// Ends a refresh for the whole subtree; to be called after the listed areas have been used, since
// it discards the record of what was vacated.
void displayio_group_finish_refresh(displayio_group_t *self) {
    // The rectangle itself is not cleared; with the flag down, note_vacated overwrites it the next
    // time.
    self->item_removed = false;
    for (size_t i = self->members->len; i-- > 0;) {
        ku_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            displayio_tilegrid_finish_refresh(grid);
        } else if (displayio_group_t *group = as_group(layer)) {
            displayio_group_finish_refresh(group);
        } else if (drawable_t d; as_drawable(layer, &d)) {
            d.impl->draw_finish_refresh(d.self);
        }
    }
}

// Unites the areas where the grids and nested groups below were last drawn. Returns false, leaving
// area unwritten, when the union is empty.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area) {
    displayio_area_t all = {0, 0, 0, 0, nullptr};
    displayio_area_t one;
    for (size_t i = 0; i < self->members->len; i++) {
        ku_obj_t layer = self->members->items[i];
        bool drawn = false;
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            drawn = displayio_tilegrid_get_previous_area(grid, &one);
        } else if (displayio_group_t *group = as_group(layer)) {
            drawn = displayio_group_get_previous_area(group, &one);
        }
        if (drawn) {
            displayio_area_union(&all, &one, &all);
        }
    }
    // Includes what removed members left behind. If this group is itself removed before the next
    // refresh, its own dirty_area is no longer collected, so the parent has to take that rectangle
    // over.
    if (self->item_removed) {
        displayio_area_union(&all, &self->dirty_area, &all);
    }
    if (displayio_area_empty(&all)) {
        return false;
    }
    displayio_area_copy(&all, area);
    return true;
}
