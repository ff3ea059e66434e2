// Named tuples: classes made at run time by namedtuple(name, fields). Each
// is a heap type object derived from tuple, followed by its field names;
// instances are plain tuples of that type, so every tuple operation
// applies and attribute loads map a field name to its position.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// The slots a named-tuple type carries, in a fixed order.
constexpr size_t KU_NAMEDTUPLE_NUM_SLOTS = 8;

struct ku_obj_namedtuple_type_t {
    // Laid out exactly as a ku_obj_type_t with its slot array.
    ku_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[KU_NUM_SLOT_KINDS];
    const void *slots[KU_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    qstr fields[];
};

// namedtuple(name, fields): fields is a string of names separated by
// whitespace or commas, or a sequence of strings.
extern const ku_obj_fun_builtin_fixed_t ku_namedtuple_obj;
ku_obj_t ku_obj_new_namedtuple_type(qstr name, size_t n_fields, const ku_obj_t *fields);
