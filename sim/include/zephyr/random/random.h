// The kernel's cryptographically secure random source, as the simulated
// board offers it.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills [dst] with [len] random bytes: 0, or a negative error number.
int sys_csrand_get(void *dst, size_t len);
