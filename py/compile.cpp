// The compiler's tree walk: one handler per parse rule, run once per pass.
//
// Every pass walks a scope's tree with the same calls into the bytecode
// emitter, so the passes cannot disagree about what is emitted: the scope
// pass only collects names (the emitter writes nothing), the stack-size
// pass measures, the code-size pass lays out, the emit passes write. Labels
// are numbered afresh per walk in the same order, so label k of one pass is
// label k of the next. Compile errors are only ever found in the scope pass
// (the walk is the same in every pass); the first one is kept and the walk
// then does nothing more, so the emitter never sees a half-compiled scope.
#include "py/compile.h"

#include "py/compile_walk.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// Labels share their 16 bits with the for-loop flag of unwind jumps, and
// the last label with the flag must stay below INVALID_LABEL.
constexpr size_t KU_COMPILE_MAX_LABELS = KU_EMIT_BREAK_FROM_FOR - 1;
static_assert(((KU_COMPILE_MAX_LABELS - 1) | KU_EMIT_BREAK_FROM_FOR) < INVALID_LABEL);

// The star positions of a call are bits of a small integer: bit 30 would be
// its sign.
constexpr size_t KU_COMPILE_MAX_STAR_ARG_POS = 29;
// A call's positional and keyword counts, and the items before and after
// the star of an unpacking, are one byte each in their operand.
constexpr size_t KU_COMPILE_MAX_CALL_ARGS = 255;

static void compile_comprehension(compiler_t *comp, ku_parse_node_struct_t *pns, scope_kind_t kind);
static void compile_atom_brace_helper(compiler_t *comp, ku_parse_node_struct_t *pns,
                                      bool create_map);
static void compile_namedexpr_helper(compiler_t *comp, ku_parse_node_t pn_name,
                                     ku_parse_node_t pn_expr);

// ---------------------------------------------------------------------------
// Small helpers.

void compile_syntax_error(compiler_t *comp, ku_parse_node_t pn, ku_rom_error_text_t msg) {
    if (comp->compile_error != KU_OBJ_VOID) {
        return; // only the first error is reported
    }
    comp->compile_error = ku_obj_new_exception_msg(&ku_type_SyntaxError, msg);
    size_t line = 0;
    if (ku_parse_node_is_struct(pn)) {
        line = ku_parse_node_struct(pn)->source_line;
    }
    comp->compile_error_line = line != 0 ? line : comp->cur_line;
}

size_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= KU_COMPILE_MAX_LABELS) {
        // So many labels cannot come with jumps that fit their encoding.
        ku_raise_RuntimeError(KU_ERROR_TEXT("bytecode overflow"));
    }
    return comp->next_label++;
}

void apply_to_single_or_list(compiler_t *comp, ku_parse_node_t pn, size_t list_rule,
                             apply_list_fun_t f) {
    ku_parse_node_t *nodes;
    size_t n = ku_parse_node_extract_list(&pn, list_rule, &nodes);
    for (size_t i = 0; i < n; ++i) {
        f(comp, nodes[i]);
    }
}

static void compile_generic_all_nodes(compiler_t *comp, ku_parse_node_struct_t *pns) {
    for (size_t i = 0; i < num_nodes(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
    }
}

static void compile_generic_tuple(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_generic_all_nodes(comp, pns);
    ku_emit_bc_build(comp->emit, num_nodes(pns), KU_EMIT_BUILD_TUPLE);
}

void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KU_PASS_SCOPE) {
        // An unknown name is a global until the scope analysis says otherwise.
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    }
    ku_emit_common_id_op(comp->emit, &ku_emit_bc_load_id_ops, comp->scope_cur, qst);
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KU_PASS_SCOPE) {
        ku_emit_common_get_id_for_modification(comp->scope_cur, qst);
    }
    ku_emit_common_id_op(comp->emit, &ku_emit_bc_store_id_ops, comp->scope_cur, qst);
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KU_PASS_SCOPE) {
        ku_emit_common_get_id_for_modification(comp->scope_cur, qst);
    }
    ku_emit_common_id_op(comp->emit, &ku_emit_bc_delete_id_ops, comp->scope_cur, qst);
}

// The scope created for a definition node is kept in its extra slot.
static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, ku_parse_node_t pn,
                                   uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *last = comp->scope_head;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = scope;
    }
    return scope;
}

