// The USB serial functions: which of them the next bring-up adds, and the
// two serial objects it constructs. The flags are set during boot.py (by
// usb_cdc.enable and disable) and read once, by the bring-up after it.
#pragma once

#include "shared-bindings/usb_cdc/Serial.h"

// Console on, data off: the start of every boot.py phase.
void usb_cdc_set_defaults();
bool usb_cdc_console_enabled();
bool usb_cdc_data_enabled();
void usb_cdc_set_enabled(bool console, bool data);

// The console's serial object, or null when the bring-up made none.
usb_cdc_serial_obj_t *usb_cdc_serial_get_console();
// The data port's serial object, or null.
usb_cdc_serial_obj_t *usb_cdc_serial_get_data();

// The bring-up's step for the serial objects: each enabled function whose
// receive buffer can be had from the port heap gets its object over its
// CDC ACM UART, and usb_cdc.console / usb_cdc.data name it (None
// otherwise).
void usb_cdc_construct_serials();
