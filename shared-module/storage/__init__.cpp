// The storage module's work on the mount table and on the arbitration
// flags of FAT mounts, which the USB drive reads to decide who may write.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/kuhal.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

static constexpr int STORAGE_EPERM = 1;
static constexpr int STORAGE_EINVAL = 22;
static constexpr ku_int_t STAT_MODE_DIR = 0x4000;
// Time for a host to notice that the drive went away before it changes.
static constexpr uint32_t ERASE_DISCONNECT_WAIT_MS = 1000;

static bool is_root(const char *path) {
    return path[0] == '/' && path[1] == '\0';
}

// Whether stat of [path] succeeds and names a folder.
static bool is_folder(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_t st = common_hal_os_stat(path);
        ku_obj_t mode = ku_obj_subscr(st, KU_OBJ_NEW_SMALL_INT(0), KU_OBJ_MARKER);
        bool folder = (ku_obj_get_int(mode) & STAT_MODE_DIR) != 0;
        nlr_pop();
        return folder;
    }
    return false;
}

static bool have_root_mount() {
    for (ku_vfs_mount_t *vfs = KU_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            return true;
        }
    }
    return false;
}

void common_hal_storage_mount(ku_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *path = common_hal_os_path_abspath(mount_path);
    if (!is_root(path) && !is_folder(path)) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Mount point directory missing"));
    }
    // No second root, and no mount over or inside another mount.
    if (is_root(path)) {
        if (have_root_mount()) {
            ku_raise_OSError(STORAGE_EPERM);
        }
    } else {
        const char *inside;
        ku_vfs_mount_t *holder = ku_vfs_lookup_path(path, &inside);
        if (holder != VFS_NOT_FOUND && holder != VFS_AT_ROOT && holder->len != 1) {
            ku_raise_OSError(STORAGE_EPERM);
        }
    }
    size_t len = std::strlen(path);
    auto *vfs = m_new<ku_vfs_mount_t>(1);
    vfs->str = path;
    vfs->len = len;
    vfs->obj = vfs_obj;
    vfs->next = nullptr;

    ku_obj_t meth[4];
    ku_load_method(vfs_obj, KU_QSTR_mount, meth);
    meth[2] = ku_obj_new_bool(readonly);
    meth[3] = ku_const_false;
    ku_call_method_n_kw(2, 0, meth);

    auto *fs = ku_obj_to_ptr<fs_user_mount_t>(vfs_obj);
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, true);

    vfs->next = KU_STATE_VM(vfs_mount_table);
    KU_STATE_VM(vfs_mount_table) = vfs;
}

void common_hal_storage_umount_path(const char *mount_path) {
    const char *path = common_hal_os_path_abspath(mount_path);
    ku_vfs_umount(ku_obj_new_str(path, std::strlen(path)));
}

void common_hal_storage_umount_object(ku_obj_t vfs) {
    ku_vfs_umount(vfs);
}

// The mount record whose point is exactly the absolute [path].
static ku_vfs_mount_t *mount_at(const char *path) {
    size_t len = std::strlen(path);
    for (ku_vfs_mount_t *vfs = KU_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == len && std::memcmp(vfs->str, path, len) == 0) {
            return vfs;
        }
    }
    return nullptr;
}

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    ku_vfs_mount_t *vfs = mount_at(common_hal_os_path_abspath(mount_path));
    // Only FAT mounts take part in the arbitration with the USB host.
    if (vfs == nullptr || ku_obj_get_type(vfs->obj) != &ku_fat_vfs_type) {
        ku_raise_OSError(STORAGE_EINVAL);
    }
    auto *fs = ku_obj_to_ptr<fs_user_mount_t>(vfs->obj);
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, !disable_concurrent_write_protection);
    blockdev_unlock(fs);
}

ku_obj_t common_hal_storage_getmount(const char *mount_path) {
    ku_vfs_mount_t *vfs = mount_at(common_hal_os_path_abspath(mount_path));
    if (vfs == nullptr) {
        ku_raise_OSError(STORAGE_EINVAL);
    }
    return vfs->obj;
}

void common_hal_storage_erase_filesystem() {
    // The USB drive would be disconnected here; the board keeps it.
    ku_hal_delay_ms(ERASE_DISCONNECT_WAIT_MS);
    filesystem_init(false, true);
    filesystem_flush();
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    reset_cpu();
}
