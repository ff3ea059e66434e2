// The kuvio module: interpreter-level helpers. const(x) is the identity at
// run time; the compiler folds `x = const(...)` itself, so this function
// only runs where the compiler could not fold (a non-constant argument).
#include "py/objfun.h"
#include "py/objmodule.h"

static ku_obj_t kuvio_const(ku_obj_t x) {
    return x;
}
static KU_DEFINE_CONST_FUN_OBJ_1(kuvio_const_obj, kuvio_const);

static const ku_rom_map_elem_t kuvio_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_kuvio)},
    {KU_ROM_QSTR(KU_QSTR_const), KU_ROM_PTR(&kuvio_const_obj)},
};
static KU_DEFINE_CONST_DICT(kuvio_module_globals, kuvio_module_globals_table);

const ku_obj_module_t ku_module_kuvio = {{&ku_type_module},
                                         const_cast<ku_obj_dict_t *>(&kuvio_module_globals)};
