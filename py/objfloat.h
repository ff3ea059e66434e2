// Floats (carried in the word) and complex numbers (heap objects).
#pragma once

#include "py/obj.h"

struct ku_obj_complex_t {
    ku_obj_base_t base;
    ku_float_t real;
    ku_float_t imag;
};

extern const ku_obj_type_t ku_type_complex;
void ku_obj_complex_get(ku_obj_t self_in, ku_float_t *real, ku_float_t *imag);
