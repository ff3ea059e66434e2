// VfsHost: a folder of the host machine mounted into the board's path tree,
// for runs from the command line. It answers the same methods with the same
// results and error numbers as the board's FAT mounts, and its files are
// `FileIO` / `TextIOWrapper` objects that behave like the board's.
//
// Invariant: every host path it touches is the mount's root folder followed
// by a normalised path inside the mount ("/" or "/a/b": no ".", no "..", no
// empty component). "." and ".." are resolved in that text before the host
// sees it, and ".." at the root stays at the root, so no path given to the
// mount reaches outside its folder (links the user placed in the folder are
// followed, as the host would follow them). The current directory is such a
// path too.
//
// Objects live on the interpreter's heap. Host descriptors are owned by file
// and directory-listing objects, whose finalisers close them; a function
// that raises closes whatever it opened first (a raise skips destructors).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extmod/vfs.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"
#include "sim/sim.h"

// The board's error numbers (they differ from the host's above 34).
static constexpr int BOARD_ENOENT = 2;
static constexpr int BOARD_EIO = 5;
static constexpr int BOARD_EACCES = 13;
static constexpr int BOARD_EEXIST = 17;
static constexpr int BOARD_ENOTDIR = 20;
static constexpr int BOARD_EISDIR = 21;
static constexpr int BOARD_EINVAL = 22;
static constexpr int BOARD_ENOSPC = 28;
static constexpr int BOARD_EROFS = 30;
// Up to here the host's numbers are the board's.
static constexpr int BOARD_ERRNO_SHARED_MAX = 34;

// Stat modes as the board reports them.
static constexpr ku_int_t STAT_MODE_DIR = 0x4000;
static constexpr ku_int_t STAT_MODE_FILE = 0x8000;

// The host's own limit on a path: a longer one is an invalid name, as on FAT.
static constexpr size_t HOST_PATH_MAX = PATH_MAX;

// A source file is read through a buffer of this many bytes (the most a
// reader keeps): every refill is a host system call.
static constexpr ku_uint_t HOST_FILE_BUFFER_SIZE = 255;

struct vfs_host_t {
    ku_obj_base_t base;
    const char *root; // the host folder, absolute, without a trailing "/" (empty for "/")
    size_t root_len;
    const char *cwd;  // normalised path inside the mount
    bool readonly;
};

struct host_file_t {
    ku_obj_base_t base;
    int fd; // -1 once closed
    bool writable;
};

struct host_ilistdir_t {
    ku_obj_base_t base;
    DIR *dir;            // null once the listing ended
    const char *dir_path; // host path of the folder, for the entries' sizes
    bool names_as_bytes;
};

// The error number the board's FAT mount would give for a host failure.
static int board_errno(int host_errno) {
    switch (host_errno) {
        case ENOTEMPTY:
            // FAT refuses to remove a folder that still holds entries.
            return BOARD_EACCES;
        case EPERM:
            return BOARD_EACCES;
        case ENOTDIR:
        case ELOOP:
            // A path through something that is not a folder: no such path.
            return BOARD_ENOENT;
        case ENAMETOOLONG:
            return BOARD_EINVAL;
        case EDQUOT:
            return BOARD_ENOSPC;
        default:
            return host_errno > 0 && host_errno <= BOARD_ERRNO_SHARED_MAX ? host_errno : BOARD_EIO;
    }
}

[[noreturn]] static void raise_host_errno(int host_errno) {
    ku_raise_OSError(board_errno(host_errno));
}

// ---------------------------------------------------------------------------
// Paths.

// A host path being built in a fixed buffer: the root, then the path inside.
struct host_path_t {
    char text[HOST_PATH_MAX];
    size_t len;
    size_t root_len;
    const char *inside() const {
        return text + root_len;
    }
};

static bool path_append(host_path_t *p, const char *data, size_t len) {
    if (p->len + len >= HOST_PATH_MAX) {
        return false;
    }
    memcpy(p->text + p->len, data, len);
    p->len += len;
    p->text[p->len] = '\0';
    return true;
}

