// Non-local return, the i386 half. nlr_push saves what a cdecl callee must
// preserve (ebx, esi, edi, ebp), the stack pointer at entry and the return
// address into buf->regs, then tail-jumps to nlr_push_tail with the caller's
// frame untouched, so the push costs a handful of moves and one link.
// regs layout: [0] return address, [1] ebp, [2] esp, [3] ebx, [4] edi,
// [5] esi; the remaining words are unused on this processor. A jump clears
// the stack it leaves behind (every frame below the handler's), so that no
// word of the raising calls, such as the old array of a failed growth,
// outlives them in the frames made there next.
#include <cstddef>

#include "py/nlr.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

static_assert(offsetof(nlr_buf_t, regs) == 8, "the assembly below addresses regs at offset 8");
static_assert(NLR_REGS_WORDS >= 6);

__asm__(
    "    .text\n"
    "    .globl nlr_push\n"
    "    .type nlr_push, @function\n"
    "    .p2align 4\n"
    "nlr_push:\n"
    "    movl 4(%esp), %edx\n"  // buf
    "    movl (%esp), %ecx\n"   // return address
    "    movl %ecx, 8(%edx)\n"
    "    movl %ebp, 12(%edx)\n"
    "    movl %esp, 16(%edx)\n"
    "    movl %ebx, 20(%edx)\n"
    "    movl %edi, 24(%edx)\n"
    "    movl %esi, 28(%edx)\n"
    // Same stack, same argument: nlr_push_tail returns 0 straight to our caller.
    "    jmp nlr_push_tail\n"
    "    .size nlr_push, .-nlr_push\n"
    "\n"
    "    .globl nlr_restore_context_x86\n"
    "    .hidden nlr_restore_context_x86\n"
    "    .type nlr_restore_context_x86, @function\n"
    "    .p2align 4\n"
    "nlr_restore_context_x86:\n"
    "    movl 4(%esp), %edx\n"
    // Zero the frames being abandoned, from here up to the handler's stack
    // pointer: frames built over them later would otherwise show their
    // words to the collector's stack scan in the slots they never write.
    "    movl %esp, %edi\n"
    "    movl 16(%edx), %ecx\n"
    "    subl %edi, %ecx\n"
    "    jbe 1f\n"
    "    shrl $2, %ecx\n"
    "    xorl %eax, %eax\n"
    "    cld\n"
    "    rep stosl\n"
    "1:\n"
    "    movl 8(%edx), %ecx\n"
    "    movl 12(%edx), %ebp\n"
    "    movl 16(%edx), %esp\n"
    "    movl 20(%edx), %ebx\n"
    "    movl 24(%edx), %edi\n"
    "    movl 28(%edx), %esi\n"
    // Drop the return address as nlr_push's own ret would, and return 1.
    "    addl $4, %esp\n"
    "    movl $1, %eax\n"
    "    jmp *%ecx\n"
    "    .size nlr_restore_context_x86, .-nlr_restore_context_x86\n");

extern "C" [[noreturn]] void nlr_restore_context_x86(nlr_buf_t *top);

extern "C" void nlr_jump_tail(nlr_buf_t *top) {
#ifdef __SANITIZE_ADDRESS__
    // The frames between here and the handler are abandoned: let the
    // sanitizer forget their poisoned red zones.
    __asan_handle_no_return();
#endif
    nlr_restore_context_x86(top);
}
