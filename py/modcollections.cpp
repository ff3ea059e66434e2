// The collections module: OrderedDict, deque and namedtuple, whose types
// live with the other containers.
#include "py/map.h"
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

// Builds the namespace of the collections module as a constant table from interned names to
// existing objects, wraps it in a constant dict and hands that to the module object.
static const ku_rom_map_elem_t collections_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_collections)},
    {KU_ROM_QSTR(KU_QSTR_OrderedDict), KU_ROM_PTR(&ku_type_ordereddict)},
    {KU_ROM_QSTR(KU_QSTR_deque), KU_ROM_PTR(&ku_type_deque)},
    {KU_ROM_QSTR(KU_QSTR_namedtuple), KU_ROM_PTR(&ku_namedtuple_obj)},
};
static KU_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);

// The cast only fits the field's pointer type; the dict itself is constant.
const ku_obj_module_t ku_module_collections = {{&ku_type_module},
                                               const_cast<ku_obj_dict_t *>(&collections_module_globals)};
