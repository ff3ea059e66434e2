// Internal consistency checks end the firmware: they mean a programming error,
// never a condition a Python program can cause.
#include <cstdio>
#include <cstdlib>

#include "py/kuconfig.h"

void ku_assert_fail(const char *expr, const char *file, int line) {
    std::fprintf(stderr, "corvane: assertion failed: %s (%s:%d)\n", expr, file, line);
    std::abort();
}
