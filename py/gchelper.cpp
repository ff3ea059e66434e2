// Registers and C stack as collection roots. A pointer that lives only in a
// callee-saved register or in a C local must still keep its object alive, so
// the registers are spilled into an array on the stack and every word from
// that array up to the stack top (the callers' frames) is scanned. The words
// are read unchecked: the frames hold sanitizer redzones between locals.
//
// The scan cannot tell a word a frame has written from one it never
// touched, and a frame that leaves a slot unwritten shows whatever the
// last deeper call left there. The collector therefore clears the dead
// stack below itself when it is done: the compiler's frames and the
// finalisers it ran leave words naming the very blocks it has just freed,
// and the next object made in such a block would otherwise be pinned by
// them for as long as the frames later built over them live.
#include <algorithm>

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


// noinline: the cleared array lies below the caller's frame. The stores are
// volatile, so they are neither removed as dead nor turned into a library
// call that a sanitizer would check against the stale red zones there.
__attribute__((noinline, no_sanitize_address)) void gc_helper_clear_stack(size_t n_bytes) {
    size_t limit = KU_STATE_THREAD(stack_limit);
    if (limit != 0) {
        // Never past the stack's end: only the room the guard still allows.
        size_t used = static_cast<size_t>(KU_STATE_THREAD(stack_top) -
                                          static_cast<char *>(__builtin_frame_address(0)));
        n_bytes = std::min(n_bytes, used < limit ? limit - used : 0);
    }
    auto *words = static_cast<volatile uintptr_t *>(__builtin_alloca(n_bytes));
    for (size_t i = 0; i < n_bytes / sizeof(uintptr_t); ++i) {
        words[i] = 0;
    }
}
