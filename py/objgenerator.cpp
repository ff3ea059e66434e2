// Generators and coroutines. Calling a generator function binds the
// arguments into a code state embedded in a new heap object and runs
// nothing; each resumption runs the interpreter loop on that code state
// until the next yield. Between resumptions the whole frame (ip, sp, the
// value stack, the locals and the exception stack) lives in the object, so
// nothing of it is on the C stack or the Python stack.
//
// The executing marker (pend_exc = KU_OBJ_VOID) is the only guard against
// re-entering a running generator. There is no finaliser: an abandoned
// generator is collected without running its finally blocks.
#include "py/objgenerator.h"

#include "py/argcheck.h"
#include "py/emitglue.h"
#include "py/kuprint.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------
// Generator functions: calling one makes a suspended generator.

static ku_obj_t gen_wrap_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<ku_obj_fun_bc_t>(self_in);
    const uint8_t *ip = self->bytecode;
    ku_bc_prelude_sig_t sig = ku_bc_decode_prelude_sig(&ip);
    const ku_obj_type_t *gen_type =
        self->base.type == &ku_type_coro_wrap ? &ku_type_coro_instance : &ku_type_gen_instance;
    auto *o = static_cast<ku_obj_gen_instance_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_gen_instance_t) + sig.n_state * sizeof(ku_obj_t) +
                                 sig.n_exc_stack * sizeof(ku_exc_stack_t),
                             gen_type));
    o->pend_exc = ku_const_none;
    o->code_state.fun_bc = self;
    o->code_state.n_state = static_cast<uint16_t>(sig.n_state);
    o->code_state.old_globals = nullptr;
    // A binding error leaves the object to the collector.
    if (!ku_setup_code_state_simple(&o->code_state, sig, ip, n_args, n_kw, args)) {
        ku_setup_code_state(&o->code_state, n_args, n_kw, args);
    }
    return KU_OBJ_FROM_PTR(o);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_gen_wrap, KU_QSTR_generator, KU_TYPEF_SELF_BINDING, call,
                         gen_wrap_call, attr, ku_obj_fun_bc_attr);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_coro_wrap, KU_QSTR_coroutine, KU_TYPEF_SELF_BINDING, call,
                         gen_wrap_call, attr, ku_obj_fun_bc_attr);

// ---------------------------------------------------------------------------
// Resuming.

[[noreturn]] static void raise_executing() {
    ku_raise_ValueError(KU_ERROR_TEXT("generator already executing"));
}

ku_vm_return_kind_t ku_obj_gen_resume(ku_obj_t self_in, ku_obj_t send_value, ku_obj_t throw_value,
                                      ku_obj_t *ret_val) {
    ku_stack_check_inline();
    auto *self = ku_obj_to_ptr<ku_obj_gen_instance_t>(self_in);
    ku_code_state_t *cs = &self->code_state;
    if (cs->ip == nullptr) {
        *ret_val = ku_const_none;
        return KU_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == KU_OBJ_VOID) {
        raise_executing();
    }
    // A throw resumes the pending yield as if None had been sent; the
    // exception is raised before that value is used.
    if (send_value == KU_OBJ_VOID) {
        send_value = ku_const_none;
    }
    if (cs->sp == &cs->state[0] - 1) {
        // Not started: there is no yield to receive a value.
        if (send_value != ku_const_none) {
            ku_raise_TypeError(
                KU_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value;
    }

    ku_obj_t pending = self->pend_exc;
    self->pend_exc = KU_OBJ_VOID;
    cs->old_globals = ku_globals_get();
    ku_globals_set(cs->fun_bc->context->module.globals);
    ku_obj_t inject = pending != ku_const_none ? pending : throw_value;
    ku_vm_return_kind_t kind = ku_execute_bytecode(cs, inject);
    ku_globals_set(cs->old_globals);
    self->pend_exc = ku_const_none;

    switch (kind) {
        case KU_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            // The slot is the yield's value on resumption: drop the
            // reference to the yielded object meanwhile.
            *cs->sp = ku_const_none;
            break;
        case KU_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        case KU_VM_RETURN_EXCEPTION: {
            cs->ip = nullptr;
            ku_obj_t exc = cs->state[0];
            if (ku_obj_exception_match(exc, &ku_type_StopIteration)) {
                // Ending a generator by StopIteration would end the loop
                // driving it silently: it becomes an error instead.
                ku_obj_t err = ku_obj_new_exception_msg(
                    &ku_type_RuntimeError, KU_ERROR_TEXT("generator raised StopIteration"));
                ku_obj_exception_get_native(err)->cause = exc;
                exc = err;
            }
            *ret_val = exc;
            break;
        }
    }
    return kind;
}

// Resumes and turns the outcome into a value or a raise: a return value v
// raises StopIteration(v) (StopIteration() for None).
static ku_obj_t gen_resume_and_raise(ku_obj_t self_in, ku_obj_t send_value, ku_obj_t throw_value) {
    ku_obj_t ret = ku_const_none; // every resume outcome sets it
    switch (ku_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case KU_VM_RETURN_NORMAL:
        default:
            ku_raise_StopIteration(ret == ku_const_none ? KU_OBJ_VOID : ret);
        case KU_VM_RETURN_YIELD:
            return ret;
        case KU_VM_RETURN_EXCEPTION:
            nlr_jump(ret);
    }
}

// The `for` protocol: the end is the stop value, and a return value goes to
// stop_iteration_arg instead of a StopIteration object.
static ku_obj_t gen_instance_iternext(ku_obj_t self_in) {
    ku_obj_t ret = ku_const_none; // every resume outcome sets it
    switch (ku_obj_gen_resume(self_in, ku_const_none, KU_OBJ_VOID, &ret)) {
        case KU_VM_RETURN_NORMAL:
        default:
            if (ret != ku_const_none) {
                KU_STATE_THREAD(stop_iteration_arg) = ret;
            }
            return KU_OBJ_VOID;
        case KU_VM_RETURN_YIELD:
            return ret;
        case KU_VM_RETURN_EXCEPTION:
            nlr_jump(ret);
    }
}

static void gen_instance_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_gen_instance_t>(self_in);
    if (self->base.type == &ku_type_coro_instance) {
        ku_printf(print, "<coroutine object '%q' at %p>",
                  ku_obj_fun_get_name(KU_OBJ_FROM_PTR(self->code_state.fun_bc)), self_in);
    } else {
        ku_printf(print, "<generator object '%q' at %p>",
                  ku_obj_fun_get_name(KU_OBJ_FROM_PTR(self->code_state.fun_bc)), self_in);
    }
}

// ---------------------------------------------------------------------------
// Methods.

static ku_obj_t gen_instance_send(ku_obj_t self_in, ku_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, KU_OBJ_VOID);
}
static KU_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type[, value[, traceback]]): the value, when given and not None, is
// what is raised; otherwise the type (a class is instantiated at the raise).
static ku_obj_t gen_instance_throw(size_t n_args, const ku_obj_t *args) {
    ku_obj_t exc = args[1];
    if (n_args > 2 && args[2] != ku_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], ku_const_none, exc);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

