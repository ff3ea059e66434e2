// The virtual filesystem layer: one tree of paths over several mounted
// filesystems, the built-in open, import's view of files, and the block
// devices that FAT volumes sit on.
#pragma once

#include "py/builtin.h"
#include "py/obj.h"
#include "py/objfun.h"

// ---------------------------------------------------------------------------
// Mounts.

struct ku_vfs_mount_t {
    const char *str; // absolute mount point: "/" or "/sd"
    size_t len;
    ku_obj_t obj; // the mounted object: a VfsFat or any object with the method names
    ku_vfs_mount_t *next;
};

// Lookup answers that are not mounts: the path is "/" itself, or nothing
// mounted can hold it.
inline ku_vfs_mount_t *const VFS_AT_ROOT = nullptr;
inline ku_vfs_mount_t *const VFS_NOT_FOUND = reinterpret_cast<ku_vfs_mount_t *>(1);

// The mount that holds [path], with the path inside that mount in
// *path_out (with its leading "/", or the whole relative path).
ku_vfs_mount_t *ku_vfs_lookup_path(const char *path, const char **path_out);

// The text of the path object [path] (a str, or bytes where a method takes
// them), with its length in *len; ValueError "embedded null byte" when it
// holds a NUL, which every filesystem's C string would silently end there.
const char *ku_vfs_path_data(ku_obj_t path, size_t *len);
inline const char *ku_vfs_path_str(ku_obj_t path) {
    size_t len;
    return ku_vfs_path_data(path, &len);
}
// The same check for a path of [len] bytes put together in C.
void ku_vfs_check_path(const char *path, size_t len);

// Calls the method [meth_name] of the mount's object with [n_args]
// arguments; VFS_NOT_FOUND raises OSError ENODEV, VFS_AT_ROOT OSError EPERM.
ku_obj_t ku_vfs_proxy_call(ku_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ku_obj_t *args);

// The built-in open(file, mode="r", buffering=-1, encoding=None).
ku_obj_t ku_vfs_open(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args);
extern const ku_obj_fun_builtin_var_t ku_builtin_open_obj;

// Import's question: file, folder or nothing at [path].
ku_import_stat_t ku_vfs_import_stat(const char *path);

// Removes the mount whose point is the string [target] or whose object is
// [target], calling the object's umount(); OSError EINVAL when none matches.
ku_obj_t ku_vfs_umount(ku_obj_t target);
// Removes the mount record [mount] itself (the run loop's clean-up).
void ku_vfs_umount_mount(ku_vfs_mount_t *mount);

// The filesystem protocol: what a mountable type answers directly, without
// a method call. The protocol slot's record starts with this name.
constexpr uint16_t KU_VFS_PROTOCOL = KU_QSTR_VFS;
struct ku_vfs_proto_t {
    uint16_t name; // KU_VFS_PROTOCOL
    ku_import_stat_t (*import_stat)(void *self, const char *path);
};

// ---------------------------------------------------------------------------
// File objects: what every filesystem's files share.

// An open mode, checked: exactly one of r, w, x, a; at most one +; at most
// one of b and t; nothing else (ValueError otherwise).
struct ku_vfs_open_mode_t {
    char kind;   // 'r', 'w', 'x' or 'a'
    bool plus;   // read and write
    bool binary; // "b": FileIO, else TextIOWrapper
};
ku_vfs_open_mode_t ku_vfs_parse_mode(const char *mode);
inline bool ku_vfs_mode_writes(const ku_vfs_open_mode_t &m) {
    return m.plus || m.kind != 'r';
}

// The methods of FileIO and TextIOWrapper (the generic stream methods,
// __del__ closing, __enter__ and __exit__) and their printed form.
extern const ku_obj_dict_t ku_vfs_file_locals_dict;
void ku_vfs_file_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind);

// ---------------------------------------------------------------------------
// Block devices.

constexpr uint16_t BLOCKDEV_NATIVE = 0x01;     // the functions are C functions
constexpr uint16_t BLOCKDEV_HAVE_IOCTL = 0x04; // an ioctl is bound
constexpr uint16_t BLOCKDEV_NO_FILESYSTEM = 0x08; // the mount found no FAT volume (VfsFat)
constexpr uint16_t BLOCKDEV_USB_WRITABLE = 0x10;
constexpr uint16_t BLOCKDEV_CONCURRENT_WRITE_PROTECTED = 0x20;
constexpr uint16_t BLOCKDEV_LOCKED = 0x40; // the USB drive owns the device
constexpr uint16_t BLOCKDEV_IGNORE_WRITE_PROTECTION = 0x80;

// Control commands.
constexpr uintptr_t BLOCKDEV_IOCTL_INIT = 1;
constexpr uintptr_t BLOCKDEV_IOCTL_DEINIT = 2;
constexpr uintptr_t BLOCKDEV_IOCTL_SYNC = 3;
constexpr uintptr_t BLOCKDEV_IOCTL_BLOCK_COUNT = 4;
constexpr uintptr_t BLOCKDEV_IOCTL_BLOCK_SIZE = 5;

// Native device functions: blocks return 0 on success; ioctl returns
// whether it succeeded, with its answer in *out.
typedef ku_uint_t (*ku_vfs_native_read_t)(ku_obj_t self, uint8_t *dest, uint32_t block, uint32_t count);
typedef ku_uint_t (*ku_vfs_native_write_t)(ku_obj_t self, const uint8_t *src, uint32_t block, uint32_t count);
typedef bool (*ku_vfs_native_ioctl_t)(ku_obj_t self, uint32_t cmd, uint32_t arg, ku_uint_t *out);

// A block device as a FAT mount sees it. Native: slot 0 the device (non-null
// = present), slot 1 the device argument, slot 2 the C function. Python:
// slots 0 and 1 the bound method (method, self), slots 2 to 4 room for the
// arguments. writeblocks[0] null = read-only.
struct ku_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    ku_obj_t readblocks[5];
    ku_obj_t writeblocks[5];
    union {
        ku_obj_t ioctl[5];
        struct {
            ku_obj_t sync[2];
            ku_obj_t count[2];
        } old;
    } u;
};

void ku_vfs_blockdev_init(ku_vfs_blockdev_t *self, ku_obj_t bdev);
// 0 on success or a negative error number (-30 EROFS without writeblocks).
int ku_vfs_blockdev_read(ku_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int ku_vfs_blockdev_write(ku_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// The device's answer as an object (an integer, or None).
ku_obj_t ku_vfs_blockdev_ioctl(ku_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);
