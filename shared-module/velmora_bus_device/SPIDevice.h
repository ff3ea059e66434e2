// One device on a shared SPI bus: its chip select, its bus settings and the
// bus's lock. The bus is any object with the busio.SPI methods.
#pragma once

#include <cstdint>

#include "shared-bindings/digitalio/DigitalInOut.h"

struct velmora_bus_device_spidevice_obj_t {
    ku_obj_base_t base;
    ku_obj_t spi;
    digitalio_digitalinout_obj_t *chip_select; // null for none
    uint32_t baudrate;
    bool cs_active_value;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
};

extern const ku_obj_type_t velmora_bus_device_spidevice_type;

// Makes the chip select a push-pull output at its inactive level.
void common_hal_velmora_bus_device_spidevice_construct(velmora_bus_device_spidevice_obj_t *self, ku_obj_t spi,
                                                       digitalio_digitalinout_obj_t *chip_select,
                                                       bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
// Locks and configures the bus and selects the device; returns the bus.
ku_obj_t common_hal_velmora_bus_device_spidevice_enter(velmora_bus_device_spidevice_obj_t *self);
// Deselects the device, sends the extra clocks and unlocks the bus.
void common_hal_velmora_bus_device_spidevice_exit(velmora_bus_device_spidevice_obj_t *self);
