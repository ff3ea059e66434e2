// The prompt fuzz target: arbitrary bytes arrive on the console as a host
// would send them (Ctrl-C taken out as the interrupt while code runs), and
// the two prompts take them in phases as the run loop does: the friendly
// prompt first, the other one after Ctrl-A or Ctrl-B, each phase in a fresh
// interpreter. Typed lines, paste mode, the raw prompt and raw paste all run
// what they are given on a small heap with the jump budget. No exception may
// escape a prompt, and after each phase the protected-region chain and the
// value stack must be back where they were.
//
// When the input is used up the host closes the session with Ctrl-C, Ctrl-C,
// Ctrl-B, Ctrl-C and Ctrl-D (which leave any state of either prompt); a
// prompt that still waits after that ends the input.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/serial.h"
#include "tests/fuzz/console_tap.h"
#include "tests/fuzz/target.h"

namespace {

alignas(16) uint8_t fuzz_heap[FUZZ_HEAP_BYTES];
alignas(16) uint8_t fuzz_pystack[FUZZ_PYSTACK_BYTES];
fuzz_outcome last_outcome = fuzz_outcome::returned;

// Prompt phases of one input at most: each mode switch ends one.
constexpr int MAX_PHASES = 16;

const uint8_t CLOSERS[] = {0x03, 0x03, 0x02, 0x03, 0x04};
bool closing;
jmp_buf end_of_input;

[[noreturn]] void invariant_broken(const char *what) {
    fprintf(stderr, "prompt fuzz target: %s\n", what);
    abort();
}

void exhausted() {
    if (!closing) {
        closing = true;
        console_tap.in = CLOSERS;
        console_tap.in_len = sizeof CLOSERS;
        console_tap.in_pos = 0;
        return;
    }
    // Nothing an interpreter holds outlives the input: each input starts
    // a fresh one, so leaving it here is safe.
    longjmp(end_of_input, 1);
}

void start_interpreter() {
    gc_init(fuzz_heap, fuzz_heap + sizeof fuzz_heap);
    ku_init();
    ku_pystack_init(fuzz_pystack, fuzz_pystack + sizeof fuzz_pystack);
    readline_init0();
    KU_STATE_VM(jump_budget) = FUZZ_JUMP_BUDGET;
}

void stop_interpreter() {
    KU_STATE_VM(jump_budget) = 0;
    port_serial_set_interrupt_char(-1);
    ku_deinit();
    gc_deinit();
}

// One phase; false when the input ended inside it.
__attribute__((noinline)) bool run_phase() {
    start_interpreter();
    if (setjmp(end_of_input) != 0) {
        stop_interpreter();
        return false;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
            pyexec_raw_repl();
        } else {
            pyexec_friendly_repl();
        }
        nlr_pop();
    } else if (!ku_obj_exception_match(static_cast<ku_obj_t>(nlr.ret_val), &ku_type_KeyboardInterrupt)) {
        // The engine interrupts a slow input as Ctrl-C would; a wait for a
        // byte at the raw prompt lets that through to the run loop's guard.
        invariant_broken("an exception escaped the prompt");
    }
    if (KU_STATE_THREAD(nlr_top) != nullptr) {
        invariant_broken("a protected region was left pushed");
    }
    if (ku_pystack_usage() != 0) {
        invariant_broken("the value stack was not given back");
    }
    stop_interpreter();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    serial_console_write_disable(true);
    corvane_host_config.heap_fixed = true;
    console_tap = {data, size, 0, nullptr, exhausted};
    closing = false;
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    port_serial_set_interrupt_char(-1);
    // The collector scans the C stack up to here.
    ku_stack_set_top(__builtin_frame_address(0));
    ku_stack_set_limit(FUZZ_CSTACK_BYTES);
    for (int phase = 0; phase < MAX_PHASES; phase++) {
        if (!run_phase() || closing) {
            break;
        }
    }
    last_outcome = fuzz_outcome::returned;
    return 0;
}

fuzz_outcome fuzz_last_outcome() {
    return last_outcome;
}
