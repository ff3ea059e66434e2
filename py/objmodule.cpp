// Module objects and the two tables of built-in modules.
//
// Attribute access on a module is a lookup in its globals dict. A built-in
// module's dict is a fixed map in flash, so stores into it are refused,
// with two exceptions that keep the tables read-only: a store into
// `builtins` goes to the override dict that name lookup consults before the
// built-in table, and the mutable attributes of `sys` (sys.path) live in the
// interpreter state.
#include "py/objmodule.h"

#include "py/objarray.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/digitalio/__init__.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-bindings/rotaryio/__init__.h"
#include "shared-bindings/tilepalettemapper/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-bindings/time/__init__.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared-bindings/velmora_bus_device/__init__.h"

static ku_obj_t dict_lookup(const ku_obj_dict_t *dict, qstr name) {
    ku_map_elem_t *elem =
        ku_map_lookup(const_cast<ku_map_t *>(&dict->map), ku_obj_new_qstr(name), KU_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KU_OBJ_VOID;
}

// ---------------------------------------------------------------------------
// The module type.

static void module_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_module_t>(self_in);
    ku_obj_t name = dict_lookup(self->globals, KU_QSTR___name__);
    ku_obj_t file = dict_lookup(self->globals, KU_QSTR___file__);
    ku_print_str(print, "<module '");
    if (name != KU_OBJ_VOID) {
        ku_obj_print_helper(print, name, PRINT_STR);
    }
    if (file != KU_OBJ_VOID) {
        ku_print_str(print, "' from '");
        ku_obj_print_helper(print, file, PRINT_STR);
    }
    ku_print_str(print, "'>");
}

// The attributes of sys that are not in its fixed table: they live in the
// interpreter state, which each run fills afresh. sys.path may be assigned;
// sys.argv only read.
static ku_obj_t *sys_state_attr(qstr attr, bool for_store) {
    if (attr == KU_QSTR_path) {
        return &KU_STATE_VM(sys_mutable[0]);
    }
    if (attr == KU_QSTR_argv && !for_store) {
        return &KU_STATE_VM(ku_sys_argv_obj);
    }
    return nullptr;
}

static void module_load_attr(ku_obj_module_t *self, qstr attr, ku_obj_t *dest) {
    ku_obj_t value = dict_lookup(self->globals, attr);
    if (value != KU_OBJ_VOID) {
        dest[0] = value;
        return;
    }
    if (attr == KU_QSTR___dict__) {
        dest[0] = KU_OBJ_FROM_PTR(self->globals);
        return;
    }
    if (attr != KU_QSTR___getattr__) {
        // A module-level __getattr__ answers for names the dict lacks.
        ku_obj_t getattr = dict_lookup(self->globals, KU_QSTR___getattr__);
        if (getattr != KU_OBJ_VOID) {
            dest[0] = ku_call_function_1(getattr, ku_obj_new_qstr(attr));
            return;
        }
    }
    if (self == &ku_module_sys) {
        ku_obj_t *slot = sys_state_attr(attr, false);
        if (slot != nullptr) {
            dest[0] = *slot;
        }
    }
}

