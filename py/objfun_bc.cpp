// Bytecode functions: a compiled function's bytes, the module context it
// runs in, its nested raw codes and its defaults.
//
// A call runs in a code state on the Python value stack: header, n_state
// words, then the exception stack, released in stack order after the run.
// The interpreter loop never lets an exception escape, so the globals
// switched in for the call are restored on every path before the result is
// returned or the exception raised again.
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/kuprint.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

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

qstr ku_obj_fun_get_name(ku_const_obj_t fun) {
    auto *self = ku_obj_to_ptr<ku_obj_fun_bc_t>(fun);
    // The name index follows the signature and size fields.
    const uint8_t *ip = self->bytecode;
    ku_bc_decode_prelude_sig(&ip);
    ku_bc_decode_prelude_size(&ip);
    return self->context->constants.qstr_table[ku_decode_uint_value(ip)];
}

static void fun_bc_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t) {
    ku_printf(print, "<function %q at %p>", ku_obj_fun_get_name(o_in), o_in);
}

void ku_obj_fun_bc_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return; // functions take no attribute stores
    }
    auto *self = ku_obj_to_ptr<ku_obj_fun_bc_t>(self_in);
    if (attr == KU_QSTR___name__) {
        dest[0] = ku_obj_new_qstr(ku_obj_fun_get_name(self_in));
    } else if (attr == KU_QSTR___globals__) {
        dest[0] = KU_OBJ_FROM_PTR(self->context->module.globals);
    }
}

// The frame of the commonest call, read straight from the first two bytes:
// a one-byte signature (at most 16 state words and 3 positional
// parameters, no flags, keyword-only parameters or defaults), a one-byte
// size field without cells, and a call passing exactly the positional
// parameters. Null for anything else, with nothing taken.
static inline ku_code_state_t *alloc_simple_frame(ku_obj_fun_bc_t *self, size_t n_args,
                                                  size_t n_kw, const ku_obj_t *args) {
    const uint8_t *bc = self->bytecode;
    const unsigned z = bc[0];
    const unsigned size = bc[1];
    if (((z | size) & 0x80) != 0 || (size & 1) != 0 || n_kw != 0 || n_args != (z & 3)) {
        return nullptr;
    }
    const size_t n_state = ((z >> 3) & 0xF) + 1;
    auto *code_state = static_cast<ku_code_state_t *>(
        ku_pystack_alloc(ku_code_state_size(n_state, (z >> 2) & 1)));
    code_state->fun_bc = self;
    code_state->n_state = static_cast<uint16_t>(n_state);
    ku_bc_bind_positional(code_state, n_args, args, bc + 2 + ((size >> 1) & 0x3F));
    return code_state;
}

ku_obj_t ku_fun_bc_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_stack_check_inline();
    auto *self = ku_obj_to_ptr<ku_obj_fun_bc_t>(self_in);
    ku_code_state_t *code_state = alloc_simple_frame(self, n_args, n_kw, args);
    if (code_state == nullptr) {
        // The signature is decoded once here; the common binding reuses it.
        const uint8_t *ip = self->bytecode;
        const ku_bc_prelude_sig_t sig = ku_bc_decode_prelude_sig(&ip);
        code_state = static_cast<ku_code_state_t *>(
            ku_pystack_alloc(ku_code_state_size(sig.n_state, sig.n_exc_stack)));
        code_state->fun_bc = self;
        code_state->n_state = static_cast<uint16_t>(sig.n_state);
        // A binding error unwinds the Python stack with the exception.
        if (!ku_setup_code_state_simple(code_state, sig, ip, n_args, n_kw, args)) {
            ku_setup_code_state(code_state, n_args, n_kw, args);
        }
    }

    code_state->old_globals = ku_globals_get();
    ku_globals_set(self->context->module.globals);
    ku_vm_return_kind_t kind = ku_execute_bytecode(code_state, KU_OBJ_VOID);
    ku_globals_set(code_state->old_globals);

    if (kind == KU_VM_RETURN_NORMAL) [[likely]] {
        ku_obj_t result = *code_state->sp;
        ku_pystack_free(code_state);
        return result;
    }
    // A plain function cannot yield.
    KU_ASSERT(kind == KU_VM_RETURN_EXCEPTION);
    ku_obj_t exc = code_state->state[0];
    ku_pystack_free(code_state);
    nlr_jump(exc);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_fun_bc, KU_QSTR_function, KU_TYPEF_SELF_BINDING, print,
                         fun_bc_print, call, ku_fun_bc_call, attr, ku_obj_fun_bc_attr);
