// Slice objects: {type, start, stop, step}, three object words that are
// None when omitted. A slice never changes after creation, and the
// interpreter may build one in a C stack frame for an immediate
// subscription, so code that is handed a slice reads it and never keeps it.
#pragma once

#include "py/obj.h"

struct ku_obj_slice_t {
    ku_obj_base_t base;
    ku_obj_t start;
    ku_obj_t stop;
    ku_obj_t step;
};
// The interpreter's stack slice is exactly these four words.
static_assert(sizeof(ku_obj_slice_t) == 4 * sizeof(ku_obj_t));

// Slice bounds resolved against a length: machine integers.
struct ku_bound_slice_t {
    ku_int_t start;
    ku_int_t stop;
    ku_int_t step;
};

extern const ku_obj_type_t ku_type_slice;

ku_obj_t ku_obj_new_slice(ku_obj_t start, ku_obj_t stop, ku_obj_t step);
void ku_obj_slice_get(ku_obj_t self_in, ku_obj_t *start, ku_obj_t *stop, ku_obj_t *step);
// Resolves the slice against a sequence of [length] items (the rule of
// slice.indices): a zero step raises ValueError, and the bounds are clamped
// so that stepping from start towards stop stays inside the sequence.
void ku_obj_slice_indices(ku_obj_t self_in, ku_int_t length, ku_bound_slice_t *result);
