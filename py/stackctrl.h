// The C-stack guard on the call paths: the same test as ku_stack_check,
// inline, because every call of a Python function runs it. The usage is the
// distance from the recorded top to the current frame (the stack grows
// downwards); a limit of 0 means none is set yet.
#pragma once

#include "py/runtime.h"

inline void ku_stack_check_inline() {
    // limit - 1 wraps to the largest size for an unset limit, so one
    // unsigned comparison covers both "no limit" and "usage >= limit". The
    // frame address rather than a local's: a sanitizer may move locals off
    // the machine stack.
    size_t usage = static_cast<size_t>(KU_STATE_THREAD(stack_top) -
                                       static_cast<char *>(__builtin_frame_address(0)));
    if (usage > KU_STATE_THREAD(stack_limit) - 1) [[unlikely]] {
        ku_raise_recursion_depth();
    }
}