// Adds the components of [path] (length [len]) to [p]: "." and empty ones
// are skipped, ".." drops the last component and stops at the root.
static bool path_walk(host_path_t *p, const char *path, size_t len) {
    size_t i = 0;
    while (i < len) {
        while (i < len && path[i] == '/') {
            i++;
        }
        size_t start = i;
        while (i < len && path[i] != '/') {
            i++;
        }
        size_t n = i - start;
        const char *comp = path + start;
        if (n == 0 || (n == 1 && comp[0] == '.')) {
            continue;
        }
        if (memchr(comp, '\0', n) != nullptr) {
            return false;
        }
        if (n == 2 && comp[0] == '.' && comp[1] == '.') {
            while (p->len > p->root_len && p->text[p->len - 1] != '/') {
                p->len--;
            }
            if (p->len > p->root_len) {
                p->len--; // the "/" before the dropped component
            }
            p->text[p->len] = '\0';
            continue;
        }
        if (!path_append(p, "/", 1) || !path_append(p, comp, n)) {
            return false;
        }
    }
    return true;
}

// Resolves [path] inside the mount (absolute from its root, or relative to
// its current directory) to a host path. False when the result would not
// fit or the path holds a NUL byte; never raises.
static bool resolve(const vfs_host_t *self, const char *path, size_t len, host_path_t *out) {
    out->len = 0;
    out->root_len = self->root_len;
    out->text[0] = '\0';
    if (!path_append(out, self->root, self->root_len)) {
        return false;
    }
    if (len == 0 || path[0] != '/') {
        if (!path_walk(out, self->cwd, strlen(self->cwd))) {
            return false;
        }
    }
    if (!path_walk(out, path, len)) {
        return false;
    }
    if (out->len == out->root_len) {
        // The root itself: the path inside is "/".
        return path_append(out, "/", 1);
    }
    return true;
}

static bool is_root(const host_path_t *p) {
    return p->inside()[0] == '/' && p->inside()[1] == '\0';
}

// The host path for the path object [path_in] (str or bytes); an
// unrepresentable path is the board's invalid name.
static void resolve_obj(const vfs_host_t *self, ku_obj_t path_in, host_path_t *out) {
    size_t len;
    const char *path = ku_vfs_path_data(path_in, &len);
    if (!resolve(self, path, len, out)) {
        ku_raise_OSError(BOARD_EINVAL);
    }
}

static vfs_host_t *host_self(ku_obj_t self_in) {
    return ku_obj_to_ptr<vfs_host_t>(self_in);
}

static void check_writable(const vfs_host_t *self) {
    if (self->readonly) {
        ku_raise_OSError(BOARD_EROFS);
    }
}

// The volume of a call that changes [path_in], refused when it is
// read-only, with the path resolved into [p].
static vfs_host_t *resolve_for_change(ku_obj_t self_in, ku_obj_t path_in, host_path_t *p) {
    vfs_host_t *self = host_self(self_in);
    check_writable(self);
    resolve_obj(self, path_in, p);
    return self;
}

// 0 when nothing is there, else the stat mode bits of the host.
static mode_t host_mode(const char *host_path) {
    struct stat st;
    if (stat(host_path, &st) != 0) {
        return 0;
    }
    return st.st_mode;
}

// ---------------------------------------------------------------------------
// File objects.

static host_file_t *file_self(ku_obj_t self_in) {
    return ku_obj_to_ptr<host_file_t>(self_in);
}

static ku_uint_t file_read(ku_obj_t self_in, void *buf, ku_uint_t size, int *errcode) {
    host_file_t *self = file_self(self_in);
    if (self->fd < 0) {
        // A closed file is an invalid object to the FAT library.
        *errcode = BOARD_EINVAL;
        return KU_STREAM_ERROR;
    }
    for (;;) {
        ssize_t n = read(self->fd, buf, size);
        if (n >= 0) {
            return static_cast<ku_uint_t>(n);
        }
        if (errno != EINTR) {
            // A file opened only for writing is denied reading.
            *errcode = errno == EBADF ? BOARD_EACCES : board_errno(errno);
            return KU_STREAM_ERROR;
        }
    }
}

