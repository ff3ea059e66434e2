// Stand-in until the storage issue lands: there is no flash block device or
// FAT volume yet, so the board behaves as one whose drive is present but
// empty. The calls keep their places in the start-up and run loop.
#include "supervisor/shared/filesystem.h"

bool filesystem_init(bool, bool) {
    return true;
}

void filesystem_flush() {
}

// No volume is mounted yet, so boot.py is never looked for.
bool filesystem_present() {
    return false;
}

fs_user_mount_t *filesystem_corvy() {
    return nullptr;
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *, bool) {
}

void filesystem_set_internal_concurrent_write_protection(bool) {
}

void filesystem_set_internal_writable_by_usb(bool) {
}

void filesystem_tick() {
}

void filesystem_background() {
}

bool filesystem_read_file_maybe(const char *, size_t, char **, size_t *) {
    return false;
}

bool filesystem_write_file_maybe(const char *, const char *, size_t) {
    return false;
}

void filesystem_set_writable_by_usb(fs_user_mount_t *, bool) {
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *, bool) {
}

void filesystem_set_internal_ignore_write_protection(bool) {
}

bool filesystem_is_writable_by_python(const fs_user_mount_t *) {
    return true;
}

bool filesystem_is_writable_by_usb(const fs_user_mount_t *) {
    return true;
}

fs_user_mount_t *filesystem_for_path(const char *, const char **) {
    return nullptr;
}

bool blockdev_lock(fs_user_mount_t *) {
    return true;
}

void blockdev_unlock(fs_user_mount_t *) {
}
