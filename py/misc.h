// Allocation front ends over the garbage-collected heap (implemented in
// py/malloc.cpp). Memory from every front end is zeroed.
#pragma once

#include <cstdint>

#include "py/kuconfig.h"

// Flags of m_malloc_helper.
constexpr unsigned M_FLAG_RAISE = 2;     // raise MemoryError on failure
constexpr unsigned M_FLAG_TRACE = 4;     // contents are scanned by the collector
constexpr unsigned M_FLAG_FINALISER = 8; // the block has __del__ support

void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// n items of T: a count whose byte size wraps fails like an allocation
// that does not fit, never as a small block.
template <typename T> inline T *m_new(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) {
        m_malloc_fail(SIZE_MAX);
    }
    return static_cast<T *>(m_malloc(sizeof(T) * n));
}
template <typename T> inline T *m_new_maybe(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    return static_cast<T *>(m_malloc_maybe(sizeof(T) * n));
}
template <typename T> inline T *m_renew(T *p, size_t n) {
    if (n > SIZE_MAX / sizeof(T)) {
        m_malloc_fail(SIZE_MAX);
    }
    return static_cast<T *>(m_realloc(p, sizeof(T) * n));
}
template <typename T> inline void m_del(T *p) {
    m_free(p);
}

// Unicode helpers shared by the printer and the string types.
typedef uint32_t unichar;
