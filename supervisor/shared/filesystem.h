// The internal filesystem ("CORVY") on the board's flash.
#pragma once

#include <cstddef>

struct fs_user_mount_t;

bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush();
bool filesystem_present();
fs_user_mount_t *filesystem_corvy();
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_tick();
void filesystem_background();

// Whole-file helpers on the internal filesystem for the supervisor's own
// files. read: at most [max_len] bytes into a new heap buffer.
bool filesystem_read_file_maybe(const char *path, size_t max_len, char **data, size_t *len);
bool filesystem_write_file_maybe(const char *path, const char *data, size_t len);
