// Devices that the firmware finds by name (device_get_binding).
#pragma once

struct device;

namespace sim {

// Makes [dev] findable by its name (static set-up).
void device_register(const struct device *dev);

} // namespace sim
