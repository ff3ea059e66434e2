// Display rectangles and the transform from a layer's coordinates to the
// display's. Rectangles are half-open (x1 <= x < x2); the ones a refresh
// collects are chained through `next`, which lives inside the layers, so
// gathering them allocates nothing.
#pragma once

#include <cstdint>

struct displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
    displayio_area_t *next;
};

// Maps layer pixels to display pixels: x_d = x + dx * x_layer (the layer's x
// runs along the display's y when transpose_xy is set). The steps and the
// combined scale are 16 bits wide so that nested group scales multiply
// without wrapping; products beyond displayio_max_scale are held there.
// Its origin is signed: a group may sit partly off the display's top left.
struct displayio_buffer_transform_t {
    int16_t x;
    int16_t y;
    int16_t dx;
    int16_t dy;
    uint16_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
};

constexpr int32_t displayio_max_scale = 32767;

// The identity: what a tile grid outside any group uses.
extern const displayio_buffer_transform_t null_transform;

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
// False when the intersection is empty; if the x range is already empty the
// y fields of `overlap` are left as they were.
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                    displayio_area_t *overlap);
bool displayio_area_empty(const displayio_area_t *a);
void displayio_area_canon(displayio_area_t *a);
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
uint16_t displayio_area_width(const displayio_area_t *a);
uint16_t displayio_area_height(const displayio_area_t *a);
uint32_t displayio_area_size(const displayio_area_t *a);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
// Mirrors `area` within `whole`, then (when transposing) swaps its axes
// about whole's top-left corner.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
                                     const displayio_area_t *area, const displayio_area_t *whole,
                                     displayio_area_t *transformed);
