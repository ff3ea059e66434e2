// Sets and frozensets: an object holding a ku_set_t (py/map.h), the hash
// table of keys only. Only frozensets are hashable; every operation that
// changes a set exists on `set` alone.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct ku_obj_set_t {
    ku_obj_base_t base;
    ku_set_t set;
};

extern const ku_obj_type_t ku_type_set;
extern const ku_obj_type_t ku_type_frozenset;

// A new set of the [n_args] items (a set display).
ku_obj_t ku_obj_new_set(size_t n_args, const ku_obj_t *items);
// Adds [item] to the set [self_in].
void ku_obj_set_store(ku_obj_t self_in, ku_obj_t item);
