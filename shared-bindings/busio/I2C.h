// busio.I2C: the hardware layer's interface for an I2C bus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-cv/common-hal/busio/I2C.h"
#include "shared-bindings/microcontroller/Pin.h"

extern const ku_obj_type_t busio_i2c_type;

// Raises: buses exist only as devices the board defines.
[[noreturn]] void common_hal_busio_i2c_construct(busio_i2c_obj_t *self, const mcu_pin_obj_t *scl,
                                                 const mcu_pin_obj_t *sda, uint32_t frequency,
                                                 uint32_t timeout);
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self);

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);

// True when a device answers at [address].
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address);
// 0, or -EIO, -EBUSY or -EOPNOTSUPP. The last message of each transfer ends
// with a stop.
[[nodiscard]] int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address,
                                             const uint8_t *data, size_t length);
[[nodiscard]] int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data,
                                            size_t length);
// The read follows the write with a repeated start.
[[nodiscard]] int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address,
                                                  const uint8_t *out_data, size_t out_length,
                                                  uint8_t *in_data, size_t in_length);
