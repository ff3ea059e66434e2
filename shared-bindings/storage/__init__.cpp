// The storage module's Python interface: argument checks; the mount table
// work is in shared-module/storage.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Exposes mounting, remounting and erasing of filesystems to Python. The wrappers parse their
// arguments, turn mount paths into C strings and pass them to the common_hal_storage functions,
// which own the mount table. Two kinds of call never return normally: erase_filesystem ends in a
// [[noreturn]] function or an exception, and the USB drive switches always raise. The module also
// offers VfsFat, the one filesystem type that mount accepts, so a program can build the object and
// mount it from the same module.
static ku_obj_t storage_mount(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    // The indexes must match the order of allowed_args, as the parser fills args by position in
    // that table.
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_filesystem, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_mount_path, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_readonly, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
    };
    ku_arg_val_t args[3];
    ku_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    ku_obj_t vfs = args[ARG_filesystem].u_obj;
    // Compares the type exactly, so an instance of a Python subclass of VfsFat is refused as well.
    // The message names the type received, for example int for mount(5, "/sd").
    if (ku_obj_get_type(vfs) != &ku_fat_vfs_type) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(KU_QSTR_filesystem),
                                static_cast<qstr>(KU_QSTR_VfsFat), ku_obj_get_type_qstr(vfs));
    }
    common_hal_storage_mount(vfs, ku_vfs_path_str(args[ARG_mount_path].u_obj), args[ARG_readonly].u_bool);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

static ku_obj_t storage_umount(ku_obj_t target) {
    // A str is taken as a mount path and anything else as the mounted object itself. No type check
    // is made on the object here, so the implementation receives whatever the caller passed.
    if (ku_obj_is_str(target)) {
        common_hal_storage_umount_path(ku_vfs_path_str(target));
    } else {
        common_hal_storage_umount_object(target);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static ku_obj_t storage_remount(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    // The order differs from mount: readonly is the second argument here and may be given by
    // position, so remount("/", True) is valid, while mount takes it by keyword only.
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_mount_path, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_readonly, KU_ARG_BOOL, {.u_bool = false}},
        {KU_QSTR_disable_concurrent_write_protection, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
    };
    ku_arg_val_t args[3];
    ku_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    // With readonly left out, the default false asks for write access for Python, which takes it
    // from the USB host.
    common_hal_storage_remount(ku_vfs_path_str(args[ARG_mount_path].u_obj), args[ARG_readonly].u_bool,
                               args[ARG_disable_concurrent_write_protection].u_bool);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

static ku_obj_t storage_getmount(ku_obj_t mount_path) {
    // Returns the implementation's object unchanged, so a program can pass it on to umount.
    return common_hal_storage_getmount(ku_vfs_path_str(mount_path));
}
static KU_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static ku_obj_t storage_erase_filesystem(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_extended };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_extended, KU_ARG_OBJ | KU_ARG_KW_ONLY, {.u_rom_obj = KU_ROM_NONE}},
    };
    ku_arg_val_t args[1];
    ku_arg_parse_all(n_args, pos_args, kw_args, 1, allowed_args, args);
    // The argument is parsed as an object and judged by its truth value, so None (the default),
    // False and 0 all continue to the erase. A true value is refused before anything is erased,
    // with the message extended=True.
    if (ku_obj_is_true(args[ARG_extended].u_obj)) {
        ku_raise_NotImplementedError_varg(KU_ERROR_TEXT("%q=%q"), static_cast<qstr>(KU_QSTR_extended),
                                          static_cast<qstr>(KU_QSTR_True));
    }
    // Does not return, so no result follows. Code placed after this call would not run.
    common_hal_storage_erase_filesystem();
}
static KU_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// The drive's presence is fixed once USB is up, which it is before any
// program can ask.
static ku_obj_t storage_disable_usb_drive() {
    // Raises on every call, so the function needs no return value. The name stays in the module
    // table, and programs get a RuntimeError instead of an AttributeError.
    ku_raise_RuntimeError(KU_ERROR_TEXT("Cannot change USB devices now"));
}
static KU_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

static ku_obj_t storage_enable_usb_drive() {
    // The same answer as for disabling, even if the drive is already present.
    ku_raise_RuntimeError(KU_ERROR_TEXT("Cannot change USB devices now"));
}
static KU_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

static const ku_rom_map_elem_t storage_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_storage)},
    {KU_ROM_QSTR(KU_QSTR_mount), KU_ROM_PTR(&storage_mount_obj)},
    {KU_ROM_QSTR(KU_QSTR_umount), KU_ROM_PTR(&storage_umount_obj)},
    {KU_ROM_QSTR(KU_QSTR_remount), KU_ROM_PTR(&storage_remount_obj)},
    {KU_ROM_QSTR(KU_QSTR_getmount), KU_ROM_PTR(&storage_getmount_obj)},
    {KU_ROM_QSTR(KU_QSTR_erase_filesystem), KU_ROM_PTR(&storage_erase_filesystem_obj)},
    {KU_ROM_QSTR(KU_QSTR_disable_usb_drive), KU_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KU_ROM_QSTR(KU_QSTR_enable_usb_drive), KU_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KU_ROM_QSTR(KU_QSTR_VfsFat), KU_ROM_PTR(&ku_fat_vfs_type)},
};
static KU_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

// The const_cast only fits the const dict to the module's pointer field; the table must not be
// written through it.
const ku_obj_module_t storage_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&storage_module_globals)};
