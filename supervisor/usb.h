// The USB composite device: console, data port and mass storage.
#pragma once

void usb_init();
void usb_set_defaults();
void usb_setup_with_vm();
