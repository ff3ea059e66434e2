// printk: the RTOS console for diagnostics. On the simulated board it writes
// to standard error or to the log file (--log), never to the board's console.
#pragma once

#include <cstdarg>

void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
