// The storage module: mounts, the write arbitration between programs and
// the USB host, and reformatting the internal drive.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t storage_module;

// [vfs] (a VfsFat) mounted at [mount_path]; raises on a missing mount point
// folder or a path that another mount holds.
void common_hal_storage_mount(ku_obj_t vfs, const char *mount_path, bool readonly);
// [target]: a mount path or a mounted object.
void common_hal_storage_umount_path(const char *mount_path);
void common_hal_storage_umount_object(ku_obj_t vfs);
// Python gets write access when [readonly] is false, and the USB host
// loses it (and the other way round).
void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection);
ku_obj_t common_hal_storage_getmount(const char *mount_path);
[[noreturn]] void common_hal_storage_erase_filesystem();
