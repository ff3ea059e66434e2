// Build-time configuration of the interpreter core. Feature switches are
// constexpr bools tested by ordinary `if`s, so both branches always compile.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t ku_int_t;   // signed machine word
typedef uint32_t ku_uint_t; // unsigned machine word
typedef float ku_float_t;   // floats are single precision, boxed in the word

static_assert(sizeof(void *) == 4, "the object word is 32 bits: build with -m32");

#ifndef KUVIO_GC_STRESS
#define KUVIO_GC_STRESS 0
#endif
#ifndef KUVIO_SWITCH_DISPATCH
#define KUVIO_SWITCH_DISPATCH 0
#endif
#ifndef KUVIO_SANITIZE
#define KUVIO_SANITIZE 0
#endif
#ifndef KUVIO_DEBUG
#define KUVIO_DEBUG 0
#endif
#ifndef KUVIO_JUMP_BUDGET
#define KUVIO_JUMP_BUDGET 0
#endif

// Run a full collection before every allocation (finds missing roots at once).
constexpr bool kuvio_gc_stress = KUVIO_GC_STRESS != 0;
// The interpreter dispatches through a plain switch instead of a table of
// computed-goto labels (the reference path, kept building and tested).
constexpr bool kuvio_switch_dispatch = KUVIO_SWITCH_DISPATCH != 0;
// Built with the address and undefined-behaviour sanitizers, whose frames
// are several times larger than the board's.
constexpr bool kuvio_sanitize = KUVIO_SANITIZE != 0;
// Extra internal consistency checks.
constexpr bool kuvio_debug = KUVIO_DEBUG != 0;
// Every jump of the interpreter spends one unit of KU_STATE_VM(jump_budget)
// (0: no budget) and raises once it is spent, so that a run of arbitrary
// code ends (the fuzzing and sanitizer builds). Off on the board, where it
// would cost a load and a branch per jump.
constexpr bool kuvio_jump_budget = KUVIO_JUMP_BUDGET != 0;

// Internal consistency checks are fatal assertions, not exceptions.
[[noreturn]] void ku_assert_fail(const char *expr, const char *file, int line);
#define KU_ASSERT(cond) ((cond) ? (void)0 : ku_assert_fail(#cond, __FILE__, __LINE__))
