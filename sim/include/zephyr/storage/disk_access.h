// The disk-access layer: calls on a registered disk by its name. Each call
// answers -ENODEV for an unknown disk and -ENOTSUP (or, for status, the
// "not initialised" flag) when the driver lacks the operation.
#pragma once

#include <cstdint>

#include <zephyr/drivers/disk.h>

int disk_access_init(const char *pdrv);
int disk_access_status(const char *pdrv);
int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector,
                     uint32_t num_sector);
int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector,
                      uint32_t num_sector);
int disk_access_erase(const char *pdrv, uint32_t start_sector, uint32_t num_sector);
int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff);