void compile_increase_except_level(compiler_t *comp, size_t label, int kind) {
    ku_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) {
    KU_ASSERT(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
    ku_emit_bc_end_finally(comp->emit);
}

loop_state_t compile_loop_begin(compiler_t *comp, size_t break_label, size_t continue_label) {
    loop_state_t saved = {comp->break_label, comp->continue_label,
                          comp->break_continue_except_level};
    comp->break_label = static_cast<uint16_t>(break_label);
    comp->continue_label = static_cast<uint16_t>(continue_label);
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

void compile_loop_end(compiler_t *comp, const loop_state_t &saved) {
    comp->break_label = saved.break_label;
    comp->continue_label = saved.continue_label;
    comp->break_continue_except_level = saved.break_continue_except_level;
}

// ---------------------------------------------------------------------------
// Conditions.

// Jumps to [label] when [pn] has truth value [jump_if]; `and`, `or` and
// `not` become jumps instead of values, constants need no test.
void c_if_cond(compiler_t *comp, ku_parse_node_t pn, bool jump_if, size_t label) {
    if (ku_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            ku_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (ku_parse_node_is_const_true(pn)) {
        if (jump_if) {
            ku_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (ku_parse_node_is_struct(pn)) {
        ku_parse_node_struct_t *pns = pns_of(pn);
        size_t n = num_nodes(pns);
        unsigned kind = ku_parse_node_struct_kind(pns);
        if (kind == RULE_or_test || kind == RULE_and_test) {
            // An `or` that jumps on true and an `and` that jumps on false
            // jump from any operand; otherwise only the last operand decides
            // and the others skip past it.
            bool any_operand_jumps = (kind == RULE_or_test) == jump_if;
            if (any_operand_jumps) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                size_t label_done = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label_done);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                ku_emit_bc_label_assign(comp->emit, label_done);
            }
            return;
        }
        if (kind == RULE_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    ku_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// ---------------------------------------------------------------------------
// Trailers and calls.

// The function (or method and self) is on the stack; compiles the argument
// list [pn_arglist] and the call. [n_positional_extra] values already pushed
// after the function count as leading positional arguments.
static void compile_trailer_paren_helper(compiler_t *comp, ku_parse_node_t pn_arglist,
                                         bool is_method_call, size_t n_positional_extra) {
    ku_parse_node_t *args;
    size_t n_args = ku_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);

    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    unsigned star_flags = 0;
    ku_uint_t star_args = 0; // bit i: positional slot i is a * expansion
    for (size_t i = 0; i < n_args; ++i) {
        ku_parse_node_t arg = args[i];
        unsigned kind = ku_parse_node_is_struct(arg) ? ku_parse_node_struct_kind(pns_of(arg))
                                                     : unsigned(KU_PARSE_NUM_RULES);
        if (kind == RULE_arglist_star) {
            if ((star_flags & KU_EMIT_STAR_FLAG_DOUBLE) != 0) {
                compile_syntax_error(comp, arg, KU_ERROR_TEXT("* arg after **"));
                return;
            }
            if (n_positional > KU_COMPILE_MAX_STAR_ARG_POS) {
                compile_syntax_error(comp, arg, KU_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= KU_EMIT_STAR_FLAG_SINGLE;
            star_args |= ku_uint_t(1) << n_positional;
            compile_node(comp, pns_of(arg)->nodes[0]);
            n_positional += 1;
        } else if (kind == RULE_arglist_dbl_star) {
            // A ** expansion is a keyword pair with a null name.
            star_flags |= KU_EMIT_STAR_FLAG_DOUBLE;
            ku_emit_bc_load_null(comp->emit);
            compile_node(comp, pns_of(arg)->nodes[0]);
            n_keyword += 1;
        } else if (kind == RULE_argument) {
            ku_parse_node_struct_t *pns_arg = pns_of(arg);
            bool is_positional = is_struct_kind(pns_arg->nodes[1], RULE_comp_for) ||
                                 is_struct_kind(pns_arg->nodes[1], RULE_argument_3);
            if (is_positional && (star_flags & KU_EMIT_STAR_FLAG_DOUBLE) != 0) {
                compile_syntax_error(comp, arg, KU_ERROR_TEXT("positional arg after **"));
                return;
            }
            if (is_positional && n_keyword > 0) {
                compile_syntax_error(comp, arg, KU_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            if (is_struct_kind(pns_arg->nodes[1], RULE_argument_3)) {
                // f(x := v)
                compile_namedexpr_helper(comp, pns_arg->nodes[0],
                                         pns_of(pns_arg->nodes[1])->nodes[0]);
                n_positional += 1;
            } else if (is_struct_kind(pns_arg->nodes[1], RULE_comp_for)) {
                // f(x for x in y): a generator expression argument
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                n_positional += 1;
            } else {
                if (!ku_parse_node_is_id(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, arg,
                                         KU_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                ku_emit_bc_load_const_str(comp->emit, leaf_qstr(pns_arg->nodes[0]));
                compile_node(comp, pns_arg->nodes[1]);
                n_keyword += 1;
            }
        } else {
            // A plain positional argument.
            if ((star_flags & KU_EMIT_STAR_FLAG_DOUBLE) != 0) {
                compile_syntax_error(comp, arg, KU_ERROR_TEXT("positional arg after **"));
                return;
            }
            if (n_keyword > 0) {
                compile_syntax_error(comp, arg, KU_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            compile_node(comp, arg);
            n_positional += 1;
        }
    }

    if (n_positional > KU_COMPILE_MAX_CALL_ARGS || n_keyword > KU_COMPILE_MAX_CALL_ARGS) {
        compile_syntax_error(comp, pn_arglist, KU_ERROR_TEXT("too many args"));
        return;
    }
    if (star_flags != 0) {
        ku_emit_bc_load_const_small_int(comp->emit, static_cast<ku_int_t>(star_args));
    }
    if (is_method_call) {
        ku_emit_bc_call_method(comp->emit, n_positional, n_keyword, star_flags);
    } else {
        ku_emit_bc_call_function(comp->emit, n_positional, n_keyword, star_flags);
    }
}

static void compile_trailer_paren(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ku_emit_bc_subscr(comp->emit, KU_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[0]), KU_EMIT_ATTR_LOAD);
}

// Compiles trailers [begin, end) of an atom expression whose subject is on
// the stack; `.name(...)` becomes a method call without a bound method.
void compile_trailers(compiler_t *comp, ku_parse_node_t *trailers, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        if (i + 1 < end && is_struct_kind(trailers[i], RULE_trailer_period) &&
            is_struct_kind(trailers[i + 1], RULE_trailer_paren)) {
            ku_emit_bc_load_method(comp->emit, leaf_qstr(pns_of(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_of(trailers[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// The trailers of an atom_expr node (its second child), as an array.
size_t atom_expr_trailers(ku_parse_node_struct_t *pns, ku_parse_node_t **trailers) {
    return ku_parse_node_extract_list(&pns->nodes[1], RULE_atom_expr_trailers, trailers);
}

// {}, {k: v} or {k: v, ...}: not a set, not a comprehension.
static bool is_dict_display(ku_parse_node_t pn_brace) {
    if (!is_struct_kind(pn_brace, RULE_atom_brace)) {
        return false;
    }
    ku_parse_node_t pn = pns_of(pn_brace)->nodes[0];
    if (ku_parse_node_is_null(pn) || is_struct_kind(pn, RULE_dictorsetmaker_item)) {
        return true;
    }
    return is_struct_kind(pn, RULE_dictorsetmaker) &&
           is_struct_kind(pns_of(pn)->nodes[0], RULE_dictorsetmaker_item) &&
           is_struct_kind(pns_of(pn)->nodes[1], RULE_dictorsetmaker_list);
}

static void compile_atom_expr_normal(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ku_parse_node_t *trailers;
    size_t n = atom_expr_trailers(pns, &trailers);
    if (n == 0) {
        return; // `await x` without trailers
    }
    size_t i = 0;
    bool first_is_empty_call = is_struct_kind(trailers[0], RULE_trailer_paren) &&
                               ku_parse_node_is_null(pns_of(trailers[0])->nodes[0]);
    if (comp->scope_cur->kind == SCOPE_FUNCTION && ku_parse_node_is_id(pns->nodes[0]) &&
        leaf_qstr(pns->nodes[0]) == KU_QSTR_super && first_is_empty_call) {
        // super() in a function: the class comes from the __class__ cell of
        // the class body and the instance is the first parameter.
        compile_load_id(comp, KU_QSTR___class__);
        const id_info_t *self = nullptr;
        for (size_t k = 0; k < comp->scope_cur->id_info_len; ++k) {
            if ((comp->scope_cur->id_info[k].flags & ID_IS_PARAM) != 0) {
                self = &comp->scope_cur->id_info[k];
                break;
            }
        }
        if (self == nullptr) {
            compile_syntax_error(comp, trailers[0], KU_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_load_id(comp, self->qst);
        if (n >= 3 && is_struct_kind(trailers[1], RULE_trailer_period) &&
            is_struct_kind(trailers[2], RULE_trailer_paren)) {
            // super().m(...): look the method up without a super object
            ku_emit_bc_load_method(comp->emit, leaf_qstr(pns_of(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, pns_of(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            ku_emit_bc_call_function(comp->emit, 2, 0, 0);
            i = 1;
        }
    } else if (ku_parse_node_is_id(pns->nodes[0]) &&
               leaf_qstr(pns->nodes[0]) == KU_QSTR_OrderedDict &&
               is_struct_kind(trailers[0], RULE_trailer_paren) &&
               is_dict_display(pns_of(trailers[0])->nodes[0])) {
        // OrderedDict({...}): the items go straight into the new dict, in
        // their order, instead of through an unordered one.
        ku_emit_bc_call_function(comp->emit, 0, 0, 0);
        compile_atom_brace_helper(comp, pns_of(pns_of(trailers[0])->nodes[0]), false);
        i = 1;
    }
    compile_trailers(comp, trailers, i, n);
}

// ---------------------------------------------------------------------------
// Assignment targets.

void c_assign(compiler_t *comp, ku_parse_node_t pn, assign_kind_t assign_kind);

static void c_assign_atom_expr(compiler_t *comp, ku_parse_node_struct_t *pns,
                               assign_kind_t assign_kind) {
    ku_parse_node_t *trailers;
    size_t n = atom_expr_trailers(pns, &trailers);
    ku_parse_node_t last = trailers[n - 1];
    if (assign_kind != ASSIGN_AUG_STORE) {
        // The augmented store finds base (and index) left by the load.
        compile_node(comp, pns->nodes[0]);
        compile_trailers(comp, trailers, 0, n - 1);
    }
    if (is_struct_kind(last, RULE_trailer_bracket)) {
        if (assign_kind == ASSIGN_AUG_STORE) {
            ku_emit_bc_rot_three(comp->emit);
            ku_emit_bc_subscr(comp->emit, KU_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, pns_of(last)->nodes[0]);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                ku_emit_bc_dup_top_two(comp->emit);
                ku_emit_bc_subscr(comp->emit, KU_EMIT_SUBSCR_LOAD);
            } else {
                ku_emit_bc_subscr(comp->emit, KU_EMIT_SUBSCR_STORE);
            }
        }
        return;
    }
    if (is_struct_kind(last, RULE_trailer_period)) {
        qstr attr = leaf_qstr(pns_of(last)->nodes[0]);
        if (assign_kind == ASSIGN_AUG_LOAD) {
            ku_emit_bc_dup_top(comp->emit);
            ku_emit_bc_attr(comp->emit, attr, KU_EMIT_ATTR_LOAD);
        } else {
            if (assign_kind == ASSIGN_AUG_STORE) {
                ku_emit_bc_rot_two(comp->emit);
            }
            ku_emit_bc_attr(comp->emit, attr, KU_EMIT_ATTR_STORE);
        }
        return;
    }
    compile_syntax_error(comp, pn_of(pns),
                         KU_ERROR_TEXT("can't assign to expression"));
}

// Unpacks the value on the stack into [n] targets, at most one of them starred.
static void c_assign_tuple(compiler_t *comp, size_t n, ku_parse_node_t *targets) {
    size_t star_index = n;
    for (size_t i = 0; i < n; ++i) {
        if (is_struct_kind(targets[i], RULE_star_expr)) {
            if (star_index != n) {
                compile_syntax_error(comp, targets[i], KU_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == n) {
        ku_emit_bc_unpack_sequence(comp->emit, n);
    } else if (star_index > KU_COMPILE_MAX_CALL_ARGS ||
               n - star_index - 1 > KU_COMPILE_MAX_CALL_ARGS) {
        compile_syntax_error(comp, targets[star_index], KU_ERROR_TEXT("too many args"));
        return;
    } else {
        ku_emit_bc_unpack_ex(comp->emit, star_index, n - star_index - 1);
    }
    for (size_t i = 0; i < n; ++i) {
        if (i == star_index) {
            c_assign(comp, pns_of(targets[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, targets[i], ASSIGN_STORE);
        }
    }
}

// Stores the value on the stack into the target [pn] (or, for augmented
// assignment, loads the target first and stores it afterwards).
void c_assign(compiler_t *comp, ku_parse_node_t pn, assign_kind_t assign_kind) {
    if (comp->compile_error != KU_OBJ_VOID) {
        return;
    }
    if (ku_parse_node_is_id(pn)) {
        if (assign_kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (ku_parse_node_is_struct(pn)) {
        ku_parse_node_struct_t *pns = pns_of(pn);
        ku_parse_node_struct_t *items = nullptr; // a sequence target
        switch (ku_parse_node_struct_kind(pns)) {
            case RULE_atom_expr_normal:
                c_assign_atom_expr(comp, pns, assign_kind);
                return;
            case RULE_testlist_star_expr:
            case RULE_exprlist:
                items = pns;
                break;
            case RULE_atom_paren:
                // () is not a target; (a, b) holds a testlist_comp.
                if (is_struct_kind(pns->nodes[0], RULE_testlist_comp)) {
                    items = pns_of(pns->nodes[0]);
                }
                break;
            case RULE_atom_bracket:
                if (assign_kind != ASSIGN_STORE) {
                    break;
                }
                if (ku_parse_node_is_null(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, nullptr); // [] = x: x must be empty
                    return;
                }
                if (!is_struct_kind(pns->nodes[0], RULE_testlist_comp)) {
                    c_assign_tuple(comp, 1, pns->nodes); // [a] = x
                    return;
                }
                items = pns_of(pns->nodes[0]);
                break;
            default:
                break;
        }
        if (items != nullptr && assign_kind == ASSIGN_STORE &&
            !(ku_parse_node_struct_kind(items) == RULE_testlist_comp &&
              testlist_comp_has_comp_for(items))) {
            c_assign_tuple(comp, num_nodes(items), items->nodes);
            return;
        }
    }
    compile_syntax_error(comp, pn, KU_ERROR_TEXT("can't assign to expression"));
}

// ---------------------------------------------------------------------------
// Functions, lambdas, classes and comprehensions.

// Makes the function or closure for [this_scope] in the current scope; the
// defaults (if any) are already on the stack.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= SCOPE_HAS_KWDEFAULTS;
    }
    this_scope->num_def_pos_args = static_cast<uint16_t>(n_pos_defaults);

    // The cells the new function uses, loaded as cell objects (not their
    // contents) in the order this scope lists them.
    size_t n_free = 0;
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < comp->scope_cur->id_info_len; ++i) {
            const id_info_t *id = &comp->scope_cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < this_scope->id_info_len; ++j) {
                const id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    ku_emit_bc_load_local(comp->emit, id->qst, id->local_num,
                                          KU_EMIT_IDOP_LOCAL_FAST);
                    n_free += 1;
                }
            }
        }
    }
    if (n_free == 0) {
        ku_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        ku_emit_bc_make_closure(comp->emit, this_scope, n_free, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a definition, in the defining scope: its default value.
static void compile_funcdef_lambdef_param(compiler_t *comp, ku_parse_node_t pn) {
    unsigned kind = ku_parse_node_is_struct(pn) ? ku_parse_node_struct_kind(pns_of(pn))
                                                : unsigned(KU_PARSE_NUM_RULES);
    if (kind == RULE_typedargslist_star || kind == RULE_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (kind == RULE_typedargslist_dbl_star || kind == RULE_varargslist_dbl_star) {
        return;
    }
    ku_parse_node_t pn_id = pn;
    ku_parse_node_t pn_equal = KU_PARSE_NODE_NULL;
    if (kind == RULE_typedargslist_name) {
        pn_id = pns_of(pn)->nodes[0]; // name, annotation (ignored), default
        pn_equal = pns_of(pn)->nodes[2];
    } else if (kind == RULE_varargslist_name) {
        pn_id = pns_of(pn)->nodes[0]; // name, default
        pn_equal = pns_of(pn)->nodes[1];
    }

    if (ku_parse_node_is_null(pn_equal)) {
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn,
                                 KU_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
        return;
    }
    // Keyword-only defaults go into a dict, built after the tuple of the
    // positional defaults so that both end up in a fixed order.
    comp->num_dict_params += 1;
    if (comp->num_dict_params == 1) {
        if (comp->num_default_params > 0) {
            ku_emit_bc_build(comp->emit, comp->num_default_params, KU_EMIT_BUILD_TUPLE);
        } else {
            ku_emit_bc_load_null(comp->emit);
        }
        ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_MAP);
    }
    compile_node(comp, pn_equal);
    ku_emit_bc_load_const_str(comp->emit, leaf_qstr(pn_id));
    ku_emit_bc_store_map(comp->emit);
}

// The defaults of a def or lambda, then its function or closure.
static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ku_parse_node_t pn_params,
                                    size_t list_rule) {
    // A default can itself hold a lambda, which comes back here.
    bool saved_have_star = comp->have_star;
    uint16_t saved_num_dict_params = comp->num_dict_params;
    uint16_t saved_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, list_rule, compile_funcdef_lambdef_param);

    if (comp->compile_error == KU_OBJ_VOID) {
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            ku_emit_bc_build(comp->emit, comp->num_default_params, KU_EMIT_BUILD_TUPLE);
            ku_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = saved_have_star;
    comp->num_dict_params = saved_num_dict_params;
    comp->num_default_params = saved_num_default_params;
}

// def NAME(params) -> ret: body; nodes: name, params, return annotation,
// body, scope slot. Leaves the function on the stack; returns its name.
static qstr compile_funcdef_helper(compiler_t *comp, ku_parse_node_struct_t *pns,
                                   uint16_t emit_options) {
    if (comp->pass == KU_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION,
                                        pn_of(pns), emit_options);
        pns->nodes[4] = reinterpret_cast<ku_parse_node_t>(s);
    }
    scope_t *fscope = reinterpret_cast<scope_t *>(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], RULE_typedargslist);
    return fscope->simple_name;
}

void compile_funcdef(compiler_t *comp, ku_parse_node_struct_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

// lambda params: body; nodes: params, body, scope slot.
static void compile_lambdef(compiler_t *comp, ku_parse_node_struct_t *pns) {
    if (comp->pass == KU_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, pn_of(pns),
                                        comp->scope_cur->emit_options);
        pns->nodes[2] = reinterpret_cast<ku_parse_node_t>(s);
    }
    scope_t *lscope = reinterpret_cast<scope_t *>(pns->nodes[2]);
    compile_funcdef_lambdef(comp, lscope, pns->nodes[0], RULE_varargslist);
}

// class NAME(args): body; nodes: name, args, body, scope slot. Leaves the
// class on the stack; returns its name.
static qstr compile_classdef_helper(compiler_t *comp, ku_parse_node_struct_t *pns,
                                    uint16_t emit_options) {
    if (comp->pass == KU_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, pn_of(pns),
                                        emit_options);
        pns->nodes[3] = reinterpret_cast<ku_parse_node_t>(s);
    }
    scope_t *cscope = reinterpret_cast<scope_t *>(pns->nodes[3]);

    // __build_class__(body function, name, *bases, **keywords)
    ku_emit_bc_load_build_class(comp->emit);
    close_over_variables_etc(comp, cscope, 0, 0);
    ku_emit_bc_load_const_str(comp->emit, cscope->simple_name);
    ku_parse_node_t parents = pns->nodes[1];
    if (is_struct_kind(parents, RULE_classdef_2)) {
        parents = KU_PARSE_NODE_NULL; // class C(): empty parentheses
    }
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

static void compile_classdef(compiler_t *comp, ku_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// A comprehension [pns] (element, comp_for): its function is called with
// the iterator of the first iterable, evaluated here in the enclosing scope.
static void compile_comprehension(compiler_t *comp, ku_parse_node_struct_t *pns,
                                  scope_kind_t kind) {
    ku_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    if (comp->pass == KU_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, pn_of(pns),
                                        comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = reinterpret_cast<ku_parse_node_t>(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns_comp_for->nodes[3]);
    close_over_variables_etc(comp, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        // The generator outlives this frame, so its iterator lives on the heap.
        ku_emit_bc_get_iter(comp->emit, false);
    }
    ku_emit_bc_call_function(comp->emit, 1, 0, 0);
}

// True for `@kuvio.<name>` decorators, which select the emitter and are
// not called; [name_nodes] is the dotted name of the decorator.
static bool compile_built_in_decorator(compiler_t *comp, ku_parse_node_t pn_decorator,
                                       size_t name_len, ku_parse_node_t *name_nodes,
                                       uint16_t *emit_options) {
    if (leaf_qstr(name_nodes[0]) != KU_QSTR_kuvio) {
        return false;
    }
    if (name_len != 2 || leaf_qstr(name_nodes[1]) != KU_QSTR_bytecode ||
        !ku_parse_node_is_null(pns_of(pn_decorator)->nodes[1])) {
        compile_syntax_error(comp, pn_decorator, KU_ERROR_TEXT("invalid kuvio decorator"));
        return true;
    }
    *emit_options = KU_EMIT_OPT_BYTECODE;
    return true;
}

static void compile_decorated(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t *decorators;
    size_t n = ku_parse_node_extract_list(&pns->nodes[0], RULE_decorators, &decorators);
    uint16_t emit_options = comp->scope_cur->emit_options;

    // Each decorator expression is evaluated before the definition.
    size_t n_built_in = 0;
    for (size_t i = 0; i < n; ++i) {
        ku_parse_node_struct_t *pns_decorator = pns_of(decorators[i]);
        ku_parse_node_t *name_nodes;
        size_t name_len =
            ku_parse_node_extract_list(&pns_decorator->nodes[0], RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, decorators[i], name_len, name_nodes, &emit_options)) {
            n_built_in += 1;
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; ++j) {
            ku_emit_bc_attr(comp->emit, leaf_qstr(name_nodes[j]), KU_EMIT_ATTR_LOAD);
        }
        if (!ku_parse_node_is_null(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]); // @f(args)
        }
    }
    if (comp->compile_error != KU_OBJ_VOID) {
        return;
    }

    ku_parse_node_struct_t *pns_body = pns_of(pns->nodes[1]);
    qstr body_name;
    switch (ku_parse_node_struct_kind(pns_body)) {
        case RULE_funcdef:
            body_name = compile_funcdef_helper(comp, pns_body, emit_options);
            break;
        case RULE_async_funcdef: {
            ku_parse_node_struct_t *pns_def = pns_of(pns_body->nodes[0]);
            body_name = compile_funcdef_helper(comp, pns_def, emit_options);
            reinterpret_cast<scope_t *>(pns_def->nodes[4])->scope_flags |=
                SCOPE_IS_GENERATOR | SCOPE_IS_ASYNC;
            break;
        }
        default:
            body_name = compile_classdef_helper(comp, pns_body, emit_options);
            break;
    }

    for (size_t i = 0; i < n - n_built_in; ++i) {
        ku_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// ---------------------------------------------------------------------------
// Generators and the async forms.

// Delegates to the iterator of the value on the stack.
static void compile_yield_from(compiler_t *comp) {
    ku_emit_bc_get_iter(comp->emit, false);
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_FROM);
}

// Awaits obj.method() for the object on the stack.
void compile_await_object_method(compiler_t *comp, qstr method) {
    ku_emit_bc_load_method(comp->emit, method, false);
    ku_emit_bc_call_method(comp->emit, 0, 0, 0);
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_FROM);
}

static bool scope_may_yield(const scope_t *scope) {
    return scope->kind == SCOPE_FUNCTION || scope->kind == SCOPE_LAMBDA;
}

static void compile_yield_expr(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t pn = pn_of(pns);
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("'yield' outside function"));
        return;
    }
    ku_parse_node_t arg = pns->nodes[0];
    if (ku_parse_node_is_null(arg)) {
        ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
        ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_VALUE);
    } else if (is_struct_kind(arg, RULE_yield_arg_from)) {
        if ((comp->scope_cur->scope_flags & SCOPE_IS_ASYNC) != 0) {
            compile_syntax_error(comp, pn, KU_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pns_of(arg)->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, arg);
        ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_VALUE);
    }
}

static void compile_atom_expr_await(compiler_t *comp, ku_parse_node_struct_t *pns) {
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, pn_of(pns),
                             KU_ERROR_TEXT("'await' outside function"));
        return;
    }
    // nodes: atom, trailers, as for a plain atom expression
    compile_atom_expr_normal(comp, pns);
    compile_await_object_method(comp, KU_QSTR___await__);
}

// ---------------------------------------------------------------------------
// Expressions.

// The comprehensions between [inner] and [owner] that read [target] took it
// for a global; now that [owner] binds it they close over it, outermost
// first, so that each finds the free variable of the one around it.
static void close_over_in_comprehensions(scope_t *inner, scope_t *owner, qstr target) {
    scope_t *outer = inner->parent;
    if (outer == owner) {
        return;
    }
    close_over_in_comprehensions(outer, owner, target);
    id_info_t *id = scope_find(outer, target);
    if (id != nullptr && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        scope_check_to_close_over(outer, id);
    }
}

// `name := value` inside a comprehension (scope pass): the name belongs to
// the nearest enclosing scope that is not a comprehension and is assigned
// there; the comprehension reaches it as a global of the module or as a free
// variable of that function.
static void declare_comprehension_target(compiler_t *comp, ku_parse_node_t pn_name, qstr target) {
    scope_t *scope = comp->scope_cur;
    scope_t *owner = scope->parent;
    while (scope_is_comp_like(owner->kind)) {
        owner = owner->parent;
    }
    if (owner->kind == SCOPE_CLASS) {
        // A class body's names are not visible inside the comprehension.
        compile_syntax_error(
            comp, pn_name,
            KU_ERROR_TEXT("assignment expression within a comprehension cannot be used in a class body"));
        return;
    }
    id_info_t *id_owner = ku_emit_common_get_id_for_modification(owner, target);
    id_info_t *id = scope_find_or_add_id(scope, target, ID_INFO_KIND_UNDECIDED);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        // Read earlier in this comprehension (`t := t + v`), which took it
        // for a global until now.
        id->kind = ID_INFO_KIND_UNDECIDED;
    }
    if (owner->kind == SCOPE_MODULE || id_owner->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_declare_global(comp, pn_name, id);
        return;
    }
    close_over_in_comprehensions(scope, owner, target);
    compile_declare_nonlocal(comp, pn_name, id);
}

static void compile_namedexpr_helper(compiler_t *comp, ku_parse_node_t pn_name,
                                     ku_parse_node_t pn_expr) {
    if (!ku_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, KU_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    ku_emit_bc_dup_top(comp->emit);

    qstr target = leaf_qstr(pn_name);
    if (comp->pass == KU_PASS_SCOPE && scope_is_comp_like(comp->scope_cur->kind)) {
        declare_comprehension_target(comp, pn_name, target);
    }
    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

static void compile_test_if_expr(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // nodes: value, test_if_else(condition, other value)
    ku_parse_node_struct_t *pns_else = pns_of(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    ku_emit_bc_jump(comp->emit, l_end);
    ku_emit_bc_label_assign(comp->emit, l_fail);
    ku_emit_bc_adjust_stack_size(comp->emit, -1); // only one of the values is pushed
    compile_node(comp, pns_else->nodes[1]);
    ku_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_or_and_test(compiler_t *comp, ku_parse_node_struct_t *pns, bool cond) {
    size_t l_end = comp_next_label(comp);
    size_t n = num_nodes(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            ku_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    ku_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_or_test(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_or_and_test(comp, pns, true);
}

static void compile_and_test(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_or_and_test(comp, pns, false);
}

static void compile_not_test_2(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ku_emit_bc_unary_op(comp->emit, KU_UNARY_OP_NOT);
}

// The operator of a comparison: a token leaf or a not-in / is / is-not node.
static ku_binary_op_t comparison_op(ku_parse_node_t pn) {
    if (ku_parse_node_is_token(pn)) {
        auto tok = static_cast<ku_token_kind_t>(ku_parse_node_leaf_arg(pn));
        if (tok == KU_TOKEN_KW_IN) {
            return KU_BINARY_OP_IN;
        }
        static_assert(KU_BINARY_OP_LESS == KU_TOKEN_OP_LESS - 52);
        static_assert(KU_BINARY_OP_NOT_EQUAL == KU_TOKEN_OP_NOT_EQUAL - 52);
        return static_cast<ku_binary_op_t>(tok - 52);
    }
    ku_parse_node_struct_t *pns = pns_of(pn);
    if (ku_parse_node_struct_kind(pns) == RULE_comp_op_not_in) {
        return KU_BINARY_OP_NOT_IN;
    }
    return ku_parse_node_is_null(pns->nodes[0]) ? KU_BINARY_OP_IS : KU_BINARY_OP_IS_NOT;
}

// a < b < c: each middle operand is kept for the next comparison, and the
// first false result short-circuits.
static void compile_comparison(compiler_t *comp, ku_parse_node_struct_t *pns) {
    size_t n = num_nodes(pns); // operand, op, operand, op, ...
    compile_node(comp, pns->nodes[0]);
    bool chained = n > 3;
    size_t l_fail = chained ? comp_next_label(comp) : 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool last = i + 2 >= n;
        compile_node(comp, pns->nodes[i + 1]);
        if (!last) {
            ku_emit_bc_dup_top(comp->emit);
            ku_emit_bc_rot_three(comp->emit);
        }
        ku_emit_bc_binary_op(comp->emit, comparison_op(pns->nodes[i]));
        if (!last) {
            ku_emit_bc_jump_if_or_pop(comp->emit, false, l_fail);
        }
    }
    if (chained) {
        size_t l_end = comp_next_label(comp);
        ku_emit_bc_jump(comp->emit, l_end);
        ku_emit_bc_label_assign(comp->emit, l_fail);
        ku_emit_bc_adjust_stack_size(comp->emit, 1); // the kept operand under the result
        ku_emit_bc_rot_two(comp->emit);
        ku_emit_bc_pop_top(comp->emit);
        ku_emit_bc_label_assign(comp->emit, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_syntax_error(comp, pn_of(pns),
                         KU_ERROR_TEXT("*x must be assignment target"));
}

// a | b | c, a ^ b, a & b: one operator for the whole list.
static void compile_binary_op(compiler_t *comp, ku_parse_node_struct_t *pns) {
    static_assert(int(KU_BINARY_OP_OR) + int(RULE_xor_expr) - int(RULE_expr) ==
                  int(KU_BINARY_OP_XOR));
    static_assert(int(KU_BINARY_OP_OR) + int(RULE_and_expr) - int(RULE_expr) ==
                  int(KU_BINARY_OP_AND));
    auto op = static_cast<ku_binary_op_t>(unsigned(KU_BINARY_OP_OR) +
                                          ku_parse_node_struct_kind(pns) - unsigned(RULE_expr));
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < num_nodes(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
        ku_emit_bc_binary_op(comp->emit, op);
    }
}

// a << b, a + b - c, a * b / c: operands alternate with operator tokens.
static void compile_term(compiler_t *comp, ku_parse_node_struct_t *pns) {
    static_assert(KU_BINARY_OP_LSHIFT == KU_TOKEN_OP_DBL_LESS - 36);
    static_assert(KU_BINARY_OP_MODULO == KU_TOKEN_OP_PERCENT - 36);
    static_assert(KU_BINARY_OP_FLOOR_DIVIDE == KU_TOKEN_OP_DBL_SLASH - 36);
    size_t n = num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        auto tok = static_cast<ku_token_kind_t>(ku_parse_node_leaf_arg(pns->nodes[i]));
        ku_emit_bc_binary_op(comp->emit, static_cast<ku_binary_op_t>(tok - 36));
    }
}

static void compile_factor_2(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    auto tok = static_cast<ku_token_kind_t>(ku_parse_node_leaf_arg(pns->nodes[0]));
    static_assert(KU_UNARY_OP_NEGATIVE ==
                  KU_UNARY_OP_POSITIVE + (KU_TOKEN_OP_MINUS - KU_TOKEN_OP_PLUS));
    ku_unary_op_t op =
        tok == KU_TOKEN_OP_TILDE
            ? KU_UNARY_OP_INVERT
            : static_cast<ku_unary_op_t>(KU_UNARY_OP_POSITIVE + (tok - KU_TOKEN_OP_PLUS));
    ku_emit_bc_unary_op(comp->emit, op);
}

static void compile_power(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_generic_all_nodes(comp, pns); // base, exponent
    ku_emit_bc_binary_op(comp->emit, KU_BINARY_OP_POWER);
}

static void compile_atom_paren(compiler_t *comp, ku_parse_node_struct_t *pns) {
    if (ku_parse_node_is_null(pns->nodes[0])) {
        ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_TUPLE);
        return;
    }
    ku_parse_node_struct_t *pns_list = pns_of(pns->nodes[0]); // a testlist_comp
    if (testlist_comp_has_comp_for(pns_list)) {
        compile_comprehension(comp, pns_list, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, pns_list);
    }
}

static void compile_atom_bracket(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t inner = pns->nodes[0];
    if (ku_parse_node_is_null(inner)) {
        ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_LIST);
    } else if (is_struct_kind(inner, RULE_testlist_comp)) {
        ku_parse_node_struct_t *pns_list = pns_of(inner);
        if (testlist_comp_has_comp_for(pns_list)) {
            compile_comprehension(comp, pns_list, SCOPE_LIST_COMP);
        } else {
            compile_generic_all_nodes(comp, pns_list);
            ku_emit_bc_build(comp->emit, num_nodes(pns_list), KU_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, inner);
        ku_emit_bc_build(comp->emit, 1, KU_EMIT_BUILD_LIST);
    }
}

// {...}: a dict, a set, or a comprehension of either. With [create_map]
// false (only for dict displays) the items are stored into the dict
// already on the stack.
static void compile_atom_brace_helper(compiler_t *comp, ku_parse_node_struct_t *pns,
                                      bool create_map) {
    ku_parse_node_t pn = pns->nodes[0];
    if (ku_parse_node_is_null(pn)) {
        if (create_map) {
            ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_MAP);
        }
        return;
    }
    if (is_struct_kind(pn, RULE_dictorsetmaker_item)) {
        if (create_map) {
            ku_emit_bc_build(comp->emit, 1, KU_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        ku_emit_bc_store_map(comp->emit);
        return;
    }
    if (!is_struct_kind(pn, RULE_dictorsetmaker)) {
        compile_node(comp, pn); // {x}
        ku_emit_bc_build(comp->emit, 1, KU_EMIT_BUILD_SET);
        return;
    }

    ku_parse_node_struct_t *pns_maker = pns_of(pn); // first item, tail
    ku_parse_node_t first = pns_maker->nodes[0];
    bool is_dict = is_struct_kind(first, RULE_dictorsetmaker_item);
    ku_parse_node_struct_t *pns_tail = pns_of(pns_maker->nodes[1]);
    if (ku_parse_node_struct_kind(pns_tail) == RULE_comp_for) {
        compile_comprehension(comp, pns_maker, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }

    ku_parse_node_t *rest;
    size_t n = ku_parse_node_extract_list(&pns_tail->nodes[0], RULE_dictorsetmaker_list2, &rest);
    if (is_dict && create_map) {
        ku_emit_bc_build(comp->emit, 1 + n, KU_EMIT_BUILD_MAP);
    }
    compile_node(comp, first);
    if (is_dict) {
        ku_emit_bc_store_map(comp->emit);
    }
    for (size_t i = 0; i < n; ++i) {
        bool is_key_value = is_struct_kind(rest[i], RULE_dictorsetmaker_item);
        if (is_dict && !is_key_value) {
            compile_syntax_error(comp, pn_of(pns),
                                 KU_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        if (!is_dict && is_key_value) {
            compile_syntax_error(comp, pn_of(pns),
                                 KU_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, rest[i]);
        if (is_dict) {
            ku_emit_bc_store_map(comp->emit);
        }
    }
    if (!is_dict) {
        ku_emit_bc_build(comp->emit, 1 + n, KU_EMIT_BUILD_SET);
    }
}

static void compile_atom_brace(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

// A key: value pair pushes the value, then the key (the order the map and
// comprehension stores take them in).
static void compile_dictorsetmaker_item(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// A slice subscript: start (subscript_2) or none, then subscript_3 holding
// the stop and step forms.
static void compile_subscript(compiler_t *comp, ku_parse_node_struct_t *pns) {
    if (ku_parse_node_struct_kind(pns) == RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        pns = pns_of(pns->nodes[1]);
    } else {
        ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    }
    ku_parse_node_t pn = pns->nodes[0]; // after the first ':'
    if (ku_parse_node_is_null(pn)) {
        ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE); // [a:]
        ku_emit_bc_build(comp->emit, 2, KU_EMIT_BUILD_SLICE);
        return;
    }
    if (is_struct_kind(pn, RULE_subscript_3c)) {
        // [a::step] or [a::]
        ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
        ku_parse_node_t pn_step = pns_of(pn)->nodes[0];
        if (ku_parse_node_is_null(pn_step)) {
            ku_emit_bc_build(comp->emit, 2, KU_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            ku_emit_bc_build(comp->emit, 3, KU_EMIT_BUILD_SLICE);
        }
        return;
    }
    if (is_struct_kind(pn, RULE_subscript_3d)) {
        // [a:stop:step] or [a:stop:]
        compile_node(comp, pns_of(pn)->nodes[0]);
        ku_parse_node_t pn_step = pns_of(pns_of(pn)->nodes[1])->nodes[0]; // sliceop
        if (ku_parse_node_is_null(pn_step)) {
            ku_emit_bc_build(comp->emit, 2, KU_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            ku_emit_bc_build(comp->emit, 3, KU_EMIT_BUILD_SLICE);
        }
        return;
    }
    compile_node(comp, pn); // [a:stop]
    ku_emit_bc_build(comp->emit, 2, KU_EMIT_BUILD_SLICE);
}

static void compile_const_object(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_emit_bc_load_const_obj(comp->emit, ku_parse_node_const_object(pns));
}

// ---------------------------------------------------------------------------
// The handler table and the node walk.

struct compile_handler_table_t {
    compile_function_t fn[RULE_const_object + 1];
    bool set[RULE_const_object + 1]; // checked below: every rule has a handler
};

static constexpr compile_handler_table_t make_compile_handlers() {
    compile_handler_table_t t{};
    auto handle = [&t](unsigned rule, compile_function_t f) {
        t.fn[rule] = f;
        t.set[rule] = true;
    };
    handle(RULE_file_input, compile_generic_all_nodes);
    handle(RULE_file_input_2, compile_generic_all_nodes);
    handle(RULE_decorated, compile_decorated);
    handle(RULE_funcdef, compile_funcdef);
    handle(RULE_simple_stmt_2, compile_generic_all_nodes);
    handle(RULE_expr_stmt, compile_expr_stmt);
    handle(RULE_testlist_star_expr, compile_generic_tuple);
    handle(RULE_del_stmt, compile_del_stmt);
    handle(RULE_pass_stmt, compile_pass_stmt);
    handle(RULE_break_stmt, compile_break_cont_stmt);
    handle(RULE_continue_stmt, compile_break_cont_stmt);
    handle(RULE_return_stmt, compile_return_stmt);
    handle(RULE_yield_stmt, compile_yield_stmt);
    handle(RULE_raise_stmt, compile_raise_stmt);
    handle(RULE_import_name, compile_import_name);
    handle(RULE_import_from, compile_import_from);
    handle(RULE_global_stmt, compile_global_nonlocal_stmt);
    handle(RULE_nonlocal_stmt, compile_global_nonlocal_stmt);
    handle(RULE_assert_stmt, compile_assert_stmt);
    handle(RULE_async_stmt, compile_async_stmt);
    handle(RULE_if_stmt, compile_if_stmt);
    handle(RULE_while_stmt, compile_while_stmt);
    handle(RULE_for_stmt, compile_for_stmt);
    handle(RULE_try_stmt, compile_try_stmt);
    handle(RULE_with_stmt, compile_with_stmt);
    handle(RULE_suite_block_stmts, compile_generic_all_nodes);
    handle(RULE_namedexpr_test, compile_namedexpr);
    handle(RULE_test_if_expr, compile_test_if_expr);
    handle(RULE_lambdef, compile_lambdef);
    handle(RULE_lambdef_nocond, compile_lambdef);
    handle(RULE_or_test, compile_or_test);
    handle(RULE_and_test, compile_and_test);
    handle(RULE_not_test_2, compile_not_test_2);
    handle(RULE_comparison, compile_comparison);
    handle(RULE_star_expr, compile_star_expr);
    handle(RULE_expr, compile_binary_op);
    handle(RULE_xor_expr, compile_binary_op);
    handle(RULE_and_expr, compile_binary_op);
    handle(RULE_shift_expr, compile_term);
    handle(RULE_arith_expr, compile_term);
    handle(RULE_term, compile_term);
    handle(RULE_factor_2, compile_factor_2);
    handle(RULE_power, compile_power);
    handle(RULE_atom_expr_await, compile_atom_expr_await);
    handle(RULE_atom_expr_normal, compile_atom_expr_normal);
    handle(RULE_atom_paren, compile_atom_paren);
    handle(RULE_atom_bracket, compile_atom_bracket);
    handle(RULE_atom_brace, compile_atom_brace);
    handle(RULE_trailer_paren, compile_trailer_paren);
    handle(RULE_trailer_bracket, compile_trailer_bracket);
    handle(RULE_trailer_period, compile_trailer_period);
    handle(RULE_subscriptlist, compile_generic_tuple);
    handle(RULE_subscript_2, compile_subscript);
    handle(RULE_subscript_3, compile_subscript);
    handle(RULE_testlist, compile_generic_tuple);
    handle(RULE_dictorsetmaker_item, compile_dictorsetmaker_item);
    handle(RULE_classdef, compile_classdef);
    handle(RULE_yield_expr, compile_yield_expr);
    handle(RULE_const_object, compile_const_object);
    return t;
}
static constexpr compile_handler_table_t compile_handlers = make_compile_handlers();

static constexpr bool compile_handlers_complete() {
    for (bool set : compile_handlers.set) {
        if (!set) {
            return false;
        }
    }
    return true;
}
static_assert(compile_handlers_complete(), "every rule up to const_object has a handler");

void compile_node(compiler_t *comp, ku_parse_node_t pn) {
    if (comp->compile_error != KU_OBJ_VOID || ku_parse_node_is_null(pn)) {
        return;
    }
    if (ku_parse_node_is_small_int(pn)) {
        ku_emit_bc_load_const_small_int(comp->emit, ku_parse_node_leaf_small_int(pn));
        return;
    }
    if (ku_parse_node_is_leaf(pn)) {
        uintptr_t arg = ku_parse_node_leaf_arg(pn);
        switch (ku_parse_node_leaf_kind(pn)) {
            case KU_PARSE_NODE_ID:
                compile_load_id(comp, arg);
                return;
            case KU_PARSE_NODE_STRING:
                ku_emit_bc_load_const_str(comp->emit, arg);
                return;
            default:
                break;
        }
        auto tok = static_cast<ku_token_kind_t>(arg);
        if (tok == KU_TOKEN_KW_FALSE || tok == KU_TOKEN_KW_NONE || tok == KU_TOKEN_KW_TRUE ||
            tok == KU_TOKEN_ELLIPSIS) {
            ku_emit_bc_load_const_tok(comp->emit, tok);
        } else if (tok != KU_TOKEN_NEWLINE) {
            compile_syntax_error(comp, pn, KU_ERROR_TEXT("invalid syntax"));
        }
        return;
    }

    // Deeply nested expressions recurse here: fail cleanly, not by crashing.
    ku_cstack_check();
    ku_parse_node_struct_t *pns = pns_of(pn);
    unsigned kind = ku_parse_node_struct_kind(pns);
    if (kind > RULE_const_object) {
        // A helper rule can only be read by its parent's handler.
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("invalid syntax"));
        return;
    }
    ku_emit_bc_set_source_line(comp->emit, pns->source_line);
    size_t saved_line = comp->cur_line;
    if (pns->source_line != 0) {
        comp->cur_line = pns->source_line;
    }
    compile_handlers.fn[kind](comp, pns);
    comp->cur_line = saved_line;
}

// ---------------------------------------------------------------------------
// Scopes.

// A parameter declaration in the function's own scope pass.
static void compile_scope_func_lambda_param(compiler_t *comp, ku_parse_node_t pn,
                                            unsigned rule_name, unsigned rule_star,
                                            unsigned rule_dbl_star) {
    scope_t *scope = comp->scope_cur;
    if ((scope->scope_flags & SCOPE_HAS_VARKW) != 0) {
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("invalid syntax")); // after **kwargs
        return;
    }
    qstr name = KU_QSTRnull;
    uint8_t flags = ID_IS_PARAM;
    bool named = false; // a plain (positional or keyword-only) parameter
    if (ku_parse_node_is_id(pn)) {
        name = leaf_qstr(pn);
        named = true;
    } else {
        ku_parse_node_struct_t *pns = pns_of(pn);
        unsigned kind = ku_parse_node_struct_kind(pns);
        if (kind == rule_name) {
            name = leaf_qstr(pns->nodes[0]);
            named = true;
        } else if (kind == rule_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, KU_ERROR_TEXT("invalid syntax")); // a second *
                return;
            }
            comp->have_star = true;
            ku_parse_node_t pn_name = pns->nodes[0];
            if (!ku_parse_node_is_null(pn_name)) {
                // *name, or *name: annotation (a tfpdef node)
                name = ku_parse_node_is_id(pn_name) ? leaf_qstr(pn_name)
                                                    : leaf_qstr(pns_of(pn_name)->nodes[0]);
                scope->scope_flags |= SCOPE_HAS_VARARGS;
                flags = ID_IS_PARAM | ID_IS_STAR_PARAM;
            }
        } else {
            KU_ASSERT(kind == rule_dbl_star);
            name = leaf_qstr(pns->nodes[0]);
            scope->scope_flags |= SCOPE_HAS_VARKW;
            flags = ID_IS_PARAM | ID_IS_DBL_STAR_PARAM;
        }
    }
    if (named) {
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    }
    if (name == KU_QSTRnull) {
        return; // a bare *
    }
    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_UNDECIDED);
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("argument name reused"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = flags;
}

static void compile_scope_func_param(compiler_t *comp, ku_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, RULE_typedargslist_name, RULE_typedargslist_star,
                                    RULE_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, ku_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, RULE_varargslist_name, RULE_varargslist_star,
                                    RULE_varargslist_dbl_star);
}

// The loop of a comprehension: the iterator (4 slots) is on the stack, and
// under it, at depth 0, the collection being built.
static void compile_scope_comp_iter(compiler_t *comp, ku_parse_node_struct_t *pns_comp_for,
                                    ku_parse_node_t pn_inner_expr, size_t for_depth) {
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    ku_emit_bc_label_assign(comp->emit, l_top);
    ku_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);

    ku_parse_node_t pn_iter = pns_comp_for->nodes[2];
    // Conditions jump back to the top when false, until the next for or
    // the element.
    while (is_struct_kind(pn_iter, RULE_comp_if)) {
        ku_parse_node_struct_t *pns_if = pns_of(pn_iter);
        c_if_cond(comp, pns_if->nodes[0], false, l_top);
        pn_iter = pns_if->nodes[1];
    }
    if (ku_parse_node_is_null(pn_iter)) {
        compile_node(comp, pn_inner_expr);
        if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
            ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_VALUE);
            ku_emit_bc_pop_top(comp->emit);
        } else {
            // Above the collection: 4 slots per loop, then the element.
            ku_emit_bc_store_comp(comp->emit, comp->scope_cur->kind, 4 * for_depth + 5);
        }
    } else {
        ku_parse_node_struct_t *pns_for2 = pns_of(pn_iter); // a nested comp_for
        compile_node(comp, pns_for2->nodes[1]);
        ku_emit_bc_get_iter(comp->emit, true);
        compile_scope_comp_iter(comp, pns_for2, pn_inner_expr, for_depth + 1);
    }
    ku_emit_bc_jump(comp->emit, l_top);
    ku_emit_bc_label_assign(comp->emit, l_end);
    ku_emit_bc_for_iter_end(comp->emit);
}

// One walk of [scope] for [pass]; false when the emitter needs another emit pass.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    // Errors in a leaf (a parameter name, say) get the defining line.
    comp->cur_line = ku_parse_node_is_struct(scope->pn) ? pns_of(scope->pn)->source_line : 0;
    comp->emit_common.pass = pass;
    if (pass == KU_PASS_CODE_SIZE) {
        // The stack-size pass counted this scope's children.
        size_t n_children = comp->emit_common.ct_cur_child;
        comp->emit_common.children = n_children == 0 ? nullptr : m_new<ku_raw_code_t *>(n_children);
    }
    comp->emit_common.ct_cur_child = 0;
    if (pass == KU_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    ku_emit_bc_start_pass(comp->emit, pass, scope);

    ku_parse_node_struct_t *pns = ku_parse_node_is_struct(scope->pn) ? pns_of(scope->pn) : nullptr;
    switch (scope->kind) {
        case SCOPE_MODULE:
            if (pns != nullptr && ku_parse_node_struct_kind(pns) == RULE_eval_input) {
                compile_node(comp, pns->nodes[0]);
            } else {
                compile_node(comp, scope->pn);
                ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            }
            ku_emit_bc_return_value(comp->emit);
            break;

        case SCOPE_FUNCTION:
            // nodes: name, params, return annotation, body, scope slot.
            // Parameters are declared first so that they take the first
            // local numbers.
            if (pass == KU_PASS_SCOPE) {
                comp->have_star = false;
                apply_to_single_or_list(comp, pns->nodes[1], RULE_typedargslist,
                                        compile_scope_func_param);
            }
            compile_node(comp, pns->nodes[3]);
            ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            ku_emit_bc_return_value(comp->emit);
            break;

        case SCOPE_LAMBDA:
            // nodes: params, body, scope slot
            ku_emit_bc_set_source_line(comp->emit, pns->source_line);
            if (pass == KU_PASS_SCOPE) {
                comp->have_star = false;
                apply_to_single_or_list(comp, pns->nodes[0], RULE_varargslist,
                                        compile_scope_lambda_param);
            }
            compile_node(comp, pns->nodes[1]);
            if ((scope->scope_flags & SCOPE_IS_GENERATOR) != 0) {
                // A generator lambda returns None, not its body's value.
                ku_emit_bc_pop_top(comp->emit);
                ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            }
            ku_emit_bc_return_value(comp->emit);
            break;

        case SCOPE_LIST_COMP:
        case SCOPE_DICT_COMP:
        case SCOPE_SET_COMP:
        case SCOPE_GEN_EXPR: {
            // nodes: element, comp_for. The one parameter is the iterator,
            // under a name no program can write.
            if (pass == KU_PASS_SCOPE) {
                id_info_t *id = scope_find_or_add_id(scope, KU_QSTR_, ID_INFO_KIND_LOCAL);
                id->flags = ID_IS_PARAM;
                scope->num_pos_args = 1;
            }
            ku_emit_bc_set_source_line(comp->emit, pns->source_line);
            if (scope->kind == SCOPE_LIST_COMP) {
                ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_LIST);
            } else if (scope->kind == SCOPE_DICT_COMP) {
                ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_MAP);
            } else if (scope->kind == SCOPE_SET_COMP) {
                ku_emit_bc_build(comp->emit, 0, KU_EMIT_BUILD_SET);
            }
            if (scope->kind == SCOPE_GEN_EXPR) {
                // The argument already is a heap iterator: it fills the
                // four-slot iterator form directly (null, iterator, -, -).
                static_assert(KU_EMIT_ITER_BUF_NSLOTS == 4);
                ku_emit_bc_load_null(comp->emit);
                compile_load_id(comp, KU_QSTR_);
                ku_emit_bc_load_null(comp->emit);
                ku_emit_bc_load_null(comp->emit);
            } else {
                compile_load_id(comp, KU_QSTR_);
                ku_emit_bc_get_iter(comp->emit, true);
            }
            compile_scope_comp_iter(comp, pns_of(pns->nodes[1]), pns->nodes[0], 0);
            if (scope->kind == SCOPE_GEN_EXPR) {
                ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            }
            ku_emit_bc_return_value(comp->emit);
            break;
        }

        case SCOPE_CLASS: {
            // nodes: name, bases, body, scope slot
            if (pass == KU_PASS_SCOPE) {
                scope_find_or_add_id(scope, KU_QSTR___class__, ID_INFO_KIND_LOCAL);
            }
            compile_load_id(comp, KU_QSTR___name__);
            compile_store_id(comp, KU_QSTR___module__);
            ku_emit_bc_load_const_str(comp->emit, leaf_qstr(pns->nodes[0]));
            compile_store_id(comp, KU_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            // A method that uses super() made __class__ a cell: the class
            // body returns it so that the class can be stored in it.
            const id_info_t *id = scope_find(scope, KU_QSTR___class__);
            if (id->kind == ID_INFO_KIND_LOCAL) {
                ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            } else {
                ku_emit_bc_load_local(comp->emit, KU_QSTR___class__, id->local_num,
                                      KU_EMIT_IDOP_LOCAL_FAST);
            }
            ku_emit_bc_return_value(comp->emit);
            break;
        }
    }

    if (comp->compile_error != KU_OBJ_VOID) {
        comp->cur_except_level = 0; // an error may leave a block half-compiled
        return true;
    }
    KU_ASSERT(comp->cur_except_level == 0);
    return ku_emit_bc_end_pass(comp->emit);
}

// ---------------------------------------------------------------------------
// The driver.

// Frees what the compilation allocated; runs on success, on a compile error
// and when an exception passes (as a jump callback).
struct compile_cleanup_t {
    nlr_jump_callback_node_t callback;
    compiler_t *comp;
    ku_parse_tree_t *parse_tree;
};

static void compile_cleanup(nlr_jump_callback_node_t *node) {
    compile_cleanup_t *cleanup = reinterpret_cast<compile_cleanup_t *>(node);
    compiler_t *comp = cleanup->comp;
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    if (comp->emit != nullptr) {
        emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
    ku_map_deinit(&comp->emit_common.qstr_map);
    m_del(comp->emit_common.const_obj_list.items);
    comp->emit_common.const_obj_list.items = nullptr;
    ku_parse_tree_clear(cleanup->parse_tree);
}

// The module's constant tables in one allocation: the qstr table (indexes
// as the qstr map assigned them), then the object table.
static void compile_build_constants(compiler_t *comp, ku_module_constants_t *constants) {
    ku_map_t *map = &comp->emit_common.qstr_map;
    ku_obj_list_t *objs = &comp->emit_common.const_obj_list;
    size_t n_qstr = map->used;
    size_t qstr_bytes =
        (n_qstr * sizeof(qstr_short_t) + sizeof(ku_obj_t) - 1) & ~(sizeof(ku_obj_t) - 1);
    uint8_t *mem = static_cast<uint8_t *>(m_malloc(qstr_bytes + objs->len * sizeof(ku_obj_t)));
    constants->qstr_table = reinterpret_cast<qstr_short_t *>(mem);
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ku_map_slot_is_filled(map, i)) {
            size_t index = static_cast<size_t>(ku_obj_small_int_value(map->table[i].value));
            KU_ASSERT(index < n_qstr);
            constants->qstr_table[index] =
                static_cast<qstr_short_t>(ku_obj_qstr_value(map->table[i].key));
        }
    }
    constants->obj_table = nullptr;
    if (objs->len > 0) {
        constants->obj_table = reinterpret_cast<ku_obj_t *>(mem + qstr_bytes);
        memcpy(constants->obj_table, objs->items, objs->len * sizeof(ku_obj_t));
    }
}

static ku_raw_code_t *compile_all(compiler_t *comp, ku_parse_tree_t *parse_tree,
                                  ku_module_context_t *context) {
    scope_t *module_scope =
        scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, KU_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // Scopes are listed parents first, so a scope's names are all known
    // before any scope nested in it closes over them.
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KU_OBJ_VOID;
         s = s->next) {
        compile_scope(comp, s, KU_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    // `name := value` in a comprehension binds the name in the function
    // around it only when the comprehension's own walk comes, after scopes
    // nested earlier in that function took the name for a global: they look
    // again, parents first.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KU_OBJ_VOID;
         s = s->next) {
        for (size_t i = 0; i < s->id_info_len; ++i) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
    }

    if (comp->compile_error == KU_OBJ_VOID) {
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            scope_place_identifiers(s);
        }
        emit_bc_set_max_num_labels(comp->emit, max_num_labels);
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            compile_scope(comp, s, KU_PASS_STACK_SIZE);
            compile_scope(comp, s, KU_PASS_CODE_SIZE);
            while (!compile_scope(comp, s, KU_PASS_EMIT)) {
                // jumps shrank: lay the code out again
            }
        }
    }

    if (comp->compile_error != KU_OBJ_VOID) {
        return nullptr;
    }
    compile_build_constants(comp, &context->constants);
    return module_scope->raw_code;
}

ku_raw_code_t *ku_compile_to_raw_code(ku_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      ku_module_context_t *context) {
    compiler_t comp_state;
    compiler_t *comp = &comp_state;
    memset(comp, 0, sizeof(*comp));
    comp->is_repl = is_repl;
    comp->compile_error = KU_OBJ_VOID;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;

    compile_cleanup_t cleanup;
    cleanup.comp = comp;
    cleanup.parse_tree = parse_tree;
    nlr_push_jump_callback(&cleanup.callback, compile_cleanup);
    ku_emit_common_init(&comp->emit_common, source_file);

    ku_raw_code_t *rc = compile_all(comp, parse_tree, context);

    // The scope whose walk found the error names the traceback entry.
    qstr block = KU_QSTRnull;
    if (comp->scope_cur != nullptr) {
        block = comp->scope_cur->simple_name;
    }
    nlr_pop_jump_callback(true);

    if (comp->compile_error != KU_OBJ_VOID) {
        ku_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
                                       block);
        nlr_jump(comp->compile_error);
    }
    return rc;
}

ku_obj_t ku_compile(ku_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    ku_module_context_t *context = nullptr;
    {
        // The tree must be freed even if the context cannot be allocated.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            context = static_cast<ku_module_context_t *>(
                ku_obj_malloc_helper(sizeof(ku_module_context_t), &ku_type_module));
            nlr_pop();
        } else {
            ku_parse_tree_clear(parse_tree);
            nlr_jump(nlr.ret_val);
        }
    }
    context->module.globals = ku_globals_get();
    ku_raw_code_t *rc = ku_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return ku_make_function_from_proto_fun(rc, context, nullptr);
}
