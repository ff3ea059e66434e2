// The internal filesystem "CORVY": a FAT volume on the flash disk, made with
// its starter files on first use and mounted at "/" through two static
// records (the VfsFat mount object and its mount-table entry), so it exists
// before any interpreter and survives every run. The root entry's length is
// 0 until the volume is mounted: a zero-length entry holds nothing.
//
// Who may write is decided per mount from its flags: with concurrent-write
// protection on, exactly one of the running program and the USB host may
// write (BLOCKDEV_USB_WRITABLE says which), unless the boot phase asks to
// ignore the protection.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "py/misc.h"
#include "py/state.h"
#include "supervisor/flash.h"

static constexpr int FLUSH_INTERVAL_MS = 1000;

static fs_user_mount_t _corvy_usermount;
static ku_vfs_mount_t _corvy_vfs;

// ---------------------------------------------------------------------------
// Formatting and mounting.

static bool write_whole_file(FATFS *fatfs, const char *path, const char *data, size_t len) {
    FIL fp;
    if (f_open(fatfs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT written = 0;
    FRESULT res = len == 0 ? FR_OK : f_write(&fp, data, static_cast<UINT>(len), &written);
    FRESULT closed = f_close(&fp);
    return res == FR_OK && closed == FR_OK && written == len;
}

static constexpr char PLACEHOLDER_TEXT[] = "SD cards mounted at /sd will hide this file from Python.\n";
static constexpr char CODE_TEXT[] = "print(\"Hello World!\")\n";
static_assert(sizeof PLACEHOLDER_TEXT - 1 == 57);
static_assert(sizeof CODE_TEXT - 1 == 22);

// Empty marker files that keep host computers from indexing the drive or
// keeping a trash folder on it.
static constexpr const char *EMPTY_FILES[] = {
    "/.fseventsd/no_log",
    "/.metadata_never_index",
    "/.Trashes",
    "/.Trash-1000",
};

static bool make_filesystem(FATFS *fatfs) {
    uint8_t working_buf[FF_SS];
    if (f_mkfs(fatfs, FM_ANY, 0, working_buf, sizeof working_buf) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    // The new volume is left unmounted.
    if (f_mount(fatfs) != FR_OK) {
        return false;
    }
    if (f_setlabel(fatfs, "CORVY") != FR_OK || f_mkdir(fatfs, "/.fseventsd") != FR_OK) {
        return false;
    }
    // The rest is a courtesy: a volume without it still works.
    for (const char *path : EMPTY_FILES) {
        write_whole_file(fatfs, path, "", 0);
    }
    f_mkdir(fatfs, "/sd");
    write_whole_file(fatfs, "/sd/placeholder.txt", PLACEHOLDER_TEXT, sizeof PLACEHOLDER_TEXT - 1);
    write_whole_file(fatfs, "/settings.toml", "", 0);
    write_whole_file(fatfs, "/code.py", CODE_TEXT, sizeof CODE_TEXT - 1);
    if (f_mkdir(fatfs, "/lib") != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_corvy_usermount;
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    _corvy_vfs.len = 0;

    FRESULT res = f_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    if ((res != FR_OK || force_create) && !make_filesystem(&vfs->fatfs)) {
        return false;
    }

    _corvy_vfs.str = "/";
    _corvy_vfs.len = 1;
    _corvy_vfs.obj = KU_OBJ_FROM_PTR(vfs);
    _corvy_vfs.next = nullptr;
    KU_STATE_VM(vfs_mount_table) = &_corvy_vfs;
    KU_STATE_VM(vfs_cur) = &_corvy_vfs;
    // A card on the SD slot would be set up here; this build has no SD card
    // driver.
    return true;
}

bool filesystem_present() {
    return _corvy_vfs.len == 1;
}

fs_user_mount_t *filesystem_corvy() {
    return filesystem_present() ? &_corvy_usermount : nullptr;
}

void filesystem_flush() {
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    supervisor_flash_flush();
    // Between runs the cache gives its memory back to the port heap.
    supervisor_flash_release_cache();
}

// ---------------------------------------------------------------------------
// Flush timing.

void filesystem_tick() {
    int interval = filesystem_flush_interval_ms;
    if (interval == 0) {
        return;
    }
    if (interval <= 2) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = interval - 1;
    }
}

void filesystem_background() {
    if (!filesystem_flush_requested) {
        return;
    }
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    supervisor_flash_flush();
    filesystem_flush_requested = false;
}

// ---------------------------------------------------------------------------
// Write arbitration.

static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (vfs == nullptr) {
        return;
    }
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= static_cast<uint16_t>(~flag);
    }
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, BLOCKDEV_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BLOCKDEV_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, BLOCKDEV_IGNORE_WRITE_PROTECTION, ignore);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_corvy_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_corvy_usermount, concurrent_write_protection);
}

void filesystem_set_internal_ignore_write_protection(bool ignore) {
    filesystem_set_ignore_write_protection(&_corvy_usermount, ignore);
}

bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & BLOCKDEV_IGNORE_WRITE_PROTECTION) != 0 ||
           (flags & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED)) !=
               (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED);
}

bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & BLOCKDEV_IGNORE_WRITE_PROTECTION) != 0 || (flags & BLOCKDEV_CONCURRENT_WRITE_PROTECTED) == 0 ||
           (flags & BLOCKDEV_USB_WRITABLE) != 0;
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->blockdev.flags & BLOCKDEV_LOCKED) {
        return false;
    }
    vfs->blockdev.flags |= BLOCKDEV_LOCKED;
    return true;
}

void blockdev_unlock(fs_user_mount_t *vfs) {
    vfs->blockdev.flags &= static_cast<uint16_t>(~BLOCKDEV_LOCKED);
}

// ---------------------------------------------------------------------------
// Paths.

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(path, path_under_mount);
    if (vfs == VFS_NOT_FOUND) {
        return nullptr;
    }
    if (vfs == VFS_AT_ROOT) {
        // "/" itself: the root of the internal volume.
        *path_under_mount = path;
        return filesystem_corvy();
    }
    if (!ku_obj_is_obj(vfs->obj) || ku_obj_get_type(vfs->obj) != &ku_fat_vfs_type) {
        return nullptr;
    }
    return static_cast<fs_user_mount_t *>(vfs->obj);
}

// ---------------------------------------------------------------------------
// Whole files for the supervisor (boot_out.txt).

bool filesystem_read_file_maybe(const char *path, size_t max_len, char **data, size_t *len) {
    fs_user_mount_t *vfs = filesystem_corvy();
    if (vfs == nullptr) {
        return false;
    }
    FIL fp;
    if (f_open(&vfs->fatfs, &fp, path, FA_READ) != FR_OK) {
        return false;
    }
    size_t size = f_size(&fp);
    if (size > max_len) {
        size = max_len;
    }
    auto *buf = static_cast<char *>(m_malloc_maybe(size == 0 ? 1 : size));
    if (buf == nullptr) {
        f_close(&fp);
        return false;
    }
    UINT got = 0;
    FRESULT res = f_read(&fp, buf, static_cast<UINT>(size), &got);
    f_close(&fp);
    if (res != FR_OK || got != size) {
        m_free(buf);
        return false;
    }
    *data = buf;
    *len = got;
    return true;
}

bool filesystem_write_file_maybe(const char *path, const char *data, size_t len) {
    fs_user_mount_t *vfs = filesystem_corvy();
    return vfs != nullptr && write_whole_file(&vfs->fatfs, path, data, len);
}
