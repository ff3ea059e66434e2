// VfsFat: a FAT volume on a block device as a mountable filesystem object.
// The object (fs_user_mount_t) holds the block-device record and the FAT
// library's volume record; the volume's `drv` points back at the object, so
// the disk callbacks find the device and the mount's arbitration flags. A
// volume found without a filesystem keeps BLOCKDEV_NO_FILESYSTEM until
// mount(…, mkfs=True) formats it. Every call that changes the volume checks
// first that Python may write to this mount.
#include "extmod/vfs_fat.h"

#include <cstring>

#include "py/gc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

// The board's error numbers.
static constexpr uint8_t FAT_EIO = 5;
static constexpr uint8_t FAT_ENOENT = 2;
static constexpr uint8_t FAT_ENOMEM = 12;
static constexpr uint8_t FAT_EACCES = 13;
static constexpr uint8_t FAT_EBUSY = 16;
static constexpr uint8_t FAT_EEXIST = 17;
static constexpr uint8_t FAT_ENODEV = 19;
static constexpr uint8_t FAT_ENOTDIR = 20;
static constexpr uint8_t FAT_EISDIR = 21;
static constexpr uint8_t FAT_EINVAL = 22;
static constexpr uint8_t FAT_EMFILE = 24;
static constexpr uint8_t FAT_EROFS = 30;

// Indexed directly by the FRESULT value, so the rows must keep the library's enum order. Several
// results share an errno: a missing file and a missing folder on the way to it both become ENOENT,
// and all three ways of having no usable volume become ENODEV.
const uint8_t fresult_to_errno_table[20] = {
    0,           // FR_OK
    FAT_EIO,     // FR_DISK_ERR
    FAT_EIO,     // FR_INT_ERR
    FAT_EBUSY,   // FR_NOT_READY
    FAT_ENOENT,  // FR_NO_FILE
    FAT_ENOENT,  // FR_NO_PATH
    FAT_EINVAL,  // FR_INVALID_NAME
    FAT_EACCES,  // FR_DENIED
    FAT_EEXIST,  // FR_EXIST
    FAT_EINVAL,  // FR_INVALID_OBJECT
    FAT_EROFS,   // FR_WRITE_PROTECTED
    FAT_ENODEV,  // FR_INVALID_DRIVE
    FAT_ENODEV,  // FR_NOT_ENABLED
    FAT_ENODEV,  // FR_NO_FILESYSTEM
    FAT_EIO,     // FR_MKFS_ABORTED
    FAT_EIO,     // FR_TIMEOUT
    FAT_EIO,     // FR_LOCKED
    FAT_ENOMEM,  // FR_NOT_ENOUGH_CORE
    FAT_EMFILE,  // FR_TOO_MANY_OPEN_FILES
    FAT_EINVAL,  // FR_INVALID_PARAMETER
};
// Catches a row too many or too few, which would make raise_fresult read past the table or leave
// an entry unused. It cannot notice two rows that have been swapped.
static_assert(FR_INVALID_PARAMETER + 1 == sizeof(fresult_to_errno_table), "one errno per FAT result");

// Mode bits of stat and ilistdir.
static constexpr ku_int_t FAT_MODE_DIR = 0x4000;
// Same values as the POSIX file type bits. No permission bits are added, so the whole mode is one
// of these two numbers.
static constexpr ku_int_t FAT_MODE_FILE = 0x8000;

// The date of the root folder, which has no entry of its own: 2000-01-01.
static constexpr ku_uint_t FAT_ROOT_SECONDS = 946684800;

// getcwd's buffer: the library's current folder, as the board allows it.
static constexpr size_t FAT_CWD_MAX = 96;
// Volume labels are at most 11 characters plus the NUL.
static constexpr size_t FAT_LABEL_MAX = 12;

// ---------------------------------------------------------------------------
// Helpers.

[[noreturn]] static void raise_fresult(FRESULT res) {
    // The index is not checked at run time. Callers test for FR_OK first, because FR_OK would
    // raise an OSError with errno 0.
    ku_raise_OSError(fresult_to_errno_table[res]);
}

