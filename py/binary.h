// Item encodings shared by array, bytearray, memoryview and struct: the size
// of each item code and the transfer of one item between an object and its
// bytes, in native layout ('@', little-endian, aligned to the item size) or
// packed little- ('<') or big-endian ('>').
#pragma once

#include "py/obj.h"

// The item code of bytearray: one unsigned byte, like 'B'.
constexpr char KU_BYTEARRAY_TYPECODE = 1;

// Size of one item of [val_type] in [struct_type] layout, its alignment in
// *palign (when given); raises ValueError "bad typecode" for unknown codes.
size_t ku_binary_get_size(char struct_type, char val_type, size_t *palign);

// Item [index] of native storage [p] as an object / written from [val].
ku_obj_t ku_binary_get_val_array(char typecode, const void *p, size_t index);
void ku_binary_set_val_array(char typecode, void *p, size_t index, ku_obj_t val);

// One item at *ptr (aligned first for '@', measured from [p_base]), *ptr
// advanced past it.
ku_obj_t ku_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr);
void ku_binary_set_val(char struct_type, char val_type, ku_obj_t val, const uint8_t *p_base, uint8_t **ptr);

// IEEE binary16 conversions of the 'e' code.
float ku_binary_half_to_float(uint16_t h);
uint16_t ku_binary_float_to_half(float f);
