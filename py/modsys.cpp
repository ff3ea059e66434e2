// The sys module: a fixed table of constants and functions, plus the
// attributes that change per run. Those live in the interpreter state, not
// in the table: sys.path (assignable) and sys.argv are lists made afresh by
// each interpreter, and sys.modules is the loaded-modules dict of the state.
// The module's attribute handler (py/objmodule.cpp) serves them.
#include "py/modsys.h"

#include "py/argcheck.h"
#include "py/objconsolestream.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

// Empties [list] and appends [n] items.
static void list_set_items(ku_obj_t list, size_t n, const ku_obj_t *items) {
    ku_obj_list_set_len(list, 0);
    for (size_t i = 0; i < n; i++) {
        ku_obj_list_append(list, items[i]);
    }
}

void ku_sys_init_path_and_argv() {
    const ku_obj_t path[] = {
        ku_obj_new_qstr(KU_QSTR_),
        ku_obj_new_qstr(KU_QSTR__0x2f_),
        ku_obj_new_qstr(KU_QSTR__0x2f_lib),
    };
    list_set_items(KU_STATE_VM(sys_mutable[0]), 3, path);
    list_set_items(KU_STATE_VM(ku_sys_argv_obj), 0, nullptr);
}

// sys.exit([value]): SystemExit(value), or SystemExit() without one.
static ku_obj_t sys_exit(size_t n_args, const ku_obj_t *args) {
    if (n_args == 0) {
        ku_raise_type(&ku_type_SystemExit);
    }
    ku_raise_type_arg(&ku_type_SystemExit, args[0]);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// (3, 4, 0): the language version the interpreter follows.
struct sys_version_info_t {
    ku_obj_base_t base;
    size_t len;
    ku_rom_obj_t items[3];
};
static_assert(offsetof(sys_version_info_t, items) == offsetof(ku_obj_tuple_t, items));
static const sys_version_info_t sys_version_info_obj = {
    {&ku_type_tuple}, 3, {KU_ROM_INT(3), KU_ROM_INT(4), KU_ROM_INT(0)}};

// (10, 2, 1, ''): the firmware's own version.
struct sys_impl_version_t {
    ku_obj_base_t base;
    size_t len;
    ku_rom_obj_t items[4];
};
static const sys_impl_version_t sys_impl_version_obj = {
    {&ku_type_tuple}, 4, {KU_ROM_INT(10), KU_ROM_INT(2), KU_ROM_INT(1), KU_ROM_QSTR(KU_QSTR_)}};

// sys.implementation: an attribute tuple in flash, its field names in the
// hidden word after the items.
static const qstr sys_impl_fields[] = {KU_QSTR_name, KU_QSTR_version, KU_QSTR__machine, KU_QSTR__kuy};
struct sys_implementation_t {
    ku_obj_base_t base;
    size_t len;
    ku_rom_obj_t items[4 + 1];
};
static_assert(offsetof(sys_implementation_t, items) == offsetof(ku_obj_tuple_t, items));
static const sys_implementation_t sys_implementation_obj = {
    {&ku_type_attrtuple},
    4,
    {KU_ROM_QSTR(KU_QSTR_corvane), KU_ROM_PTR(&sys_impl_version_obj),
     KU_ROM_QSTR(KU_QSTR_nRF5340_0x20_DK_0x20_with_0x20_nrf5340), KU_ROM_INT(774),
     KU_ROM_PTR(sys_impl_fields)}};

// 2^31 - 1, a heap-integer object in flash over two constant digits.
static const mpz_dig_t sys_maxsize_dig[] = {0xFFFF, 0x7FFF};
static const ku_obj_int_t sys_maxsize_obj = {{&ku_type_int},
                                             {0, 1, 2, 2, const_cast<mpz_dig_t *>(sys_maxsize_dig)}};

static const ku_rom_map_elem_t sys_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_sys)},
    // "3.4.0; Corvane 10.2.1 on 2026-05-12"
    {KU_ROM_QSTR(KU_QSTR_version),
     KU_ROM_QSTR(
         KU_QSTR_3_0x2e_4_0x2e_0_0x3b__0x20_Corvane_0x20_10_0x2e_2_0x2e_1_0x20_on_0x20_2026_0x2d_05_0x2d_12)},
    {KU_ROM_QSTR(KU_QSTR_version_info), KU_ROM_PTR(&sys_version_info_obj)},
    {KU_ROM_QSTR(KU_QSTR_implementation), KU_ROM_PTR(&sys_implementation_obj)},
    {KU_ROM_QSTR(KU_QSTR_platform), KU_ROM_QSTR(KU_QSTR_Zephyr)},
    {KU_ROM_QSTR(KU_QSTR_byteorder), KU_ROM_QSTR(KU_QSTR_little)},
    {KU_ROM_QSTR(KU_QSTR_maxsize), KU_ROM_PTR(&sys_maxsize_obj)},
    {KU_ROM_QSTR(KU_QSTR_exit), KU_ROM_PTR(&sys_exit_obj)},
    {KU_ROM_QSTR(KU_QSTR_stdin), KU_ROM_PTR(&ku_sys_stdin_obj)},
    {KU_ROM_QSTR(KU_QSTR_stdout), KU_ROM_PTR(&ku_sys_stdout_obj)},
    {KU_ROM_QSTR(KU_QSTR_stderr), KU_ROM_PTR(&ku_sys_stderr_obj)},
    {KU_ROM_QSTR(KU_QSTR_modules), KU_ROM_PTR(&ku_state_ctx.vm.ku_loaded_modules_dict)},
};
static KU_DEFINE_CONST_DICT(sys_module_globals, sys_module_globals_table);

const ku_obj_module_t ku_module_sys = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&sys_module_globals)};
