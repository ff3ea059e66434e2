// The usb_cdc module: the serial functions of the USB device.
#pragma once

#include "py/obj.h"
#include "shared-bindings/usb_cdc/Serial.h"

extern const ku_obj_module_t usb_cdc_module;

// Names the bring-up's serial objects as usb_cdc.console and usb_cdc.data
// (None for a null one).
void usb_cdc_publish_serials(usb_cdc_serial_obj_t *console, usb_cdc_serial_obj_t *data);
