// busio.UART: the hardware layer's interface for a UART. On this port
// Python code gets no methods on it; the USB serial ports use the same layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-cv/common-hal/busio/UART.h"

extern const ku_obj_type_t busio_uart_type;

// [receiver_buffer] holds [receiver_buffer_size] received bytes; it must
// live as long as the object.
void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *device,
                                                 uint16_t receiver_buffer_size,
                                                 uint8_t *receiver_buffer);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
// Bytes read: up to [length], each waited for at most the time-out.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t length);
// Bytes already received, up to [length]; never waits.
size_t common_hal_busio_uart_read_nowait(busio_uart_obj_t *self, uint8_t *data, size_t length);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t length);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// See busio_uart_obj_t::flow_control; off after construction. Only for an
// object that is never freed: its hold timer may be running.
void common_hal_busio_uart_set_flow_control(busio_uart_obj_t *self, bool on);
// See busio_uart_obj_t::watch_interrupt_char; on after construction.
void common_hal_busio_uart_set_watch_interrupt_char(busio_uart_obj_t *self, bool on);
// Seconds; negative means wait for ever.
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds);