// [value] KU_OBJ_VOID deletes. Returns false when the module refuses.
static bool module_store_attr(ku_obj_module_t *self, qstr attr, ku_obj_t value) {
    ku_map_t *map = &self->globals->map;
    ku_obj_t key = ku_obj_new_qstr(attr);
    if (map->is_fixed) {
        if (self == &ku_module_builtins) {
            // builtins.x = ... must reach every later name lookup, which
            // consults the override dict before the fixed table.
            ku_obj_t override = KU_STATE_VM(ku_module_builtins_override_dict);
            if (override == KU_OBJ_VOID) {
                if (value == KU_OBJ_VOID) {
                    return false;
                }
                override = ku_obj_new_dict(1);
                KU_STATE_VM(ku_module_builtins_override_dict) = override;
            }
            map = &ku_obj_to_ptr<ku_obj_dict_t>(override)->map;
        } else if (self == &ku_module_sys) {
            ku_obj_t *slot = sys_state_attr(attr, true);
            if (slot == nullptr || value == KU_OBJ_VOID) {
                return false;
            }
            *slot = value;
            return true;
        } else {
            return false;
        }
    }
    if (value == KU_OBJ_VOID) {
        return ku_map_lookup(map, key, KU_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    ku_map_lookup(map, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

static void module_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    auto *self = ku_obj_to_ptr<ku_obj_module_t>(self_in);
    if (dest[0] == KU_OBJ_VOID) {
        module_load_attr(self, attr, dest);
    } else if (module_store_attr(self, attr, dest[1])) {
        dest[0] = KU_OBJ_VOID;
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_module, KU_QSTR_module, 0, print, module_print, attr, module_attr);

// ---------------------------------------------------------------------------
// Modules loaded from files.

ku_obj_t ku_obj_new_module(qstr module_name) {
    ku_map_t *loaded = &KU_STATE_VM(ku_loaded_modules_dict).map;
    ku_obj_t key = ku_obj_new_qstr(module_name);
    ku_map_elem_t *elem = ku_map_lookup(loaded, key, KU_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    auto *module = ku_obj_malloc<ku_obj_module_t>(&ku_type_module);
    module->globals = ku_obj_to_ptr<ku_obj_dict_t>(ku_obj_new_dict(1));
    ku_map_lookup(&module->globals->map, ku_obj_new_qstr(KU_QSTR___name__), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = key;
    // Registered before its code runs, so that a circular import finds the
    // partly initialised module instead of loading it again.
    ku_map_lookup(loaded, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = KU_OBJ_FROM_PTR(module);
    return KU_OBJ_FROM_PTR(module);
}

// ---------------------------------------------------------------------------
// Built-in modules.

// The program's own namespace, as `import __main__` sees it.
const ku_obj_module_t ku_module___main__ = {{&ku_type_module}, &ku_state_ctx.vm.dict_main};

// Modules a file can never shadow. A module that is not part of the firmware
// yet has no entry.
static const ku_rom_map_elem_t builtin_module_table[] = {
    {KU_ROM_QSTR(KU_QSTR_velmora_bus_device), KU_ROM_PTR(&velmora_bus_device_module)},
    {KU_ROM_QSTR(KU_QSTR_velmora_bus_device_0x2e_i2c_device), KU_ROM_PTR(&velmora_bus_device_i2c_device_module)},
    {KU_ROM_QSTR(KU_QSTR_velmora_bus_device_0x2e_spi_device), KU_ROM_PTR(&velmora_bus_device_spi_device_module)},
    {KU_ROM_QSTR(KU_QSTR_board), KU_ROM_PTR(&board_module)},
    {KU_ROM_QSTR(KU_QSTR_builtins), KU_ROM_PTR(&ku_module_builtins)},
    {KU_ROM_QSTR(KU_QSTR_busio), KU_ROM_PTR(&busio_module)},
    {KU_ROM_QSTR(KU_QSTR_digitalio), KU_ROM_PTR(&digitalio_module)},
    {KU_ROM_QSTR(KU_QSTR_displayio), KU_ROM_PTR(&displayio_module)},
    {KU_ROM_QSTR(KU_QSTR_gc), KU_ROM_PTR(&ku_module_gc)},
    {KU_ROM_QSTR(KU_QSTR_microcontroller), KU_ROM_PTR(&microcontroller_module)},
    {KU_ROM_QSTR(KU_QSTR_kuvio), KU_ROM_PTR(&ku_module_kuvio)},
    {KU_ROM_QSTR(KU_QSTR_os), KU_ROM_PTR(&os_module)},
    {KU_ROM_QSTR(KU_QSTR_rotaryio), KU_ROM_PTR(&rotaryio_module)},
    {KU_ROM_QSTR(KU_QSTR_storage), KU_ROM_PTR(&storage_module)},
    {KU_ROM_QSTR(KU_QSTR_struct), KU_ROM_PTR(&ku_module_struct)},
    {KU_ROM_QSTR(KU_QSTR_supervisor), KU_ROM_PTR(&supervisor_module)},
    {KU_ROM_QSTR(KU_QSTR_tilepalettemapper), KU_ROM_PTR(&tilepalettemapper_module)},
    {KU_ROM_QSTR(KU_QSTR_sys), KU_ROM_PTR(&ku_module_sys)},
    {KU_ROM_QSTR(KU_QSTR_time), KU_ROM_PTR(&time_module)},
    {KU_ROM_QSTR(KU_QSTR_usb_cdc), KU_ROM_PTR(&usb_cdc_module)},
    {KU_ROM_QSTR(KU_QSTR___future__), KU_ROM_PTR(&ku_module___future__)},
    {KU_ROM_QSTR(KU_QSTR___main__), KU_ROM_PTR(&ku_module___main__)},
};
KU_DEFINE_CONST_MAP(ku_builtin_module_map, builtin_module_table);

// Modules a file of the same name on sys.path replaces.
static const ku_rom_map_elem_t builtin_extensible_module_table[] = {
    {KU_ROM_QSTR(KU_QSTR_array), KU_ROM_PTR(&ku_module_array)},
    {KU_ROM_QSTR(KU_QSTR_collections), KU_ROM_PTR(&ku_module_collections)},
    {KU_ROM_QSTR(KU_QSTR_errno), KU_ROM_PTR(&ku_module_errno)},
    {KU_ROM_QSTR(KU_QSTR_io), KU_ROM_PTR(&ku_module_io)},
    {KU_ROM_QSTR(KU_QSTR_json), KU_ROM_PTR(&ku_module_json)},
};
KU_DEFINE_CONST_MAP(ku_builtin_extensible_module_map, builtin_extensible_module_table);

ku_obj_t ku_module_get_builtin(qstr module_name, bool extensible) {
    const ku_map_t *table = extensible ? &ku_builtin_extensible_module_map : &ku_builtin_module_map;
    if (!extensible && module_name == KU_QSTR_usys) {
        module_name = KU_QSTR_sys;
    }
    ku_map_elem_t *elem =
        ku_map_lookup(const_cast<ku_map_t *>(table), ku_obj_new_qstr(module_name), KU_MAP_LOOKUP);
    if (elem == nullptr) {
        return KU_OBJ_VOID;
    }
    // A built-in module's __init__ runs at every import of it: nothing
    // records that it ran, since the module itself is read-only.
    ku_obj_t init = dict_lookup(ku_obj_module_get_globals(elem->value), KU_QSTR___init__);
    if (init != KU_OBJ_VOID) {
        ku_call_function_0(init);
    }
    return elem->value;
}
