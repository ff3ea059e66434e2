// Rectangles on a display or a bitmap: half-open, 16-bit, with a link so that
// the areas of one refresh chain through fields embedded in their owners.
#pragma once

#include <cstdint>

struct displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2; // exclusive
    int16_t y2; // exclusive
    displayio_area_t *next;
};

bool displayio_area_empty(const displayio_area_t *a);
// Orders each pair of coordinates so that x1 <= x2 and y1 <= y2.
void displayio_area_canon(displayio_area_t *a);
// The bounding box of [a] and [b]; an empty operand leaves the other.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
// The intersection; false when it is empty.
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                    displayio_area_t *overlap);
