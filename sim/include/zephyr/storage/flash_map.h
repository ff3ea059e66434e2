// Flash areas: named, fixed ranges of flash devices (the build's partitions:
// boot loader, application slots, settings storage). An area record names
// its device and its range; every access through it is checked against the
// range and then goes to the flash driver at fa_off + offset. A caller may
// also fill a record of its own for a device range no partition describes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    uint16_t pad16;
    off_t fa_off;  // start on the device
    size_t fa_size;
    const struct device *fa_dev;
    const char *label; // the partition's label
};

// One erase page of an area; fs_off is relative to the area's start.
struct flash_sector {
    off_t fs_off;
    size_t fs_size;
};

// Identifiers of the build's fixed partitions.
#define FIXED_PARTITION_ID(label) SIM_FIXED_PARTITION_ID_##label
#define SIM_FIXED_PARTITION_ID_boot_partition 0
#define SIM_FIXED_PARTITION_ID_slot0_partition 1
#define SIM_FIXED_PARTITION_ID_slot1_partition 2
#define SIM_FIXED_PARTITION_ID_storage_partition 3

// 0 and the area in *fa; -ENOENT for an unknown id, -ENODEV when its device
// is not ready.
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
// -EINVAL when the range leaves the area; otherwise the driver's answer.
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);

typedef void (*flash_area_cb_t)(const struct flash_area *fa, void *user_data);
// Calls [user_cb] for every fixed partition, in the build's order.
void flash_area_foreach(flash_area_cb_t user_cb, void *user_data);

// The erase pages of the partition [fa_id]: *count is the room in [sectors]
// on entry and the number of pages on return; -ENOMEM when there is not
// room for all, -ENOENT for an unknown id.
int flash_area_get_sectors(int fa_id, uint32_t *count, struct flash_sector *sectors);

const struct device *flash_area_get_device(const struct flash_area *fa);
