// The io module: the in-memory stream types.
#include "py/map.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstringio.h"

// Publishes the two in-memory stream types under their names through a constant table, dict and
// module object.
static const ku_rom_map_elem_t io_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_io)},
    {KU_ROM_QSTR(KU_QSTR_StringIO), KU_ROM_PTR(&ku_type_stringio)},
    {KU_ROM_QSTR(KU_QSTR_BytesIO), KU_ROM_PTR(&ku_type_bytesio)},
};
static KU_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

// The cast drops const only to match the field's type.
const ku_obj_module_t ku_module_io = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&io_module_globals)};
