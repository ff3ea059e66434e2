// Cells: the box shared between a function and the inner functions that
// capture one of its variables. The variable's slot holds the cell, and
// every reader and writer goes through it, so all of them see one value.
// An empty cell (KU_OBJ_VOID) is a variable not yet bound. Cells are never
// visible to programs, so the type has no name and no slots.
#include "py/objfun.h"

KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_cell, KU_QSTR_, 0);

ku_obj_t ku_obj_new_cell(ku_obj_t obj) {
    auto *o = ku_obj_malloc<ku_obj_cell_t>(&ku_type_cell);
    o->obj = obj;
    return KU_OBJ_FROM_PTR(o);
}
