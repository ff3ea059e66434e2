// Allocations are rounded to 8 bytes so every frame stays aligned for any
// value; a free releases everything above the freed pointer.
#include "py/pystack.h"

#include "py/runtime.h"

constexpr size_t PYSTACK_ALIGN = 8;

void ku_pystack_init(void *start, void *end) {
    KU_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    KU_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    KU_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void *ku_pystack_alloc(size_t n_bytes) {
    n_bytes = (n_bytes + PYSTACK_ALIGN - 1) & ~(PYSTACK_ALIGN - 1);
    if (n_bytes > static_cast<size_t>(KU_STATE_THREAD(pystack_end) - KU_STATE_THREAD(pystack_cur))) {
        ku_raise_msg(&ku_type_RuntimeError, KU_ERROR_TEXT("pystack exhausted"));
    }
    void *ptr = KU_STATE_THREAD(pystack_cur);
    KU_STATE_THREAD(pystack_cur) += n_bytes;
    return ptr;
}

void ku_pystack_free(void *ptr) {
    KU_ASSERT(static_cast<uint8_t *>(ptr) >= KU_STATE_THREAD(pystack_start) &&
              static_cast<uint8_t *>(ptr) <= KU_STATE_THREAD(pystack_cur));
    KU_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(ptr);
}
