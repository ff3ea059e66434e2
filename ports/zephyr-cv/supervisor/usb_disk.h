// The drive "CORVY" that the mass-storage class serves: the internal
// filesystem's disk, seen through the FAT library's disk layer.
#pragma once

// Registers the disk with the disk-access layer: 0, or the layer's error.
int usb_disk_register();

// Ends the auto-reload suspension of host writes, triggering a reload if
// they changed file data: at the end of each write command, and when the
// host goes (unplugged or reset) before a command could end.
void usb_disk_end_host_writes();
