// Disk drivers as the disk-access layer sees them: a named disk with a table
// of operations that a driver registers. Sectors are addressed from 0; the
// status answers are bit flags, the control codes those of the ioctl call.
#pragma once

#include <cstdint>

#define DISK_STATUS_OK 0x00
#define DISK_STATUS_UNINIT 0x01
#define DISK_STATUS_NOMEDIA 0x02
#define DISK_STATUS_WR_PROTECT 0x04

#define DISK_IOCTL_GET_SECTOR_COUNT 1
#define DISK_IOCTL_GET_SECTOR_SIZE 2
#define DISK_IOCTL_GET_ERASE_BLOCK_SZ 4
#define DISK_IOCTL_CTRL_SYNC 5
#define DISK_IOCTL_CTRL_INIT 6
#define DISK_IOCTL_CTRL_DEINIT 7

struct disk_info;

struct disk_operations {
    int (*init)(struct disk_info *disk);
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *data_buf, uint32_t start_sector,
                uint32_t num_sector);
    int (*write)(struct disk_info *disk, const uint8_t *data_buf, uint32_t start_sector,
                 uint32_t num_sector);
    int (*erase)(struct disk_info *disk, uint32_t start_sector, uint32_t num_sector);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buff);
};

struct disk_info {
    struct disk_info *sim_next; // the registry's link
    const char *name;
    const struct disk_operations *ops;
    const struct device *dev;
    uint32_t refcnt;
};

// 0, or -EINVAL for a disk without name or operations, -EALREADY when a
// disk of that name is registered.
int disk_access_register(struct disk_info *disk);
int disk_access_unregister(struct disk_info *disk);
