// Type objects as values, and instances of user classes.
#pragma once

#include "py/obj.h"

inline bool ku_obj_is_type(ku_const_obj_t o, const ku_obj_type_t *t) {
    return ku_obj_is_obj(o) && static_cast<const ku_obj_base_t *>(o)->type == t;
}

// Whether a user-class instance's class provides __call__.
bool ku_obj_instance_is_callable(ku_obj_t self_in);
// A new instance of user class [cls].
ku_obj_t ku_obj_new_instance(const ku_obj_type_t *cls);
// Walks the parent slots (single base or a tuple of bases): true when
// [object_type] is [type] or derives from it.
bool ku_obj_is_subclass_fast(const ku_obj_type_t *object_type, const ku_obj_type_t *type);
