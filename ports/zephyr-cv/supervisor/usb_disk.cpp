// The drive "CORVY": the disk-access operations that the mass-storage
// class calls from its own thread. They reach the flash only through the
// FAT library's disk layer, whose block functions take the flash mutex.
//
// Arbitration: the drive takes the internal mount's lock flag on its first
// status query and keeps it; it reports write protection while the mount is
// not writable by USB. Each host write suspends auto-reload until the sync
// that ends the SCSI write command; a write that reached the FAT or the
// data area then triggers one auto-reload; so does a host that goes away
// in the middle of a write command, which would otherwise leave auto-reload
// suspended for good. The Python side's FAT volume
// keeps one sector in its window: a host write of that sector is copied
// into it, so Python does not go on with the old bytes.
#include "ports/zephyr-cv/supervisor/usb_disk.h"

#include <zephyr/drivers/disk.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/sys/printk.h>
#include <zephyr/usb/class/usbd_msc.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

USBD_DEFINE_MSC_LUN(corvy, "CORVY", "Zephyr", "FlashDisk", "0.00");

// A host write reached the FAT or the data area since the last sync.
static std::atomic<bool> content_write;
// The drive holds the internal mount's lock flag (for good).
static std::atomic<bool> locked;

static int corvy_disk_init(struct disk_info *) {
    printk("Initializing disk\n");
    return 0;
}

static int corvy_disk_status(struct disk_info *) {
    fs_user_mount_t *vfs = filesystem_corvy();
    if (vfs == nullptr) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        printk("Status: Read-only\n");
        return DISK_STATUS_WR_PROTECT;
    }
    if (!locked) {
        if (!blockdev_lock(vfs)) {
            printk("Status: Locked\n");
            return DISK_STATUS_WR_PROTECT;
        }
        locked = true;
    }
    return DISK_STATUS_OK;
}

// The volume's sectors, boot record included; false without a volume.
static bool sector_count(fs_user_mount_t *vfs, uint32_t *count) {
    LBA_t sectors = 0;
    if (vfs == nullptr || disk_ioctl(vfs, GET_SECTOR_COUNT, &sectors) != RES_OK) {
        return false;
    }
    *count = sectors;
    return true;
}

static int corvy_disk_read(struct disk_info *, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    fs_user_mount_t *vfs = filesystem_corvy();
    uint32_t sectors;
    if (!sector_count(vfs, &sectors) || start_sector > sectors || num_sector > sectors - start_sector) {
        return -EIO;
    }
    if (disk_read(vfs, data_buf, start_sector, num_sector) != RES_OK) {
        return -EIO;
    }
    return 0;
}

static int corvy_disk_write(struct disk_info *, const uint8_t *data_buf, uint32_t start_sector,
                            uint32_t num_sector) {
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    fs_user_mount_t *vfs = filesystem_corvy();
    if (vfs == nullptr || disk_write(vfs, data_buf, start_sector, num_sector) != RES_OK) {
        return -EIO;
    }
    // Any sector of the write may be the window's, not only its first;
    // sector 0 is the computed boot record, which a write never changes.
    FATFS *fs = &vfs->fatfs;
    LBA_t window = fs->winsect;
    if (window != 0 && window >= start_sector && window - start_sector < num_sector) {
        std::memcpy(fs->win, data_buf + static_cast<size_t>(window - start_sector) * FF_SS, FF_SS);
    }
    // Only the reserved sectors before the FAT (the boot sector) leave the
    // files as they were.
    if (static_cast<uint64_t>(start_sector) + num_sector > fs->fatbase) {
        content_write = true;
    }
    return 0;
}

void usb_disk_end_host_writes() {
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    if (content_write.exchange(false)) {
        autoreload_trigger();
    }
}

static int corvy_disk_ioctl(struct disk_info *, uint8_t cmd, void *buff) {
    fs_user_mount_t *vfs = filesystem_corvy();
    switch (cmd) {
    case DISK_IOCTL_GET_SECTOR_COUNT: {
        uint32_t sectors;
        if (!sector_count(vfs, &sectors)) {
            return -EIO;
        }
        *static_cast<uint32_t *>(buff) = sectors;
        return 0;
    }
    case DISK_IOCTL_GET_SECTOR_SIZE: {
        WORD size = 0;
        if (vfs == nullptr || disk_ioctl(vfs, GET_SECTOR_SIZE, &size) != RES_OK) {
            return -EIO;
        }
        *static_cast<uint32_t *>(buff) = size;
        return 0;
    }
    case DISK_IOCTL_CTRL_SYNC:
        if (vfs != nullptr) {
            disk_ioctl(vfs, CTRL_SYNC, nullptr);
        }
        usb_disk_end_host_writes();
        return 0;
    default:
        printk("Unsupported disk ioctl %02x\n", cmd);
        return -ENOTSUP;
    }
}

static const struct disk_operations corvy_disk_ops = {
    corvy_disk_init, corvy_disk_status, corvy_disk_read, corvy_disk_write, nullptr, corvy_disk_ioctl,
};

static struct disk_info corvy_disk = {nullptr, "CORVY", &corvy_disk_ops, nullptr, 0};

int usb_disk_register() {
    return disk_access_register(&corvy_disk);
}
