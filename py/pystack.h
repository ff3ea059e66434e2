// The Python value stack: call frames and temporary argument arrays, taken
// and released in strict stack order.
#pragma once

#include "py/state.h"

void ku_pystack_init(void *start, void *end);
void *ku_pystack_alloc(size_t n_bytes);
void ku_pystack_free(void *ptr);
inline size_t ku_pystack_usage() {
    return static_cast<size_t>(KU_STATE_THREAD(pystack_cur) - KU_STATE_THREAD(pystack_start));
}
