// Bytecode functions, closures and cells in their minimal form: enough to
// make a function from a raw code and call it through the interpreter
// loop. This is the minimal form that the functions work completes
// (attributes, generators and coroutines, closure calls without heap
// copies); the layouts are the final ones.
//
// A call runs in a code state on the Python value stack: header, n_state
// words, then the exception stack, released in stack order after the run.
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/kuprint.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Functions.

ku_obj_t ku_obj_new_fun_bc(const ku_obj_t *def_args, const uint8_t *code,
                           const ku_module_context_t *context, ku_raw_code_t *const *child_table) {
    size_t n_def = 0;
    size_t n_extra = 0;
    ku_obj_tuple_t *def_pos = nullptr;
    ku_obj_t def_kw = KU_OBJ_VOID;
    if (def_args != nullptr) {
        if (def_args[0] != KU_OBJ_VOID) {
            def_pos = ku_obj_to_ptr<ku_obj_tuple_t>(def_args[0]);
            n_def = def_pos->len;
            n_extra = n_def;
        }
        if (def_args[1] != KU_OBJ_VOID) {
            def_kw = def_args[1];
            n_extra += 1;
        }
    }
    auto *o = static_cast<ku_obj_fun_bc_t *>(ku_obj_malloc_helper(
        sizeof(ku_obj_fun_bc_t) + n_extra * sizeof(ku_obj_t), &ku_type_fun_bc));
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    for (size_t i = 0; i < n_def; ++i) {
        o->extra_args[i] = def_pos->items[i];
    }
    if (def_kw != KU_OBJ_VOID) {
        o->extra_args[n_def] = def_kw;
    }
    return KU_OBJ_FROM_PTR(o);
}

static qstr fun_bc_name(const ku_obj_fun_bc_t *self) {
    ku_bc_prelude_t prelude;
    ku_bc_prelude_decode(self->bytecode, &prelude);
    return self->context->constants.qstr_table[prelude.name_idx];
}

static void fun_bc_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_fun_bc_t>(o_in);
    ku_printf(print, "<function %q at %p>", fun_bc_name(self), o_in);
}

static ku_obj_t fun_bc_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_cstack_check();
    auto *self = ku_obj_to_ptr<ku_obj_fun_bc_t>(self_in);
    const uint8_t *ip = self->bytecode;
    ku_bc_prelude_sig_t sig = ku_bc_decode_prelude_sig(&ip);
    auto *code_state = static_cast<ku_code_state_t *>(
        ku_pystack_alloc(ku_code_state_size(sig.n_state, sig.n_exc_stack)));
    code_state->fun_bc = self;
    code_state->n_state = static_cast<uint16_t>(sig.n_state);
    // A binding error unwinds the Python stack with the exception.
    ku_setup_code_state(code_state, n_args, n_kw, args);

    code_state->old_globals = ku_globals_get();
    ku_globals_set(self->context->module.globals);
    ku_vm_return_kind_t kind = ku_execute_bytecode(code_state, KU_OBJ_VOID);
    ku_globals_set(code_state->old_globals);

    ku_obj_t result;
    if (kind == KU_VM_RETURN_NORMAL) {
        result = *code_state->sp;
    } else {
        // A plain function cannot yield.
        KU_ASSERT(kind == KU_VM_RETURN_EXCEPTION);
        result = code_state->state[0];
    }
    ku_pystack_free(code_state);
    if (kind == KU_VM_RETURN_EXCEPTION) {
        nlr_jump(result);
    }
    return result;
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_bc, KU_QSTR_function, KU_TYPEF_SELF_BINDING, print,
                         fun_bc_print, call, fun_bc_call);
// Generator and coroutine functions: the types exist so that functions made
// from generator raw codes are told apart; calling them arrives with the
// generator objects.
KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_gen_wrap, KU_QSTR_generator, KU_TYPEF_SELF_BINDING);
KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_coro_wrap, KU_QSTR_coroutine, KU_TYPEF_SELF_BINDING);

// ---------------------------------------------------------------------------
// Closures and cells.

struct ku_obj_closure_t {
    ku_obj_base_t base;
    ku_obj_t fun;
    size_t n_closed;
    ku_obj_t closed[];
};

static ku_obj_t closure_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<ku_obj_closure_t>(self_in);
    // The cells go first, as leading positional arguments.
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    auto *args2 = static_cast<ku_obj_t *>(ku_pystack_alloc(n_total * sizeof(ku_obj_t)));
    for (size_t i = 0; i < self->n_closed; ++i) {
        args2[i] = self->closed[i];
    }
    for (size_t i = 0; i < n_args + 2 * n_kw; ++i) {
        args2[self->n_closed + i] = args[i];
    }
    ku_obj_t res = ku_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    ku_pystack_free(args2);
    return res;
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_closure, KU_QSTR_closure, KU_TYPEF_SELF_BINDING, call,
                         closure_call);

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

KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_cell, KU_QSTR_, 0);

ku_obj_t ku_obj_new_cell(ku_obj_t obj) {
    auto *o = ku_obj_malloc<ku_obj_cell_t>(&ku_type_cell);
    o->obj = obj;
    return KU_OBJ_FROM_PTR(o);
}
