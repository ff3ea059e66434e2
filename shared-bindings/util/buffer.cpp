// Byte slices of buffer objects for the transfer methods of the buses.
#include "shared-bindings/util/buffer.h"

#include "py/binary.h"

void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    int32_t count = static_cast<int32_t>(*length);
    if (end < 0) {
        end += count;
    } else if (end > count) {
        end = count;
    }
    if (*start < 0) {
        *start += count;
    }
    // A bound more negative than the buffer is long would reach before it.
    if (*start < 0) {
        *start = 0;
    }
    if (end < *start) {
        *length = 0;
    } else {
        *length = static_cast<size_t>(end - *start);
    }
}

cv_buffer_slice_t cv_buffer_slice(ku_obj_t obj, ku_uint_t flags, int32_t start, int32_t end) {
    ku_buffer_info_t info;
    ku_get_buffer_raise(obj, &info, flags);
    size_t item = ku_binary_get_size('@', static_cast<char>(info.typecode), nullptr);
    size_t elements = info.len / item;
    normalize_buffer_bounds(&start, end, &elements);
    return {static_cast<uint8_t *>(info.buf) + static_cast<size_t>(start) * item, elements * item};
}
