// Tuples: an immutable array of object words stored inline after the header.
// A tuple of length 0 is always the one shared empty tuple, so an empty
// result never allocates. Only the layout, creation, printing and iteration
// live here for now; the tuple methods and operators arrive with the
// container types.
#pragma once

#include "py/obj.h"

struct ku_obj_tuple_t {
    ku_obj_base_t base;
    size_t len;
    ku_obj_t items[];
};
static_assert(sizeof(ku_obj_tuple_t) == 8);

extern const ku_obj_tuple_t ku_const_empty_tuple_obj;
#define ku_const_empty_tuple (KU_OBJ_FROM_PTR(const_cast<ku_obj_tuple_t *>(&ku_const_empty_tuple_obj)))

// A new tuple of [n] items copied from [items] (left as None when [items] is
// null, to be filled by the caller). Raises MemoryError when the heap is full.
ku_obj_t ku_obj_new_tuple(size_t n, const ku_obj_t *items);

void ku_obj_tuple_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t kind);
