// Registers and C stack as collection roots. A pointer that lives only in a
// callee-saved register or in a C local must still keep its object alive, so
// the registers are spilled into an array on the stack and every word from
// that array up to the stack top (the callers' frames) is scanned. The words
// are read unchecked: the frames hold sanitizer redzones between locals.
#include "py/gc.h"
#include "py/state.h"

// i386: ebx, esi, edi and ebp are callee-saved; esp marks the frame.
constexpr size_t GC_HELPER_REGS = 5;

// noinline: spilling must happen in a frame of its own, below every caller
// whose registers could hold the only copy of a pointer.
__attribute__((noinline, no_sanitize_address)) void gc_helper_collect_regs_and_stack() {
    uintptr_t regs[GC_HELPER_REGS];
    __asm__ volatile("movl %%ebx, 0(%0)\n\t"
                     "movl %%esi, 4(%0)\n\t"
                     "movl %%edi, 8(%0)\n\t"
                     "movl %%ebp, 12(%0)\n\t"
                     "movl %%esp, 16(%0)\n\t"
                     :
                     : "r"(regs)
                     : "memory");
    char *top = KU_STATE_THREAD(stack_top);
    char *bottom = reinterpret_cast<char *>(regs);
    KU_ASSERT(top != nullptr && top > bottom);
    gc_collect_root(reinterpret_cast<void **>(regs),
                    static_cast<size_t>(top - bottom) / sizeof(void *));
}