// close() throws in a GeneratorExit that is static, so closing never needs
// the heap; it starts every use without arguments or traceback.
static ku_obj_exception_t generator_exit_obj;

static ku_obj_t gen_instance_close(ku_obj_t self_in) {
    ku_obj_exception_initialize0(&generator_exit_obj, &ku_type_GeneratorExit);
    ku_obj_t ret;
    switch (ku_obj_gen_resume(self_in, ku_const_none, KU_OBJ_FROM_PTR(&generator_exit_obj), &ret)) {
        case KU_VM_RETURN_YIELD:
            ku_raise_RuntimeError(KU_ERROR_TEXT("generator ignored GeneratorExit"));
        case KU_VM_RETURN_EXCEPTION:
            if (ku_obj_exception_match(ret, &ku_type_GeneratorExit)) {
                return ku_const_none;
            }
            nlr_jump(ret);
        case KU_VM_RETURN_NORMAL:
        default:
            return ku_const_none;
    }
}
static KU_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static ku_obj_t gen_instance_pend_throw(ku_obj_t self_in, ku_obj_t exc_in) {
    auto *self = ku_obj_to_ptr<ku_obj_gen_instance_t>(self_in);
    if (self->pend_exc == KU_OBJ_VOID) {
        raise_executing();
    }
    ku_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static KU_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static ku_obj_t coro_instance_await(ku_obj_t self_in) {
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static const ku_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_close), KU_ROM_PTR(&gen_instance_close_obj)},
    {KU_ROM_QSTR(KU_QSTR_send), KU_ROM_PTR(&gen_instance_send_obj)},
    {KU_ROM_QSTR(KU_QSTR_throw), KU_ROM_PTR(&gen_instance_throw_obj)},
    {KU_ROM_QSTR(KU_QSTR_pend_throw), KU_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static KU_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const ku_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_close), KU_ROM_PTR(&gen_instance_close_obj)},
    {KU_ROM_QSTR(KU_QSTR_send), KU_ROM_PTR(&gen_instance_send_obj)},
    {KU_ROM_QSTR(KU_QSTR_throw), KU_ROM_PTR(&gen_instance_throw_obj)},
    {KU_ROM_QSTR(KU_QSTR_pend_throw), KU_ROM_PTR(&gen_instance_pend_throw_obj)},
    {KU_ROM_QSTR(KU_QSTR___await__), KU_ROM_PTR(&coro_instance_await_obj)},
};
static KU_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_gen_instance, KU_QSTR_generator, KU_TYPEF_ITER_NEXT, print,
                         gen_instance_print, iternext, gen_instance_iternext, locals_dict,
                         &gen_instance_locals_dict);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_coro_instance, KU_QSTR_coroutine, KU_TYPEF_ITER_NEXT, print,
                         gen_instance_print, iternext, gen_instance_iternext, locals_dict,
                         &coro_instance_locals_dict);
