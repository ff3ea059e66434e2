// The fuzz target. Each input gets an interpreter of its own: the heap and
// the value stack are static arrays set up anew, the interned strings are
// reset, and the C stack is bounded below this frame. The program runs
// through the board's own runner of a unit of source, which also handles how
// it ends (a traceback, the status of SystemExit). After the run nothing may
// have escaped that runner, and the protected-region chain and the value
// stack must be back where they started; an input that leaves them otherwise
// aborts like a crash.
#include "tests/fuzz/target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/serial.h"

alignas(16) static uint8_t fuzz_heap[FUZZ_HEAP_BYTES];
alignas(16) static uint8_t fuzz_pystack[FUZZ_PYSTACK_BYTES];
static fuzz_outcome last_outcome = fuzz_outcome::returned;

// Reports of undefined behaviour end the process like any other crash (an
// abort), so the engine's death handler keeps the input.
extern "C" const char *__ubsan_default_options() {
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

[[noreturn]] static void invariant_broken(const char *what) {
    fprintf(stderr, "fuzz target: %s\n", what);
    abort();
}

// Runs [len] bytes at [src] as a file runs on the board. The runner must
// catch whatever printing a traceback or an exit status raises: what escapes
// it would reach the board's reset path. Kept out of line, so that the
// run's locals (the parse tree) lie below the stack top that the collector
// scans up to.
__attribute__((noinline)) static void run_program(const char *src, size_t len,
                                                  pyexec_result_t *result) {
    pyexec_buffer(src, len, EXEC_NO_INTERRUPT, result);
}

static fuzz_outcome outcome_of(const pyexec_result_t &result) {
    if (result.return_code & PYEXEC_RESULT_SYSTEM_EXIT) {
        return fuzz_outcome::exited;
    }
    if (!(result.return_code & PYEXEC_RESULT_EXCEPTION)) {
        return fuzz_outcome::returned;
    }
    if (!ku_obj_is_exception_instance(result.exception)) {
        invariant_broken("something other than an exception was raised");
    }
    // The compiler raises exactly these two; a program's own subclass of
    // them is a run-time exception.
    const ku_obj_type_t *type = ku_obj_get_type(result.exception);
    return type == &ku_type_SyntaxError || type == &ku_type_IndentationError
               ? fuzz_outcome::syntax_error
               : fuzz_outcome::raised;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The source is copied to a block of exactly its size, so that a read
    // past its end is a sanitizer report and not a look at the caller's data.
    char *src = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (size > 0) {
        memcpy(src, data, size);
    }

    // Printed text goes nowhere, but every printing path still runs.
    serial_console_write_disable(true);
    corvane_host_config.heap_fixed = true; // the heap never grows from the port heap
    // The collector scans the C stack up to the top of this frame, so the
    // exception held in the run's result is a root too.
    ku_stack_set_top(__builtin_frame_address(0));
    ku_stack_set_limit(FUZZ_CSTACK_BYTES);
    gc_init(fuzz_heap, fuzz_heap + sizeof fuzz_heap);
    ku_init();
    ku_pystack_init(fuzz_pystack, fuzz_pystack + sizeof fuzz_pystack);
    KU_STATE_VM(jump_budget) = FUZZ_JUMP_BUDGET;
    nlr_buf_t *nlr_top_before = KU_STATE_THREAD(nlr_top);

    pyexec_result_t result = {};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        run_program(src, size, &result);
        nlr_pop();
    } else {
        // Only the type's name: printing the exception itself may raise again.
        auto escaped = static_cast<ku_obj_t>(nlr.ret_val);
        fprintf(stderr, "fuzz target: %s escaped\n",
                ku_obj_is_obj(escaped) ? qstr_str(ku_obj_get_type(escaped)->name) : "a non-object");
        invariant_broken("an exception escaped the end of the run");
    }
    last_outcome = outcome_of(result);

    if (KU_STATE_THREAD(nlr_top) != nlr_top_before) {
        invariant_broken("a protected region was left pushed");
    }
    if (ku_pystack_usage() != 0) {
        invariant_broken("the value stack was not given back");
    }
    KU_STATE_VM(jump_budget) = 0;
    ku_deinit();
    gc_deinit();
    free(src);
    return 0;
}

fuzz_outcome fuzz_last_outcome() {
    return last_outcome;
}
