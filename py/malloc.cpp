// Allocation front ends over the garbage-collected heap. Each front end is
// one call of gc_alloc/gc_realloc with the flags it implies; the raising ones
// turn a null result for a non-zero request into MemoryError. The heap
// always hands out zeroed memory, so m_malloc and m_malloc0 are the same.
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/compressed_string.h"

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        ku_raise_msg(&ku_type_MemoryError,
                     KU_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    ku_raise_msg_varg(&ku_type_MemoryError,
                      KU_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      static_cast<unsigned>(num_bytes));
}

void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    unsigned gc_flags = 0;
    if (!(flags & M_FLAG_TRACE)) {
        gc_flags |= GC_FLAG_NO_TRACE;
    }
    if (flags & M_FLAG_FINALISER) {
        gc_flags |= GC_FLAG_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == nullptr && num_bytes != 0 && (flags & M_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_TRACE);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_TRACE);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_TRACE);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_FLAG_RAISE);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

// The heap rounds a request up to whole blocks; a size within a block of
// the top would round to nothing.
static bool request_too_big(size_t num_bytes) {
    return num_bytes > SIZE_MAX - 64;
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    if (request_too_big(new_num_bytes)) {
        m_malloc_fail(new_num_bytes);
    }
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    if (request_too_big(new_num_bytes)) {
        return nullptr;
    }
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}
