// array.array, bytearray and memoryview share one layout: [items] holds
// [len] items of the code in the low 7 bits of [typecode]. An array or
// bytearray owns [items] and keeps [free] spare item slots after [len]; a
// memoryview points into another object's storage, [free] being the offset
// (in items) of its first item and bit 7 of [typecode] allowing writes.
#pragma once

#include "py/obj.h"

struct ku_obj_array_t {
    ku_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
};
static_assert(sizeof(ku_obj_array_t) == 16);

// Bit 7 of a memoryview's typecode: the view may be written through.
constexpr size_t KU_OBJ_ARRAY_TYPECODE_FLAG_RW = 0x80;
// The largest memoryview offset the 24-bit field holds.
constexpr size_t KU_OBJ_ARRAY_MAX_OFFSET = 0xFFFFFF;

extern const ku_obj_type_t ku_type_array;
extern const ku_obj_type_t ku_type_bytearray;
extern const ku_obj_type_t ku_type_memoryview;
extern const ku_obj_module_t ku_module_array;

ku_obj_t ku_obj_new_bytearray(size_t n, const void *items);
ku_obj_t ku_obj_new_bytearray_of_zeros(size_t n);
// Shares [items]: the caller keeps that storage alive.
ku_obj_t ku_obj_new_bytearray_by_ref(size_t n, void *items);
// A read-only view over [n] items of [typecode].
ku_obj_t ku_obj_new_memoryview(char typecode, size_t n, void *items);
