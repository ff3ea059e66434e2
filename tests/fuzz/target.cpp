// The fuzz target. Each input gets an interpreter of its own: the heap and
// the value stack are static arrays set up anew, the interned strings are
// reset, and the C stack is bounded below this frame. After the run the
// protected-region chain and the value stack must be back where they
// started; an input that leaves them otherwise aborts like a crash.
#include "tests/fuzz/target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/serial.h"

alignas(16) static uint8_t fuzz_heap[FUZZ_HEAP_BYTES];
alignas(16) static uint8_t fuzz_pystack[FUZZ_PYSTACK_BYTES];
static fuzz_outcome last_outcome = fuzz_outcome::returned;

// Printed text goes nowhere, but every printing path still runs.
static void sink_strn(void *, const char *, size_t) {}
static const ku_print_t sink_print = {nullptr, sink_strn};

// Reports of undefined behaviour end the process like any other crash (an
// abort), so the engine's death handler keeps the input.
extern "C" const char *__ubsan_default_options() {
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

[[noreturn]] static void invariant_broken(const char *what) {
    fprintf(stderr, "fuzz target: %s\n", what);
    abort();
}

// Lexes, parses and compiles [len] bytes at [src], then runs the module, as
// a file runs on the board. Kept out of line, so that its locals (the parse
// tree) lie below the stack top that the collector scans up to.
__attribute__((noinline)) static void compile_and_run(const char *src, size_t len) {
    ku_lexer_t *lex = ku_lexer_new_from_str_len(qstr_from_str("<fuzz>"), src, len, 0);
    ku_store_global(KU_QSTR___file__, ku_obj_new_qstr(lex->source_name));
    ku_parse_tree_t parse_tree = ku_parse(lex, KU_PARSE_FILE_INPUT);
    ku_obj_t module_fun = ku_compile(&parse_tree, lex->source_name, false);
    gc_collect();
    ku_call_function_0(module_fun);
}

// The traceback printer runs user code (an exception's __str__) and may raise
// in turn; that second exception is dropped.
static void print_exception(ku_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_print_exception(&sink_print, exc);
        nlr_pop();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The source is copied to a block of exactly its size, so that a read
    // past its end is a sanitizer report and not a look at the caller's data.
    char *src = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (size > 0) {
        memcpy(src, data, size);
    }

    serial_console_write_disable(true);
    corvane_host_config.heap_fixed = true; // the heap never grows from the port heap
    // The collector scans the C stack up to the top of this frame, so the
    // exception held in this frame's handler is a root too.
    ku_stack_set_top(__builtin_frame_address(0));
    ku_stack_set_limit(FUZZ_CSTACK_BYTES);
    gc_init(fuzz_heap, fuzz_heap + sizeof fuzz_heap);
    ku_init();
    ku_pystack_init(fuzz_pystack, fuzz_pystack + sizeof fuzz_pystack);
    KU_STATE_VM(jump_budget) = FUZZ_JUMP_BUDGET;
    nlr_buf_t *nlr_top_before = KU_STATE_THREAD(nlr_top);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        compile_and_run(src, size);
        nlr_pop();
        last_outcome = fuzz_outcome::returned;
    } else {
        auto exc = static_cast<ku_obj_t>(nlr.ret_val);
        if (!ku_obj_is_exception_instance(exc)) {
            invariant_broken("something other than an exception was raised");
        }
        last_outcome = ku_obj_exception_match(exc, &ku_type_SyntaxError) ? fuzz_outcome::syntax_error
                                                                         : fuzz_outcome::raised;
        print_exception(exc);
    }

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
