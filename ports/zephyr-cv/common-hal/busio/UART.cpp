// UART on the RTOS's UART driver. The receive interrupt takes bytes from
// the driver into the queue; the interrupt character (Ctrl-C) instead
// discards what is queued and interrupts the program. When the queue is
// full, the receiver pauses: that byte and all later ones are dropped until
// the program reads again, or, on a device with flow control, the receive
// interrupt is turned off so the bytes wait in the device (and the host is
// held back) until a read makes room. Where the interrupt character counts,
// a program that reads nothing for a second gets the dropping receiver
// after all: nothing typed then would be kept anyway (the interrupt
// character discards what is queued), and that character must not wait
// behind held bytes. Reads wait for each byte up
// to the time-out, in short slices so that Ctrl-C ends even a read that
// waits for ever.
#include "shared-bindings/busio/UART.h"

#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>

#include <cmath>

#include "ports/zephyr-cv/supervisor/serial.h"
#include "py/runtime.h"

constexpr uint64_t KERNEL_TICKS_PER_SECOND = 32768;
// The longest a read sleeps before it looks for a pending exception again.
constexpr k_ticks_t READ_SLICE_TICKS = 32;
// How long a flow-controlled receiver holds bytes back for a reader.
constexpr int32_t RX_HOLD_MS = 1000;

static void uart_rx_callback(const struct device *dev, void *user_data) {
    auto *self = static_cast<busio_uart_obj_t *>(user_data);
    int interrupt_char = port_serial_get_interrupt_char();
    while (uart_irq_update(dev) > 0 && uart_irq_rx_ready(dev) > 0) {
        if (self->flow_control && !self->rx_draining && k_msgq_num_free_get(&self->msgq) == 0) {
            uart_irq_rx_disable(dev);
            // A port without the interrupt character holds for ever.
            if (!self->rx_paused && self->watch_interrupt_char) {
                k_timer_start(&self->rx_hold_timer, K_MSEC(RX_HOLD_MS), K_NO_WAIT);
            }
            self->rx_paused = true;
            break;
        }
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        if (c == interrupt_char && self->watch_interrupt_char) {
            k_msgq_purge(&self->msgq);
            // The queue is empty: a draining receiver keeps what follows.
            if (self->flow_control && self->rx_paused) {
                k_timer_stop(&self->rx_hold_timer);
                self->rx_draining = false;
                self->rx_paused = false;
            }
            ku_sched_keyboard_interrupt();
            k_sem_give(&port_keyboard_interrupt_sem);
            port_wake_main_task();
            continue;
        }
        if (self->rx_paused && (!self->flow_control || self->rx_draining)) {
            continue;
        }
        if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
    if (self->flow_control) {
        port_wake_main_task();
    }
}

// Timer context: nobody read while bytes were held; drop from now on.
static void rx_hold_expired(struct k_timer *timer) {
    auto *self = static_cast<busio_uart_obj_t *>(k_timer_user_data_get(timer));
    unsigned key = irq_lock();
    if (self->rx_paused) {
        self->rx_draining = true;
        uart_irq_rx_enable(self->uart_device);
    }
    irq_unlock(key);
}

// Ends a pause once there is room: a dropping receiver takes bytes again, a
// flow-controlled one turns its receive interrupt back on.
static void resume_receive(busio_uart_obj_t *self) {
    if (!self->rx_paused) {
        return;
    }
    unsigned key = irq_lock();
    if (self->rx_paused && k_msgq_num_free_get(&self->msgq) > 0) {
        self->rx_paused = false;
        if (self->flow_control) {
            k_timer_stop(&self->rx_hold_timer);
            self->rx_draining = false;
            uart_irq_rx_enable(self->uart_device);
        }
    }
    irq_unlock(key);
}

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *device,
                                                 uint16_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->uart_device = device;
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(receiver_buffer), 1, receiver_buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    self->flow_control = false;
    self->rx_draining = false;
    self->watch_interrupt_char = true;
    int result = uart_irq_callback_user_data_set(device, uart_rx_callback, self);
    if (result != 0) {
        printk("Failed to set UART IRQ callback: %d\n", result);
    }
    uart_irq_rx_enable(device);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) {
    return !device_is_ready(self->uart_device);
}

// One byte, waited for at most [timeout]; false after the time-out or when
// an exception became pending.
static bool read_byte(busio_uart_obj_t *self, uint8_t *c, k_timeout_t timeout) {
    bool forever = K_TIMEOUT_EQ(timeout, K_FOREVER);
    int64_t deadline = forever ? 0 : k_uptime_ticks() + timeout.ticks;
    for (;;) {
        if (k_msgq_get(&self->msgq, c, K_NO_WAIT) == 0) {
            return true;
        }
        resume_receive(self);
        if (ku_hal_is_interrupted()) {
            return false;
        }
        k_ticks_t slice = READ_SLICE_TICKS;
        if (!forever) {
            k_ticks_t remaining = deadline - k_uptime_ticks();
            if (remaining <= 0) {
                return false;
            }
            slice = remaining < slice ? remaining : slice;
        }
        if (k_msgq_get(&self->msgq, c, K_TICKS(slice)) == 0) {
            return true;
        }
    }
}

static size_t read_within(busio_uart_obj_t *self, uint8_t *data, size_t length, k_timeout_t timeout) {
    size_t count = 0;
    while (count < length && read_byte(self, &data[count], timeout)) {
        count++;
        resume_receive(self);
    }
    return count;
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t length) {
    return read_within(self, data, length, self->timeout);
}

size_t common_hal_busio_uart_read_nowait(busio_uart_obj_t *self, uint8_t *data, size_t length) {
    return read_within(self, data, length, K_NO_WAIT);
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return length;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    uint32_t n = k_msgq_num_used_get(&self->msgq);
    if (n == 0) {
        // The receive interrupt may have paused just as a reader took the
        // last byte: a program that only polls for bytes would wait for ever.
        resume_receive(self);
        n = k_msgq_num_used_get(&self->msgq);
    }
    return n;
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
    resume_receive(self);
}

void common_hal_busio_uart_set_flow_control(busio_uart_obj_t *self, bool on) {
    unsigned key = irq_lock();
    if (on && !self->flow_control) {
        k_timer_init(&self->rx_hold_timer, rx_hold_expired, nullptr);
        k_timer_user_data_set(&self->rx_hold_timer, self);
    }
    self->flow_control = on;
    irq_unlock(key);
}

void common_hal_busio_uart_set_watch_interrupt_char(busio_uart_obj_t *self, bool on) {
    self->watch_interrupt_char = on;
}

// Seconds to kernel ticks, taking the next whole tick; negative is forever.
static k_timeout_t timeout_of(float seconds) {
    if (seconds < 0) {
        return K_FOREVER;
    }
    double us = static_cast<double>(seconds) * 1000000.0;
    return K_TICKS(static_cast<k_ticks_t>(std::ceil(us * KERNEL_TICKS_PER_SECOND / 1000000.0)));
}

static float seconds_of(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return -1.0f;
    }
    return static_cast<float>(timeout.ticks) / KERNEL_TICKS_PER_SECOND;
}

float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) {
    return seconds_of(self->timeout);
}

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds) {
    self->timeout = timeout_of(seconds);
}

float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return seconds_of(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds) {
    self->write_timeout = timeout_of(seconds);
}
