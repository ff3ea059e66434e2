// Generators and coroutines: a suspended activation kept on the heap.
#pragma once

#include "py/bc.h"
#include "py/obj.h"

// pend_exc is None while suspended with nothing pending, an exception (or
// exception class) to raise at the next resumption, or KU_OBJ_VOID while
// the generator runs. A finished generator has code_state.ip = null. The
// code state, with its state words and exception stack, ends the object.
struct ku_obj_gen_instance_t {
    ku_obj_base_t base;
    ku_obj_t pend_exc;
    ku_code_state_t code_state;
};

extern const ku_obj_type_t ku_type_gen_instance;
extern const ku_obj_type_t ku_type_coro_instance;

inline bool ku_obj_is_gen_instance(ku_const_obj_t o) {
    if (!ku_obj_is_obj(o)) {
        return false;
    }
    const ku_obj_type_t *t = static_cast<const ku_obj_base_t *>(o)->type;
    return t == &ku_type_gen_instance || t == &ku_type_coro_instance;
}

// Runs [gen] until it yields, returns or raises. Exactly one of
// [send_value] and [throw_value] is given (the other is KU_OBJ_VOID).
// *ret_val receives the yielded value, the returned value or the exception.
ku_vm_return_kind_t ku_obj_gen_resume(ku_obj_t gen, ku_obj_t send_value, ku_obj_t throw_value,
                                      ku_obj_t *ret_val);
