// One device on a shared I2C bus: its address plus the bus's lock. The bus
// is any object with the busio.I2C methods, called through Python.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct velmora_bus_device_i2cdevice_obj_t {
    ku_obj_base_t base;
    ku_obj_t i2c;
    uint8_t device_address;
};

extern const ku_obj_type_t velmora_bus_device_i2cdevice_type;

void common_hal_velmora_bus_device_i2cdevice_construct(velmora_bus_device_i2cdevice_obj_t *self, ku_obj_t i2c,
                                                       uint8_t device_address);
// Retries the bus's try_lock, running background tasks, until it succeeds;
// raises an exception that becomes pending meanwhile (Ctrl-C).
void common_hal_velmora_bus_device_i2cdevice_lock(velmora_bus_device_i2cdevice_obj_t *self);
void common_hal_velmora_bus_device_i2cdevice_unlock(velmora_bus_device_i2cdevice_obj_t *self);
// Locks, probes and unlocks; ValueError when nothing answers.
void common_hal_velmora_bus_device_i2cdevice_probe_for_device(velmora_bus_device_i2cdevice_obj_t *self);

// The bus's transfers at the device's address. [end] is passed on only when
// [has_end]; the out and in ends likewise.
void common_hal_velmora_bus_device_i2cdevice_readinto(velmora_bus_device_i2cdevice_obj_t *self, ku_obj_t buffer,
                                                      ku_int_t start, ku_int_t end, bool has_end);
void common_hal_velmora_bus_device_i2cdevice_write(velmora_bus_device_i2cdevice_obj_t *self, ku_obj_t buffer,
                                                   ku_int_t start, ku_int_t end, bool has_end);
struct velmora_bus_device_slice_t {
    ku_int_t start;
    ku_int_t end;
    bool has_end;
};
void common_hal_velmora_bus_device_i2cdevice_write_then_readinto(velmora_bus_device_i2cdevice_obj_t *self,
                                                                 ku_obj_t out_buffer, ku_obj_t in_buffer,
                                                                 velmora_bus_device_slice_t out,
                                                                 velmora_bus_device_slice_t in);
