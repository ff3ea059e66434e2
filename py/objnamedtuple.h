// Named tuples: classes made at run time by namedtuple(name, fields). Each
// is a heap type object derived from tuple, followed by its field names;
// instances are plain tuples of that type, so every tuple operation
// applies and attribute loads map a field name to its position. Modules
// define fixed ones (time.struct_time) as constant data of the same layout.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtuple.h"

// The slots a named-tuple type carries, in a fixed order.
constexpr size_t KU_NAMEDTUPLE_NUM_SLOTS = 8;
#define KU_NAMEDTUPLE_SLOT_ORDER                                                                   \
    ku_slot::make_new, ku_slot::print, ku_slot::unary_op, ku_slot::binary_op, ku_slot::attr,       \
        ku_slot::subscr, ku_slot::iter, ku_slot::parent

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

// The printer and field access of every named-tuple class.
void ku_obj_namedtuple_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind);
void ku_obj_namedtuple_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest);
// An instance of the named-tuple class [type] holding [items], one per field
// (all KU_OBJ_VOID, to be filled, when [items] is null).
ku_obj_t ku_obj_new_namedtuple(const ku_obj_type_t *type, const ku_obj_t *items);

// A named-tuple class fixed at build time: the layout above with room for
// exactly N field names, so that it is constant data in flash.
template <size_t N> struct ku_obj_namedtuple_type_fixed_t {
    ku_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[KU_NUM_SLOT_KINDS];
    const void *slots[KU_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    qstr fields[N];
};
// KU_DEFINE_CONST_NAMEDTUPLE_TYPE(sym, name_qstr, make_new_fun, field qstrs...):
// the class's own constructor, and the printer, operators and field access
// shared with the classes made at run time.
#define KU_DEFINE_CONST_NAMEDTUPLE_TYPE(sym, name_qstr, make_new_fun, ...)                          \
    const ku_obj_namedtuple_type_fixed_t<std::initializer_list<qstr>{__VA_ARGS__}.size()> sym = {   \
        {&ku_type_type},                                                                            \
        KU_TYPEF_EQ_ANY_TYPE,                                                                       \
        (name_qstr),                                                                                \
        {KU_SLOT_INDICES_(KU_NAMEDTUPLE_SLOT_ORDER)},                                               \
        {KU_SLOT(make_new, make_new_fun), KU_SLOT(print, ku_obj_namedtuple_print),                  \
         KU_SLOT(unary_op, ku_obj_tuple_unary_op), KU_SLOT(binary_op, ku_obj_tuple_binary_op),      \
         KU_SLOT(attr, ku_obj_namedtuple_attr), KU_SLOT(subscr, ku_obj_tuple_subscr),               \
         KU_SLOT(getiter, ku_obj_tuple_getiter), KU_SLOT(parent, &ku_type_tuple)},                  \
        std::initializer_list<qstr>{__VA_ARGS__}.size(),                                            \
        {__VA_ARGS__}}
