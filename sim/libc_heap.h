// The C library's allocator as the port heap's file sees it: included ahead
// of everything else in that file (see CMakeLists.txt), it binds malloc,
// realloc and free to the model of the board's C-library arena
// (sim/libc_heap.cpp). The host's own allocator is unbounded; the board's is
// a fixed arena, and a request past it must fail here as it does there.
#pragma once

#include <stddef.h>

extern "C" {
void *malloc(size_t size) noexcept __asm__("sim_libc_malloc");
void *realloc(void *ptr, size_t size) noexcept __asm__("sim_libc_realloc");
void free(void *ptr) noexcept __asm__("sim_libc_free");
}
