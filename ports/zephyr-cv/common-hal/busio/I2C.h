// An I2C bus on a Zephyr I2C controller, with a lock for sharing it.
#pragma once

#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_i2c_obj_t {
    ku_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex; // the bus lock
    bool has_lock;
};
