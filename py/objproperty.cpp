// property: three functions (getter, setter, deleter), each None when
// absent. A property does nothing by itself; attribute access on instances
// (and on native types flagged with special accessors) finds it in the
// class and calls the matching function. getter, setter and deleter make a
// new property with one function replaced, which is what the decorator
// forms `@x.setter` rely on.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

static ku_obj_t property_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const ku_obj_t *args) {
    // The three functions are positional only; doc is accepted and ignored.
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_doc, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    };
    ku_arg_val_t vals[4];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed_args, vals);
    auto *o = ku_obj_malloc<ku_obj_property_t>(type);
    for (size_t i = 0; i < 3; i++) {
        o->proxy[i] = vals[i].u_obj;
    }
    return KU_OBJ_FROM_PTR(o);
}

// A copy of [self_in] with function [which] replaced by [fun].
static ku_obj_t property_replace(ku_obj_t self_in, size_t which, ku_obj_t fun) {
    auto *o = ku_obj_malloc<ku_obj_property_t>(&ku_type_property);
    const ku_obj_t *proxy = ku_obj_property_get(self_in);
    for (size_t i = 0; i < 3; i++) {
        o->proxy[i] = proxy[i];
    }
    o->proxy[which] = fun;
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t property_getter(ku_obj_t self_in, ku_obj_t getter) {
    return property_replace(self_in, 0, getter);
}
static KU_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static ku_obj_t property_setter(ku_obj_t self_in, ku_obj_t setter) {
    return property_replace(self_in, 1, setter);
}
static KU_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static ku_obj_t property_deleter(ku_obj_t self_in, ku_obj_t deleter) {
    return property_replace(self_in, 2, deleter);
}
static KU_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const ku_rom_map_elem_t property_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_getter), KU_ROM_PTR(&property_getter_obj)},
    {KU_ROM_QSTR(KU_QSTR_setter), KU_ROM_PTR(&property_setter_obj)},
    {KU_ROM_QSTR(KU_QSTR_deleter), KU_ROM_PTR(&property_deleter_obj)},
};
static KU_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_property, KU_QSTR_property, 0, make_new, property_make_new,
                         locals_dict, &property_locals_dict);

ku_obj_t ku_obj_property_call_getter(ku_obj_t property, ku_obj_t obj) {
    ku_obj_t getter = ku_obj_property_get(property)[0];
    if (getter == ku_const_none) {
        ku_raise_AttributeError(KU_ERROR_TEXT("unreadable attribute"));
    }
    return ku_call_function_1(getter, obj);
}