// Reaches the native mount object inside self_in, so that an instance of a Python subclass of
// VfsFat works as well as a plain one. The methods that take self for real work begin with this
// call.
static fs_user_mount_t *fat_self(ku_obj_t self_in) {
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &ku_fat_vfs_type);
    KU_ASSERT(native != KU_OBJ_VOID);
    return ku_obj_to_ptr<fs_user_mount_t>(native);
}

// Raises EROFS before the library is asked to change anything. Writing methods call this before
// they even look at the path, so a read-only mount reports EROFS also for a malformed path.
static void check_writable(const fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        ku_raise_OSError(FAT_EROFS);
    }
}

// "" and "/" name the volume's root, which the library cannot stat.
static bool is_root_path(const char *path) {
    // Only these two spellings match. The second character is read only after the first is known
    // to be "/", so the empty string is not read past its NUL.
    return path[0] == '\0' || (path[0] == '/' && path[1] == '\0');
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (years counted from March, so the leap day ends the year).
static int64_t days_from_civil(int year, int month, int day) {
    // January and February belong to the year that began the March before, so 1970-01-01 is
    // computed as a day of year 1969.
    year -= month <= 2 ? 1 : 0;
    // The era is a block of 400 years, after which the calendar repeats. Subtracting 399 makes the
    // division round down for negative years, which keeps yoe within 0 to 399.
    int era = (year >= 0 ? year : year - 399) / 400;
    int yoe = year - era * 400;
    // Months count from March = 0, and (153 * m + 2) / 5 is the number of days before month m:
    // April (1) gives 155 / 5 = 31, January (10) gives 1532 / 5 = 306.
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    // Adds one leap day for every fourth year and takes one back for every hundredth. The 400-year
    // rule needs no term here, since that leap day closes the era.
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 2000-01-01: era 4, yoe 399, doy 306, doe 146037, so 584388 + 146037 - 719468 = 10957 days.
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

// The inverse of days_from_civil for days >= 0.
static void civil_from_days(int64_t days, int *year, int *month, int *day) {
    // Moves the origin back to 0000-03-01. The plain division by 146097 that follows rounds down
    // only because the sum is not negative.
    days += 719468;
    int64_t era = days / 146097;
    int doe = static_cast<int>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, while without the 1 it would give
    // year 400.
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula above: doy 306 gives 1532 / 153 = 10, which is January when March
    // is 0. The day is then 306 - 306 + 1 = 1, and the year goes up by one for January and
    // February.
    int mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(era * 400 + yoe) + (*month <= 2 ? 1 : 0);
}

// A FAT date and time as seconds since 1970 (no time zone). A damaged entry
// with month or day 0 counts as the first.
static uint64_t fat_time_to_seconds(WORD fdate, WORD ftime) {
    // The date word holds years since 1980 in its top 7 bits, then 4 bits of month and 5 bits of
    // day. 0x5821 splits into 44, 1 and 1, which is 2024-01-01.
    int year = 1980 + (fdate >> 9);
    int month = (fdate >> 5) & 0x0F;
    int day = fdate & 0x1F;
    // Four bits can also hold 13 to 15, which count as December. Without the limits the month
    // formula would work on a month that does not exist.
    month = month < 1 ? 1 : (month > 12 ? 12 : month);
    // There is no upper limit: a day beyond the end of its month runs on into the next one, so
    // February 31 of 2021 counts as March 3.
    day = day < 1 ? 1 : day;
    uint64_t secs = static_cast<uint64_t>(days_from_civil(year, month, day)) * 86400;
    // The time word holds 5 bits of hour, 6 of minute and 5 of seconds in units of two: 0x63C5 is
    // 12, 30 and 5, or 12:30:10.
    secs += static_cast<uint64_t>(ftime >> 11) * 3600 + ((ftime >> 5) & 0x3F) * 60 + (ftime & 0x1F) * 2;
    return secs;
}

// The FAT range: 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
static constexpr uint64_t FAT_SECONDS_MIN = 315532800;
// Larger than 32 bits can hold, which is why times are carried as uint64_t throughout.
static constexpr uint64_t FAT_SECONDS_MAX = 4354819198;

// Packs the UTC-like count into the two FAT words, the reverse of fat_time_to_seconds. Odd seconds
// are rounded down, so a file set to second 59 reads back as 58.
static void seconds_to_fat_time(uint64_t secs, WORD *fdate, WORD *ftime) {
    // The limits must come before the packing: a year before 1980 would make the 7-bit year field
    // negative, and one after 2107 would overflow it.
    secs = secs < FAT_SECONDS_MIN ? FAT_SECONDS_MIN : (secs > FAT_SECONDS_MAX ? FAT_SECONDS_MAX : secs);
    int year, month, day;
    civil_from_days(static_cast<int64_t>(secs / 86400), &year, &month, &day);
    unsigned rem = static_cast<unsigned>(secs % 86400);
    *fdate = static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
    *ftime = static_cast<WORD>(((rem / 3600) << 11) | (((rem / 60) % 60) << 5) | ((rem % 60) / 2));
}

// Allocates an integer object only when the value does not fit a small int, as later file dates
// may not, depending on the width of ku_int_t.
static ku_obj_t new_uint(uint64_t value) {
    if (value <= static_cast<uint64_t>(KU_SMALL_INT_MAX)) {
        return ku_obj_new_small_int(static_cast<ku_int_t>(value));
    }
    return ku_obj_new_int_from_ull(value);
}

// Seconds of a utime argument; anything but an int is a TypeError.
static uint64_t seconds_of(ku_obj_t o) {
    if (ku_obj_is_small_int(o)) {
        ku_int_t v = ku_obj_get_int(o);
        // Negative times become 0 here, and seconds_to_fat_time then raises them to 1980-01-01.
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    const ku_obj_type_t *type = ku_obj_get_type(o);
    // Types are compared exactly, so floats and instances of int subclasses are refused.
    if (type != &ku_type_int && type != &ku_type_bool) {
        ku_raise_TypeError(KU_ERROR_TEXT("utime times must be a tuple of 2 ints"));
    }
    if (ku_obj_int_sign(o) < 0) {
        return 0;
    }
    // Decided before the truncation below, which keeps only the low 32 bits: 4294967296 (33 bits)
    // would otherwise turn into 0 and be stored as 1980.
    if (ku_obj_int_bit_length(o) > 32) {
        return FAT_SECONDS_MAX;
    }
    return static_cast<uint32_t>(ku_obj_int_get_truncated(o));
}

// Binds [bdev] to a fresh mount object whose volume is the whole device.
static void mount_init(fs_user_mount_t *vfs, ku_obj_t bdev) {
    // Must be cleared before ku_vfs_blockdev_init, which adds BLOCKDEV_HAVE_IOCTL to whatever is
    // there. With BLOCKDEV_NATIVE unset, reads and writes go through the device's bound methods.
    vfs->blockdev.flags = 0;
    // ku_vfs_blockdev_read and ku_vfs_blockdev_write multiply this by the block count to size the
    // buffer view handed to a Python device.
    vfs->blockdev.block_size = FF_SS;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
    ku_vfs_blockdev_init(&vfs->blockdev, bdev);
}

// FAT on the whole device without a partition table; FAT32 when the volume
// is too large for FAT12/16.
static FRESULT format_volume(fs_user_mount_t *vfs) {
    // One sector of working space on the C stack, which the library uses to build the sectors it
    // writes.
    uint8_t work[FF_SS];
    // The 0 leaves the cluster size to the library. Only FR_MKFS_ABORTED leads to the FAT32
    // attempt; other failures, such as a disk error, go straight back to the caller.
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof work);
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32 | FM_SFD, 0, work, sizeof work);
    }
    return res;
}

