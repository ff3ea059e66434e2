// The virtual filesystem layer: mounts and path lookup.
#pragma once

#include "py/builtin.h"
#include "py/obj.h"

struct ku_vfs_mount_t {
    const char *str;
    size_t len;
    ku_obj_t obj;
    ku_vfs_mount_t *next;
};

ku_import_stat_t ku_vfs_import_stat(const char *path);
void ku_vfs_umount(ku_vfs_mount_t *mount);
