// The __future__ module. Every feature a program can ask for this way is
// already how the compiler works (annotations, for one, are never
// evaluated), so each name is there only for `from __future__ import NAME`
// to succeed; its value is True.
#include "py/objmodule.h"

static const ku_rom_map_elem_t future_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR___future__)},
    {KU_ROM_QSTR(KU_QSTR_nested_scopes), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_generators), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_division), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_absolute_import), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_with_statement), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_print_function), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_unicode_literals), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_generator_stop), KU_ROM_TRUE},
    {KU_ROM_QSTR(KU_QSTR_annotations), KU_ROM_TRUE},
};
static KU_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);

const ku_obj_module_t ku_module___future__ = {{&ku_type_module},
                                              const_cast<ku_obj_dict_t *>(&future_module_globals)};
