// The internal filesystem ("CORVY") on the board's flash: formatting and
// mounting it, the flush timing, and who may write to a FAT mount (the
// running program or the USB host, never both).
#pragma once

#include <cstddef>

struct fs_user_mount_t;

bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush();
bool filesystem_present();
fs_user_mount_t *filesystem_corvy();

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_ignore_write_protection(bool ignore);
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);

// The FAT mount that holds [path] (null when none does or the path is not a
// FAT mount's), with the path inside it in *path_under_mount.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

// The supervisor tick (1024 per second, interrupt context) and the
// background tick (main thread).
void filesystem_tick();
void filesystem_background();

// Whole-file helpers on the internal filesystem for the supervisor's own
// files. read: at most [max_len] bytes into a new heap buffer.
bool filesystem_read_file_maybe(const char *path, size_t max_len, char **data, size_t *len);
bool filesystem_write_file_maybe(const char *path, const char *data, size_t len);
