// Constant properties for the locals tables of native types (the type must
// carry KU_TYPEF_SPECIAL_ACCESSORS for attribute lookup to use them).
#pragma once

#include "py/objtype.h"

#define CV_PROPERTY_GETTER(obj_name, getter_obj)                                           \
    const ku_obj_property_t obj_name = {                                                   \
        {&ku_type_property}, {ku_obj_from_const_ptr(&getter_obj), ku_const_none, ku_const_none}}

#define CV_PROPERTY_GETSET(obj_name, getter_obj, setter_obj)                                  \
    const ku_obj_property_t obj_name = {{&ku_type_property},                                  \
                                        {ku_obj_from_const_ptr(&getter_obj),                  \
                                         ku_obj_from_const_ptr(&setter_obj), ku_const_none}}
