// Closures: a function together with the cells it captured, in the order the
// compiler pushed them. The inner function takes the cells as its leading
// positional parameters, so calling a closure is calling the function with
// the cells put in front of the caller's arguments.
#include "py/objfun.h"
#include "py/runtime.h"

// Joined argument arrays up to this many words stay in the C frame; larger
// ones are taken from the heap for the duration of the call.
constexpr size_t CLOSURE_STACK_ARGS = 5;

static ku_obj_t closure_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<ku_obj_closure_t>(self_in);
    size_t n_given = n_args + 2 * n_kw;
    size_t n_total = self->n_closed + n_given;
    ku_obj_t stack_args[CLOSURE_STACK_ARGS];
    ku_obj_t *args2 = n_total <= CLOSURE_STACK_ARGS ? stack_args : m_new<ku_obj_t>(n_total);
    for (size_t i = 0; i < self->n_closed; ++i) {
        args2[i] = self->closed[i];
    }
    for (size_t i = 0; i < n_given; ++i) {
        args2[self->n_closed + i] = args[i];
    }
    ku_obj_t res = ku_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    // A raise leaves a heap array to the collector.
    if (args2 != stack_args) {
        m_del(args2);
    }
    return res;
}

// Attribute loads are those of the function (__name__, __globals__).
static void closure_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return;
    }
    ku_obj_t fun = ku_obj_to_ptr<ku_obj_closure_t>(self_in)->fun;
    const ku_obj_type_t *type = ku_obj_get_type(fun);
    if (KU_TYPE_HAS_SLOT(type, attr)) {
        KU_TYPE_GET_SLOT(type, attr)(fun, attr, dest);
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_closure, KU_QSTR_closure, KU_TYPEF_SELF_BINDING, call,
                         closure_call, attr, closure_attr);

ku_obj_t ku_obj_new_closure(ku_obj_t fun, size_t n_closed, const ku_obj_t *closed) {
    auto *o = static_cast<ku_obj_closure_t *>(ku_obj_malloc_helper(
        sizeof(ku_obj_closure_t) + n_closed * sizeof(ku_obj_t), &ku_type_closure));
    o->fun = fun;
    o->n_closed = n_closed;
    for (size_t i = 0; i < n_closed; ++i) {
        o->closed[i] = closed[i];
    }
    return KU_OBJ_FROM_PTR(o);
}
