// The tilepalettemapper module table.
#include "shared-bindings/tilepalettemapper/__init__.h"

#include "py/objmodule.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// Publishes the TilePaletteMapper type under its Python name in a constant globals table and wraps
// that table in the module object; the cast only fits the field's non-const pointer, and the table
// stays read-only.
static const ku_rom_map_elem_t tilepalettemapper_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_tilepalettemapper)},
    {KU_ROM_QSTR(KU_QSTR_TilePaletteMapper), KU_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};
static KU_DEFINE_CONST_DICT(tilepalettemapper_module_globals, tilepalettemapper_module_globals_table);
const ku_obj_module_t tilepalettemapper_module = {
    {&ku_type_module}, const_cast<ku_obj_dict_t *>(&tilepalettemapper_module_globals)};
