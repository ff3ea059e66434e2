// Rectangle arithmetic shared by bitmaps and the refresh cycle.
#include "shared-module/displayio/area.h"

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

static void area_copy_coords(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    if (displayio_area_empty(a)) {
        area_copy_coords(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        area_copy_coords(a, u);
        return;
    }
    u->x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    u->y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    u->x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    u->y2 = a->y2 > b->y2 ? a->y2 : b->y2;
}

bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                    displayio_area_t *overlap) {
    overlap->x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    overlap->x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    if (overlap->x1 >= overlap->x2) {
        return false;
    }
    overlap->y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    overlap->y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    return overlap->y1 < overlap->y2;
}