// ---------------------------------------------------------------------------
// Construction, formatting, mounting.

static ku_obj_t fat_vfs_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    auto *vfs = ku_obj_malloc<fs_user_mount_t>(&ku_fat_vfs_type);
    mount_init(vfs, args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // A blank device still yields an object, since the caller needs one on which to call mount
    // with mkfs=True. Any other failure raises and no object is returned.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BLOCKDEV_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        raise_fresult(res);
    }
    return KU_OBJ_FROM_PTR(vfs);
}

static ku_obj_t fat_vfs_mkfs(ku_obj_t bdev) {
    // A throw-away mount object: it keeps the device's bound methods where
    // the collector sees them while the library formats.
    auto *vfs = ku_obj_malloc<fs_user_mount_t>(&ku_fat_vfs_type);
    // Binds the device as the constructor does, but f_mount is not called: the device is formatted
    // and the record is then dropped.
    mount_init(vfs, bdev);
    FRESULT res = format_volume(vfs);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// A static method, so it is called with the device alone and needs no mounted VfsFat.
static KU_DEFINE_CONST_STATICMETHOD_OBJ(fat_vfs_mkfs_obj, &fat_vfs_mkfs_fun_obj);

static ku_obj_t fat_vfs_mount(ku_obj_t self_in, ku_obj_t readonly, ku_obj_t mkfs) {
    fs_user_mount_t *vfs = fat_self(self_in);
    // The request is kept as a flag in the block-device record. A false argument leaves the flags
    // as they are.
    if (ku_obj_is_true(readonly)) {
        vfs->blockdev.flags |= BLOCKDEV_USB_WRITABLE;
    }
    // mkfs is looked at only when the constructor found no filesystem, so mkfs=True does not erase
    // a volume that mounted properly.
    if (vfs->blockdev.flags & BLOCKDEV_NO_FILESYSTEM) {
        if (!ku_obj_is_true(mkfs)) {
            ku_raise_OSError(FAT_ENODEV);
        }
        // Formatting is followed by a fresh f_mount, which reads the new volume's layout into the
        // record.
        FRESULT res = format_volume(vfs);
        if (res == FR_OK) {
            res = f_mount(&vfs->fatfs);
        }
        if (res != FR_OK) {
            raise_fresult(res);
        }
        // Reached only when both steps succeeded. After a failure the flag stays set, so a later
        // mount with mkfs=True tries again.
        vfs->blockdev.flags &= static_cast<uint16_t>(~BLOCKDEV_NO_FILESYSTEM);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// ku_vfs_umount calls this method on the object it removes, so it has to exist. It changes nothing
// in the volume or device record.
static ku_obj_t fat_vfs_umount(ku_obj_t) {
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

// ---------------------------------------------------------------------------
// Files and folders.

static ku_obj_t fat_vfs_open_method(size_t n_args, const ku_obj_t *args) {
    // The count includes self, so the mode is present only when there are three arguments.
    ku_obj_t mode = n_args > 2 ? args[2] : KU_OBJ_NEW_QSTR(KU_QSTR_r);
    return fat_vfs_open(args[0], args[1], mode);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_open_obj, 2, 3, fat_vfs_open_method);

// The iterator of ilistdir: the folder stays open until the last entry has
// been read or the collector finalises the iterator.
struct fat_vfs_ilistdir_it_t {
    ku_obj_base_t base;
    ku_obj_t vfs; // keeps the volume alive: dir.obj.fs points inside it
    bool names_are_str;
    // True while dir holds an open folder; it lets ilistdir_close be called repeatedly and makes
    // iteration after the end stay at the end.
    bool is_open;
    DIR dir;
};

static void ilistdir_close(fat_vfs_ilistdir_it_t *self) {
    if (self->is_open) {
        // Cleared first, so that f_closedir runs once per opened folder whether the last entry or
        // the finaliser gets here first.
        self->is_open = false;
        f_closedir(&self->dir);
    }
}

static ku_obj_t fat_vfs_ilistdir_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<fat_vfs_ilistdir_it_t>(self_in);
    if (!self->is_open) {
        return KU_OBJ_VOID;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    // The library marks the end of a folder with FR_OK and an empty name, so both conditions end
    // the iteration.
    if (res != FR_OK || fno.fname[0] == '\0') {
        // Closes before raising: the folder is released at once, and a further next() after the
        // error ends quietly.
        ilistdir_close(self);
        if (res != FR_OK) {
            raise_fresult(res);
        }
        return KU_OBJ_VOID;
    }
    size_t len = strlen(fno.fname);
    ku_obj_t items[4];
    if (self->names_are_str) {
        items[0] = ku_obj_new_str(fno.fname, len);
    } else {
        items[0] = ku_obj_new_bytes(reinterpret_cast<const uint8_t *>(fno.fname), len);
    }
    items[1] = ku_obj_new_small_int((fno.fattrib & AM_DIR) ? FAT_MODE_DIR : FAT_MODE_FILE);
    // FAT has no inode numbers, so the third item is a constant.
    items[2] = ku_obj_new_small_int(0);
    items[3] = ku_obj_new_int_from_uint(fno.fsize);
    return ku_obj_new_tuple(4, items);
}

// Run by the collector for loops left early. After a complete loop is_open is already false and
// nothing happens.
static ku_obj_t fat_vfs_ilistdir_it_del(ku_obj_t self_in) {
    ilistdir_close(ku_obj_to_ptr<fat_vfs_ilistdir_it_t>(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(fat_vfs_ilistdir_it_del_obj, fat_vfs_ilistdir_it_del);

static const ku_rom_map_elem_t fat_vfs_ilistdir_it_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&fat_vfs_ilistdir_it_del_obj)},
};
static KU_DEFINE_CONST_DICT(fat_vfs_ilistdir_it_locals_dict, fat_vfs_ilistdir_it_locals_dict_table);

static KU_DEFINE_CONST_OBJ_TYPE(fat_vfs_ilistdir_it_type, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext,
                                fat_vfs_ilistdir_it_iternext, locals_dict, &fat_vfs_ilistdir_it_locals_dict);

static ku_obj_t fat_vfs_ilistdir(size_t n_args, const ku_obj_t *args) {
    fs_user_mount_t *vfs = fat_self(args[0]);
    bool names_are_str = true;
    const char *path = "";
    if (n_args > 1) {
        // Names come back in the type of the argument: a bytes path gives bytes names, and a str
        // path or no path gives str names.
        names_are_str = ku_obj_get_type(args[1]) != &ku_type_bytes;
        path = ku_vfs_path_str(args[1]);
    }
    // The finaliser is needed because a loop may stop before the last entry, and then only __del__
    // closes the folder.
    auto *iter = ku_obj_malloc_with_finaliser<fat_vfs_ilistdir_it_t>(&fat_vfs_ilistdir_it_type);
    iter->vfs = KU_OBJ_FROM_PTR(vfs);
    iter->names_are_str = names_are_str;
    FRESULT res = f_opendir(&vfs->fatfs, &iter->dir, path);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    iter->is_open = true;
    return KU_OBJ_FROM_PTR(iter);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

static ku_obj_t fat_vfs_mkdir(ku_obj_t self_in, ku_obj_t path_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    check_writable(vfs);
    FRESULT res = f_mkdir(&vfs->fatfs, ku_vfs_path_str(path_in));
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// Files and folder iterators that were dropped without being closed still occupy the library's
// slots until their finalisers run. True means that a collection has been made and the caller may
// try once more; any other result, FR_OK included, returns false without collecting.
bool fat_vfs_collect_if_full(FRESULT res) {
    if (res != FR_TOO_MANY_OPEN_FILES) {
        return false;
    }
    gc_collect();
    return true;
}

// remove and rmdir: the entry must be of the kind asked for, because the
// library's unlink takes files and empty folders alike.
static void remove_entry(fs_user_mount_t *vfs, const char *path, bool want_dir) {
    FILINFO fno;
    // Besides the kind, this finds a missing entry, which is raised as ENOENT before anything is
    // deleted.
    FRESULT res = f_stat(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        // rmdir on a file gives ENOTDIR, and remove on a folder gives EISDIR.
        ku_raise_OSError(want_dir ? FAT_ENOTDIR : FAT_EISDIR);
    }
    // A folder that still has entries is refused by the library with FR_DENIED, which is raised as
    // EACCES.
    res = f_unlink(&vfs->fatfs, path);
    if (res != FR_OK) {
        raise_fresult(res);
    }
}

static ku_obj_t fat_vfs_remove(ku_obj_t self_in, ku_obj_t path_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    check_writable(vfs);
    remove_entry(vfs, ku_vfs_path_str(path_in), false);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

static ku_obj_t fat_vfs_rmdir(ku_obj_t self_in, ku_obj_t path_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    check_writable(vfs);
    remove_entry(vfs, ku_vfs_path_str(path_in), true);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

// An existing target is removed as a file (a folder there raises EISDIR) and
// the rename tried again.
static ku_obj_t fat_vfs_rename(ku_obj_t self_in, ku_obj_t old_in, ku_obj_t new_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    check_writable(vfs);
    const char *old_path = ku_vfs_path_str(old_in);
    // Both paths are checked before the first rename, so a NUL in either one raises while the
    // volume is still unchanged.
    const char *new_path = ku_vfs_path_str(new_in);
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    // The library does not overwrite: it answers FR_EXIST when the new name is taken. The second
    // result replaces the first and goes through the same test below.
    if (res == FR_EXIST) {
        remove_entry(vfs, new_path, false);
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

static ku_obj_t fat_vfs_chdir(ku_obj_t self_in, ku_obj_t path_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    // The current folder lives in the volume record and applies to later relative paths on this
    // mount. Nothing is written to the disk, so a read-only mount allows it.
    FRESULT res = f_chdir(&vfs->fatfs, ku_vfs_path_str(path_in));
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

static ku_obj_t fat_vfs_getcwd(ku_obj_t self_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    char buf[FAT_CWD_MAX];
    // A path too long for the buffer gives FR_NOT_ENOUGH_CORE, raised as ENOMEM, rather than a
    // shortened string.
    FRESULT res = f_getcwd(&vfs->fatfs, buf, sizeof buf);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_obj_new_str(buf, strlen(buf));
}
static KU_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

static ku_obj_t fat_vfs_stat(ku_obj_t self_in, ku_obj_t path_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    const char *path = ku_vfs_path_str(path_in);
    ku_int_t mode;
    FSIZE_t size;
    ku_obj_t seconds;
    // Answered without touching the device, because the root has no folder entry that could hold a
    // size or a date.
    if (is_root_path(path)) {
        mode = FAT_MODE_DIR;
        size = 0;
        seconds = new_uint(FAT_ROOT_SECONDS);
    } else {
        FILINFO fno;
        FRESULT res = f_stat(&vfs->fatfs, path, &fno);
        if (res != FR_OK) {
            // During a collection nothing can be allocated, not even the
            // exception.
            if (gc_is_locked()) {
                return ku_const_none;
            }
            raise_fresult(res);
        }
        mode = (fno.fattrib & AM_DIR) ? FAT_MODE_DIR : FAT_MODE_FILE;
        size = fno.fsize;
        seconds = new_uint(fat_time_to_seconds(fno.fdate, fno.ftime));
    }
    ku_obj_t items[10];
    items[0] = ku_obj_new_small_int(mode);
    // Inode, device, link count, user and group in the order of os.stat, none of which FAT
    // records.
    for (size_t i = 1; i <= 5; i++) {
        items[i] = ku_obj_new_small_int(0);
    }
    items[6] = ku_obj_new_int_from_uint(size);
    // The modification time serves as access, modification and change time alike; the three items
    // share one integer object.
    items[7] = seconds;
    items[8] = seconds;
    items[9] = seconds;
    return ku_obj_new_tuple(10, items);
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

static ku_obj_t fat_vfs_statvfs(ku_obj_t self_in, ku_obj_t path_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    ku_vfs_path_str(path_in); // the answer is the volume's, but the path is checked as everywhere
    DWORD nfree;
    FRESULT res = f_getfree(&vfs->fatfs, &nfree);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    // csize counts sectors per cluster, so a csize of 4 with 512-byte sectors gives 2048 bytes.
    ku_obj_t cluster_bytes = ku_obj_new_int_from_uint(static_cast<ku_uint_t>(vfs->fatfs.csize) * FF_SS);
    ku_obj_t free_clusters = ku_obj_new_int_from_uint(nfree);
    // Follows the order of os.statvfs: block and fragment size, total, free and available blocks,
    // three file counts, flags, and the longest name. Cluster numbers start at 2 on FAT, so the
    // total is n_fatent less 2. Free and available are equal because FAT reserves no space for a
    // privileged user.
    ku_obj_t items[10] = {
        cluster_bytes,
        cluster_bytes,
        ku_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2),
        free_clusters,
        free_clusters,
        ku_obj_new_small_int(0),
        ku_obj_new_small_int(0),
        ku_obj_new_small_int(0),
        ku_obj_new_small_int(0),
        ku_obj_new_small_int(FF_MAX_LFN),
    };
    return ku_obj_new_tuple(10, items);
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

static ku_obj_t fat_vfs_utime(ku_obj_t self_in, ku_obj_t path_in, ku_obj_t times_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    check_writable(vfs);
    const char *path = ku_vfs_path_str(path_in);
    // The exact type is required: a list, None or a named tuple raises TypeError, even though it
    // might hold two numbers.
    if (ku_obj_get_type(times_in) != &ku_type_tuple) {
        ku_raise_TypeError(KU_ERROR_TEXT("utime times must be a tuple of 2 ints"));
    }
    size_t n;
    ku_obj_t *times;
    ku_obj_tuple_get(times_in, &n, &times);
    if (n != 2) {
        ku_raise_TypeError(KU_ERROR_TEXT("utime times must be a tuple of 2 ints"));
    }
    seconds_of(times[0]); // checked, but FAT keeps no access time
    FILINFO fno;
    // Only the date and time fields are filled in, as f_utime reads nothing else from the record.
    seconds_to_fat_time(seconds_of(times[1]), &fno.fdate, &fno.ftime);
    FRESULT res = f_utime(&vfs->fatfs, path, &fno);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// ---------------------------------------------------------------------------
// Properties.

static ku_obj_t fat_vfs_get_readonly(ku_obj_t self_in) {
    // Worked out at each read, so it follows changes in the mount's write arbitration and does not
    // just repeat the argument given to mount.
    return ku_obj_new_bool(!filesystem_is_writable_by_python(fat_self(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_readonly_obj, fat_vfs_get_readonly);
// The three slots are getter, setter and deleter. None in the last two makes the property
// impossible to assign or delete.
static const ku_obj_property_t fat_vfs_readonly_obj = {
    {&ku_type_property}, {ku_obj_from_const_ptr(&fat_vfs_get_readonly_obj), ku_const_none, ku_const_none}};

static ku_obj_t fat_vfs_get_label(ku_obj_t self_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    char label[FAT_LABEL_MAX];
    // The null pointer skips the volume's serial number. A volume without a label gives an empty
    // string.
    FRESULT res = f_getlabel(&vfs->fatfs, label, nullptr);
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_obj_new_str(label, strlen(label));
}
static KU_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_label_obj, fat_vfs_get_label);

// Carries a text instead of the bare EROFS number, so the label setter tests writability itself
// and does not use check_writable.
[[noreturn]] static void raise_read_only_label() {
    ku_raise_OSError_msg(KU_ERROR_TEXT("Read-only filesystem"));
}

static ku_obj_t fat_vfs_set_label(ku_obj_t self_in, ku_obj_t label_in) {
    fs_user_mount_t *vfs = fat_self(self_in);
    if (!filesystem_is_writable_by_python(vfs)) {
        raise_read_only_label();
    }
    FRESULT res = f_setlabel(&vfs->fatfs, ku_vfs_path_str(label_in));
    // The device can refuse the write even when Python has the right to write, and this gives that
    // case the same message as the test above.
    if (res == FR_WRITE_PROTECTED) {
        raise_read_only_label();
    }
    if (res != FR_OK) {
        raise_fresult(res);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(fat_vfs_set_label_obj, fat_vfs_set_label);
static const ku_obj_property_t fat_vfs_label_obj = {{&ku_type_property},
                                                    {ku_obj_from_const_ptr(&fat_vfs_get_label_obj),
                                                     ku_obj_from_const_ptr(&fat_vfs_set_label_obj), ku_const_none}};

// ---------------------------------------------------------------------------
// Import's question, answered without a method call.

ku_import_stat_t fat_vfs_import_stat(void *self, const char *path) {
    // The protocol passes the raw mount pointer, not an object to be cast, so no type check or
    // subclass lookup happens here.
    auto *vfs = static_cast<fs_user_mount_t *>(self);
    if (is_root_path(path)) {
        return KU_IMPORT_STAT_DIR;
    }
    FILINFO fno;
    // Every failure counts as absent, a disk error included, so import moves on to its next
    // candidate.
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return KU_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? KU_IMPORT_STAT_DIR : KU_IMPORT_STAT_FILE;
}

// The name comes first so that a caller can recognise the record as the filesystem protocol before
// using the function behind it.
static const ku_vfs_proto_t fat_vfs_proto = {KU_VFS_PROTOCOL, fat_vfs_import_stat};

static const ku_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_mkfs), KU_ROM_PTR(&fat_vfs_mkfs_obj)},
    {KU_ROM_QSTR(KU_QSTR_open), KU_ROM_PTR(&fat_vfs_open_obj)},
    {KU_ROM_QSTR(KU_QSTR_ilistdir), KU_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_mkdir), KU_ROM_PTR(&fat_vfs_mkdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_rmdir), KU_ROM_PTR(&fat_vfs_rmdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_chdir), KU_ROM_PTR(&fat_vfs_chdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_getcwd), KU_ROM_PTR(&fat_vfs_getcwd_obj)},
    {KU_ROM_QSTR(KU_QSTR_remove), KU_ROM_PTR(&fat_vfs_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_rename), KU_ROM_PTR(&fat_vfs_rename_obj)},
    {KU_ROM_QSTR(KU_QSTR_stat), KU_ROM_PTR(&fat_vfs_stat_obj)},
    {KU_ROM_QSTR(KU_QSTR_statvfs), KU_ROM_PTR(&fat_vfs_statvfs_obj)},
    {KU_ROM_QSTR(KU_QSTR_mount), KU_ROM_PTR(&fat_vfs_mount_obj)},
    {KU_ROM_QSTR(KU_QSTR_umount), KU_ROM_PTR(&fat_vfs_umount_obj)},
    {KU_ROM_QSTR(KU_QSTR_utime), KU_ROM_PTR(&fat_vfs_utime_obj)},
    {KU_ROM_QSTR(KU_QSTR_readonly), KU_ROM_PTR(&fat_vfs_readonly_obj)},
    {KU_ROM_QSTR(KU_QSTR_label), KU_ROM_PTR(&fat_vfs_label_obj)},
};
// Methods and the two properties share this dictionary. ku_vfs_proxy_call reaches a mounted volume
// by method name, so renaming a key changes what the path layer can call.
static KU_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// Special accessors: the properties readonly and label are found through
// the attribute lookup of native types.
KU_DEFINE_CONST_OBJ_TYPE(ku_fat_vfs_type, KU_QSTR_VfsFat, KU_TYPEF_SPECIAL_ACCESSORS, make_new, fat_vfs_make_new,
                         protocol, &fat_vfs_proto, locals_dict, &fat_vfs_locals_dict);
