// Ellipsis and NotImplemented: static objects that print their name.
#include "py/kuprint.h"

// Prints each singleton from the name stored in the object, so one type and one print function
// serve both constants without comparing addresses.
static void singleton_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_printf(print, "%q", ku_obj_to_ptr<ku_obj_singleton_t>(self_in)->name);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_singleton, KU_QSTR_, 0, print, singleton_print);

const ku_obj_singleton_t ku_const_ellipsis_obj = {{&ku_type_singleton}, KU_QSTR_Ellipsis};
const ku_obj_singleton_t ku_const_notimplemented_obj = {{&ku_type_singleton}, KU_QSTR_NotImplemented};
