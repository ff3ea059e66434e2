// The os module's Python interface: argument checks and conversions; the
// path work is in shared-module/os.
#include "shared-bindings/os/__init__.h"

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Exposes path, file, environment and random functions to Python as the os module. A path argument
// goes through ku_vfs_path_str to become a C string, then to the common_hal_os function that does
// the work; that function's object is returned, or None where there is no result. Errors are
// raised from the layers below rather than returned, so the wrappers have no error paths of their
// own, except for the key type in getenv and the size and random source in urandom.
static const qstr os_uname_info_fields[] = {KU_QSTR_sysname, KU_QSTR_nodename, KU_QSTR_release, KU_QSTR_version,
                                            KU_QSTR_machine};

static ku_obj_t os_uname() {
    // The values follow the order of os_uname_info_fields, because the tuple pairs names and
    // values by position. The string lengths are written by hand and have to change with the text:
    // "nRF5340 DK with nrf5340" is 23 characters.
    const ku_obj_t items[] = {
        KU_OBJ_NEW_QSTR(KU_QSTR_nrf5340),
        KU_OBJ_NEW_QSTR(KU_QSTR_nrf5340),
        ku_obj_new_str("10.2.1", 6),
        ku_obj_new_str("10.2.1 on 2026-05-12", 20),
        ku_obj_new_str("nRF5340 DK with nrf5340", 23),
    };
    // The count 5 covers both the field names and the items, so a new field has to be added to
    // both arrays and counted here.
    return ku_obj_new_attrtuple(os_uname_info_fields, 5, items);
}
static KU_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

static ku_obj_t os_chdir(ku_obj_t path_in) {
    common_hal_os_chdir(ku_vfs_path_str(path_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static ku_obj_t os_getcwd() {
    return common_hal_os_getcwd();
}
static KU_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static ku_obj_t os_getenv(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    // These indexes must keep the order of allowed_args, since the parser fills args by position
    // in that table.
    enum { ARG_key, ARG_default };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_key, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_default, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    };
    ku_arg_val_t args[2];
    ku_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    // Checked before the path conversion so that the error names the argument: getenv(5) reports
    // that key must be of type str, not int.
    if (!ku_obj_is_str(args[ARG_key].u_obj)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(KU_QSTR_key),
                                static_cast<qstr>(KU_QSTR_str), ku_obj_get_type_qstr(args[ARG_key].u_obj));
    }
    // The default travels as an object and is None when the caller leaves it out, so an absent key
    // gives None rather than an error.
    return common_hal_os_getenv(ku_vfs_path_str(args[ARG_key].u_obj), args[ARG_default].u_obj);
}
static KU_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

static ku_obj_t os_listdir(size_t n_args, const ku_obj_t *args) {
    // The function object admits 0 or 1 arguments, so args[0] is read only when it exists. Without
    // one, the current folder is listed through the string that getcwd returns.
    const char *path = n_args == 1 ? ku_vfs_path_str(args[0]) : ku_obj_str_get_str(common_hal_os_getcwd());
    return common_hal_os_listdir(path);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static ku_obj_t os_mkdir(ku_obj_t path_in) {
    common_hal_os_mkdir(ku_vfs_path_str(path_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static ku_obj_t os_remove(ku_obj_t path_in) {
    common_hal_os_remove(ku_vfs_path_str(path_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static ku_obj_t os_rename(ku_obj_t old_in, ku_obj_t new_in) {
    // Both names are converted before the rename starts, so an argument that fails to convert
    // leaves the files untouched.
    common_hal_os_rename(ku_vfs_path_str(old_in), ku_vfs_path_str(new_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static ku_obj_t os_rmdir(ku_obj_t path_in) {
    common_hal_os_rmdir(ku_vfs_path_str(path_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static ku_obj_t os_stat(ku_obj_t path_in) {
    return common_hal_os_stat(ku_vfs_path_str(path_in));
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static ku_obj_t os_statvfs(ku_obj_t path_in) {
    return common_hal_os_statvfs(ku_vfs_path_str(path_in));
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static ku_obj_t os_utime(ku_obj_t path_in, ku_obj_t times) {
    // The times object is passed on unexamined; its meaning is left to the implementation.
    common_hal_os_utime(ku_vfs_path_str(path_in), times);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static ku_obj_t os_sync() {
    common_hal_os_sync();
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static ku_obj_t os_urandom(ku_obj_t size_in) {
    // The lower bound has to be tested before the cast to size_t, where -1 would become the
    // largest possible size. Zero is allowed and yields an empty bytes object.
    ku_int_t size = ku_arg_validate_int_min(ku_obj_get_int(size_in), 0, KU_QSTR_size);
    vstr_t vstr;
    vstr_init_len(&vstr, static_cast<size_t>(size));
    // The random bytes are written straight into the vstr's buffer, which already has its full
    // length, so no second copy is made here.
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(vstr.buf), vstr.len)) {
        // The raise below leaves the function, so the buffer has to be released first.
        vstr_clear(&vstr);
        ku_raise_NotImplementedError(KU_ERROR_TEXT("No hardware random available"));
    }
    return ku_obj_new_bytes_from_vstr(&vstr);
}
static KU_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// The names remove and unlink share one function object, so a change to os_remove affects both.
static const ku_rom_map_elem_t os_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_os)},
    {KU_ROM_QSTR(KU_QSTR_uname), KU_ROM_PTR(&os_uname_obj)},
    {KU_ROM_QSTR(KU_QSTR_chdir), KU_ROM_PTR(&os_chdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_getcwd), KU_ROM_PTR(&os_getcwd_obj)},
    {KU_ROM_QSTR(KU_QSTR_getenv), KU_ROM_PTR(&os_getenv_obj)},
    {KU_ROM_QSTR(KU_QSTR_listdir), KU_ROM_PTR(&os_listdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_mkdir), KU_ROM_PTR(&os_mkdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_remove), KU_ROM_PTR(&os_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_rename), KU_ROM_PTR(&os_rename_obj)},
    {KU_ROM_QSTR(KU_QSTR_rmdir), KU_ROM_PTR(&os_rmdir_obj)},
    {KU_ROM_QSTR(KU_QSTR_stat), KU_ROM_PTR(&os_stat_obj)},
    {KU_ROM_QSTR(KU_QSTR_statvfs), KU_ROM_PTR(&os_statvfs_obj)},
    {KU_ROM_QSTR(KU_QSTR_unlink), KU_ROM_PTR(&os_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_utime), KU_ROM_PTR(&os_utime_obj)},
    {KU_ROM_QSTR(KU_QSTR_sync), KU_ROM_PTR(&os_sync_obj)},
    {KU_ROM_QSTR(KU_QSTR_urandom), KU_ROM_PTR(&os_urandom_obj)},
    {KU_ROM_QSTR(KU_QSTR_sep), KU_ROM_QSTR(KU_QSTR__0x2f_)},
};
static KU_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

const ku_obj_module_t os_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&os_module_globals)};
