// Routines shared by the sequence types (list, tuple, str, bytes, range):
// lexicographic comparison, slice bounds for the fast copying paths, strided
// extraction, repetition with overflow checks, and index/count searches.
#pragma once

#include "py/obj.h"
#include "py/objslice.h"

// Resolves [slice] against [len] items into a half-open range
// [start, stop) walked with step: with a negative step the range is the one
// the walk covers, and the walk begins at stop - 1. True when step is 1, so
// the caller may copy the range as one block.
bool ku_seq_get_fast_slice_indexes(size_t len, ku_obj_t slice, ku_bound_slice_t *indexes);
// A new list of the items of [seq] picked by [indexes] (as resolved above).
ku_obj_t ku_seq_extract_slice(const ku_obj_t *seq, const ku_bound_slice_t *indexes);

// The item array and length of a sequence, read through pointers at every
// step: an item's equality may run Python code that changes a list, moving
// or shrinking its array. A tuple points at words of its own that never
// change.
struct ku_seq_live_t {
    ku_obj_t *const *items;
    const size_t *len;
};

// The comparison operators (LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL)
// applied lexicographically: item by item with equality; at the first
// unequal pair the operator decides; when either runs out, the lengths as
// they then stand (the shorter is smaller). The first form is for item
// arrays that cannot change (tuples), the second for lists.
bool ku_seq_cmp_objs(ku_binary_op_t op, const ku_obj_t *items1, size_t len1, const ku_obj_t *items2,
                     size_t len2);
bool ku_seq_cmp_live(ku_binary_op_t op, ku_seq_live_t seq1, ku_seq_live_t seq2);
bool ku_seq_cmp_bytes(ku_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2,
                      size_t len2);

// count * len, raising OverflowError "small int overflow" when the product
// does not fit a machine integer.
size_t ku_seq_multiply_len(size_t count, size_t len);
// Writes [times] copies of [len] items of [item_sz] bytes from [items] to
// [dest].
void ku_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);

// seq.index(value[, start[, stop]]) and seq.count(value) over a sequence;
// [args] is (self, value, start, stop) with [n_args] of them given. A
// search ends where the sequence now ends if that comes first.
ku_obj_t ku_seq_index_obj(const ku_obj_type_t *type, ku_seq_live_t seq, size_t n_args, const ku_obj_t *args);
ku_obj_t ku_seq_count_obj(ku_seq_live_t seq, ku_obj_t value);

// [index] as a plain int, so that ku_get_index then runs no Python code: an
// object's __index__ may change a mutable sequence, and the range check
// must see the length it leaves. Anything that is not an integer is passed
// on for ku_get_index to refuse.
ku_obj_t ku_seq_plain_index(ku_obj_t index);
