// Lists: a growable array of object words. `items` holds `alloc` words of
// which the first `len` are the list; the slots beyond `len` always hold
// zero, so the collector never keeps a removed object alive through them.
// While list.sort runs, the list is empty with no array (`items` null,
// `alloc` 0): code that reads items must not hand that pointer to memcpy.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct ku_obj_list_t {
    ku_obj_base_t base;
    size_t alloc;
    size_t len;
    ku_obj_t *items;
};

// A new list holding copies of [n] words from [items] (None when [items] is
// null, to be filled by the caller); it has room for at least 4 items.
ku_obj_t ku_obj_new_list(size_t n, const ku_obj_t *items);
// Appends [arg] to the list [self_in]; returns None.
ku_obj_t ku_obj_list_append(ku_obj_t self_in, ku_obj_t arg);
// Cuts the list to its first [len] items (which must not exceed its length).
void ku_obj_list_set_len(ku_obj_t self_in, size_t len);
// self[index] = value, with a checked integer index.
void ku_obj_list_store(ku_obj_t self_in, ku_obj_t index, ku_obj_t value);
// list.sort: args[0] is the list, then the keyword-only key and reverse.
ku_obj_t ku_obj_list_sort(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs);
// Sorts [head] .. [tail] (both inclusive) in place by `<` on key(item)
// (the items themselves when [key_fn] is None); [less_result] True sorts
// ascending, False descending. Not stable.
void ku_quicksort(ku_obj_t *head, ku_obj_t *tail, ku_obj_t key_fn, ku_obj_t less_result);
