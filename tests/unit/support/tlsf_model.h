// The tests' own view of the allocator's size classes, written from the
// algorithm's definition rather than from the allocator's code: a class is
// TLSF_ALIGN wide below TLSF_SMALL_BLOCK, and above it each power of two is
// cut into TLSF_SL_COUNT equal parts.
#pragma once

#include <algorithm>
#include <cstddef>

#include "lib/tlsf/tlsf.h"

inline size_t model_class_width(size_t size) {
    if (size < TLSF_SMALL_BLOCK) {
        return TLSF_ALIGN;
    }
    size_t top = 1;
    while (top * 2 <= size) {
        top *= 2;
    }
    return top / TLSF_SL_COUNT;
}

// The largest request a lone free block of payload [size] must meet: a
// search starts at the class its request rounds up to, so only requests up
// to the lower bound of the block's own class reach it.
inline size_t model_fit(size_t size) {
    if (size < TLSF_MIN_PAYLOAD) {
        return 0;
    }
    size_t w = model_class_width(size);
    return size / w * w;
}

// The payload a request gets when its block is cut to fit.
inline size_t model_payload(size_t request) {
    size_t a = (request + TLSF_ALIGN - 1) / TLSF_ALIGN * TLSF_ALIGN;
    return std::max(a, TLSF_MIN_PAYLOAD);
}

// The payload of the one free block of a fresh pool of [bytes] (8-aligned)
// that also holds the control structure.
inline size_t model_first_pool_payload(size_t bytes) {
    return bytes - tlsf_control_size(bytes) - 2 * TLSF_BLOCK_OVERHEAD;
}
