// The drive "CORVY" that the mass-storage class serves: the internal
// filesystem's disk, seen through the FAT library's disk layer.
#pragma once

// Registers the disk with the disk-access layer: 0, or the layer's error.
int usb_disk_register();
