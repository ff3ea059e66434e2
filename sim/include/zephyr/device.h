// Devices: each is a constant record with its driver's function table and
// run-time state. A device is ready once its driver has initialised it; on
// the simulated board that happens when the simulator brings the device up.
#pragma once

#include <zephyr/devicetree.h>

struct device_state {
    bool initialized;
    int init_res;
};

struct device {
    const char *name;
    const void *config;
    const void *api;
    struct device_state *state;
    void *data;
};

#define SIM_DEVICE_OF(node_id) sim_device_##node_id
#define DEVICE_DT_NAME_GET(node_id) SIM_DEVICE_OF(node_id)
#define DEVICE_DT_GET(node_id) (&DEVICE_DT_NAME_GET(node_id))

inline bool device_is_ready(const struct device *dev) {
    return dev != nullptr && dev->state != nullptr && dev->state->initialized &&
           dev->state->init_res == 0;
}

// The device whose name is [name] among the devices that are looked up by
// name (the USB CDC ACM UARTs), or null.
const struct device *device_get_binding(const char *name);
