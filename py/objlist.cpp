// `list`. Stand-in until the containers issue lands: the layout and the
// in-place item access that the generic operations use.
#include "py/objlist.h"

KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_list, KU_QSTR_list, 0);

void ku_obj_list_get(ku_obj_t self_in, size_t *len, ku_obj_t **items) {
    auto *self = ku_obj_to_ptr<ku_obj_list_t>(self_in);
    *len = self->len;
    *items = self->items;
}
