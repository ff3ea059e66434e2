// The supervisor module's Python interface: argument checks, then the work
// in shared-module/supervisor and the supervisor itself.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/settings.h"

// Gives Python programs access to the run loop: reloading, choosing the next file, reading the
// last traceback and settings, and resetting the terminal. Each function checks and converts its
// Python arguments first, and only then calls the supervisor, so a rejected call changes nothing
// there. Failures reported by the supervisor as false, null or a status code become exceptions,
// None or a default value here. The globals table at the end binds these functions, the runtime
// and status bar objects and the RunReason type to their Python names.
static ku_obj_t supervisor_reload() {
    common_hal_supervisor_reload();
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// The clock has 29 bits, so the largest value, 536870911, still fits a small int and no heap is
// used. Callers comparing two readings must allow for the wrap to 0 after that value.
static ku_obj_t supervisor_ticks_ms() {
    return ku_obj_new_small_int(static_cast<ku_int_t>(common_hal_supervisor_ticks_ms()));
}
static KU_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// The text of [obj], a str or None (null); the standard type message
// naming [arg_name] otherwise.
static const char *str_or_none(ku_obj_t obj, qstr arg_name) {
    if (obj == ku_const_none) {
        return nullptr;
    }
    if (!ku_obj_is_str(obj)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                static_cast<qstr>(KU_QSTR_str), static_cast<qstr>(KU_QSTR_None),
                                ku_obj_get_type_qstr(obj));
    }
    return ku_vfs_path_str(obj);
}

// What is at [path]: the root of the tree is a folder, though no mount
// answers for it.
static ku_import_stat_t path_kind(const char *path) {
    if (std::strcmp(path, "/") == 0) {
        return KU_IMPORT_STAT_DIR;
    }
    return ku_vfs_import_stat(path);
}

