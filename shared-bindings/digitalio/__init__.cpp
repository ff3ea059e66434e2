// The digitalio module's table.
#include "shared-bindings/digitalio/__init__.h"

#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Builds the constant module object in three layers: rows of names and class objects, a dict
// around them, and the module pointing at that dict.
static const ku_rom_map_elem_t digitalio_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_digitalio)},
    {KU_ROM_QSTR(KU_QSTR_DigitalInOut), KU_ROM_PTR(&digitalio_digitalinout_type)},
    {KU_ROM_QSTR(KU_QSTR_Direction), KU_ROM_PTR(&digitalio_direction_type)},
    {KU_ROM_QSTR(KU_QSTR_DriveMode), KU_ROM_PTR(&digitalio_drive_mode_type)},
    {KU_ROM_QSTR(KU_QSTR_Pull), KU_ROM_PTR(&digitalio_pull_type)},
};
static KU_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// The cast only satisfies the field's non-const pointer type; the dict itself is constant and must
// not be written.
const ku_obj_module_t digitalio_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&digitalio_module_globals)};
