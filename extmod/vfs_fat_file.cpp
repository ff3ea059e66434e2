// File objects of a FAT volume: FileIO (bytes) and TextIOWrapper (str) share
// one layout, the object header, the volume that holds the file and the FAT
// library's open-file record. `vfs` is KU_OBJ_VOID exactly when the file is
// closed; while it is open it keeps the volume object alive, since the
// record's own pointer to the volume points into the middle of that object
// and so is invisible to the collector. Files are allocated with a finaliser,
// so a file dropped without close() is closed by the collector.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/filesystem.h"

static constexpr int FILE_ENOSPC = 28;
static constexpr int FILE_EROFS = 30;

struct fat_vfs_file_t {
    ku_obj_base_t base;
    ku_obj_t vfs;
    bool append; // every write goes to the end, wherever the file was seeked to
    FIL fp;
};

static fat_vfs_file_t *file_self(ku_obj_t self_in) {
    return ku_obj_to_ptr<fat_vfs_file_t>(self_in);
}

static bool file_is_open(const fat_vfs_file_t *self) {
    return self->vfs != KU_OBJ_VOID;
}

static ku_uint_t file_error(int *errcode, int err) {
    *errcode = err;
    return KU_STREAM_ERROR;
}

static ku_uint_t file_read(ku_obj_t self_in, void *buf, ku_uint_t size, int *errcode) {
    fat_vfs_file_t *self = file_self(self_in);
    if (!file_is_open(self)) {
        return file_error(errcode, KU_EINVAL);
    }
    UINT got = 0;
    FRESULT res = f_read(&self->fp, buf, size, &got);
    if (res != FR_OK) {
        return file_error(errcode, fresult_to_errno_table[res]);
    }
    return got;
}

// All or nothing: a short write means the volume is full.
static ku_uint_t file_write(ku_obj_t self_in, const void *buf, ku_uint_t size, int *errcode) {
    fat_vfs_file_t *self = file_self(self_in);
    if (!file_is_open(self)) {
        return file_error(errcode, KU_EINVAL);
    }
    UINT put = 0;
    FRESULT res = FR_OK;
    if (self->append) {
        res = f_lseek(&self->fp, f_size(&self->fp));
    }
    if (res == FR_OK) {
        res = f_write(&self->fp, buf, size, &put);
    }
    if (res != FR_OK) {
        return file_error(errcode, fresult_to_errno_table[res]);
    }
    if (put != size) {
        return file_error(errcode, FILE_ENOSPC);
    }
    return put;
}

// A position before the start of the file is refused rather than wrapped
// around to a huge offset.
static ku_uint_t file_seek(fat_vfs_file_t *self, ku_stream_seek_t *s, int *errcode) {
    int64_t base = 0;
    if (s->whence == 1) {
        base = f_tell(&self->fp);
    } else if (s->whence == 2) {
        base = f_size(&self->fp);
    } else if (s->whence != 0) {
        return file_error(errcode, KU_EINVAL);
    }
    int64_t pos = base + s->offset;
    if (pos < 0 || pos > static_cast<int64_t>(UINT32_MAX)) {
        return file_error(errcode, KU_EINVAL);
    }
    FRESULT res = f_lseek(&self->fp, static_cast<FSIZE_t>(pos));
    if (res != FR_OK) {
        return file_error(errcode, fresult_to_errno_table[res]);
    }
    s->offset = static_cast<ku_off_t>(f_tell(&self->fp));
    return 0;
}

static ku_uint_t file_ioctl(ku_obj_t self_in, ku_uint_t request, uintptr_t arg, int *errcode) {
    fat_vfs_file_t *self = file_self(self_in);
    if (request == KU_STREAM_CLOSE) {
        // Closing a closed file succeeds.
        if (!file_is_open(self)) {
            return 0;
        }
        FRESULT res = f_close(&self->fp);
        self->vfs = KU_OBJ_VOID;
        self->fp.cltbl = nullptr;
        // A record that a later open of the file for writing closed (after
        // writing its data back) is closed already.
        if (res != FR_OK && res != FR_INVALID_OBJECT) {
            return file_error(errcode, fresult_to_errno_table[res]);
        }
        return 0;
    }
    if (!file_is_open(self)) {
        return file_error(errcode, KU_EINVAL);
    }
    if (request == KU_STREAM_SEEK) {
        return file_seek(self, reinterpret_cast<ku_stream_seek_t *>(arg), errcode);
    }
    if (request == KU_STREAM_FLUSH) {
        FRESULT res = f_sync(&self->fp);
        if (res != FR_OK) {
            return file_error(errcode, fresult_to_errno_table[res]);
        }
        return 0;
    }
    return file_error(errcode, KU_EINVAL);
}

