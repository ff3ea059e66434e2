// Buffer slices for transfer methods: start and end count elements of the
// buffer's item size, normalised as slices are, and become a byte range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The default end of a slice: everything up to the end of the buffer.
constexpr int32_t CV_BUFFER_END_DEFAULT = INT32_MAX;

// [start] and [end] in elements; on return [start] is the first element and
// [length] (the element count on entry) the number selected. Negative bounds
// count from the end; bounds still outside the buffer are clamped to it.
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);

struct cv_buffer_slice_t {
    uint8_t *data; // first byte of the slice
    size_t len;    // bytes
};

// The byte range of elements [start, end) of [obj], a buffer with [flags]
// (KU_BUF_READ or KU_BUF_WRITE); TypeError when it has no such buffer.
cv_buffer_slice_t cv_buffer_slice(ku_obj_t obj, ku_uint_t flags, int32_t start, int32_t end);
