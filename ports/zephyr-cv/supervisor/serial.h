// The console's port side beyond the supervisor's interface: the semaphore
// that the receive path gives when the interrupt character arrives, so that a
// thread sleeping on it wakes. port_serial_set_interrupt_char is declared
// with the rest of the port interface in supervisor/port.h.
#pragma once

#include <zephyr/kernel.h>

#include "supervisor/port.h"

extern struct k_sem port_keyboard_interrupt_sem;

// True when received bytes wait to be read. Called with interrupts locked
// by a main thread about to sleep without a deadline: a byte that came just
// before the sleep would otherwise go unnoticed until the next one.
bool port_serial_input_waiting();

// The interrupt character the receive paths watch for (-1 for none); the
// board's UART watches for the same one.
int port_serial_get_interrupt_char();