static const ku_stream_p_t fileio_stream_p = {
    KU_QSTRNULL_PROTOCOL, file_read, file_write, file_ioctl, 0, 0, 0, 0,
};
static const ku_stream_p_t textio_stream_p = {
    KU_QSTRNULL_PROTOCOL, file_read, file_write, file_ioctl, 1, 0, 0, 0,
};

KU_DEFINE_CONST_OBJ_TYPE(ku_type_vfs_fat_fileio, KU_QSTR_FileIO, KU_TYPEF_ITER_STREAM, print, ku_vfs_file_print,
                         protocol, &fileio_stream_p, locals_dict, &ku_vfs_file_locals_dict);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_vfs_fat_textio, KU_QSTR_TextIOWrapper, KU_TYPEF_ITER_STREAM, print,
                         ku_vfs_file_print, protocol, &textio_stream_p, locals_dict, &ku_vfs_file_locals_dict);

// ---------------------------------------------------------------------------
// Opening.

// The library's open mode for a checked mode.
static BYTE fat_mode_of(const ku_vfs_open_mode_t &m) {
    BYTE mode = m.plus ? FA_READ | FA_WRITE : 0;
    switch (m.kind) {
    case 'r':
        return mode | FA_READ;
    case 'w':
        return mode | FA_WRITE | FA_CREATE_ALWAYS;
    case 'x':
        return mode | FA_WRITE | FA_CREATE_NEW;
    default:
        return mode | FA_WRITE | FA_OPEN_ALWAYS;
    }
}

// The fast-seek map of a read-only file: a first request with room for two
// words tells the length needed. Without memory the file simply seeks the
// slow way.
static void build_fast_seek_map(FIL *fp) {
    DWORD probe[2] = {2, 0};
    fp->cltbl = probe;
    FRESULT res = f_lseek(fp, CREATE_LINKMAP);
    fp->cltbl = nullptr;
    if (res != FR_OK && res != FR_NOT_ENOUGH_CORE) {
        return;
    }
    size_t needed = probe[0] < 2 ? 2 : probe[0];
    auto *table = static_cast<DWORD *>(m_malloc_maybe((needed + 1) * 8));
    if (table == nullptr) {
        return;
    }
    table[0] = static_cast<DWORD>((needed + 1) * 8 / sizeof(DWORD));
    fp->cltbl = table;
    if (f_lseek(fp, CREATE_LINKMAP) != FR_OK) {
        fp->cltbl = nullptr;
        m_free(table);
    }
}

ku_obj_t fat_vfs_open(ku_obj_t self_in, ku_obj_t path_in, ku_obj_t mode_in) {
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &ku_fat_vfs_type);
    KU_ASSERT(native != KU_OBJ_VOID);
    auto *vfs = ku_obj_to_ptr<fs_user_mount_t>(native);
    ku_vfs_open_mode_t mode = ku_vfs_parse_mode(ku_obj_str_get_str(mode_in));
    BYTE fat_mode = fat_mode_of(mode);
    if ((fat_mode & FA_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        ku_raise_OSError(FILE_EROFS);
    }
    const char *path = ku_vfs_path_str(path_in);
    auto *file = ku_obj_malloc_with_finaliser<fat_vfs_file_t>(mode.binary ? &ku_type_vfs_fat_fileio
                                                                          : &ku_type_vfs_fat_textio);
    FRESULT res = f_open(&vfs->fatfs, &file->fp, path, fat_mode);
    if (fat_vfs_collect_if_full(res)) {
        res = f_open(&vfs->fatfs, &file->fp, path, fat_mode);
    }
    if (res != FR_OK) {
        m_free(file);
        ku_raise_OSError_errno_str(fresult_to_errno_table[res], path_in);
    }
    file->vfs = native;
    file->append = mode.kind == 'a';
    if (!(fat_mode & FA_WRITE)) {
        build_fast_seek_map(&file->fp);
    }
    if (mode.kind == 'a') {
        res = f_lseek(&file->fp, f_size(&file->fp));
        if (res != FR_OK) {
            f_close(&file->fp);
            file->vfs = KU_OBJ_VOID;
            ku_raise_OSError_errno_str(fresult_to_errno_table[res], path_in);
        }
    }
    return KU_OBJ_FROM_PTR(file);
}
