// Rectangle arithmetic shared by the layers and the displays: overlap,
// bounding union, and mirroring/transposing a rectangle inside another.
#include "shared-module/displayio/area.h"

// The functions here work only on the rectangles passed to them and keep no state; results go
// through the last pointer or back into the argument. None of them touches `next`, so a rectangle
// already linked into a refresh list stays linked while its corners change. Empty rectangles are
// told by equal edges, which the union relies on to skip a side with nothing in it.
const displayio_buffer_transform_t null_transform = {
    .x = 0, .y = 0, .dx = 1, .dy = 1, .scale = 1, .width = 0, .height = 0,
    .mirror_x = false, .mirror_y = false, .transpose_xy = false,
};

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

// Both edges move by the same step, so the size is kept; the moved edges must still fit int16.
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy) {
    area->x1 = static_cast<int16_t>(area->x1 + dx);
    area->x2 = static_cast<int16_t>(area->x2 + dx);
    area->y1 = static_cast<int16_t>(area->y1 + dy);
    area->y2 = static_cast<int16_t>(area->y2 + dy);
}

static int16_t max16(int16_t a, int16_t b) {
    return a > b ? a : b;
}

static int16_t min16(int16_t a, int16_t b) {
    return a < b ? a : b;
}

// Edges that only touch do not overlap: x ranges 0..10 and 10..20 give x1 = x2 = 10 and false.
// `overlap` may be one of the inputs, but a false result has then already changed it.
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                    displayio_area_t *overlap) {
    overlap->x1 = max16(a->x1, b->x1);
    overlap->x2 = min16(a->x2, b->x2);
    if (overlap->x1 >= overlap->x2) {
        return false;
    }
    overlap->y1 = max16(a->y1, b->y1);
    overlap->y2 = min16(a->y2, b->y2);
    return overlap->y1 < overlap->y2;
}

// Compares for equality only, so a rectangle with reversed corners counts as non-empty until
// displayio_area_canon has ordered them.
bool displayio_area_empty(const displayio_area_t *a) {
    return a->x1 == a->x2 || a->y1 == a->y2;
}

void displayio_area_canon(displayio_area_t *a) {
    if (a->x1 > a->x2) {
        int16_t t = a->x1;
        a->x1 = a->x2;
        a->x2 = t;
    }
    if (a->y1 > a->y2) {
        int16_t t = a->y1;
        a->y1 = a->y2;
        a->y2 = t;
    }
}

void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    // An empty side must not stretch the result towards its meaningless corner; if both are empty,
    // the result is a copy of b.
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    u->x1 = min16(a->x1, b->x1);
    u->y1 = min16(a->y1, b->y1);
    u->x2 = max16(a->x2, b->x2);
    u->y2 = max16(a->y2, b->y2);
}

uint16_t displayio_area_width(const displayio_area_t *a) {
    return static_cast<uint16_t>(a->x2 - a->x1);
}

uint16_t displayio_area_height(const displayio_area_t *a) {
    return static_cast<uint16_t>(a->y2 - a->y1);
}

uint32_t displayio_area_size(const displayio_area_t *a) {
    // Without the cast the 16-bit factors would multiply as int and could overflow; 65535 * 65535
    // still fits uint32.
    return static_cast<uint32_t>(displayio_area_width(a)) * displayio_area_height(a);
}

bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}

void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
                                     const displayio_area_t *area, const displayio_area_t *whole,
                                     displayio_area_t *transformed) {
    // Work in int so that the sums of two int16 coordinates cannot wrap
    // before they are brought back into range.
    int x1 = area->x1, x2 = area->x2, y1 = area->y1, y2 = area->y2;
    if (mirror_x) {
        // The far edge becomes the near one, which keeps x1 below x2: in a whole of 0..100, 10..30
        // becomes 70..90.
        x1 = whole->x1 + whole->x2 - area->x2;
        x2 = whole->x1 + whole->x2 - area->x1;
    }
    if (mirror_y) {
        y1 = whole->y1 + whole->y2 - area->y2;
        y2 = whole->y1 + whole->y2 - area->y1;
    }
    if (transpose_xy) {
        // All four values are taken before any is replaced, since each axis needs the other's
        // mirrored edges. With whole's corner at (10, 20), x 15..25 becomes y 25..35.
        int ty1 = x1 - whole->x1 + whole->y1;
        int ty2 = x2 - whole->x1 + whole->y1;
        int tx1 = y1 - whole->y1 + whole->x1;
        int tx2 = y2 - whole->y1 + whole->x1;
        x1 = tx1;
        x2 = tx2;
        y1 = ty1;
        y2 = ty2;
    }
    transformed->x1 = static_cast<int16_t>(x1);
    transformed->x2 = static_cast<int16_t>(x2);
    transformed->y1 = static_cast<int16_t>(y1);
    transformed->y2 = static_cast<int16_t>(y2);
}
