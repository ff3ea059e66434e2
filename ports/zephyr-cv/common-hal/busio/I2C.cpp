// I2C on the RTOS's I2C controller. Buses exist only as devices the board
// defines. Every transfer is one call of the driver with the stop on its
// last message; the controller's errors are reduced to the three a program
// can act on: EOPNOTSUPP, EBUSY and EIO. The lock is bus_lock.h's.
#include "shared-bindings/busio/I2C.h"

#include <zephyr/drivers/i2c.h>

#include "ports/zephyr-cv/common-hal/busio/bus_lock.h"
#include "py/runtime.h"

void common_hal_busio_i2c_construct(busio_i2c_obj_t *, const mcu_pin_obj_t *, const mcu_pin_obj_t *,
                                    uint32_t, uint32_t) {
    ku_raise_NotImplementedError_varg(KU_ERROR_TEXT("Use device tree to define %q devices"), KU_QSTR_I2C);
}

// Must run before the lock or a transfer is used: it sets the device that transfers go to and
// starts the mutex and its flag together as unlocked.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device) {
    self->i2c_device = device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

// Does nothing, so the bus stays usable afterwards and common_hal_busio_i2c_deinited keeps
// answering false.
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *) {
}

bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *) {
    return false;
}

void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *) {
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    return bus_lock_try(&self->mutex, &self->has_lock);
}

// Reads the flag, not the mutex, so asking never takes or waits for the lock.
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    bus_lock_release(&self->mutex, &self->has_lock);
}

// Takes the driver's result: 0 and -EBUSY pass unchanged, while -ETIMEDOUT, for example, becomes
// -EIO.
static int transfer_result(int result) {
    if (result == 0 || result == -EBUSY) {
        return result;
    }
    // The two names may stand for different numbers, depending on the C library, hence the
    // translation.
    if (result == -ENOTSUP) {
        return -EOPNOTSUPP;
    }
    return -EIO;
}

// Sends the address with no data bytes. Any failure gives false, so a busy controller looks the
// same as an absent device.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address) {
    struct i2c_msg msg = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, address) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t length) {
    struct i2c_msg msg = {const_cast<uint8_t *>(data), static_cast<uint32_t>(length), I2C_MSG_WRITE | I2C_MSG_STOP};
    return transfer_result(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t length) {
    // Succeeds without touching the bus, so an empty read does not show whether a device answers;
    // an empty write does reach the driver.
    if (length == 0) {
        return 0;
    }
    struct i2c_msg msg = {data, static_cast<uint32_t>(length), I2C_MSG_READ | I2C_MSG_STOP};
    return transfer_result(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, const uint8_t *out_data,
                                    size_t out_length, uint8_t *in_data, size_t in_length) {
    // The first message has no stop, so the bus is held until the restart turns it round for
    // reading. With out_length 1 and in_length 2, one byte goes out, then two come in before the
    // single stop.
    struct i2c_msg msgs[2] = {
        {const_cast<uint8_t *>(out_data), static_cast<uint32_t>(out_length), I2C_MSG_WRITE},
        {in_data, static_cast<uint32_t>(in_length), I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return transfer_result(i2c_transfer(self->i2c_device, msgs, 2, address));
}
