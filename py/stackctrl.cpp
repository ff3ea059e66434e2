// The C-stack guard: stack_top is recorded where the interpreter starts and
// the usage is the distance from it to the current frame (the stack grows
// downwards). Recursion through the interpreter checks it at each call, so a
// deep recursion raises RuntimeError instead of overrunning the stack.
#include "py/stackctrl.h"

// The frame address rather than a local's: a sanitizer may move locals off
// the machine stack.
#define KU_CURRENT_FRAME() (static_cast<char *>(__builtin_frame_address(0)))

void ku_stack_ctrl_init() {
    KU_STATE_THREAD(stack_top) = KU_CURRENT_FRAME();
}

void ku_stack_set_top(void *top) {
    KU_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

void ku_stack_set_limit(size_t limit) {
    KU_STATE_THREAD(stack_limit) = limit;
}

size_t ku_stack_usage() {
    return static_cast<size_t>(KU_STATE_THREAD(stack_top) - KU_CURRENT_FRAME());
}

void ku_stack_check() {
    // A limit of 0 means the port has not set one yet (state starts zeroed).
    ku_stack_check_inline();
}
