// Lists: a growable array of object words.
#pragma once

#include "py/obj.h"

struct ku_obj_list_t {
    ku_obj_base_t base;
    size_t alloc;
    size_t len;
    ku_obj_t *items;
};
