// Non-local return, the portable half. Handlers form a singly linked chain
// headed by nlr_top, each record living in the C frame that pushed it; jump
// callbacks form a second chain. Because the C stack grows downwards, a
// callback node whose address lies below a handler's record was pushed after
// that handler, inside its region, and must run when a jump leaves the region.
// Within one frame the compiler orders locals as it likes, so a function
// never pushes both a callback node and a handler that must be told apart.
#include "py/nlr.h"

#include "py/state.h"

extern "C" unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    nlr->prev = KU_STATE_THREAD(nlr_top);
    nlr->pystack = KU_STATE_THREAD(pystack_cur);
    KU_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

extern "C" void nlr_pop() {
    KU_STATE_THREAD(nlr_top) = KU_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = KU_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    KU_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run) {
    nlr_jump_callback_node_t *node = KU_STATE_THREAD(nlr_jump_callback_top);
    KU_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run) {
        node->fun(node);
    }
}

extern "C" void nlr_jump(void *val) {
    nlr_buf_t *top = KU_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;

    // Each node is unlinked before its function runs, so it runs once even
    // if the function itself raises.
    const uintptr_t region = reinterpret_cast<uintptr_t>(top);
    for (;;) {
        nlr_jump_callback_node_t *node = KU_STATE_THREAD(nlr_jump_callback_top);
        if (node == nullptr || reinterpret_cast<uintptr_t>(node) >= region) {
            break;
        }
        KU_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }

    // Everything the region put on the Python stack is released at once.
    KU_STATE_THREAD(pystack_cur) = top->pystack;
    KU_STATE_THREAD(nlr_top) = top->prev;
    nlr_jump_tail(top);
}
