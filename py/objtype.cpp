// `type`: the type of every type object. Classes created by `class`
// statements, their instances and attribute lookup arrive with the classes
// issue; until then this file holds the static type and the parent walk.
#include "py/objtype.h"

#include "py/kuprint.h"
#include "py/runtime.h"

static void type_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_printf(print, "<class '%q'>", static_cast<qstr>(ku_obj_to_ptr<ku_obj_type_t>(self_in)->name));
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_type, KU_QSTR_type, 0, print, type_print);

bool ku_obj_is_subclass_fast(const ku_obj_type_t *object_type, const ku_obj_type_t *type) {
    for (;;) {
        if (object_type == type) {
            return true;
        }
        if (!KU_TYPE_HAS_SLOT(object_type, parent)) {
            return false;
        }
        const void *parent = ku_type_get_slot(object_type, ku_slot::parent);
        auto *parent_base = static_cast<const ku_obj_base_t *>(parent);
        if (parent_base->type == &ku_type_tuple) {
            size_t len;
            ku_obj_t *items;
            ku_obj_tuple_get(const_cast<void *>(parent), &len, &items);
            for (size_t i = 0; i + 1 < len; i++) {
                if (ku_obj_is_subclass_fast(ku_obj_to_ptr<ku_obj_type_t>(items[i]), type)) {
                    return true;
                }
            }
            if (len == 0) {
                return false;
            }
            object_type = ku_obj_to_ptr<ku_obj_type_t>(items[len - 1]);
        } else {
            object_type = static_cast<const ku_obj_type_t *>(parent);
        }
    }
}

// Stand-in until user classes exist (the classes issue): no instance of a
// user class can be created yet, so neither function is reachable from a
// running program.
bool ku_obj_instance_is_callable(ku_obj_t) {
    return false;
}

ku_obj_t ku_obj_new_instance(const ku_obj_type_t *cls) {
    ku_raise_msg_varg(&ku_type_NotImplementedError, KU_ERROR_TEXT("%q instances are not supported yet"),
                      static_cast<qstr>(cls->name));
}
