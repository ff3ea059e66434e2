// The rotaryio module's table.
#include "shared-bindings/rotaryio/__init__.h"

#include "py/objmodule.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

// Makes the encoder class reachable from Python as rotaryio.IncrementalEncoder; the table holds
// only that type and the module's name, so another class would be added as one more entry.
static const ku_rom_map_elem_t rotaryio_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_rotaryio)},
    {KU_ROM_QSTR(KU_QSTR_IncrementalEncoder), KU_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static KU_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

const ku_obj_module_t rotaryio_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&rotaryio_module_globals)};
