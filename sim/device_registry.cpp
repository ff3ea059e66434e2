// The devices found by name: a small table that models register into at
// their first look-up, searched by device_get_binding.
#include "sim/device_registry.h"

#include "sim/usbd_class.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <zephyr/device.h>

namespace {

std::mutex &registry_mutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

std::vector<const device *> &registry() {
    static auto *r = new std::vector<const device *>;
    return *r;
}

} // namespace

namespace sim {

void device_register(const struct device *dev) {
    std::lock_guard lock(registry_mutex());
    registry().push_back(dev);
}

} // namespace sim

const struct device *device_get_binding(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    sim::usbd::cdc_acm_set_up();
    std::lock_guard lock(registry_mutex());
    for (const device *d : registry()) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}
