// Raw codes and the functions made from them.
//
// A raw code is shared by every function object made from it (each `def`
// executed makes a new function over the same raw code); only the defaults
// and closed-over cells differ between those functions.
#include "py/emitglue.h"

#include "py/bc.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/runtime.h"

ku_raw_code_t *ku_emit_glue_new_raw_code() {
    ku_raw_code_t *rc = static_cast<ku_raw_code_t *>(
        m_malloc_helper(sizeof(ku_raw_code_t), M_FLAG_RAISE | M_FLAG_TRACE));
    rc->proto_fun_indicator[0] = 0;
    rc->proto_fun_indicator[1] = 0;
    rc->kind = KU_CODE_RESERVED;
    rc->is_generator = 0;
    rc->is_async = 0;
    rc->fun_data = nullptr;
    rc->children = nullptr;
    return rc;
}

void ku_emit_glue_assign_bytecode(ku_raw_code_t *rc, const uint8_t *code,
                                  ku_raw_code_t **children, uint16_t scope_flags) {
    rc->kind = KU_CODE_BYTECODE;
    rc->is_generator = (scope_flags & SCOPE_IS_GENERATOR) != 0;
    rc->is_async = (scope_flags & SCOPE_IS_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

ku_obj_t ku_make_function_from_proto_fun(const ku_raw_code_t *rc,
                                         const ku_module_context_t *context,
                                         const ku_obj_t *def_args) {
    KU_ASSERT(rc != nullptr);
    // Only bytecode can be run; a reserved raw code never got its bytes.
    KU_ASSERT(rc->kind == KU_CODE_BYTECODE);
    ku_obj_t fun = ku_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    if (rc->is_async) {
        ku_obj_to_ptr<ku_obj_base_t>(fun)->type = &ku_type_coro_wrap;
    } else if (rc->is_generator) {
        ku_obj_to_ptr<ku_obj_base_t>(fun)->type = &ku_type_gen_wrap;
    }
    return fun;
}

ku_obj_t ku_make_closure_from_proto_fun(const ku_raw_code_t *rc,
                                        const ku_module_context_t *context,
                                        ku_uint_t n_closed_over, const ku_obj_t *args) {
    ku_obj_t fun;
    if ((n_closed_over & KU_CLOSURE_HAS_DEFARGS) != 0) {
        fun = ku_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        fun = ku_make_function_from_proto_fun(rc, context, nullptr);
    }
    return ku_obj_new_closure(fun, n_closed_over & 0xFF, args);
}
