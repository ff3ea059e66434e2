// The usb_cdc module's Python interface. enable and disable only store the
// flags that the next USB bring-up reads (so they matter in boot.py);
// console and data are filled in by the bring-up, which is why the globals
// table is writable while the module's map stays fixed for Python code.
#include "shared-bindings/usb_cdc/__init__.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/usb_cdc/__init__.h"

static ku_obj_t usb_cdc_disable() {
    usb_cdc_set_enabled(false, false);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

static ku_obj_t usb_cdc_enable(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_console, ARG_data };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_console, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = true}},
        {KU_QSTR_data, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
    };
    ku_arg_val_t args[2];
    ku_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    usb_cdc_set_enabled(args[ARG_console].u_bool, args[ARG_data].u_bool);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

// Rows 2 and 3 are console and data.
static constexpr size_t GLOBAL_CONSOLE = 2;
static constexpr size_t GLOBAL_DATA = 3;

static ku_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_usb_cdc)},
    {KU_ROM_QSTR(KU_QSTR_Serial), KU_ROM_PTR(&usb_cdc_serial_type)},
    {KU_ROM_QSTR(KU_QSTR_console), KU_ROM_NONE},
    {KU_ROM_QSTR(KU_QSTR_data), KU_ROM_NONE},
    {KU_ROM_QSTR(KU_QSTR_disable), KU_ROM_PTR(&usb_cdc_disable_obj)},
    {KU_ROM_QSTR(KU_QSTR_enable), KU_ROM_PTR(&usb_cdc_enable_obj)},
};
static KU_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);

const ku_obj_module_t usb_cdc_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&usb_cdc_module_globals)};

static ku_rom_obj_t serial_or_none(usb_cdc_serial_obj_t *serial) {
    return serial != nullptr ? KU_ROM_PTR(serial) : KU_ROM_NONE;
}

void usb_cdc_publish_serials(usb_cdc_serial_obj_t *console, usb_cdc_serial_obj_t *data) {
    usb_cdc_module_globals_table[GLOBAL_CONSOLE].value = serial_or_none(console);
    usb_cdc_module_globals_table[GLOBAL_DATA].value = serial_or_none(data);
}
