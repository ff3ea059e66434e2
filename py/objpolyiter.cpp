// The polymorphic iterator: an object that carries its own iternext, so one
// type serves every small native iterator (and fits in an iterator buffer).
#include "py/obj.h"

static ku_obj_t polymorph_it_iternext(ku_obj_t self_in) {
    return ku_obj_to_ptr<ku_obj_polymorph_iter_t>(self_in)->iternext(self_in);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_polymorph_iter, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext,
                         polymorph_it_iternext);
