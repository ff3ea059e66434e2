// Enumerations: each enumeration is a small type of its own whose members
// are constant objects holding a number and a name. A member prints as
// "module.Class.NAME"; the type's locals dict lists the members in table
// order, which is also the order cv_enum_find searches.
//
// Defining one (names are written out in full so that the build's
// interned-string collector sees them):
//
//   CV_ENUM_MEMBER(digitalio_direction, INPUT, KU_QSTR_INPUT, 0);
//   CV_ENUM_MEMBER(digitalio_direction, OUTPUT, KU_QSTR_OUTPUT, 1);
//   static const ku_rom_map_elem_t digitalio_direction_locals_table[] = {
//       CV_ENUM_ENTRY(digitalio_direction, INPUT, KU_QSTR_INPUT),
//       CV_ENUM_ENTRY(digitalio_direction, OUTPUT, KU_QSTR_OUTPUT),
//   };
//   CV_ENUM_TYPE(digitalio_direction, KU_QSTR_digitalio, KU_QSTR_Direction,
//                digitalio_direction_locals_table);
//
// which defines digitalio_direction_type and the members
// digitalio_direction_INPUT_obj and digitalio_direction_OUTPUT_obj.
#pragma once

#include "py/kuprint.h"
#include "py/map.h"
#include "py/obj.h"

struct cv_enum_obj_t {
    ku_obj_base_t base;
    int16_t value;
    uint16_t name; // qstr of the member
};

// Prints "[module].[class].[member]".
void cv_enum_obj_print_helper(qstr module, const ku_print_t *print, ku_obj_t self_in);

// The member of enumeration [type] whose number is [value], or None.
ku_obj_t cv_enum_find(const ku_obj_type_t *type, int value);

// The number of [obj], which must be a member of [type] (the standard type
// message naming [arg_name] otherwise).
int cv_enum_value(const ku_obj_type_t *type, ku_obj_t obj, qstr arg_name);

// [prefix] is the C name stem; the type is [prefix]_type, members are
// [prefix]_[NAME]_obj.
#define CV_ENUM_MEMBER(prefix, NAME, name_qstr, number)                  \
    extern const ku_obj_type_t prefix##_type;                            \
    const cv_enum_obj_t prefix##_##NAME##_obj = {{&prefix##_type}, (number), (name_qstr)}

#define CV_ENUM_ENTRY(prefix, NAME, name_qstr) \
    {KU_ROM_QSTR(name_qstr), KU_ROM_PTR(&prefix##_##NAME##_obj)}

#define CV_ENUM_TYPE(prefix, module_qstr, class_qstr, locals_table)                          \
    static void prefix##_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) { \
        cv_enum_obj_print_helper((module_qstr), print, self_in);                             \
    }                                                                                        \
    static KU_DEFINE_CONST_DICT(prefix##_locals_dict, locals_table);                         \
    KU_DEFINE_CONST_OBJ_TYPE(prefix##_type, (class_qstr), 0, print, prefix##_print, locals_dict, \
                             &prefix##_locals_dict)
