// The FAT library's disk: each volume's `drv` is its VfsFat mount, and every
// disk call goes to that mount's block device. Write protection is not the
// device's to say: the mount's arbitration flags decide whether Python may
// write, and the library hears it as the disk's protect status.
#include "extmod/vfs_fat.h"

#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/filesystem.h"

namespace {

fs_user_mount_t *mount_of(void *drv) {
    return static_cast<fs_user_mount_t *>(drv);
}

} // namespace

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    int ret = ku_vfs_blockdev_read(&mount_of(drv)->blockdev, sector, count, buff);
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    int ret = ku_vfs_blockdev_write(&mount_of(drv)->blockdev, sector, count, buff);
    if (ret == -30) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    fs_user_mount_t *vfs = mount_of(drv);
    switch (cmd) {
    case CTRL_SYNC:
        ku_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_SYNC, 0);
        return RES_OK;
    case GET_SECTOR_COUNT: {
        ku_obj_t ret = ku_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
        if (ret == ku_const_none) {
            return RES_ERROR;
        }
        *static_cast<LBA_t *>(buff) = static_cast<LBA_t>(ku_obj_get_int(ret));
        return RES_OK;
    }
    case GET_SECTOR_SIZE: {
        ku_obj_t ret = ku_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
        WORD size = ret == ku_const_none ? FF_SS : static_cast<WORD>(ku_obj_get_int(ret));
        *static_cast<WORD *>(buff) = size;
        vfs->blockdev.block_size = size;
        return RES_OK;
    }
    case GET_BLOCK_SIZE:
        *static_cast<DWORD *>(buff) = 1;
        return RES_OK;
    case IOCTL_INIT: {
        ku_obj_t ret = ku_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_INIT, 0);
        bool failed = ret != ku_const_none && ku_obj_get_int(ret) != 0;
        *static_cast<DSTATUS *>(buff) = failed ? STA_NOINIT : 0;
        return RES_OK;
    }
    case IOCTL_STATUS:
        *static_cast<DSTATUS *>(buff) = filesystem_is_writable_by_python(vfs) ? 0 : STA_PROTECT;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

// This board has no clock: every file is dated 2016-09-01 16:43:34.
DWORD get_fattime() {
    return 0x49218571;
}

// There is no random-number source before the os module, so the serial is
// taken from the processor's unique identifier.
DWORD make_volid() {
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    return static_cast<DWORD>(uid[0]) | static_cast<DWORD>(uid[1]) << 8 | static_cast<DWORD>(uid[2]) << 16 |
           static_cast<DWORD>(uid[3]) << 24;
}
