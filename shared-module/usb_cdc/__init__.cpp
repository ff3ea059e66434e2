// The USB serial functions' state: the two enable flags and the two static
// serial objects, each a UART over one CDC ACM instance of the device stack
// with its receive buffer on the port heap. The objects live outside the
// garbage-collected heap, since they outlast every interpreter.
#include "shared-module/usb_cdc/__init__.h"

#include <zephyr/device.h>

#include "shared-bindings/busio/UART.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/port.h"

// The receive queue of each serial object, in bytes.
static constexpr uint16_t RX_BUFFER_SIZE = 128;

static bool usb_cdc_console_is_enabled = true;
static bool usb_cdc_data_is_enabled = false;

static usb_cdc_serial_obj_t usb_cdc_console_obj;
static usb_cdc_serial_obj_t usb_cdc_data_obj;
static usb_cdc_serial_obj_t *console_serial; // null until constructed
static usb_cdc_serial_obj_t *data_serial;

void usb_cdc_set_defaults() {
    usb_cdc_set_enabled(true, false);
}

bool usb_cdc_console_enabled() {
    return usb_cdc_console_is_enabled;
}

bool usb_cdc_data_enabled() {
    return usb_cdc_data_is_enabled;
}

void usb_cdc_set_enabled(bool console, bool data) {
    usb_cdc_console_is_enabled = console;
    usb_cdc_data_is_enabled = data;
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_console() {
    return console_serial;
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_data() {
    return data_serial;
}

// The object over the UART named [uart_name], or null when the function is
// off, its UART is missing or its buffer cannot be had. Only the console
// turns Ctrl-C into an interrupt: the data port carries any byte.
static usb_cdc_serial_obj_t *construct(usb_cdc_serial_obj_t *self, bool enabled, const char *uart_name,
                                       bool is_console) {
    if (!enabled) {
        return nullptr;
    }
    const struct device *dev = device_get_binding(uart_name);
    if (dev == nullptr) {
        return nullptr;
    }
    auto *buffer = static_cast<uint8_t *>(port_malloc(RX_BUFFER_SIZE, true));
    if (buffer == nullptr) {
        return nullptr;
    }
    self->base.type = &usb_cdc_serial_type;
    common_hal_busio_uart_construct_from_device(self, dev, RX_BUFFER_SIZE, buffer);
    common_hal_busio_uart_set_flow_control(self, true);
    common_hal_busio_uart_set_watch_interrupt_char(self, is_console);
    return self;
}

void usb_cdc_construct_serials() {
    console_serial = construct(&usb_cdc_console_obj, usb_cdc_console_is_enabled, "Corvane Console", true);
    data_serial = construct(&usb_cdc_data_obj, usb_cdc_data_is_enabled, "Corvane Data", false);
    usb_cdc_publish_serials(console_serial, data_serial);
}
