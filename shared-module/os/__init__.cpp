// The os module's work. The current folder is kept as an absolute path
// string, so that relative paths and ".." cross mount points; each path is
// made absolute, looked up in the mount table, and handed to the mount
// object's method of the same name with the part inside the mount.
#include "shared-bindings/os/__init__.h"

#include <zephyr/random/random.h>

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

static constexpr int OS_EPERM = 1;
static constexpr int OS_ENOENT = 2;
static constexpr int OS_EEXIST = 17;
static constexpr int OS_ENODEV = 19;

// A stat result has ten fields; the first is the mode.
static constexpr size_t STAT_FIELDS = 10;
static constexpr ku_int_t STAT_MODE_DIR = 0x4000;

// os.getenv's value starts this big and grows.
static constexpr size_t GETENV_VSTR_START_SIZE = 64;

// True when [path] has a ".." component: "/.." then "/" or the end.
static bool has_dotdot(const char *path) {
    for (const char *p = std::strstr(path, "/.."); p != nullptr; p = std::strstr(p + 1, "/..")) {
        if (p[3] == '/' || p[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Resolves "." and ".." components of the absolute [path] in place; ".."
// at the root stays at the root.
static void normalise(char *path) {
    char *out = path; // the result so far, without a trailing "/"
    const char *in = path;
    while (*in == '/') {
        const char *start = in + 1;
        const char *end = start;
        while (*end != '/' && *end != '\0') {
            end++;
        }
        size_t len = static_cast<size_t>(end - start);
        if (len == 0 || (len == 1 && start[0] == '.')) {
            // An empty or "." component adds nothing.
        } else if (len == 2 && start[0] == '.' && start[1] == '.') {
            while (out > path && *--out != '/') {
            }
        } else {
            // Never ahead of [in], so the copy is safe in place.
            *out++ = '/';
            std::memmove(out, start, len);
            out += len;
        }
        in = end;
    }
    if (out == path) {
        *out++ = '/';
    }
    *out = '\0';
}

const char *common_hal_os_path_abspath(const char *path) {
    // An absolute path is its own base.
    const char *base = "";
    if (path[0] != '/') {
        if (KU_STATE_VM(cwd_path) == nullptr) {
            KU_STATE_VM(cwd_path) = const_cast<char *>("/");
        }
        base = KU_STATE_VM(cwd_path);
    }
    size_t base_len = std::strlen(base);
    bool add_sep = base_len > 0 && base[base_len - 1] != '/';
    size_t path_len = std::strlen(path);
    size_t len = base_len + (add_sep ? 1 : 0) + path_len;
    auto *result = static_cast<char *>(m_malloc_without_collect(len + 1));
    std::memcpy(result, base, base_len);
    if (add_sep) {
        result[base_len] = '/';
    }
    std::memcpy(result + len - path_len, path, path_len + 1);
    if (has_dotdot(result)) {
        normalise(result);
    }
    return result;
}

// The absolute form of a path given to an os call: an empty path names
// nothing, not the current folder.
static char *abs_path(const char *path) {
    if (path[0] == '\0') {
        ku_raise_OSError(OS_ENOENT);
    }
    return const_cast<char *>(common_hal_os_path_abspath(path));
}

// The absolute form of a folder's path, without trailing "/" (a lone "/"
// stays).
static char *abs_dir_path(const char *path) {
    char *abs = abs_path(path);
    size_t len = std::strlen(abs);
    while (len > 1 && abs[len - 1] == '/') {
        abs[--len] = '\0';
    }
    return abs;
}

static bool is_root(const char *path) {
    return path[0] == '/' && path[1] == '\0';
}

// The mount at "/": the last record whose point is "/".
static ku_vfs_mount_t *root_mount() {
    ku_vfs_mount_t *root = VFS_NOT_FOUND;
    for (ku_vfs_mount_t *vfs = KU_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            root = vfs;
        }
    }
    return root;
}

static ku_obj_t str_obj(const char *text) {
    return ku_obj_new_str(text, std::strlen(text));
}

static ku_obj_t call_1(ku_vfs_mount_t *vfs, qstr meth, const char *path) {
    ku_obj_t arg = str_obj(path);
    return ku_vfs_proxy_call(vfs, meth, 1, &arg);
}

// Looks the absolute [path] up and calls [meth] with the path inside the
// mount.
static ku_obj_t call_on_path(qstr meth, const char *path) {
    const char *inside = path;
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(path, &inside);
    return call_1(vfs, meth, inside);
}

void common_hal_os_chdir(const char *path) {
    char *abs = abs_dir_path(path);
    if (is_root(abs)) {
        ku_vfs_mount_t *root = root_mount();
        if (root != VFS_NOT_FOUND) {
            call_1(root, KU_QSTR_chdir, "/");
        }
        KU_STATE_VM(vfs_cur) = nullptr;
        KU_STATE_VM(cwd_path) = abs;
        return;
    }
    const char *inside = abs;
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(abs, &inside);
    call_1(vfs, KU_QSTR_chdir, inside);
    // Only a folder that exists becomes current.
    KU_STATE_VM(vfs_cur) = vfs;
    KU_STATE_VM(cwd_path) = abs;
}

ku_obj_t common_hal_os_getcwd() {
    const char *cwd = KU_STATE_VM(cwd_path);
    return str_obj(cwd == nullptr ? "/" : cwd);
}

ku_obj_t common_hal_os_listdir(const char *path) {
    char *abs = abs_dir_path(path);
    const char *inside = abs;
    ku_vfs_mount_t *vfs = is_root(abs) ? root_mount() : ku_vfs_lookup_path(abs, &inside);
    ku_obj_t iter = call_1(vfs, KU_QSTR_ilistdir, inside);
    ku_obj_t names = ku_obj_new_list(0, nullptr);
    for (ku_obj_t entry; (entry = ku_iternext(iter)) != KU_OBJ_VOID;) {
        ku_obj_list_append(names, ku_obj_subscr(entry, KU_OBJ_NEW_SMALL_INT(0), KU_OBJ_MARKER));
        // A long folder listing must not hold up the display or the flush.
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    char *abs = abs_dir_path(path);
    if (is_root(abs)) {
        ku_raise_OSError(OS_EEXIST);
    }
    const char *inside = abs;
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(abs, &inside);
    // A mount point is a folder already, though its mount's root is not
    // a folder inside it.
    if (vfs != VFS_NOT_FOUND && vfs->len > 1 && is_root(inside)) {
        ku_raise_OSError(OS_EEXIST);
    }
    call_1(vfs, KU_QSTR_mkdir, inside);
}

void common_hal_os_remove(const char *path) {
    call_on_path(KU_QSTR_remove, abs_path(path));
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    if (old_path[0] == '\0' || new_path[0] == '\0') {
        ku_raise_OSError(OS_ENOENT);
    }
    const char *old_inside = old_path;
    const char *new_inside = new_path;
    ku_vfs_mount_t *old_vfs = ku_vfs_lookup_path(old_path, &old_inside);
    ku_vfs_mount_t *new_vfs = ku_vfs_lookup_path(new_path, &new_inside);
    if (old_vfs != new_vfs) {
        ku_raise_OSError(OS_EPERM);
    }
    ku_obj_t args[2] = {str_obj(old_inside), str_obj(new_inside)};
    ku_vfs_proxy_call(old_vfs, KU_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    call_on_path(KU_QSTR_rmdir, abs_dir_path(path));
}

ku_obj_t common_hal_os_stat(const char *path) {
    const char *abs = abs_path(path);
    if (is_root(abs)) {
        ku_obj_t fields[STAT_FIELDS];
        fields[0] = KU_OBJ_NEW_SMALL_INT(STAT_MODE_DIR);
        for (size_t i = 1; i < STAT_FIELDS; i++) {
            fields[i] = KU_OBJ_NEW_SMALL_INT(0);
        }
        return ku_obj_new_tuple(STAT_FIELDS, fields);
    }
    return call_on_path(KU_QSTR_stat, abs);
}

ku_obj_t common_hal_os_statvfs(const char *path) {
    const char *abs = abs_path(path);
    if (is_root(abs)) {
        return call_1(root_mount(), KU_QSTR_statvfs, "/");
    }
    return call_on_path(KU_QSTR_statvfs, abs);
}

void common_hal_os_utime(const char *path, ku_obj_t times) {
    const char *abs = abs_path(path);
    const char *inside = abs;
    ku_vfs_mount_t *vfs = ku_vfs_lookup_path(abs, &inside);
    ku_obj_t args[2] = {str_obj(inside), times};
    ku_vfs_proxy_call(vfs, KU_QSTR_utime, 2, args);
}

void common_hal_os_sync() {
    for (ku_vfs_mount_t *vfs = KU_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Only FAT mounts sit on a block device of ours.
        if (ku_obj_get_type(vfs->obj) != &ku_fat_vfs_type) {
            continue;
        }
        auto *fs = ku_obj_to_ptr<fs_user_mount_t>(vfs->obj);
        disk_ioctl(fs->fatfs.drv, CTRL_SYNC, nullptr);
    }
}

ku_obj_t common_hal_os_getenv(const char *key, ku_obj_t default_val) {
    vstr_t vstr;
    vstr_init(&vstr, GETENV_VSTR_START_SIZE);
    // A value that is not UTF-8 cannot be a str: malformed like any other.
    if (settings_get_raw_vstr(key, &vstr) != SETTINGS_OK ||
        !ku_utf8_check(reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len)) {
        vstr_clear(&vstr);
        return default_val;
    }
    return ku_obj_new_str_from_vstr(&vstr);
}

bool common_hal_os_urandom(uint8_t *buffer, size_t length) {
    return sys_csrand_get(buffer, length) == 0;
}
