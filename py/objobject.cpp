// `object`: the root of every class. Instances of plain object are only the
// base word.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Accepts no arguments, positional or keyword; the signature check raises before anything is
// allocated.
static ku_obj_t object_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                const ku_obj_t *) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(0, 0, false));
    return KU_OBJ_FROM_PTR(ku_obj_malloc<ku_obj_object_t>(type));
}

// Does nothing, but gives a super().__init__() call that reaches the root something to find.
static ku_obj_t object___init__(ku_obj_t) {
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static ku_obj_t object___new__(ku_obj_t cls) {
    // The type test must come first, because the flags are read by treating cls as a type object.
    // The flag then limits this to classes written in Python; a native type such as object itself
    // is refused.
    if (!ku_obj_is_type(cls, &ku_type_type) ||
        !(ku_obj_to_ptr<ku_obj_type_t>(cls)->flags & KU_TYPEF_USER_CLASS)) {
        ku_raise_TypeError(KU_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    return ku_obj_new_instance(ku_obj_to_ptr<ku_obj_type_t>(cls));
}
static KU_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// A static method: super().__new__(cls) passes the class only once.
static KU_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, &object___new___fun_obj);

// Subclasses find these two entries when no class before object in the lookup defines its own.
static const ku_rom_map_elem_t object_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR___init__), KU_ROM_PTR(&object___init___obj)},
    {KU_ROM_QSTR(KU_QSTR___new__), KU_ROM_PTR(&object___new___obj)},
};
static KU_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_object, KU_QSTR_object, 0, make_new, object_make_new,
                         locals_dict, &object_locals_dict);