// All or nothing, as on the board: what does not fit means the volume is full.
static ku_uint_t file_write(ku_obj_t self_in, const void *buf, ku_uint_t size, int *errcode) {
    host_file_t *self = file_self(self_in);
    if (self->fd < 0) {
        *errcode = BOARD_EINVAL;
        return KU_STREAM_ERROR;
    }
    if (!self->writable) {
        *errcode = BOARD_EACCES;
        return KU_STREAM_ERROR;
    }
    const auto *p = static_cast<const uint8_t *>(buf);
    ku_uint_t done = 0;
    while (done < size) {
        ssize_t n = write(self->fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<ku_uint_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        *errcode = n == 0 ? BOARD_ENOSPC : board_errno(errno);
        return KU_STREAM_ERROR;
    }
    return size;
}

static ku_uint_t file_seek(host_file_t *self, ku_stream_seek_t *s, int *errcode) {
    struct stat st;
    if (fstat(self->fd, &st) != 0) {
        *errcode = board_errno(errno);
        return KU_STREAM_ERROR;
    }
    off_t base = 0;
    if (s->whence == 1) {
        base = lseek(self->fd, 0, SEEK_CUR);
    } else if (s->whence == 2) {
        base = st.st_size;
    }
    off_t pos = base + s->offset;
    if (base < 0 || pos < 0 || pos > static_cast<off_t>(KU_SMALL_INT_MAX)) {
        *errcode = BOARD_EINVAL;
        return KU_STREAM_ERROR;
    }
    // A file that cannot be written is never extended by a seek: the
    // position stops at its end, as on FAT.
    if (!self->writable && pos > st.st_size) {
        pos = st.st_size;
    }
    if (lseek(self->fd, pos, SEEK_SET) < 0) {
        *errcode = board_errno(errno);
        return KU_STREAM_ERROR;
    }
    s->offset = static_cast<ku_off_t>(pos);
    return 0;
}

static ku_uint_t file_ioctl(ku_obj_t self_in, ku_uint_t request, uintptr_t arg, int *errcode) {
    host_file_t *self = file_self(self_in);
    if (request == KU_STREAM_CLOSE) {
        // Closing a closed file succeeds.
        if (self->fd >= 0) {
            close(self->fd);
            self->fd = -1;
        }
        return 0;
    }
    if (self->fd < 0) {
        *errcode = BOARD_EINVAL;
        return KU_STREAM_ERROR;
    }
    switch (request) {
        case KU_STREAM_SEEK:
            return file_seek(self, reinterpret_cast<ku_stream_seek_t *>(arg), errcode);
        case KU_STREAM_FLUSH:
            // Every write already went to the host.
            return 0;
        case KU_STREAM_GET_BUFFER_SIZE:
            return HOST_FILE_BUFFER_SIZE;
        default:
            *errcode = BOARD_EINVAL;
            return KU_STREAM_ERROR;
    }
}

static const ku_stream_p_t fileio_stream_p = {
    KU_QSTRNULL_PROTOCOL, file_read, file_write, file_ioctl, 0, 0, 0, 0,
};
static const ku_stream_p_t textio_stream_p = {
    KU_QSTRNULL_PROTOCOL, file_read, file_write, file_ioctl, 1, 0, 0, 0,
};

static KU_DEFINE_CONST_OBJ_TYPE(vfs_host_fileio_type, KU_QSTR_FileIO, KU_TYPEF_ITER_STREAM, print,
                         ku_vfs_file_print, protocol, &fileio_stream_p, locals_dict, &ku_vfs_file_locals_dict);
static KU_DEFINE_CONST_OBJ_TYPE(vfs_host_textio_type, KU_QSTR_TextIOWrapper, KU_TYPEF_ITER_STREAM, print,
                         ku_vfs_file_print, protocol, &textio_stream_p, locals_dict, &ku_vfs_file_locals_dict);

// ---------------------------------------------------------------------------
// Opening files.

// The mode letters, checked as the board checks them.
struct open_mode_t {
    int flags;      // host open flags
    bool append;    // position at the end after opening
    bool creates;   // "w", "x" or "a": may create or replace the entry
    bool exclusive; // "x"
    bool binary;
};

static open_mode_t parse_mode(const char *mode) {
    ku_vfs_open_mode_t checked = ku_vfs_parse_mode(mode);
    open_mode_t m = {};
    m.binary = checked.binary;
    int access = checked.plus ? O_RDWR : (checked.kind == 'r' ? O_RDONLY : O_WRONLY);
    switch (checked.kind) {
        case 'w':
            m.flags = access | O_CREAT | O_TRUNC;
            break;
        case 'x':
            m.flags = access | O_CREAT | O_EXCL;
            m.exclusive = true;
            break;
        case 'a':
            // Every write goes to the end, wherever the file was seeked to;
            // the position starts there too.
            m.flags = access | O_CREAT | O_APPEND;
            m.append = true;
            break;
        default:
            m.flags = access;
            break;
    }
    m.creates = checked.kind != 'r';
    return m;
}

// What the board says when the entry to open is a folder: reading one finds
// no file, replacing one is denied, creating it anew finds it exists.
static int folder_open_errno(const open_mode_t &m) {
    if (m.exclusive) {
        return BOARD_EEXIST;
    }
    return m.creates ? BOARD_EACCES : BOARD_ENOENT;
}

[[noreturn]] static void raise_open_error(int err, ku_obj_t path_in) {
    ku_raise_OSError_errno_str(err, path_in);
}

static ku_obj_t host_open(ku_obj_t self_in, ku_obj_t path_in, ku_obj_t mode_in) {
    vfs_host_t *self = host_self(self_in);
    open_mode_t m = parse_mode(ku_obj_str_get_str(mode_in));
    if ((m.flags & O_ACCMODE) != O_RDONLY) {
        check_writable(self);
    }
    host_path_t p;
    size_t path_len;
    const char *path = ku_vfs_path_data(path_in, &path_len);
    if (!resolve(self, path, path_len, &p)) {
        raise_open_error(BOARD_EINVAL, path_in);
    }
    // Allocated before the descriptor exists, so a full heap leaks nothing.
    auto *file = ku_obj_malloc_with_finaliser<host_file_t>(m.binary ? &vfs_host_fileio_type
                                                                    : &vfs_host_textio_type);
    file->fd = -1;
    file->writable = (m.flags & O_ACCMODE) != O_RDONLY;
    if (is_root(&p) || S_ISDIR(host_mode(p.text))) {
        raise_open_error(folder_open_errno(m), path_in);
    }
    int fd = open(p.text, m.flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno == EISDIR ? folder_open_errno(m) : board_errno(errno);
        raise_open_error(err, path_in);
    }
    if (m.append && lseek(fd, 0, SEEK_END) < 0) {
        int err = board_errno(errno);
        close(fd);
        raise_open_error(err, path_in);
    }
    file->fd = fd;
    return KU_OBJ_FROM_PTR(file);
}
static KU_DEFINE_CONST_FUN_OBJ_3(host_open_obj, host_open);

// ---------------------------------------------------------------------------
// Listing a folder.

static ku_obj_t ilistdir_close(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<host_ilistdir_t>(self_in);
    if (self->dir != nullptr) {
        closedir(self->dir);
        self->dir = nullptr;
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(ilistdir_close_obj, ilistdir_close);

static ku_obj_t ilistdir_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<host_ilistdir_t>(self_in);
    while (self->dir != nullptr) {
        struct dirent *entry = readdir(self->dir);
        if (entry == nullptr) {
            ilistdir_close(self_in);
            break;
        }
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        vstr_t full;
        vstr_init(&full, strlen(self->dir_path) + strlen(name) + 2);
        vstr_add_str(&full, self->dir_path);
        vstr_add_byte(&full, '/');
        vstr_add_str(&full, name);
        struct stat st;
        bool listed = stat(vstr_null_terminated_str(&full), &st) == 0;
        vstr_clear(&full);
        if (!listed) {
            // A dangling link holds nothing the board could show.
            continue;
        }
        bool is_dir = S_ISDIR(st.st_mode);
        size_t len = strlen(name);
        ku_obj_t items[4] = {
            self->names_as_bytes ? ku_obj_new_bytes(reinterpret_cast<const uint8_t *>(name), len)
                                 : ku_obj_new_str(name, len),
            ku_obj_new_small_int(is_dir ? STAT_MODE_DIR : STAT_MODE_FILE),
            ku_obj_new_small_int(0),
            ku_obj_new_int_from_ull(is_dir ? 0 : static_cast<unsigned long long>(st.st_size)),
        };
        return ku_obj_new_tuple(4, items);
    }
    return KU_OBJ_VOID;
}

static const ku_rom_map_elem_t ilistdir_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&ilistdir_close_obj)},
};
static KU_DEFINE_CONST_DICT(ilistdir_locals_dict, ilistdir_locals_dict_table);

