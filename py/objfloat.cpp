// `float` and `complex`. Stand-in until the float issue lands: the types
// exist so that every word decodes to a type; arithmetic, parsing and the
// exact printing rules come with that issue.
#include "py/objfloat.h"

#include "py/kuprint.h"

static void float_print(const ku_print_t *print, ku_obj_t o, ku_print_kind_t) {
    ku_print_float(print, ku_obj_float_get(o), 'g', PRINT_FLAG_FORCE_POINT, '\0', 0, 7);
}

// A float need not equal itself (NaN), and it compares with other numbers.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_float, KU_QSTR_float,
                         KU_TYPEF_EQ_IRREFLEXIVE | KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_JSON, print,
                         float_print);

KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_complex, KU_QSTR_complex,
                                  KU_TYPEF_EQ_IRREFLEXIVE | KU_TYPEF_EQ_ANY_TYPE);

void ku_obj_complex_get(ku_obj_t self_in, ku_float_t *real, ku_float_t *imag) {
    auto *self = ku_obj_to_ptr<ku_obj_complex_t>(self_in);
    *real = self->real;
    *imag = self->imag;
}
