// The out-of-line half of the Python value stack: its set-up and the error
// raised when a block does not fit (the fast paths are in py/pystack.h).
#include "py/pystack.h"

#include "py/runtime.h"

void ku_pystack_init(void *start, void *end) {
    KU_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    KU_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    KU_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void ku_pystack_raise_exhausted() {
    ku_raise_msg(&ku_type_RuntimeError, KU_ERROR_TEXT("pystack exhausted"));
}
