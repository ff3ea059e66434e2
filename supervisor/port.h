// What the supervisor asks of a port: start-up, the port heap that survives
// between runs, the C stack bounds, the tick and time base, sleeping until a
// deadline or an event, reset, and the console's port side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

safe_mode_t port_init();
void reset_port();
void reset_cpu() __attribute__((noreturn));
void port_boot_info();

// The port heap.
void port_heap_init();
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size();
// Releases a driver-owned object from whichever heap holds it (the
// interpreter's while it exists, else the port heap); None is ignored.
typedef void *ku_obj_t;
void corvy_free_obj(ku_obj_t obj);

// The current thread's C stack.
uint32_t *port_stack_get_limit();
uint32_t *port_stack_get_top();

// A word that survives a warm reboot (not a power cycle).
uint32_t port_get_saved_word();
void port_set_saved_word(uint32_t word);

// Time: raw ticks run at 1024 per second; subticks (0..31) are kernel ticks.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick();
void port_disable_tick();
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt();
void port_wake_main_task();

void port_background_task();
void port_start_background_tick();
void port_finish_background_tick();
void port_background_tick();
void port_gc_collect();

// Console, port side.
void port_serial_early_init();
void port_serial_init();
bool port_serial_connected();
uint32_t port_serial_bytes_available();
char port_serial_read();
void port_serial_write_substring(const char *text, uint32_t length);

// The console's interrupt character (Ctrl-C while code runs; -1 for none).
void port_serial_set_interrupt_char(int c);
