// Non-local return: a handler is pushed on entry to a protected region and a
// raise unwinds the C stack straight to the most recent one. A jump skips C++
// destructors, so nothing with a non-trivial destructor may be alive across
// a call that can raise.
#pragma once

#include "py/kuconfig.h"

// Machine context saved by nlr_push; ten words cover every port.
constexpr size_t NLR_REGS_WORDS = 10;

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val; // the exception object delivered by a jump
    void *regs[NLR_REGS_WORDS];
    uint8_t *pystack; // value-stack pointer at push, restored by a jump
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

extern "C" {
// Returns 0 on entry and a second time 1 when an exception is delivered.
__attribute__((returns_twice)) unsigned int nlr_push(nlr_buf_t *buf);
unsigned int nlr_push_tail(nlr_buf_t *buf);
void nlr_pop();
[[noreturn]] void nlr_jump(void *val);
}
[[noreturn]] void nlr_jump_fail(void *val);
// Machine-specific half of nlr_jump: restores the context saved in [top] so
// that its nlr_push returns 1 (py/nlrx86.cpp on this build).
extern "C" [[noreturn]] void nlr_jump_tail(nlr_buf_t *top);

// Zeroes the callee-saved registers where nothing lives in them any more,
// just before a handler is pushed again: nlr_push saves them in a buffer
// that lasts as long as its frame, and a dead value there (the exception
// just handled) would stay reachable for the collector's stack scan.
inline void nlr_forget_saved_registers() {
#if defined(__i386__)
    __asm__ volatile("xorl %%ebx, %%ebx\n\txorl %%esi, %%esi\n\txorl %%edi, %%edi"
                     :
                     :
                     : "ebx", "esi", "edi");
#endif
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run);
