// The console's port side: the USB console serial object (usb_cdc, made by
// the USB bring-up) or, when the console function is disabled, nothing:
// not connected, no bytes, 0xFF for a read, output dropped.
//
// The object's receive interrupt queues the bytes and turns the interrupt
// character into a keyboard interrupt. When its queue is empty, a read asks
// the object (which lets a paused receive interrupt run again) and then
// the UART itself (with interrupts locked, so that no receive interrupt is
// half-way through): a byte that was on its way is kept here, and a UART
// whose input has ended for good learns that it was asked for more.
#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "shared-module/usb_cdc/__init__.h"
#include "supervisor/port.h"

// Sets the interpreter's pending exception to KeyboardInterrupt (py/runtime);
// safe from interrupt context.
void ku_sched_keyboard_interrupt();

K_SEM_DEFINE(port_keyboard_interrupt_sem, 0, 1);

static usb_cdc_serial_obj_t *console;
static int interrupt_char = -1;
// A byte taken from the UART directly, not yet read.
static int held = -1;

static void poll_uart() {
    // An empty count also ends a pause of the receive interrupt that came
    // just as the queue was emptied.
    if (held >= 0 || common_hal_usb_cdc_serial_get_in_waiting(console) > 0) {
        return;
    }
    unsigned key = irq_lock();
    unsigned char c;
    if (common_hal_usb_cdc_serial_get_in_waiting(console) == 0 &&
        uart_poll_in(console->uart_device, &c) == 0) {
        if (c == interrupt_char) {
            ku_sched_keyboard_interrupt();
            k_sem_give(&port_keyboard_interrupt_sem);
        } else {
            held = c;
        }
    }
    irq_unlock(key);
}

void port_serial_early_init() {
}

void port_serial_init() {
    console = usb_cdc_serial_get_console();
    held = -1;
}

void port_serial_set_interrupt_char(int c) {
    interrupt_char = c;
}

int port_serial_get_interrupt_char() {
    return interrupt_char;
}

bool port_serial_connected() {
    return console != nullptr && common_hal_usb_cdc_serial_get_connected(console);
}

uint32_t port_serial_bytes_available() {
    if (console == nullptr) {
        return 0;
    }
    poll_uart();
    return common_hal_usb_cdc_serial_get_in_waiting(console) + (held >= 0 ? 1 : 0);
}

bool port_serial_input_waiting() {
    return port_serial_bytes_available() > 0;
}

char port_serial_read() {
    if (console == nullptr) {
        return (char)0xFF;
    }
    poll_uart();
    if (held >= 0) {
        char c = (char)held;
        held = -1;
        return c;
    }
    uint8_t c;
    if (common_hal_usb_cdc_serial_read_nowait(console, &c, 1) != 1) {
        return (char)0xFF;
    }
    return (char)c;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    if (console == nullptr) {
        return;
    }
    int errcode = 0;
    (void)common_hal_usb_cdc_serial_write(console, reinterpret_cast<const uint8_t *>(text), length,
                                          &errcode);
}
