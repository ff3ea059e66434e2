// The console as the core sees it: byte output to the serial console. The
// supervisor implements these over the serial multiplexer.
#pragma once

#include <cstddef>

// Writes [len] bytes as they are.
void ku_hal_stdout_tx_strn(const char *str, size_t len);
// Writes [len] bytes, each "\n" sent as "\r\n".
void ku_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// Writes a NUL-terminated string as it is.
void ku_hal_stdout_tx_str(const char *str);

#include <cstdint>

// Blocks for one console byte, running background work while it waits.
int ku_hal_stdin_rx_chr();
// Waits while background callbacks keep running; returns early when an
// exception becomes pending (Ctrl-C or a reload request).
void ku_hal_delay_ms(uint32_t ms);
