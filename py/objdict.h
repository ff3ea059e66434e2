// Dicts and OrderedDicts: a dict object is its ku_map_t (py/map.h). A plain
// dict uses the hash layout and iterates in table order; an OrderedDict
// uses the dense ordered layout, so its table order is insertion order. A
// dict whose map is fixed (the attribute table of a built-in type or
// module) refuses every change with a TypeError.
#pragma once

#include "py/map.h"
#include "py/obj.h"

extern const ku_obj_type_t ku_type_ordereddict;
extern const ku_obj_type_t ku_type_dict_view;

// A new empty dict with room for [n_args] entries.
ku_obj_t ku_obj_new_dict(size_t n_args);
// Initialises a dict object that the caller allocated (or embeds).
void ku_obj_dict_init(ku_obj_dict_t *dict, size_t n_args);
size_t ku_obj_dict_len(ku_obj_t self_in);
// self[key], raising KeyError(key) when it is missing.
ku_obj_t ku_obj_dict_get(ku_obj_t self_in, ku_obj_t key);
// self[key] = value; returns self.
ku_obj_t ku_obj_dict_store(ku_obj_t self_in, ku_obj_t key, ku_obj_t value);
// del self[key], raising KeyError(key) when it is missing; returns self.
ku_obj_t ku_obj_dict_delete(ku_obj_t self_in, ku_obj_t key);
ku_map_t *ku_obj_dict_get_map(ku_obj_t self_in);
// A shallow copy of the same type, table size and layout.
ku_obj_t ku_obj_dict_copy(ku_obj_t self_in);
