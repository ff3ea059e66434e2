// An SPI bus on a Zephyr SPI controller, with a lock for sharing it.
#pragma once

#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_spi_obj_t {
    ku_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex; // the bus lock
    bool has_lock;
    // Two slots: a change of settings moves to the other slot, because the
    // driver recognises a new configuration by its address.
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal; // raised by the driver when a transfer ends
};