// Works in three steps: parse the arguments, check both paths, then hand the request over in one
// call. The checks raise before that call, so a bad argument leaves an earlier request in place.
static ku_obj_t supervisor_set_next_code_file(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    // The rows must stay in the order of the enum above, because the parsed values in args are
    // picked out by those indexes. A new argument also means raising the two counts of 7 below.
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_filename, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_working_directory, KU_ARG_OBJ | KU_ARG_KW_ONLY, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_reload_on_success, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
        {KU_QSTR_reload_on_error, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
        {KU_QSTR_sticky_on_success, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
        {KU_QSTR_sticky_on_error, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
        {KU_QSTR_sticky_on_reload, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
    };
    ku_arg_val_t args[7];
    ku_arg_parse_all(n_args, pos_args, kw_args, 7, allowed_args, args);
    const char *filename = str_or_none(args[ARG_filename].u_obj, KU_QSTR_filename);
    const char *working_directory = str_or_none(args[ARG_working_directory].u_obj, KU_QSTR_working_directory);

    // The flags are option bits 0 to 4, in the order of the arguments.
    static_assert(SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS == 1 << 0);
    static_assert(SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR == 1 << 1);
    static_assert(SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS == 1 << 2);
    static_assert(SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR == 1 << 3);
    static_assert(SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD == 1 << 4);
    uint8_t options = 0;
    // The five flags must stay next to each other in the enum, since the bit number is the
    // distance from the first flag. For example, reload_on_error (index 3) and sticky_on_reload
    // (index 6) set bits 1 and 4, giving options 0x12.
    for (size_t i = ARG_reload_on_success; i <= ARG_sticky_on_reload; i++) {
        if (args[i].u_bool) {
            options |= static_cast<uint8_t>(1 << (i - ARG_reload_on_success));
        }
    }

    if (filename == nullptr) {
        filename = ""; // the default list
    } else if (path_kind(filename) == KU_IMPORT_STAT_NO_EXIST) {
        ku_raise_ValueError(KU_ERROR_TEXT("File not found"));
    }
    // The run loop changes into it before the file runs: it must be a folder.
    if (working_directory != nullptr && path_kind(working_directory) != KU_IMPORT_STAT_DIR) {
        // A path that does not exist and a path that names a file both end here; an omitted
        // directory stays null and skips the check.
        ku_arg_error_invalid(KU_QSTR_working_directory);
    }
    if (!common_hal_supervisor_set_next_code_file(filename, working_directory, options)) {
        ku_raise_type(&ku_type_MemoryError);
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

// Named apart from the run loop's supervisor_get_previous_traceback.
static ku_obj_t supervisor_module_get_previous_traceback() {
    // Null and empty text both come back as None, so a program has a single value to test for.
    const char *text = common_hal_supervisor_get_previous_traceback();
    if (text == nullptr || text[0] == '\0') {
        return ku_const_none;
    }
    return ku_obj_new_str(text, std::strlen(text));
}
static KU_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_module_get_previous_traceback);

static ku_obj_t supervisor_get_setting(size_t n_args, const ku_obj_t *args) {
    const char *key = ku_obj_str_get_str(args[0]);
    // The default is returned just as the caller gave it, with no type check, and is None when
    // only the key was passed.
    ku_obj_t default_value = n_args > 1 ? args[1] : ku_const_none;
    ku_obj_t value;
    // The value is used only on SETTINGS_OK. An entry that is there but cannot be read raises an
    // error instead of giving the default, so a malformed setting is not mistaken for an absent
    // one.
    switch (settings_get_obj(key, &value)) {
    case SETTINGS_OK:
        return value;
    case SETTINGS_ERR_UNICODE:
    case SETTINGS_ERR_BAD_VALUE:
        ku_arg_error_invalid(KU_QSTR_value);
    default:
        // No file, no such key (a growable value is never too long).
        return default_value;
    }
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

static ku_obj_t supervisor_reset_terminal(ku_obj_t x_pixels_in, ku_obj_t y_pixels_in) {
    // A display's size is 16 bits a side.
    ku_int_t x_pixels = ku_arg_validate_int_range(ku_obj_get_int(x_pixels_in), 0, 0xFFFF, KU_QSTR_x_pixels);
    ku_int_t y_pixels = ku_arg_validate_int_range(ku_obj_get_int(y_pixels_in), 0, 0xFFFF, KU_QSTR_y_pixels);
    // The range checks above make these casts lossless; without them 65536 would turn into 0. Both
    // sizes are checked before the terminal is touched.
    common_hal_supervisor_reset_terminal(static_cast<uint16_t>(x_pixels), static_cast<uint16_t>(y_pixels));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// The USB descriptors are fixed on this port.
static ku_obj_t supervisor_set_usb_identification(size_t, const ku_obj_t *, ku_map_t *) {
    // The arguments are left unread, so the caller gets NotImplementedError whatever values were
    // passed.
    ku_raise_type(&ku_type_NotImplementedError);
}
static KU_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// SafeModeReason is bound to None, so looking up the name succeeds but yields no members. The
// runtime and status_bar entries are instances, while RunReason is a type.
static const ku_rom_map_elem_t supervisor_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_supervisor)},
    {KU_ROM_QSTR(KU_QSTR_runtime), KU_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {KU_ROM_QSTR(KU_QSTR_reload), KU_ROM_PTR(&supervisor_reload_obj)},
    {KU_ROM_QSTR(KU_QSTR_RunReason), KU_ROM_PTR(&supervisor_run_reason_type)},
    {KU_ROM_QSTR(KU_QSTR_SafeModeReason), KU_ROM_NONE},
    {KU_ROM_QSTR(KU_QSTR_set_next_code_file), KU_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KU_ROM_QSTR(KU_QSTR_ticks_ms), KU_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KU_ROM_QSTR(KU_QSTR_get_previous_traceback), KU_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KU_ROM_QSTR(KU_QSTR_get_setting), KU_ROM_PTR(&supervisor_get_setting_obj)},
    {KU_ROM_QSTR(KU_QSTR_reset_terminal), KU_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KU_ROM_QSTR(KU_QSTR_set_usb_identification), KU_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KU_ROM_QSTR(KU_QSTR_status_bar), KU_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static KU_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

// The cast is there only because the module's globals field takes a non-const pointer. The
// dictionary is a constant, so nothing may write through it.
const ku_obj_module_t supervisor_module = {{&ku_type_module},
                                           const_cast<ku_obj_dict_t *>(&supervisor_module_globals)};
