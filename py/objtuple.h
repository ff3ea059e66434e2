// Tuples: an immutable array of object words stored inline after the header.
// A tuple of length 0 is always the one shared empty tuple, so an empty
// result never allocates. The items of a tuple never change after it is
// handed out. Types derived from tuple in native code (named tuples,
// attribute tuples) share this layout and iterate with the tuple getiter,
// which is how the operators below recognise them.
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

// The slot functions, shared with the types derived from tuple.
void ku_obj_tuple_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t kind);
ku_obj_t ku_obj_tuple_unary_op(ku_unary_op_t op, ku_obj_t self_in);
ku_obj_t ku_obj_tuple_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs);
ku_obj_t ku_obj_tuple_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value);

// The fixed seed that tuple and frozenset hashes start from.
constexpr ku_uint_t KU_CONTAINER_HASH_SEED = 0x345678;

// Attribute tuples: records returned by modules (such as os.uname()). A
// tuple of [n] items whose hidden item n is the array of [n] field names;
// attribute loads map a name to its item. [fields] must outlive the tuple
// (it is normally a constant table).
extern const ku_obj_type_t ku_type_attrtuple;
ku_obj_t ku_obj_new_attrtuple(const qstr *fields, size_t n, const ku_obj_t *items);
