// usb_cdc.Serial's work: each operation is the UART layer's, since a CDC
// ACM function is a UART device to the firmware. Nothing waits to go out
// in the firmware itself (writes are handed to the device as they come),
// so the output side has nothing to count or discard.
#include "shared-bindings/usb_cdc/Serial.h"

#include "shared-bindings/busio/UART.h"

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t length, int *) {
    return common_hal_busio_uart_read(self, data, length);
}

size_t common_hal_usb_cdc_serial_read_nowait(usb_cdc_serial_obj_t *self, uint8_t *data, size_t length) {
    return common_hal_busio_uart_read_nowait(self, data, length);
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t length, int *) {
    return common_hal_busio_uart_write(self, data, length);
}

uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_rx_characters_available(self);
}

uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *) {
    return 0;
}

void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self) {
    common_hal_busio_uart_clear_rx_buffer(self);
}

void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *) {
}

float common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_get_timeout(self);
}

void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, float seconds) {
    common_hal_busio_uart_set_timeout(self, seconds);
}

float common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_get_write_timeout(self);
}

void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, float seconds) {
    common_hal_busio_uart_set_write_timeout(self, seconds);
}

bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self) {
    return !common_hal_busio_uart_deinited(self);
}