static KU_DEFINE_CONST_OBJ_TYPE(host_ilistdir_type, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext,
                                ilistdir_iternext, locals_dict, &ilistdir_locals_dict);

static ku_obj_t host_ilistdir(size_t n_args, const ku_obj_t *args) {
    vfs_host_t *self = host_self(args[0]);
    ku_obj_t path_in = n_args > 1 ? args[1] : KU_OBJ_NEW_QSTR(KU_QSTR_);
    bool as_bytes = ku_obj_get_type(path_in) == &ku_type_bytes;
    host_path_t p;
    resolve_obj(self, path_in, &p);
    size_t len = strlen(p.text);
    char *dir_path = m_new<char>(len + 1);
    memcpy(dir_path, p.text, len + 1);
    auto *it = ku_obj_malloc_with_finaliser<host_ilistdir_t>(&host_ilistdir_type);
    it->dir = nullptr;
    it->dir_path = dir_path;
    it->names_as_bytes = as_bytes;
    DIR *dir = opendir(p.text);
    if (dir == nullptr) {
        raise_host_errno(errno);
    }
    it->dir = dir;
    return KU_OBJ_FROM_PTR(it);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_ilistdir_obj, 1, 2, host_ilistdir);

// ---------------------------------------------------------------------------
// Changing the tree.

