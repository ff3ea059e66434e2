// Hardware information of the simulated board.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Copies up to [length] bytes of the device's unique identifier.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
