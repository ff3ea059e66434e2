// The fuzz target: one input is one program, run in a fresh interpreter on a
// small fixed heap with a jump budget, its output thrown away. Every input
// must end in a normal return, a Python exception or SystemExit, each handled
// by the board's runner; anything else (a crash, a sanitizer report, an
// exception escaping the runner, a broken invariant after the run) is a
// finding.
#pragma once

#include <cstddef>
#include <cstdint>

// How the last input ended, for the replay tool's summary.
enum class fuzz_outcome { returned, raised, syntax_error, exited };

// Heap, value stack and budget of one run: small, so that memory errors and
// the collector are reached often, and the budget ends loops quickly.
constexpr size_t FUZZ_HEAP_BYTES = 64 * 1024;
constexpr size_t FUZZ_PYSTACK_BYTES = 4 * 1024;
constexpr uint32_t FUZZ_JUMP_BUDGET = 20000;
// C stack the interpreter may use, below the target's own frame; sanitized
// frames are several times larger than the board's.
constexpr size_t FUZZ_CSTACK_BYTES = 512 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// How the last call of LLVMFuzzerTestOneInput ended.
fuzz_outcome fuzz_last_outcome();