static ku_obj_t host_mkdir(ku_obj_t self_in, ku_obj_t path_in) {
    host_path_t p;
    resolve_for_change(self_in, path_in, &p);
    if (is_root(&p)) {
        ku_raise_OSError(BOARD_EEXIST);
    }
    if (mkdir(p.text, 0777) != 0) {
        raise_host_errno(errno);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(host_mkdir_obj, host_mkdir);

static ku_obj_t host_rmdir(ku_obj_t self_in, ku_obj_t path_in) {
    host_path_t p;
    vfs_host_t *self = resolve_for_change(self_in, path_in, &p);
    mode_t mode = host_mode(p.text);
    if (mode == 0) {
        ku_raise_OSError(BOARD_ENOENT);
    }
    if (!S_ISDIR(mode)) {
        ku_raise_OSError(BOARD_ENOTDIR);
    }
    // Neither the root nor the current directory can go, as on FAT.
    if (is_root(&p)) {
        ku_raise_OSError(BOARD_EINVAL);
    }
    if (strcmp(p.inside(), self->cwd) == 0) {
        ku_raise_OSError(BOARD_EACCES);
    }
    if (rmdir(p.text) != 0) {
        raise_host_errno(errno);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(host_rmdir_obj, host_rmdir);

static ku_obj_t host_remove(ku_obj_t self_in, ku_obj_t path_in) {
    host_path_t p;
    resolve_for_change(self_in, path_in, &p);
    mode_t mode = host_mode(p.text);
    if (mode == 0) {
        ku_raise_OSError(BOARD_ENOENT);
    }
    if (S_ISDIR(mode)) {
        ku_raise_OSError(BOARD_EISDIR);
    }
    if (unlink(p.text) != 0) {
        raise_host_errno(errno);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(host_remove_obj, host_remove);

// An existing file at the new name is replaced (even by a folder); an
// existing folder there stops the rename with EISDIR, as on the board.
static ku_obj_t host_rename(ku_obj_t self_in, ku_obj_t old_in, ku_obj_t new_in) {
    vfs_host_t *self = host_self(self_in);
    check_writable(self);
    host_path_t old_p;
    host_path_t new_p;
    resolve_obj(self, old_in, &old_p);
    resolve_obj(self, new_in, &new_p);
    mode_t old_mode = host_mode(old_p.text);
    if (old_mode == 0) {
        ku_raise_OSError(BOARD_ENOENT);
    }
    if (is_root(&old_p) || is_root(&new_p)) {
        ku_raise_OSError(BOARD_EINVAL);
    }
    if (strcmp(old_p.text, new_p.text) == 0) {
        return ku_const_none;
    }
    mode_t new_mode = host_mode(new_p.text);
    if (S_ISDIR(new_mode)) {
        ku_raise_OSError(BOARD_EISDIR);
    }
    // The host does not let a folder replace a file: the file goes first.
    if (new_mode != 0 && S_ISDIR(old_mode) && unlink(new_p.text) != 0) {
        raise_host_errno(errno);
    }
    if (rename(old_p.text, new_p.text) != 0) {
        raise_host_errno(errno);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(host_rename_obj, host_rename);

// ---------------------------------------------------------------------------
// The current directory.

static ku_obj_t host_chdir(ku_obj_t self_in, ku_obj_t path_in) {
    vfs_host_t *self = host_self(self_in);
    host_path_t p;
    resolve_obj(self, path_in, &p);
    if (!S_ISDIR(host_mode(p.text))) {
        ku_raise_OSError(BOARD_ENOENT);
    }
    size_t len = strlen(p.inside());
    char *cwd = m_new<char>(len + 1);
    memcpy(cwd, p.inside(), len + 1);
    self->cwd = cwd;
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(host_chdir_obj, host_chdir);

static ku_obj_t host_getcwd(ku_obj_t self_in) {
    const char *cwd = host_self(self_in)->cwd;
    return ku_obj_new_str(cwd, strlen(cwd));
}
static KU_DEFINE_CONST_FUN_OBJ_1(host_getcwd_obj, host_getcwd);

// ---------------------------------------------------------------------------
// Questions about entries.

// 2000-01-01 00:00:00 in seconds since 1970: the date the board gives its
// root folder, which has no entry of its own.
static constexpr long long ROOT_FOLDER_TIME = 946684800;

static ku_obj_t host_stat(ku_obj_t self_in, ku_obj_t path_in) {
    vfs_host_t *self = host_self(self_in);
    host_path_t p;
    resolve_obj(self, path_in, &p);
    ku_int_t mode = STAT_MODE_DIR;
    unsigned long long size = 0;
    long long time = ROOT_FOLDER_TIME;
    if (!is_root(&p)) {
        struct stat st;
        if (stat(p.text, &st) != 0) {
            raise_host_errno(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            mode = STAT_MODE_FILE;
            size = static_cast<unsigned long long>(st.st_size);
        }
        time = static_cast<long long>(st.st_mtime);
    }
    ku_obj_t t = ku_obj_new_int_from_ll(time);
    ku_obj_t zero = ku_obj_new_small_int(0);
    ku_obj_t items[10] = {
        ku_obj_new_small_int(mode), zero, zero, zero, zero, zero, ku_obj_new_int_from_ull(size), t, t, t,
    };
    return ku_obj_new_tuple(10, items);
}
static KU_DEFINE_CONST_FUN_OBJ_2(host_stat_obj, host_stat);

// The FAT shape of the answer: (cluster size, cluster size, clusters, free
// clusters, free clusters, 0, 0, 0, 0, longest name).
static ku_obj_t host_statvfs(ku_obj_t self_in, ku_obj_t path_in) {
    vfs_host_t *self = host_self(self_in);
    host_path_t p;
    resolve_obj(self, path_in, &p);
    struct statvfs sv;
    if (statvfs(p.text, &sv) != 0) {
        raise_host_errno(errno);
    }
    ku_obj_t bsize = ku_obj_new_int_from_ull(sv.f_bsize);
    ku_obj_t avail = ku_obj_new_int_from_ull(sv.f_bavail);
    ku_obj_t zero = ku_obj_new_small_int(0);
    ku_obj_t items[10] = {
        bsize, bsize, ku_obj_new_int_from_ull(sv.f_blocks), avail, avail, zero, zero, zero, zero,
        ku_obj_new_small_int(255),
    };
    return ku_obj_new_tuple(10, items);
}
static KU_DEFINE_CONST_FUN_OBJ_2(host_statvfs_obj, host_statvfs);

// Import's question, answered without a method call and without raising.
static ku_import_stat_t host_import_stat(void *self_in, const char *path) {
    auto *self = static_cast<vfs_host_t *>(self_in);
    host_path_t p;
    if (!resolve(self, path, strlen(path), &p)) {
        return KU_IMPORT_STAT_NO_EXIST;
    }
    mode_t mode = host_mode(p.text);
    if (S_ISDIR(mode)) {
        return KU_IMPORT_STAT_DIR;
    }
    return S_ISREG(mode) ? KU_IMPORT_STAT_FILE : KU_IMPORT_STAT_NO_EXIST;
}

// ---------------------------------------------------------------------------
// Mounting.

// mount(readonly, mkfs): a read-only mount refuses every change from Python
// from then on. A host folder always holds a filesystem, so mkfs has
// nothing to do.
static ku_obj_t host_mount(ku_obj_t self_in, ku_obj_t readonly, ku_obj_t) {
    if (ku_obj_is_true(readonly)) {
        host_self(self_in)->readonly = true;
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(host_mount_obj, host_mount);

static ku_obj_t host_umount(ku_obj_t) {
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(host_umount_obj, host_umount);

static ku_obj_t host_get_readonly(ku_obj_t self_in) {
    return ku_obj_new_bool(host_self(self_in)->readonly);
}
static KU_DEFINE_CONST_FUN_OBJ_1(host_get_readonly_obj, host_get_readonly);
static const ku_obj_property_t host_readonly_obj = {
    {&ku_type_property}, {ku_obj_from_const_ptr(&host_get_readonly_obj), ku_const_none, ku_const_none}};

// A new mount over [folder], which must be an existing host folder; null
// (nothing allocated) when it is not.
static vfs_host_t *host_new(const ku_obj_type_t *type, const char *folder) {
    char *real = realpath(folder, nullptr);
    if (real == nullptr) {
        return nullptr;
    }
    struct stat st;
    size_t len = strlen(real);
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode) || len + 2 >= HOST_PATH_MAX) {
        free(real);
        return nullptr;
    }
    // The host's "/" is kept as the empty root, so paths never start "//".
    if (len == 1) {
        len = 0;
    }
    // A raise here would leak [real]: allocate without raising.
    auto *root = static_cast<char *>(m_malloc_maybe(len + 1));
    if (root == nullptr) {
        free(real);
        return nullptr;
    }
    memcpy(root, real, len);
    root[len] = '\0';
    free(real);
    auto *self = ku_obj_malloc<vfs_host_t>(type);
    self->root = root;
    self->root_len = len;
    self->cwd = "/";
    self->readonly = false;
    return self;
}

// VfsHost(folder)
static ku_obj_t host_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    const char *folder = ku_vfs_path_str(args[0]);
    vfs_host_t *self = host_new(type, folder);
    if (self == nullptr) {
        ku_raise_OSError(BOARD_ENOENT);
    }
    return KU_OBJ_FROM_PTR(self);
}

static const ku_rom_map_elem_t host_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_open), KU_ROM_PTR(&host_open_obj)},
    {KU_ROM_QSTR(KU_QSTR_ilistdir), KU_ROM_PTR(&host_ilistdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_mkdir), KU_ROM_PTR(&host_mkdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_rmdir), KU_ROM_PTR(&host_rmdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_chdir), KU_ROM_PTR(&host_chdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_getcwd), KU_ROM_PTR(&host_getcwd_obj)},
    {KU_ROM_QSTR(KU_QSTR_remove), KU_ROM_PTR(&host_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_rename), KU_ROM_PTR(&host_rename_obj)},
    {KU_ROM_QSTR(KU_QSTR_stat), KU_ROM_PTR(&host_stat_obj)},
    {KU_ROM_QSTR(KU_QSTR_statvfs), KU_ROM_PTR(&host_statvfs_obj)},
    {KU_ROM_QSTR(KU_QSTR_mount), KU_ROM_PTR(&host_mount_obj)},
    {KU_ROM_QSTR(KU_QSTR_umount), KU_ROM_PTR(&host_umount_obj)},
    {KU_ROM_QSTR(KU_QSTR_readonly), KU_ROM_PTR(&host_readonly_obj)},
};
static KU_DEFINE_CONST_DICT(host_locals_dict, host_locals_dict_table);

static const ku_vfs_proto_t host_vfs_proto = {
    KU_VFS_PROTOCOL,
    host_import_stat,
};

// Special accessors: the property readonly is found through the attribute
// lookup of native types.
static KU_DEFINE_CONST_OBJ_TYPE(vfs_host_type, KU_QSTR_VfsHost, KU_TYPEF_SPECIAL_ACCESSORS, make_new, host_make_new, protocol,
                         &host_vfs_proto, locals_dict, &host_locals_dict);

namespace sim {

bool mount_host_folder(const char *folder) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        // The heap could not hold the mount.
        return false;
    }
    vfs_host_t *self = host_new(&vfs_host_type, folder);
    if (self == nullptr) {
        nlr_pop();
        return false;
    }
    auto *mount = m_new<ku_vfs_mount_t>(1);
    mount->str = "/";
    mount->len = 1;
    mount->obj = KU_OBJ_FROM_PTR(self);
    mount->next = KU_STATE_VM(vfs_mount_table);
    KU_STATE_VM(vfs_mount_table) = mount;
    KU_STATE_VM(vfs_cur) = mount;
    nlr_pop();
    return true;
}

} // namespace sim
