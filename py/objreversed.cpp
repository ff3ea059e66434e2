// reversed(seq): the sequence's own __reversed__() when it has one, else an
// iterator that subscripts the sequence from index len - 1 down to 0.
// A list that shrinks below the walk ends it, as its own iterator would.
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"

struct ku_obj_reversed_t {
    ku_obj_base_t base;
    ku_obj_t seq;
    size_t cur_index; // the index after the next one to yield; 0 at the end
};

static ku_obj_t reversed_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    ku_obj_t dest[2];
    ku_load_method_maybe(args[0], KU_QSTR___reversed__, dest);
    if (dest[0] != KU_OBJ_VOID) {
        return ku_call_method_n_kw(0, 0, dest);
    }
    auto *o = ku_obj_malloc<ku_obj_reversed_t>(type);
    o->seq = args[0];
    o->cur_index = static_cast<size_t>(ku_obj_get_int(ku_obj_len(args[0])));
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t reversed_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_reversed_t>(self_in);
    if (self->cur_index == 0) {
        return KU_OBJ_VOID;
    }
    self->cur_index--;
    if (ku_obj_is_type(self->seq, &ku_type_list)) {
        // A list may have shrunk since: the walk ends where it now ends.
        size_t len;
        ku_obj_t *items;
        ku_obj_list_get(self->seq, &len, &items);
        if (self->cur_index >= len) {
            self->cur_index = 0;
            return KU_OBJ_VOID;
        }
    }
    return ku_obj_subscr(self->seq, ku_obj_new_small_int(static_cast<ku_int_t>(self->cur_index)),
                         KU_OBJ_MARKER);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_reversed, KU_QSTR_reversed, KU_TYPEF_ITER_NEXT, make_new, reversed_make_new,
                         iternext, reversed_iternext);
