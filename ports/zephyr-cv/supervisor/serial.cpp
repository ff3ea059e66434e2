// The console's port side. On this build the console is the chosen
// zephyr_console UART; the USB CDC console takes its place when the USB
// device arrives.
//
// Receive: the UART's interrupt callback moves bytes into `rx_queue`, which
// the main thread reads. The interrupt character is taken out of the stream
// there and turned into a keyboard interrupt. When the queue is full the
// callback turns receive interrupts off instead of dropping bytes, leaving
// them in the UART (and the host waiting); reading turns them on again, and
// a reader that finds the queue empty asks the UART directly, so nothing
// waits behind a paused interrupt.
#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include <atomic>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "supervisor/port.h"

// Sets the interpreter's pending exception to KeyboardInterrupt (py/runtime);
// safe from interrupt context.
void ku_sched_keyboard_interrupt();

// Bytes received but not yet read: several lines of typing or a paste chunk.
static constexpr uint32_t RX_QUEUE_SIZE = 512;

K_SEM_DEFINE(port_keyboard_interrupt_sem, 0, 1);

static const struct device *console_uart;
static char rx_buffer[RX_QUEUE_SIZE];
static struct k_msgq rx_queue;
static std::atomic<bool> rx_paused;
static std::atomic<int> interrupt_char{-1};

// Interrupt context, or the main thread with interrupts locked.
static void accept_byte(uint8_t c) {
    if (c == interrupt_char.load()) {
        ku_sched_keyboard_interrupt();
        k_sem_give(&port_keyboard_interrupt_sem);
        return;
    }
    k_msgq_put(&rx_queue, &c, K_NO_WAIT);
}

// Every receive interrupt wakes the main thread: besides bytes it reports
// changes of the line (the host hanging up, the end of input).
static void rx_callback(const struct device *dev, void *) {
    while (uart_irq_update(dev) > 0 && uart_irq_rx_ready(dev) > 0) {
        if (k_msgq_num_free_get(&rx_queue) == 0) {
            uart_irq_rx_disable(dev);
            rx_paused = true;
            break;
        }
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        accept_byte(c);
    }
    port_wake_main_task();
}

// Moves waiting bytes along when the interrupt path cannot: resumes a paused
// receive interrupt and, with the queue empty, takes a byte from the UART.
static void refill() {
    unsigned key = irq_lock();
    if (rx_paused && k_msgq_num_free_get(&rx_queue) > 0) {
        rx_paused = false;
        uart_irq_rx_enable(console_uart);
    }
    if (k_msgq_num_used_get(&rx_queue) == 0) {
        unsigned char c;
        if (uart_poll_in(console_uart, &c) == 0) {
            accept_byte(c);
        }
    }
    irq_unlock(key);
}

bool port_serial_input_waiting() {
    if (console_uart == nullptr) {
        return false;
    }
    refill();
    return k_msgq_num_used_get(&rx_queue) > 0;
}

void port_serial_early_init() {
}

void port_serial_init() {
    const struct device *dev = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
    if (!device_is_ready(dev)) {
        return;
    }
    k_msgq_init(&rx_queue, rx_buffer, 1, RX_QUEUE_SIZE);
    rx_paused = false;
    console_uart = dev;
    uart_irq_callback_user_data_set(dev, rx_callback, nullptr);
    uart_irq_rx_enable(dev);
}

void port_serial_set_interrupt_char(int c) {
    interrupt_char = c;
}

int port_serial_get_interrupt_char() {
    return interrupt_char;
}

bool port_serial_connected() {
    if (console_uart == nullptr) {
        return false;
    }
    uint32_t dtr = 0;
    return uart_line_ctrl_get(console_uart, UART_LINE_CTRL_DTR, &dtr) == 0 && dtr != 0;
}

uint32_t port_serial_bytes_available() {
    if (console_uart == nullptr) {
        return 0;
    }
    refill();
    return k_msgq_num_used_get(&rx_queue);
}

char port_serial_read() {
    if (console_uart == nullptr) {
        return (char)0xFF;
    }
    refill();
    uint8_t c;
    if (k_msgq_get(&rx_queue, &c, K_NO_WAIT) != 0) {
        return (char)0xFF;
    }
    return (char)c;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    if (console_uart == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        uart_poll_out(console_uart, (unsigned char)text[i]);
    }
}
