// usb_cdc.Serial: a serial port over one CDC ACM function. Only the
// bring-up makes these objects; each is a UART object of the hardware layer.
//
// The port console calls the C functions below directly: read_nowait for a
// byte if one waits, write, get_in_waiting and get_connected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-cv/common-hal/busio/UART.h"

typedef busio_uart_obj_t usb_cdc_serial_obj_t;

extern const ku_obj_type_t usb_cdc_serial_type;

// Bytes read, up to [length], each waited for at most the read time-out; 0
// when none came in time. *errcode is left alone: reads do not fail.
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t length, int *errcode);
// Bytes already received, up to [length]; never waits.
size_t common_hal_usb_cdc_serial_read_nowait(usb_cdc_serial_obj_t *self, uint8_t *data, size_t length);
// Bytes taken: all of them. While the host has the port open they wait for
// room; with nobody listening they are dropped, as on a real serial line.
size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t length,
                                       int *errcode);
uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self);
uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *self);
// Seconds; negative means no time-out.
float common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, float seconds);
float common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, float seconds);
// True while the object is constructed over its UART.
bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self);
