// eval, exec and compile, and the code objects compile returns.
//
// Source text is compiled against the namespaces it will run in: the given
// globals and locals are installed as the current ones for the whole parse,
// compile and run, and a jump callback puts the caller's back even when an
// exception passes. A code object is a compiled module function; running it
// with other globals rebinds its module context to them first.
#include <cstring>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/objstr.h"
#include "py/runtime.h"

ku_obj_t ku_parse_compile_execute(ku_lexer_t *lex, ku_parse_input_kind_t input_kind, ku_obj_dict_t *globals,
                                  ku_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ku_globals_get();
    ctx.locals = ku_locals_get();
    if (globals != nullptr) {
        ku_globals_set(globals);
        ku_locals_set(locals);
    }
    nlr_push_jump_callback(&ctx.callback, ku_globals_locals_set_from_nlr_jump_callback);
    qstr source_name = lex->source_name;
    ku_parse_tree_t parse_tree = ku_parse(lex, input_kind);
    ku_obj_t module_fun = ku_compile(&parse_tree, source_name, input_kind == KU_PARSE_SINGLE_INPUT);
    ku_obj_t ret = globals != nullptr ? ku_call_function_0(module_fun) : module_fun;
    nlr_pop_jump_callback(true);
    return ret;
}

// ---------------------------------------------------------------------------
// Code objects.

struct ku_obj_code_t {
    ku_obj_base_t base;
    ku_obj_t module_fun;
};

KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_code, KU_QSTR_code, 0);

// The source text of [src]: a str, bytes or any object with a buffer.
static const char *source_text(ku_obj_t src, size_t *len) {
    if (ku_obj_is_qstr(src) || ku_obj_is_str_or_bytes(src)) {
        return ku_obj_str_get_data(src, len);
    }
    ku_buffer_info_t info;
    ku_get_buffer_raise(src, &info, KU_BUF_READ);
    *len = info.len;
    return static_cast<const char *>(info.buf);
}

// compile(src, filename, mode)
static ku_obj_t builtin_compile(ku_obj_t src, ku_obj_t filename, ku_obj_t mode_in) {
    size_t len;
    const char *text = source_text(src, &len);
    size_t name_len;
    const char *name = ku_obj_str_get_data(filename, &name_len);
    qstr mode = ku_obj_is_qstr(mode_in) ? ku_obj_qstr_value(mode_in) : KU_QSTRnull;
    ku_parse_input_kind_t kind;
    if (mode == KU_QSTR_exec) {
        kind = KU_PARSE_FILE_INPUT;
    } else if (mode == KU_QSTR_eval) {
        kind = KU_PARSE_EVAL_INPUT;
    } else if (mode == KU_QSTR_single) {
        kind = KU_PARSE_SINGLE_INPUT;
    } else {
        ku_raise_ValueError(KU_ERROR_TEXT("bad compile mode"));
    }
    ku_lexer_t *lex = ku_lexer_new_from_str_len(qstr_from_strn(name, name_len), text, len, 0);
    auto *code = ku_obj_malloc<ku_obj_code_t>(&ku_type_code);
    code->module_fun = ku_parse_compile_execute(lex, kind, nullptr, nullptr);
    return KU_OBJ_FROM_PTR(code);
}
KU_DEFINE_CONST_FUN_OBJ_3(ku_builtin_compile_obj, builtin_compile);

// ---------------------------------------------------------------------------
// eval and exec.

static ku_obj_dict_t *namespace_arg(ku_obj_t arg, ku_obj_dict_t *current) {
    if (arg == ku_const_none) {
        return current;
    }
    // Only exact dicts: the name lookups work on the map directly.
    if (!ku_obj_is_obj(arg) || ku_obj_get_type(arg) != &ku_type_dict) {
        ku_raise_msg(&ku_type_TypeError, nullptr);
    }
    return ku_obj_to_ptr<ku_obj_dict_t>(arg);
}

// Runs a code object's module function with [globals] and [locals].
static ku_obj_t run_code(ku_obj_t code_in, ku_obj_dict_t *globals, ku_obj_dict_t *locals) {
    ku_obj_t fun = ku_obj_to_ptr<ku_obj_code_t>(code_in)->module_fun;
    auto *fun_bc = ku_obj_to_ptr<ku_obj_fun_bc_t>(fun);
    // The context belongs to this one compiled unit, so rebinding it changes
    // nothing but this code object's future runs.
    const_cast<ku_module_context_t *>(fun_bc->context)->module.globals = globals;
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ku_globals_get();
    ctx.locals = ku_locals_get();
    ku_globals_set(globals);
    ku_locals_set(locals);
    nlr_push_jump_callback(&ctx.callback, ku_globals_locals_set_from_nlr_jump_callback);
    ku_obj_t ret = ku_call_function_0(fun);
    nlr_pop_jump_callback(true);
    return ret;
}

static ku_obj_t eval_exec(size_t n_args, const ku_obj_t *args, ku_parse_input_kind_t kind) {
    ku_obj_dict_t *globals = namespace_arg(n_args > 1 ? args[1] : ku_const_none, ku_globals_get());
    // Without locals, code given its own globals runs entirely in them.
    ku_obj_dict_t *locals;
    if (n_args > 2 && args[2] != ku_const_none) {
        locals = namespace_arg(args[2], nullptr);
    } else if (n_args > 1 && args[1] != ku_const_none) {
        locals = globals;
    } else {
        locals = ku_locals_get();
    }
    if (ku_obj_is_obj(args[0]) && ku_obj_get_type(args[0]) == &ku_type_code) {
        return run_code(args[0], globals, locals);
    }
    size_t len;
    const char *text = source_text(args[0], &len);
    ku_lexer_t *lex = ku_lexer_new_from_str_len(KU_QSTR__0x3c_string_0x3e_, text, len, 0);
    return ku_parse_compile_execute(lex, kind, globals, locals);
}

static ku_obj_t builtin_eval(size_t n_args, const ku_obj_t *args) {
    return eval_exec(n_args, args, KU_PARSE_EVAL_INPUT);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_builtin_eval_obj, 1, 3, builtin_eval);

static ku_obj_t builtin_exec(size_t n_args, const ku_obj_t *args) {
    eval_exec(n_args, args, KU_PARSE_FILE_INPUT);
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_builtin_exec_obj, 1, 3, builtin_exec);
