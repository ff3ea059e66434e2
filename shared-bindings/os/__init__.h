// The os module: paths and files over the mount table, random bytes and
// the settings file. Paths reach the implementation as C strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

extern const ku_obj_module_t os_module;

// [path] made absolute against the current folder, with ".." components
// resolved, in a new heap string.
const char *common_hal_os_path_abspath(const char *path);

// Raise OSError from the mount objects, or ENODEV where no mount holds the
// path.
void common_hal_os_chdir(const char *path);
ku_obj_t common_hal_os_getcwd();
ku_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
ku_obj_t common_hal_os_stat(const char *path);
ku_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, ku_obj_t times);
void common_hal_os_sync();
// The raw settings value of [key] as a str, or [default_val].
ku_obj_t common_hal_os_getenv(const char *key, ku_obj_t default_val);
// False when the random source failed.
[[nodiscard]] bool common_hal_os_urandom(uint8_t *buffer, size_t length);
