// The simulated board's unique identifier: fixed, like a real chip's, so
// boot_out.txt stays the same from boot to boot.
#include <zephyr/drivers/hwinfo.h>

#include <cstring>

static const uint8_t device_id[8] = {0xC0, 0x4A, 0x5E, 0x10, 0x53, 0x40, 0xD1, 0x7E};

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    size_t n = length < sizeof device_id ? length : sizeof device_id;
    std::memcpy(buffer, device_id, n);
    return static_cast<ssize_t>(n);
}
