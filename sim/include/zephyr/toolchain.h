// Compiler attributes that the RTOS headers give the firmware. `__noinit`
// places a variable in the section `noinit`, which the board does not clear at
// start: the simulated board carries it over a warm reboot (sim/reboot.cpp).
// The section name is a plain identifier so that the linker provides
// __start_noinit and __stop_noinit around it.
#pragma once

#define __noinit __attribute__((section("noinit")))
#define FUNC_NORETURN __attribute__((__noreturn__))
#define ALWAYS_INLINE inline __attribute__((always_inline))
