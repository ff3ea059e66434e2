// The console output path: every character goes to the USB serial console
// and, once a display console exists, to the display.
#pragma once

#include <cstddef>
#include <cstdint>

void serial_early_init();
void serial_init();
bool serial_connected();
uint32_t serial_bytes_available();
char serial_read();
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// While boot.py runs, console output is also collected here for boot_out.txt.
struct vstr_t;
extern vstr_t *boot_output;
// Longest text kept in boot_out.txt, before the truncation note.
constexpr size_t BOOT_OUTPUT_MAX = 512;
