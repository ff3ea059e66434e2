// The Python value stack: call frames and temporary argument arrays, taken
// and released in strict stack order. pystack_cur is the first free byte;
// every block starts 8-byte aligned, so a frame suits any value.
//
// Taking and releasing a block are on every call of a bytecode function,
// so both are inline; only running out goes out of line to raise.
#pragma once

#include "py/state.h"

constexpr size_t KU_PYSTACK_ALIGN = 8;

void ku_pystack_init(void *start, void *end);
[[noreturn]] void ku_pystack_raise_exhausted();

inline void *ku_pystack_alloc(size_t n_bytes) {
    n_bytes = (n_bytes + KU_PYSTACK_ALIGN - 1) & ~(KU_PYSTACK_ALIGN - 1);
    uint8_t *ptr = KU_STATE_THREAD(pystack_cur);
    if (n_bytes > static_cast<size_t>(KU_STATE_THREAD(pystack_end) - ptr)) [[unlikely]] {
        ku_pystack_raise_exhausted();
    }
    KU_STATE_THREAD(pystack_cur) = ptr + n_bytes;
    return ptr;
}

// Releases [ptr] and everything taken after it.
inline void ku_pystack_free(void *ptr) {
    if (kuvio_debug) {
        KU_ASSERT(static_cast<uint8_t *>(ptr) >= KU_STATE_THREAD(pystack_start) &&
                  static_cast<uint8_t *>(ptr) <= KU_STATE_THREAD(pystack_cur));
    }
    KU_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(ptr);
}

inline size_t ku_pystack_usage() {
    return static_cast<size_t>(KU_STATE_THREAD(pystack_cur) - KU_STATE_THREAD(pystack_start));
}
