// A UART on a Zephyr UART device: interrupt-driven receive into a message
// queue of one-byte messages, polled transmit.
#pragma once

#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_uart_obj_t {
    ku_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq; // received bytes, over the caller's buffer
    k_timeout_t timeout;       // for each byte read; K_FOREVER by default
    k_timeout_t write_timeout; // kept, not applied: writes are polled
    volatile bool rx_paused;   // the queue filled up (see flow_control)
    // Set for devices that can hold the sender back (USB CDC ACM): a full
    // queue pauses the receive interrupt, leaving bytes in the device,
    // instead of dropping them until a read; and every receive interrupt
    // wakes the main thread, which may be asleep waiting for input. Where
    // the interrupt character counts, a pause that no read ends within a
    // second turns into dropping (rx_draining), so that the character
    // behind the held bytes still arrives.
    bool flow_control;
    volatile bool rx_draining;
    struct k_timer rx_hold_timer; // the pause's second; flow control only
    // The interrupt character (Ctrl-C) interrupts the program; off for a
    // port that carries binary data.
    bool watch_interrupt_char;
};
