// The path layer: a singly linked list of mounts headed by
// vm.vfs_mount_table. New mounts go to the head, so the root mount (made
// first) is the last record and every other mount point is tried before it;
// a path belongs to the first record whose point is a whole-component prefix
// of it. Every operation on a path is a method call on the mount's object,
// except import's question, which a type may answer through its filesystem
// protocol record without a call.
#include "extmod/vfs.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"

// The board's error numbers.
static constexpr int VFS_EPERM = 1;
static constexpr int VFS_ENODEV = 19;
static constexpr int VFS_EINVAL = 22;

// The mode bit of a stat result that marks a folder.
static constexpr ku_int_t VFS_STAT_MODE_DIR = 0x4000;

// The most arguments a proxied filesystem method takes (rename, utime).
static constexpr size_t VFS_PROXY_ARGS_MAX = 4;

ku_vfs_mount_t *ku_vfs_lookup_path(const char *path, const char **path_out) {
    const char *rest = path;
    if (*rest == '/') {
        ++rest;
    } else if (KU_STATE_VM(vfs_cur) != nullptr) {
        *path_out = path;
        return KU_STATE_VM(vfs_cur);
    }
    if (*rest == '\0') {
        return VFS_AT_ROOT;
    }
    // An SD card would be given its chance to mount itself here; this build
    // has no card automounter.
    for (ku_vfs_mount_t *vfs = KU_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 0) {
            // A record whose point is not set up yet holds nothing.
            continue;
        }
        if (vfs->len == 1) {
            *path_out = path;
            return vfs;
        }
        size_t point_len = vfs->len - 1; // the point's text after its "/"
        if (strncmp(rest, vfs->str + 1, point_len) == 0 && (rest[point_len] == '/' || rest[point_len] == '\0')) {
            *path_out = rest[point_len] == '/' ? rest + point_len : "/";
            return vfs;
        }
    }
    return VFS_NOT_FOUND;
}

void ku_vfs_check_path(const char *path, size_t len) {
    if (memchr(path, '\0', len) != nullptr) {
        ku_raise_ValueError(KU_ERROR_TEXT("embedded null byte"));
    }
}

const char *ku_vfs_path_data(ku_obj_t path, size_t *len) {
    const char *text = ku_obj_str_get_data(path, len);
    ku_vfs_check_path(text, *len);
    return text;
}

ku_obj_t ku_vfs_proxy_call(ku_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ku_obj_t *args) {
    if (vfs == VFS_NOT_FOUND) {
        ku_raise_OSError(VFS_ENODEV);
    }
    if (vfs == VFS_AT_ROOT) {
        ku_raise_OSError(VFS_EPERM);
    }
    KU_ASSERT(n_args <= VFS_PROXY_ARGS_MAX);
    ku_obj_t meth[2 + VFS_PROXY_ARGS_MAX];
    ku_load_method(vfs->obj, meth_name, meth);
    for (size_t i = 0; i < n_args; i++) {
        meth[2 + i] = args[i];
    }
    return ku_call_method_n_kw(n_args, 0, meth);
}

// The path inside the mount as a str object: the caller's own object when the
// mount takes the whole path, so the common case allocates nothing.
static ku_obj_t path_in_mount_obj(ku_obj_t path_obj, const char *path, const char *path_out) {
    if (path_out == path) {
        return path_obj;
    }
    return ku_obj_new_str(path_out, strlen(path_out));
}

ku_obj_t ku_vfs_open(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_file, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_mode, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_QSTR(KU_QSTR_r)}},
        {KU_QSTR_buffering, KU_ARG_INT, {.u_int = -1}},
        {KU_QSTR_encoding, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    };
    ku_arg_val_t vals[4];
    ku_arg_parse_all(n_args, args, kw_args, 4, allowed_args, vals);

    ku_obj_t file = vals[ARG_file].u_obj;
    const char *path = ku_vfs_path_str(file);
    const char *path_out = path;
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(path, &path_out);
    ku_obj_t call_args[2] = {file, vals[ARG_mode].u_obj};
    if (vfs != VFS_AT_ROOT && vfs != VFS_NOT_FOUND) {
        call_args[0] = path_in_mount_obj(file, path, path_out);
    }
    return ku_vfs_proxy_call(vfs, KU_QSTR_open, 2, call_args);
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_builtin_open_obj, 1, ku_vfs_open);

// A mount object without the protocol is asked stat(path); any failure
// means there is nothing there.
static ku_import_stat_t import_stat_by_call(ku_vfs_mount_t *vfs, const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_t path_obj = ku_obj_new_str(path, strlen(path));
        ku_obj_t st = ku_vfs_proxy_call(vfs, KU_QSTR_stat, 1, &path_obj);
        ku_obj_t mode = ku_obj_subscr(st, KU_OBJ_NEW_SMALL_INT(0), KU_OBJ_MARKER);
        bool is_dir = (ku_obj_get_int(mode) & VFS_STAT_MODE_DIR) != 0;
        nlr_pop();
        return is_dir ? KU_IMPORT_STAT_DIR : KU_IMPORT_STAT_FILE;
    }
    return KU_IMPORT_STAT_NO_EXIST;
}

ku_import_stat_t ku_vfs_import_stat(const char *path) {
    const char *path_out = path;
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(path, &path_out);
    if (vfs == VFS_AT_ROOT || vfs == VFS_NOT_FOUND) {
        return KU_IMPORT_STAT_NO_EXIST;
    }
    auto *proto = static_cast<const ku_vfs_proto_t *>(ku_proto_get(KU_VFS_PROTOCOL, vfs->obj));
    if (proto != nullptr && proto->import_stat != nullptr) {
        return proto->import_stat(ku_obj_to_ptr<void>(vfs->obj), path_out);
    }
    return import_stat_by_call(vfs, path_out);
}

// Takes [vfs] out of the list; vfs_cur is cleared when it was the one.
static void unlink_mount(ku_vfs_mount_t **link) {
    ku_vfs_mount_t *vfs = *link;
    *link = vfs->next;
    if (KU_STATE_VM(vfs_cur) == vfs) {
        KU_STATE_VM(vfs_cur) = nullptr;
    }
}

static void call_umount(ku_obj_t obj) {
    ku_obj_t meth[2];
    ku_load_method(obj, KU_QSTR_umount, meth);
    ku_call_method_n_kw(0, 0, meth);
}

static bool mount_matches(const ku_vfs_mount_t *vfs, ku_obj_t target) {
    if (vfs->obj == target) {
        return true;
    }
    if (!ku_obj_is_str(target)) {
        return false;
    }
    size_t len;
    const char *text = ku_obj_str_get_data(target, &len);
    return len == vfs->len && memcmp(text, vfs->str, len) == 0;
}

ku_obj_t ku_vfs_umount(ku_obj_t target) {
    for (ku_vfs_mount_t **link = &KU_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        if (mount_matches(*link, target)) {
            ku_obj_t obj = (*link)->obj;
            unlink_mount(link);
            call_umount(obj);
            return ku_const_none;
        }
    }
    ku_raise_OSError(VFS_EINVAL);
}

// Used by the run loop's clean-up, where nothing may raise: a failing
// umount() of the object is ignored, the record is gone either way.
void ku_vfs_umount_mount(ku_vfs_mount_t *mount) {
    for (ku_vfs_mount_t **link = &KU_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        if (*link == mount) {
            unlink_mount(link);
            nlr_buf_t nlr;
            if (nlr_push(&nlr) == 0) {
                call_umount(mount->obj);
                nlr_pop();
            }
            return;
        }
    }
}
