// The USB composite device: console, data port and mass storage.
#pragma once

// Brings the device up once per power-on, after boot.py, with the serial
// functions that usb_cdc enabled.
void usb_init();
// The usb_cdc flags' defaults, at the start of the boot.py phase.
void usb_set_defaults();
void usb_setup_with_vm();
// This port tracks no connection beyond the serial objects: never
// connected, and nothing to disconnect.
bool usb_connected();
void usb_disconnect();
