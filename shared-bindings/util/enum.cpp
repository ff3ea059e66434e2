// Enumeration members: printing, lookup by number and checked conversion
// back to the number.
#include "shared-bindings/util/enum.h"

#include "py/argcheck.h"
#include "py/runtime.h"

// Turns enumeration members into text and numbers, and numbers back into members. Everything rests
// on the constant member objects, which carry their type, number and name.
void cv_enum_obj_print_helper(qstr module, const ku_print_t *print, ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<cv_enum_obj_t>(self_in);
    ku_printf(print, "%q.%q.%q", module, static_cast<qstr>(self->base.type->name),
              static_cast<qstr>(self->name));
}

ku_obj_t cv_enum_find(const ku_obj_type_t *type, int value) {
    auto *locals = static_cast<const ku_obj_dict_t *>(ku_type_get_slot(type, ku_slot::locals_dict));
    const ku_map_t &map = locals->map;
    for (size_t i = 0; i < map.used; i++) {
        ku_obj_t member = map.table[i].value;
        // The type test must precede the cast, since only members have a value field. For
        // duplicate numbers the first table entry wins.
        if (ku_obj_is_obj(member) && ku_obj_get_type(member) == type &&
            ku_obj_to_ptr<cv_enum_obj_t>(member)->value == value) {
            return member;
        }
    }
    return ku_const_none;
}

int cv_enum_value(const ku_obj_type_t *type, ku_obj_t obj, qstr arg_name) {
    // Raises for anything else, so the cast below sees only members.
    ku_arg_validate_type(obj, type, arg_name);
    return ku_obj_to_ptr<cv_enum_obj_t>(obj)->value;
}
