// VfsFat: a FAT volume on a block device, mountable in the path tree, and
// its file objects.
#pragma once

#include "extmod/vfs.h"
#include "lib/fatfs/ff.h"

struct fs_user_mount_t {
    ku_obj_base_t base;
    ku_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;
};

extern const ku_obj_type_t ku_fat_vfs_type;    // VfsFat
extern const ku_obj_type_t ku_type_vfs_fat_fileio; // FileIO
extern const ku_obj_type_t ku_type_vfs_fat_textio; // TextIOWrapper

// FAT result -> errno, indexed by FRESULT.
extern const uint8_t fresult_to_errno_table[20];

// Files that the program dropped without closing them hold their slots of
// the volume's writer table until the collector finalises them: for a full
// table this runs a collection and returns true, so that the caller tries
// once more.
bool fat_vfs_collect_if_full(FRESULT res);

// VfsFat.open(path, mode) for C callers: [path] and [mode] are str objects.
ku_obj_t fat_vfs_open(ku_obj_t self, ku_obj_t path, ku_obj_t mode);
// The import-stat answer for a path on the volume.
ku_import_stat_t fat_vfs_import_stat(void *self, const char *path);
