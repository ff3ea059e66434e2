// The flash as the disk that the FAT library and the USB drive see: block 0
// is a boot record computed on every read (one partition of type 0x06 from
// block 1 over every flash block) and never stored, block b is flash block
// b - 1. The first write after a flush marks the filesystem dirty and
// starts the supervisor tick, whose countdown (supervisor/shared/filesystem)
// asks the background tick to flush about once a second; the flush stops the
// tick again.
#include "supervisor/flash.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/tick.h"

static constexpr uint32_t BLOCK_SIZE = 512;

volatile bool filesystem_dirty = false;
volatile int filesystem_flush_interval_ms = 1000;
volatile bool filesystem_flush_requested = false;

// The boot record's partition entry and signature.
static constexpr size_t PARTITION_ENTRY = 446;
static constexpr size_t SIGNATURE = 510;
static constexpr uint8_t PARTITION_TYPE_FAT16 = 0x06;

static void put_le32(uint8_t *dest, uint32_t value) {
    dest[0] = static_cast<uint8_t>(value);
    dest[1] = static_cast<uint8_t>(value >> 8);
    dest[2] = static_cast<uint8_t>(value >> 16);
    dest[3] = static_cast<uint8_t>(value >> 24);
}

static void build_boot_record(uint8_t *dest) {
    memset(dest, 0, BLOCK_SIZE);
    uint32_t blocks = supervisor_flash_get_block_count();
    uint8_t *entry = dest + PARTITION_ENTRY;
    entry[0] = 0x00; // not active
    uint8_t chs = blocks == 0 ? 0x00 : 0xFF;
    entry[1] = entry[2] = entry[3] = chs; // CHS start: not used
    entry[4] = PARTITION_TYPE_FAT16;
    entry[5] = entry[6] = entry[7] = chs; // CHS end: not used
    put_le32(entry + 8, 1);
    put_le32(entry + 12, blocks);
    dest[SIGNATURE] = 0x55;
    dest[SIGNATURE + 1] = 0xAA;
}

ku_uint_t flash_read_blocks(ku_obj_t, uint8_t *dest, uint32_t block, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        build_boot_record(dest);
        if (count == 1) {
            return 0;
        }
        return supervisor_flash_read_blocks(dest + BLOCK_SIZE, 0, count - 1);
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

ku_uint_t flash_write_blocks(ku_obj_t, const uint8_t *src, uint32_t block, uint32_t count) {
    if (block == 0) {
        // The boot record is computed: rewriting it alone changes nothing,
        // but data meant for the blocks after it has nowhere to go.
        return count > 1 ? 1 : 0;
    }
    common_hal_mcu_disable_interrupts();
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
    return supervisor_flash_write_blocks(src, block - 1, count);
}

void supervisor_flash_flush() {
    // Cleared before the write-back: a write that lands meanwhile marks the
    // disk dirty again and keeps its own tick.
    common_hal_mcu_disable_interrupts();
    bool was_dirty = filesystem_dirty;
    filesystem_dirty = false;
    common_hal_mcu_enable_interrupts();
    port_internal_flash_flush();
    if (was_dirty) {
        supervisor_disable_tick();
    }
}

bool flash_ioctl(ku_obj_t self, uint32_t cmd, uint32_t, ku_uint_t *out) {
    *out = 0;
    switch (cmd) {
    case BLOCKDEV_IOCTL_INIT:
        supervisor_flash_init();
        return true;
    case BLOCKDEV_IOCTL_DEINIT:
    case BLOCKDEV_IOCTL_SYNC:
        supervisor_flash_flush();
        return true;
    case BLOCKDEV_IOCTL_BLOCK_COUNT:
        *out = supervisor_flash_get_block_count() + 1;
        return true;
    case BLOCKDEV_IOCTL_BLOCK_SIZE:
        *out = static_cast<ku_uint_t>(static_cast<fs_user_mount_t *>(self)->blockdev.block_size);
        return true;
    default:
        return false;
    }
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &ku_fat_vfs_type;
    vfs->blockdev.flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAVE_IOCTL;
    vfs->blockdev.block_size = BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
    ku_obj_t self = KU_OBJ_FROM_PTR(vfs);
    vfs->blockdev.readblocks[0] = self;
    vfs->blockdev.readblocks[1] = self;
    vfs->blockdev.readblocks[2] = reinterpret_cast<ku_obj_t>(flash_read_blocks);
    vfs->blockdev.writeblocks[0] = self;
    vfs->blockdev.writeblocks[1] = self;
    vfs->blockdev.writeblocks[2] = reinterpret_cast<ku_obj_t>(flash_write_blocks);
    vfs->blockdev.u.ioctl[0] = self;
    vfs->blockdev.u.ioctl[1] = self;
    vfs->blockdev.u.ioctl[2] = reinterpret_cast<ku_obj_t>(flash_ioctl);
}
