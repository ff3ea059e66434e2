// The velmora_bus_device module and its two submodules, i2c_device and
// spi_device: helpers for drivers that talk to one device on a shared bus.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t velmora_bus_device_module;
extern const ku_obj_module_t velmora_bus_device_i2c_device_module;
extern const ku_obj_module_t velmora_bus_device_spi_device_module;
