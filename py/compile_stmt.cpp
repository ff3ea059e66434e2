// The statement handlers of the compiler's tree walk (py/compile_walk.h):
// simple statements, imports, scope declarations, and the compound
// statements with their jumps and blocks.
//
// Loops keep their break and continue labels in the compiler state with the
// exception level at which the loop began, so that a break or continue
// leaves exactly the blocks (try, with, async with) entered inside the loop;
// a break out of a for loop also drops the iterator's four stack slots.
#include "py/compile_walk.h"

#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Simple statements.

void compile_pass_stmt(compiler_t *, ku_parse_node_struct_t *) {}

// Emits code for an expression statement or an assignment of some form, chosen by the rule of the
// second node: null for a bare expression, otherwise an annotation, an augmented assignment, a
// chain of targets or a plain value. Each path that emits code leaves the stack as deep as it
// found it, so statements can follow one another without cleanup.
void compile_expr_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t pn_target = pns->nodes[0];
    ku_parse_node_t pn_rhs = pns->nodes[1];
    if (ku_parse_node_is_null(pn_rhs)) {
        // The scope test keeps expression statements inside a function or class body typed at the
        // prompt from being printed; they take the ordinary path and their value is dropped.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // At the prompt the value of an expression statement is shown.
            compile_load_id(comp, KU_QSTR___repl_print__);
            // The callee goes on the stack before its argument, because the call with one
            // positional argument takes both from there. The result of the print call is then
            // dropped like that of another expression statement.
            compile_node(comp, pn_target);
            ku_emit_bc_call_function(comp->emit, 1, 0, 0);
            ku_emit_bc_pop_top(comp->emit);
        } else if ((ku_parse_node_is_leaf(pn_target) && !ku_parse_node_is_id(pn_target)) ||
                   is_struct_kind(pn_target, RULE_const_object)) {
            // a lone constant does nothing
        } else {
            // The expression is evaluated for its effects alone, and the pop removes the one value
            // it left.
            compile_node(comp, pn_target);
            ku_emit_bc_pop_top(comp->emit);
        }
        return;
    }

    if (is_struct_kind(pn_rhs, RULE_annassign)) {
        // x: T [= v]. The annotation is never evaluated.
        ku_parse_node_struct_t *pns_ann = pns_of(pn_rhs);
        // An annotation without a value emits no code. In a function it still declares the name:
        // after `x: int` in the scope pass, x is a local there even if nothing is ever stored in
        // it. A name that already has a record keeps its kind, since scope_find_or_add_id returns
        // an existing entry untouched.
        if (ku_parse_node_is_null(pns_ann->nodes[1])) {
            if (comp->scope_cur->kind == SCOPE_FUNCTION && ku_parse_node_is_id(pn_target) &&
                comp->pass == KU_PASS_SCOPE) {
                scope_find_or_add_id(comp->scope_cur, leaf_qstr(pn_target), ID_INFO_KIND_LOCAL);
            }
            return;
        }
        // With a value the statement goes on as a plain assignment, so `x: T = 1, 2` reaches the
        // same tuple handling below as `x = 1, 2`.
        pn_rhs = pns_ann->nodes[1];
    } else if (is_struct_kind(pn_rhs, RULE_expr_stmt_augassign)) {
        ku_parse_node_struct_t *pns_aug = pns_of(pn_rhs);
        // The target is handled in two halves. AUG_LOAD leaves its current value on the stack,
        // along with what AUG_STORE needs to write back, so that in `f().x += 1` the call to f is
        // made once.
        c_assign(comp, pn_target, ASSIGN_AUG_LOAD);
        compile_node(comp, pns_aug->nodes[1]);
        // The operator token is turned into the in-place binary operation by a fixed offset. That
        // holds only while both enums list the operators in the same order, which the static
        // asserts spot-check at three places; whoever reorders or inserts tokens must keep the two
        // lists in step.
        auto tok = static_cast<ku_token_kind_t>(ku_parse_node_leaf_arg(pns_aug->nodes[0]));
        static_assert(KU_BINARY_OP_INPLACE_OR == KU_TOKEN_DEL_PIPE_EQUAL - 62);
        static_assert(KU_BINARY_OP_INPLACE_POWER == KU_TOKEN_DEL_DBL_STAR_EQUAL - 62);
        static_assert(KU_BINARY_OP_INPLACE_FLOOR_DIVIDE == KU_TOKEN_DEL_DBL_SLASH_EQUAL - 62);
        ku_emit_bc_binary_op(comp->emit, static_cast<ku_binary_op_t>(tok - 62));
        c_assign(comp, pn_target, ASSIGN_AUG_STORE);
        return;
    } else if (is_struct_kind(pn_rhs, RULE_expr_stmt_assign_list)) {
        // a = b = c: the value, once per target, stored left to right.
        ku_parse_node_struct_t *pns_list = pns_of(pn_rhs);
        // The last node of the list is the value and the nodes before it are further targets. For
        // `a = b = c`, pn_target is a and the list holds b and c, so n_more is 1 and nodes[1] is
        // the value.
        size_t n_more = num_nodes(pns_list) - 1;
        compile_node(comp, pns_list->nodes[n_more]);
        ku_emit_bc_dup_top(comp->emit);
        c_assign(comp, pn_target, ASSIGN_STORE);
        for (size_t i = 0; i < n_more; ++i) {
            // A copy is made for each store except the last, which consumes the original. With two
            // further targets, the stores use the first copy, a second copy made at i = 0, and
            // then the value itself at i = 1, leaving nothing behind.
            if (i + 1 < n_more) {
                ku_emit_bc_dup_top(comp->emit);
            }
            c_assign(comp, pns_list->nodes[i], ASSIGN_STORE);
        }
        return;
    }

    // a, b = c, d: a swap through the stack, without a tuple.
    if (is_struct_kind(pn_rhs, RULE_testlist_star_expr) &&
        is_struct_kind(pn_target, RULE_testlist_star_expr)) {
        ku_parse_node_struct_t *pns_l = pns_of(pn_target);
        ku_parse_node_struct_t *pns_r = pns_of(pn_rhs);
        // The shortcut needs exactly two plain items on both sides. A starred item can stand for a
        // varying number of values, so it has to go through the general tuple build and unpack at
        // the end.
        if (num_nodes(pns_l) == 2 && num_nodes(pns_r) == 2 &&
            !is_struct_kind(pns_l->nodes[0], RULE_star_expr) &&
            !is_struct_kind(pns_l->nodes[1], RULE_star_expr) &&
            !is_struct_kind(pns_r->nodes[0], RULE_star_expr) &&
            !is_struct_kind(pns_r->nodes[1], RULE_star_expr)) {
            // Both values are computed before either store, which is what makes `a, b = b, a`
            // work. The stack is c, d after the two loads and d, c after the rotation, so the
            // first store takes c for the left target and the second takes d.
            compile_node(comp, pns_r->nodes[0]);
            compile_node(comp, pns_r->nodes[1]);
            ku_emit_bc_rot_two(comp->emit);
            c_assign(comp, pns_l->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns_l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_target, ASSIGN_STORE);
}

// Deletes one target, calling itself for the elements of a parenthesised or bracketed list. Names,
// subscripts and attributes can be deleted; a target that matches none of the handled shapes falls
// through to the syntax error at the end.
static void c_del_stmt(compiler_t *comp, ku_parse_node_t pn) {
    if (ku_parse_node_is_id(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (is_struct_kind(pn, RULE_atom_expr_normal)) {
        ku_parse_node_struct_t *pns = pns_of(pn);
        ku_parse_node_t *trailers;
        // Only the last trailer is deleted and the ones before it are loaded normally. For `del
        // a.b[0]`, a is loaded, then `.b` as an attribute, and then the subscript delete runs on
        // that result with 0 as the index.
        size_t n = atom_expr_trailers(pns, &trailers);
        ku_parse_node_t last = trailers[n - 1];
        if (is_struct_kind(last, RULE_trailer_bracket) ||
            is_struct_kind(last, RULE_trailer_period)) {
            compile_node(comp, pns->nodes[0]);
            compile_trailers(comp, trailers, 0, n - 1);
            if (is_struct_kind(last, RULE_trailer_bracket)) {
                compile_node(comp, pns_of(last)->nodes[0]);
                ku_emit_bc_subscr(comp->emit, KU_EMIT_SUBSCR_DELETE);
            } else {
                ku_emit_bc_attr(comp->emit, leaf_qstr(pns_of(last)->nodes[0]), KU_EMIT_ATTR_DELETE);
            }
            return;
        }
    } else if (is_struct_kind(pn, RULE_atom_paren) || is_struct_kind(pn, RULE_atom_bracket)) {
        // del (a, b) / del [a, b]: element by element
        ku_parse_node_t inner = pns_of(pn)->nodes[0];
        if (is_struct_kind(inner, RULE_testlist_comp)) {
            ku_parse_node_struct_t *pns = pns_of(inner);
            // A comprehension parses to the same testlist_comp node as a list of items, but it is
            // a computed value and not a set of targets, so it is left to the error below.
            if (!testlist_comp_has_comp_for(pns)) {
                for (size_t i = 0; i < num_nodes(pns); ++i) {
                    c_del_stmt(comp, pns->nodes[i]);
                }
                return;
            }
        } else if (is_struct_kind(pn, RULE_atom_bracket) && !ku_parse_node_is_null(inner)) {
            c_del_stmt(comp, inner); // del [a]
            return;
        }
    }
    compile_syntax_error(comp, pn, KU_ERROR_TEXT("can't delete expression"));
}

// `del a, b` is an exprlist and is deleted item by item from left to right; a single target is
// passed to c_del_stmt directly.
void compile_del_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], RULE_exprlist, c_del_stmt);
}

void compile_break_cont_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // Both statements share one path because they differ only in the label they jump to. The
    // labels are those that the innermost loop put in the compiler state through
    // compile_loop_begin.
    uint16_t label = ku_parse_node_struct_kind(pns) == RULE_break_stmt ? comp->break_label
                                                                       : comp->continue_label;
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, pn_of(pns),
                             KU_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // The difference between the two levels is the number of blocks to leave on the way out. A
    // loop begun at level 1 with a `try` inside a `with` in its body puts a break there at level
    // 3, so two blocks are unwound; with no block entered in between the count is 0.
    KU_ASSERT(comp->cur_except_level >= comp->break_continue_except_level);
    ku_emit_bc_unwind_jump(comp->emit, label,
                           comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // Function-like scopes are accepted here, so a return in a module or class body is reported as
    // a syntax error and emits nothing.
    if (!scope_is_func_like(comp->scope_cur->kind)) {
        compile_syntax_error(comp, pn_of(pns),
                             KU_ERROR_TEXT("'return' outside function"));
        return;
    }
    // A bare `return` yields None. The return instruction takes its value from the stack, so one
    // has to be pushed in both cases.
    if (ku_parse_node_is_null(pns->nodes[0])) {
        ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    ku_emit_bc_return_value(comp->emit);
}

// The expression leaves one value on the stack, the one sent into the generator, and as a
// statement nobody uses it.
void compile_yield_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ku_emit_bc_pop_top(comp->emit);
}

// The operand count tells the raise instruction what is on the stack: 0 re-raises the current
// exception, 1 raises the given one, and 2 raises the first with the second as its cause.
void compile_raise_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t arg = pns->nodes[0];
    if (ku_parse_node_is_null(arg)) {
        ku_emit_bc_raise_varargs(comp->emit, 0);
    } else if (is_struct_kind(arg, RULE_raise_stmt_arg)) {
        // raise x from y
        compile_node(comp, pns_of(arg)->nodes[0]);
        compile_node(comp, pns_of(arg)->nodes[1]);
        ku_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, arg);
        ku_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// Imports the module named by [pn] (null, a name, a dotted name, or
// `dotted as name`), with level and from-list already on the stack.
// *q_base receives the name the result is bound to by `import`.
static void do_import_name(compiler_t *comp, ku_parse_node_t pn, qstr *q_base) {
    bool is_as = false;
    if (is_struct_kind(pn, RULE_dotted_as_name)) {
        *q_base = leaf_qstr(pns_of(pn)->nodes[1]);
        pn = pns_of(pn)->nodes[0];
        is_as = true;
    }
    // This must come after the `as` wrapper has been taken off and before the name tests, since a
    // purely relative import has no name to read. The empty name is then imported and the level
    // already on the stack selects the package.
    if (ku_parse_node_is_null(pn)) {
        // from . import x: the package itself
        *q_base = KU_QSTR_;
        ku_emit_bc_import(comp->emit, KU_QSTR_, KU_EMIT_IMPORT_NAME);
        return;
    }
    if (ku_parse_node_is_id(pn)) {
        if (!is_as) {
            *q_base = leaf_qstr(pn);
        }
        ku_emit_bc_import(comp->emit, leaf_qstr(pn), KU_EMIT_IMPORT_NAME);
        return;
    }

    // a.b.c: the whole name is imported; `import a.b.c` binds a, while
    // `import a.b.c as d` binds the innermost module.
    ku_parse_node_struct_t *pns = pns_of(pn);
    // Only a dotted name gets here, with one child per component; the null and single-name cases
    // have returned.
    size_t n = num_nodes(pns);
    if (!is_as) {
        *q_base = leaf_qstr(pns->nodes[0]);
    }
    char buf[QSTR_MAX_LEN] = {}; // zeroed: GCC cannot see that n > 0
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t part_len;
        const uint8_t *part = qstr_data(leaf_qstr(pns->nodes[i]), &part_len);
        // The check comes before the copy and counts the separating dot of each component but the
        // first. For `ab.cde` the second round asks for 2 + 1 + 3 = 6 bytes. The buffer is not
        // terminated, because the string is interned by its length.
        if (len + (i > 0 ? 1 : 0) + part_len > sizeof(buf)) {
            ku_raise_RuntimeError(KU_ERROR_TEXT("name too long"));
        }
        if (i > 0) {
            buf[len++] = '.';
        }
        memcpy(buf + len, part, part_len);
        len += part_len;
    }
    ku_emit_bc_import(comp->emit, qstr_from_strn(buf, len), KU_EMIT_IMPORT_NAME);
    // With an empty from-list, importing `a.b.c` leaves the outermost module a on the stack. Under
    // `as` the remaining components are loaded as attributes, b and then c, so that the caller's
    // store binds the innermost one.
    if (is_as) {
        for (size_t i = 1; i < n; ++i) {
            ku_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[i]), KU_EMIT_ATTR_LOAD);
        }
    }
}

// Handles one item of an `import` list. The level and the from-list are pushed first, in that
// order, because the import instruction expects them beneath its result. do_import_name then
// leaves the module on the stack and reports the name under which it is stored.
static void compile_dotted_as_name(compiler_t *comp, ku_parse_node_t pn) {
    ku_emit_bc_load_const_small_int(comp->emit, 0);          // level 0: absolute
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE); // no from-list
    qstr q_base = KU_QSTRnull;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, ku_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], RULE_dotted_as_names, compile_dotted_as_name);
}

void compile_import_from(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t pn_source = pns->nodes[0];

    // Leading dots make a relative import: one level per '.', three per '...'.
    size_t import_level = 0;
    // Splits the source into its dots and its name, either of which may be missing. For `from ..a
    // import x` the dots go to pn_rel and a stays in pn_source; for `from .. import x` the name
    // becomes null; for `from a import x` pn_rel stays null and the loop below adds nothing.
    ku_parse_node_t pn_rel = KU_PARSE_NODE_NULL;
    if (ku_parse_node_is_token(pn_source) ||
        is_struct_kind(pn_source, RULE_one_or_more_period_or_ellipsis)) {
        pn_rel = pn_source; // from .. import x
        pn_source = KU_PARSE_NODE_NULL;
    } else if (is_struct_kind(pn_source, RULE_import_from_2b)) {
        pn_rel = pns_of(pn_source)->nodes[0]; // from ..a import x
        pn_source = pns_of(pn_source)->nodes[1];
    }
    ku_parse_node_t *dots;
    size_t n_dots = ku_parse_node_extract_list(&pn_rel, RULE_one_or_more_period_or_ellipsis, &dots);
    // The tokenizer delivers three adjacent dots as one ellipsis token, so the level is a sum and
    // not a count of nodes. Four dots arrive as `...` and `.`, giving 3 + 1 = 4.
    for (size_t i = 0; i < n_dots; ++i) {
        import_level += ku_parse_node_is_token_kind(dots[i], KU_TOKEN_DEL_PERIOD) ? 1 : 3;
    }

    qstr unused;
    // A star import adds names that are known only at run time, which local slots numbered at
    // compile time cannot hold, so it is limited to the module scope. It asks for the one-element
    // from-list `('*',)`, and the star import takes the place of the separate stores used below.
    if (ku_parse_node_is_token_kind(pns->nodes[1], KU_TOKEN_OP_STAR)) {
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, pn_of(pns),
                                 KU_ERROR_TEXT("import * not at module level"));
            return;
        }
        ku_emit_bc_load_const_small_int(comp->emit, static_cast<ku_int_t>(import_level));
        ku_emit_bc_load_const_str(comp->emit, KU_QSTR__0x2a_);
        ku_emit_bc_build(comp->emit, 1, KU_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_source, &unused);
        ku_emit_bc_import(comp->emit, KU_QSTRnull, KU_EMIT_IMPORT_STAR);
        return;
    }

    // The from-list holds the names as the module spells them. An `as` name matters only for the
    // store further down, so `from m import a as b` asks for a and binds b.
    ku_emit_bc_load_const_small_int(comp->emit, static_cast<ku_int_t>(import_level));
    ku_parse_node_t *names;
    size_t n = ku_parse_node_extract_list(&pns->nodes[1], RULE_import_as_names, &names);
    for (size_t i = 0; i < n; ++i) {
        ku_emit_bc_load_const_str(comp->emit, leaf_qstr(pns_of(names[i])->nodes[0]));
    }
    ku_emit_bc_build(comp->emit, n, KU_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_source, &unused);
    // Each import-from step leaves the module on the stack and puts the attribute above it, which
    // the store then takes. The module therefore serves all the names and is dropped once, after
    // the loop.
    for (size_t i = 0; i < n; ++i) {
        ku_parse_node_struct_t *pns_name = pns_of(names[i]); // name, `as` name or null
        qstr name = leaf_qstr(pns_name->nodes[0]);
        ku_emit_bc_import(comp->emit, name, KU_EMIT_IMPORT_FROM);
        if (ku_parse_node_is_null(pns_name->nodes[1])) {
            compile_store_id(comp, name);
        } else {
            compile_store_id(comp, leaf_qstr(pns_name->nodes[1]));
        }
    }
    ku_emit_bc_pop_top(comp->emit); // the module
}

// Marks one name of a `global` statement. Repeating the declaration is accepted, but a name that
// already has another kind, such as a parameter or a name assigned earlier in the function, is an
// error, since its earlier uses were entered under that kind.
void compile_declare_global(compiler_t *comp, ku_parse_node_t pn, id_info_t *id) {
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module's own uses of the name go to the globals dict too.
    id_info_t *module_id = scope_find_global(comp->scope_cur, id->qst);
    // The module scope may have no record of the name, when the module body itself has not
    // mentioned it. Nothing is added in that case.
    if (module_id != nullptr) {
        module_id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

// Marks one name of a `nonlocal` statement. A fresh name must be found in an enclosing function; a
// name that is already free is accepted without change, and one with another settled kind is an
// error.
void compile_declare_nonlocal(compiler_t *comp, ku_parse_node_t pn, id_info_t *id) {
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        // The implicit-global kind serves as a marker for the search. scope_check_to_close_over
        // changes it to free when an enclosing function binds the name, and leaves it alone
        // otherwise, so a kind that is unchanged afterwards means nothing was found. The pointer
        // stays valid across the call because the search adds entries to the parent scopes only,
        // never to this scope's own array.
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, KU_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

void compile_global_nonlocal_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // The declarations only settle the kinds of names, which is the business of the scope pass. In
    // the later passes the records are already classified, and running the checks again on them
    // could report errors for valid code.
    if (comp->pass != KU_PASS_SCOPE) {
        return;
    }
    bool is_global = ku_parse_node_struct_kind(pns) == RULE_global_stmt;
    ku_parse_node_t pn = pn_of(pns);
    // The module scope has no enclosing function to search, so `nonlocal` there is refused before
    // any record is added for the names.
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, KU_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    ku_parse_node_t *names;
    size_t n = ku_parse_node_extract_list(&pns->nodes[0], RULE_name_list, &names);
    for (size_t i = 0; i < n; ++i) {
        // A new name starts as undecided, which lets the two handlers tell a first mention from a
        // name used before. An existing record comes back with the kind it already has and is
        // judged by that.
        id_info_t *id =
            scope_find_or_add_id(comp->scope_cur, leaf_qstr(names[i]), ID_INFO_KIND_UNDECIDED);
        if (is_global) {
            compile_declare_global(comp, pn, id);
        } else {
            compile_declare_nonlocal(comp, pn, id);
        }
    }
}

// `assert c, m` becomes a conditional raise, and with optimisation turned on the whole statement
// disappears, including the effects of its condition.
void compile_assert_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    if (KU_STATE_VM(ku_optimise_value) != 0) {
        return;
    }
    size_t l_end = comp_next_label(comp);
    // A true condition jumps straight to the end, so the message expression is evaluated only when
    // the assertion fails.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    // The exception is looked up as a global, so a local or class-level name of the same text does
    // not change what is raised. Without a message the class itself is raised; with one, it is
    // first called with the message as its single argument.
    ku_emit_bc_load_global(comp->emit, KU_QSTR_AssertionError, KU_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!ku_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        ku_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    ku_emit_bc_raise_varargs(comp->emit, 1);
    ku_emit_bc_label_assign(comp->emit, l_end);
}

// ---------------------------------------------------------------------------
// Compound statements.

void compile_if_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // The shared exit: each branch that is followed by more code jumps here when it is done. Each
    // condition has its own fail label, which leads to the next test.
    size_t l_end = comp_next_label(comp);

    // if c: (nothing at all for a constant-false c)
    if (!ku_parse_node_is_const_false(pns->nodes[0])) {
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // After a constant-true condition no later branch can run, so the elif and else parts are
        // not compiled at all. l_end still has to be placed, even though this path made no jump to
        // it.
        if (ku_parse_node_is_const_true(pns->nodes[0])) {
            ku_emit_bc_label_assign(comp->emit, l_end); // the rest is dead
            return;
        }
        // With neither an elif nor an else, the body simply falls through to the end and a jump
        // would only lead to the next instruction.
        if (!ku_parse_node_is_null(pns->nodes[2]) || !ku_parse_node_is_null(pns->nodes[3])) {
            ku_emit_bc_jump(comp->emit, l_end);
        }
        ku_emit_bc_label_assign(comp->emit, l_fail);
    }

    ku_parse_node_t *elifs;
    size_t n_elif = ku_parse_node_extract_list(&pns->nodes[2], RULE_if_stmt_elif_list, &elifs);
    for (size_t i = 0; i < n_elif; ++i) {
        ku_parse_node_struct_t *pns_elif = pns_of(elifs[i]);
        // The same folding as for the first condition: a constant-false elif emits nothing, and a
        // constant-true one ends the chain and makes the remaining branches dead.
        if (ku_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        if (ku_parse_node_is_const_true(pns_elif->nodes[0])) {
            ku_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        ku_emit_bc_jump(comp->emit, l_end);
        ku_emit_bc_label_assign(comp->emit, l_fail);
    }

    // The else node is null when there is no else part. Control reaches this point only after all
    // the emitted conditions have failed.
    compile_node(comp, pns->nodes[3]); // else
    ku_emit_bc_label_assign(comp->emit, l_end);
}

// The condition is placed after the body, so each round costs a single conditional jump. The order
// is: jump to the test, body, test, and back to the top if true. `continue` therefore lands on the
// test, while `break` goes past the else part.
void compile_while_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_state_t saved = compile_loop_begin(comp, break_label, continue_label);
    // For a constant-false condition neither the body nor the test is emitted and the else part
    // alone remains, as the loop would end at once without a break.
    if (!ku_parse_node_is_const_false(pns->nodes[0])) {
        size_t top_label = comp_next_label(comp);
        // A constant-true condition needs no test before the first round, so control falls
        // directly into the body.
        if (!ku_parse_node_is_const_true(pns->nodes[0])) {
            ku_emit_bc_jump(comp->emit, continue_label); // test first
        }
        ku_emit_bc_label_assign(comp->emit, top_label);
        compile_node(comp, pns->nodes[1]);
        ku_emit_bc_label_assign(comp->emit, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    compile_loop_end(comp, saved); // break and continue in the else belong to an outer loop
    // The else part sits between the test and the break label, so it runs when the condition turns
    // false and is skipped by a break.
    compile_node(comp, pns->nodes[2]);
    ku_emit_bc_label_assign(comp->emit, break_label);
}

// for t in range(start, end, step) with a constant step: a counter on the
// stack instead of a range object and its iterator.
static void compile_for_stmt_optimised_range(compiler_t *comp, ku_parse_node_t pn_var,
                                             ku_parse_node_t pn_start, ku_parse_node_t pn_end,
                                             ku_parse_node_t pn_step, ku_parse_node_t pn_body,
                                             ku_parse_node_t pn_else) {
    // The break label carries no for-loop mark here. There is no iterator on the stack; the
    // counter, and the end value if there is one, are popped by the code placed at the break label
    // itself.
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_state_t saved = compile_loop_begin(comp, break_label, continue_label);
    size_t top_label = comp_next_label(comp);
    size_t entry_label = comp_next_label(comp);

    // A constant end is compared directly; any other end is evaluated once.
    bool end_on_stack = !ku_parse_node_is_small_int(pn_end);
    // The end lies beneath the counter for the whole loop, so the stack is end, counter on each
    // arrival at the test, or just counter when the end is constant. The pops further down depend
    // on this.
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first round also passes the test, so an empty range such as range(3, 3) never runs the
    // body or stores to the target.
    ku_emit_bc_jump(comp->emit, entry_label);

    ku_emit_bc_label_assign(comp->emit, top_label);
    // The target gets a copy, so assigning to it in the body does not disturb the iteration. As
    // the store happens only at the top of a round, after range(0, 3) the target holds 2 while the
    // counter on the stack has reached 3.
    ku_emit_bc_dup_top(comp->emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);

    // `continue` has to land on the step and not on the test, or the counter would never advance.
    ku_emit_bc_label_assign(comp->emit, continue_label);
    compile_node(comp, pn_step);
    ku_emit_bc_binary_op(comp->emit, KU_BINARY_OP_INPLACE_ADD);

    ku_emit_bc_label_assign(comp->emit, entry_label);
    if (end_on_stack) {
        ku_emit_bc_dup_top_two(comp->emit); // end, counter, end, counter
        ku_emit_bc_rot_two(comp->emit);     // ..., counter, end
    } else {
        ku_emit_bc_dup_top(comp->emit);
        compile_node(comp, pn_end);
    }
    // The sign of the step picks the comparison at compile time. For range(10, 0, -3) the counter
    // takes the values 10, 7, 4 and 1, then -2, where -2 > 0 is false and the loop ends. The
    // caller has ruled out a step of zero.
    bool step_up = ku_parse_node_leaf_small_int(pn_step) >= 0;
    ku_emit_bc_binary_op(comp->emit, step_up ? KU_BINARY_OP_LESS : KU_BINARY_OP_MORE);
    ku_emit_bc_pop_jump_if(comp->emit, true, top_label);

    compile_loop_end(comp, saved);

    // The counter (and end) go before the else part, where break and
    // continue belong to an outer loop.
    size_t end_label = 0;
    // The pops are done here as well as at the break label because the two ways out differ: the
    // normal end must have a clean stack before the else part, whose own break would otherwise
    // leave these words behind.
    if (!ku_parse_node_is_null(pn_else)) {
        ku_emit_bc_pop_top(comp->emit);
        if (end_on_stack) {
            ku_emit_bc_pop_top(comp->emit);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        ku_emit_bc_jump(comp->emit, end_label);
        // Code after the jump is reached only by a break, which arrives with the counter and
        // possibly the end still on the stack. The tracked depth is raised again by 2 or 1 to
        // match, and the pops below bring it back down.
        ku_emit_bc_adjust_stack_size(comp->emit, end_on_stack ? 2 : 1);
    }
    ku_emit_bc_label_assign(comp->emit, break_label);
    ku_emit_bc_pop_top(comp->emit);
    if (end_on_stack) {
        ku_emit_bc_pop_top(comp->emit);
    }
    if (!ku_parse_node_is_null(pn_else)) {
        ku_emit_bc_label_assign(comp->emit, end_label);
    }
}

// An argument of range() that can be compiled as a plain expression.
static bool is_plain_range_arg(ku_parse_node_t pn) {
    // Starred arguments are known in number only at run time, and an argument node is not a simple
    // positional value, so neither can be mapped to start, end or step.
    return !is_struct_kind(pn, RULE_arglist_star) && !is_struct_kind(pn, RULE_arglist_dbl_star) &&
           !is_struct_kind(pn, RULE_argument);
}

void compile_for_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // nodes: target, iterable, body, else
    if (is_struct_kind(pns->nodes[1], RULE_atom_expr_normal)) {
        // The pattern is a call of the bare name range with nothing after the closing parenthesis,
        // since further trailers would change the kind of the second node. A mismatch at some
        // stage falls through to the general loop.
        ku_parse_node_struct_t *pns_it = pns_of(pns->nodes[1]);
        if (ku_parse_node_is_id(pns_it->nodes[0]) && leaf_qstr(pns_it->nodes[0]) == KU_QSTR_range &&
            is_struct_kind(pns_it->nodes[1], RULE_trailer_paren)) {
            ku_parse_node_t pn_args = pns_of(pns_it->nodes[1])->nodes[0];
            ku_parse_node_t *args;
            size_t n_args = ku_parse_node_extract_list(&pn_args, RULE_arglist, &args);
            bool optimise = n_args >= 1 && n_args <= 3;
            for (size_t i = 0; optimise && i < n_args; ++i) {
                optimise = is_plain_range_arg(args[i]);
            }
            if (optimise && n_args == 3) {
                // The step must be a constant because its sign selects the comparison when the
                // code is emitted. A step of 0 is left to the real range call, which raises the
                // usual ValueError.
                optimise = ku_parse_node_is_small_int(args[2]) &&
                           ku_parse_node_leaf_small_int(args[2]) != 0;
            }
            if (optimise) {
                ku_parse_node_t one = ku_parse_node_new_small_int(1);
                // Missing arguments are filled in with constants: range(5) becomes start 0, end 5,
                // step 1, and range(2, 5) gets step 1.
                ku_parse_node_t pn_start = n_args == 1 ? ku_parse_node_new_small_int(0) : args[0];
                ku_parse_node_t pn_end = n_args == 1 ? args[0] : args[1];
                ku_parse_node_t pn_step = n_args == 3 ? args[2] : one;
                compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step,
                                                 pns->nodes[2], pns->nodes[3]);
                return;
            }
        }
    }

    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    // A break also drops the iterator's slots.
    loop_state_t saved =
        compile_loop_begin(comp, break_label | KU_EMIT_BREAK_FROM_FOR, continue_label);
    size_t pop_label = comp_next_label(comp);

    // The iterable is evaluated once, then replaced by an iterator kept on the stack. Each round
    // begins at the continue label, where the next item is fetched; when the items run out,
    // control goes to pop_label, which also settles the tracked stack depth.
    compile_node(comp, pns->nodes[1]);
    ku_emit_bc_get_iter(comp->emit, true);
    ku_emit_bc_label_assign(comp->emit, continue_label);
    ku_emit_bc_for_iter(comp->emit, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    ku_emit_bc_jump(comp->emit, continue_label);
    ku_emit_bc_label_assign(comp->emit, pop_label);
    ku_emit_bc_for_iter_end(comp->emit);

    compile_loop_end(comp, saved);
    // The loop state is restored first, so a break in the else part acts on an outer loop. The
    // break label follows the else part, so a break out of this loop skips it.
    compile_node(comp, pns->nodes[3]);
    ku_emit_bc_label_assign(comp->emit, break_label);
}

// try: body / except ...: / else: — [excepts] are try_stmt_except nodes
// (clause expression or null, clause body).
static void compile_try_except(compiler_t *comp, ku_parse_node_t pn_body, size_t n_except,
                               ku_parse_node_t *excepts, ku_parse_node_t pn_else) {
    size_t l_handler = comp_next_label(comp);
    size_t l_else = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    // The body alone is protected. On success control leaves the block and goes to l_else, which
    // lies outside it, so an exception raised in the else part is not caught by these clauses.
    compile_increase_except_level(comp, l_handler, KU_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    ku_emit_bc_pop_except_jump(comp->emit, l_else);

    // The exception is on the stack here.
    ku_emit_bc_label_assign(comp->emit, l_handler);
    ku_emit_bc_start_except_handler(comp->emit);
    for (size_t i = 0; i < n_except; ++i) {
        ku_parse_node_struct_t *pns_except = pns_of(excepts[i]);
        size_t l_next = comp_next_label(comp);
        qstr name = KU_QSTRnull;
        ku_parse_node_t pn_match = pns_except->nodes[0];
        if (ku_parse_node_is_null(pn_match)) {
            // A bare except matches everything, so clauses after it could never run.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, excepts[i],
                                     KU_ERROR_TEXT("default 'except' must be last"));
            }
        } else {
            if (is_struct_kind(pn_match, RULE_try_stmt_as_name)) {
                name = leaf_qstr(pns_of(pn_match)->nodes[1]);
                pn_match = pns_of(pn_match)->nodes[0];
            }
            // The match consumes its operands, so it works on a copy and the exception itself
            // stays on the stack for the clause body or for the next clause.
            ku_emit_bc_dup_top(comp->emit);
            compile_node(comp, pn_match);
            ku_emit_bc_binary_op(comp->emit, KU_BINARY_OP_EXCEPTION_MATCH);
            ku_emit_bc_pop_jump_if(comp->emit, false, l_next);
        }

        // The exception must leave the stack before the clause body runs: it is either dropped
        // here or taken by the store to the name.
        if (name == KU_QSTRnull) {
            ku_emit_bc_pop_top(comp->emit);
            compile_node(comp, pns_except->nodes[1]);
        } else {
            // except E as n: body runs as try: body finally: n = None; del n
            compile_store_id(comp, name);
            size_t l_finally = comp_next_label(comp);
            compile_increase_except_level(comp, l_finally, KU_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(comp, pns_except->nodes[1]);
            // Reaching the end of the body normally, None is pushed to tell the end of the finally
            // block that nothing is pending. A raised exception arrives at l_finally in that same
            // stack position.
            ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            ku_emit_bc_label_assign(comp->emit, l_finally);
            ku_emit_bc_adjust_stack_size(comp->emit, 1); // a return value may be passing
            // None is stored before the delete because the clause body may itself have deleted the
            // name, and deleting an unbound name would raise.
            ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            ku_emit_bc_adjust_stack_size(comp->emit, -1);
            compile_decrease_except_level(comp);
        }
        // A finished clause leaves the handler and skips both the other clauses and the else part.
        // The next label then starts with the exception back on the stack, because a failed match
        // popped only the copy and the match result.
        ku_emit_bc_pop_except_jump(comp->emit, l_end);
        ku_emit_bc_label_assign(comp->emit, l_next);
        ku_emit_bc_adjust_stack_size(comp->emit, 1); // the exception of a failed match
    }

    // No clause matched: the exception propagates.
    compile_decrease_except_level(comp);
    ku_emit_bc_end_except_handler(comp->emit);

    ku_emit_bc_label_assign(comp->emit, l_else);
    compile_node(comp, pn_else);
    ku_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_try_finally(compiler_t *comp, ku_parse_node_t pn_body, size_t n_except,
                                ku_parse_node_t *excepts, ku_parse_node_t pn_else,
                                ku_parse_node_t pn_finally) {
    // The finally block encloses the entire try/except construct, else part included, so the
    // finally body also runs when a handler or the else part raises. Without except clauses the
    // body is compiled directly inside it.
    size_t l_finally = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally, KU_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        ku_emit_bc_adjust_stack_size(comp->emit, 3); // the state of a passing unwind jump
        compile_node(comp, pn_body);
        ku_emit_bc_adjust_stack_size(comp->emit, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    }
    // Normal completion pushes None and falls into the finally body, so the finally code exists
    // once and serves each way of entering it.
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_label_assign(comp->emit, l_finally);
    // Entered by a return or an unwinding jump, the finally body runs above
    // two words (the value or target, and the sentinel), one more than the
    // None or exception it runs above otherwise.
    ku_emit_bc_adjust_stack_size(comp->emit, 1);
    compile_node(comp, pn_finally);
    ku_emit_bc_adjust_stack_size(comp->emit, -1);
    compile_decrease_except_level(comp);
}

void compile_try_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // nodes: body, then a finally, an except list with else/finally, or
    // just the except clauses
    ku_parse_node_t pn_rest = pns->nodes[1];
    // A try with only a finally has no clauses to extract, so it is passed on with a count of 0
    // and no else part.
    if (is_struct_kind(pn_rest, RULE_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, KU_PARSE_NODE_NULL,
                            pns_of(pn_rest)->nodes[0]);
        return;
    }
    ku_parse_node_t pn_excepts = pn_rest;
    ku_parse_node_t pn_else = KU_PARSE_NODE_NULL;
    ku_parse_node_t pn_finally = KU_PARSE_NODE_NULL;
    // The combined node has three children, and an absent else or finally is null. Without this
    // node the rest is a plain clause list, or a single clause, which ku_parse_node_extract_list
    // presents as an array in both cases.
    if (is_struct_kind(pn_rest, RULE_try_stmt_except_and_more)) {
        ku_parse_node_struct_t *pns_more = pns_of(pn_rest);
        pn_excepts = pns_more->nodes[0];
        pn_else = pns_more->nodes[1];
        pn_finally = pns_more->nodes[2];
    }
    ku_parse_node_t *excepts;
    size_t n_except = ku_parse_node_extract_list(&pn_excepts, RULE_try_stmt_except_list, &excepts);
    if (ku_parse_node_is_null(pn_finally)) {
        compile_try_except(comp, pns->nodes[0], n_except, excepts, pn_else);
    } else {
        compile_try_finally(comp, pns->nodes[0], n_except, excepts, pn_else,
                            pns_of(pn_finally)->nodes[0]);
    }
}

// with a as x, b: body — one with block per item, outermost first.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, ku_parse_node_t *items,
                                     ku_parse_node_t body) {
    // The recursion ends with the body, which thus sits inside all the blocks. `with a, b: s` is
    // compiled as `with a:` around `with b: s`, so b is closed before a and a also covers errors
    // raised while entering b.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (is_struct_kind(items[0], RULE_with_item)) {
        ku_parse_node_struct_t *pns = pns_of(items[0]); // manager, target
        compile_node(comp, pns->nodes[0]);
        // Setting up the block enters the manager and leaves the result of that on top of the
        // stack, for the store or the pop that follows. The store comes inside the block, so a
        // failure in it still exits the manager.
        compile_increase_except_level(comp, l_end, KU_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        compile_increase_except_level(comp, l_end, KU_EMIT_SETUP_BLOCK_WITH);
        ku_emit_bc_pop_top(comp->emit);
    }
    compile_with_stmt_helper(comp, n - 1, items + 1, body);
    // The cleanup must come before the exception level is lowered, in the reverse order of the
    // setup, so that the levels of nested items stay matched.
    ku_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    ku_parse_node_t *items;
    size_t n = ku_parse_node_extract_list(&pns->nodes[0], RULE_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

// ---------------------------------------------------------------------------
// The async forms.

// async for t in it: body else: e
static void compile_async_for_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    size_t l_else = comp_next_label(comp);
    size_t l_handler = comp_next_label(comp);
    size_t l_body = comp_next_label(comp);
    size_t l_reraise = comp_next_label(comp);
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);

    // The asynchronous iterator stays on the stack for the whole loop.
    compile_node(comp, pns->nodes[1]);
    ku_emit_bc_load_method(comp->emit, KU_QSTR___aiter__, false);
    ku_emit_bc_call_method(comp->emit, 0, 0, 0);

    // The loop begins at the exception level outside the except block below. The body is also
    // compiled outside it, so a break in the body unwinds only the blocks that the body entered
    // itself.
    loop_state_t saved = compile_loop_begin(comp, break_label, continue_label);
    ku_emit_bc_label_assign(comp->emit, continue_label);
    // The block is set up anew for each item and covers only fetching and storing it. A
    // StopAsyncIteration raised by the loop body is therefore not taken for the end of the
    // iteration.
    compile_increase_except_level(comp, l_handler, KU_EMIT_SETUP_BLOCK_EXCEPT);
    // The await consumes the object whose method it calls, so it gets a copy and the iterator
    // remains for the next round.
    ku_emit_bc_dup_top(comp->emit);
    compile_await_object_method(comp, KU_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    ku_emit_bc_pop_except_jump(comp->emit, l_body);

    // StopAsyncIteration ends the loop; anything else propagates.
    ku_emit_bc_label_assign(comp->emit, l_handler);
    ku_emit_bc_start_except_handler(comp->emit);
    ku_emit_bc_dup_top(comp->emit);
    ku_emit_bc_load_global(comp->emit, KU_QSTR_StopAsyncIteration, KU_EMIT_IDOP_GLOBAL_GLOBAL);
    ku_emit_bc_binary_op(comp->emit, KU_BINARY_OP_EXCEPTION_MATCH);
    ku_emit_bc_pop_jump_if(comp->emit, false, l_reraise);
    // The end of the iteration drops the exception and leaves the handler for the else part, which
    // runs only on this path and not after a break.
    ku_emit_bc_pop_top(comp->emit);
    ku_emit_bc_pop_except_jump(comp->emit, l_else);
    ku_emit_bc_label_assign(comp->emit, l_reraise);
    ku_emit_bc_adjust_stack_size(comp->emit, 1); // the exception
    compile_decrease_except_level(comp);
    ku_emit_bc_end_except_handler(comp->emit);

    ku_emit_bc_label_assign(comp->emit, l_body);
    compile_node(comp, pns->nodes[2]);
    ku_emit_bc_jump(comp->emit, continue_label);
    compile_loop_end(comp, saved);

    ku_emit_bc_label_assign(comp->emit, l_else);
    compile_node(comp, pns->nodes[3]);
    ku_emit_bc_label_assign(comp->emit, break_label);
    // Both ways out meet here with the asynchronous iterator as the single word left. That is why
    // the break label needs no for-loop mark: one ordinary pop clears the stack for both.
    ku_emit_bc_pop_top(comp->emit); // the iterator
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, ku_parse_node_t *items,
                                           ku_parse_node_t body) {
    // As with the plain form, the items nest from left to right and the body is compiled
    // innermost.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_finally = comp_next_label(comp);
    size_t l_aexit_no_exc = comp_next_label(comp);
    size_t l_ret_unwind_jump = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    // The manager stays on the stack; __aexit__ is looked up only when it
    // is needed, which keeps the stack shallow.
    if (is_struct_kind(items[0], RULE_with_item)) {
        ku_parse_node_struct_t *pns = pns_of(items[0]);
        compile_node(comp, pns->nodes[0]);
        // Entering works on a copy of the manager, because the original must stay on the stack for
        // the exit call. Entering and storing the target both happen before the block is set up,
        // so an exception from either does not call `__aexit__`.
        ku_emit_bc_dup_top(comp->emit);
        compile_await_object_method(comp, KU_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        ku_emit_bc_dup_top(comp->emit);
        compile_await_object_method(comp, KU_QSTR___aenter__);
        ku_emit_bc_pop_top(comp->emit);
    }

    compile_increase_except_level(comp, l_finally, KU_EMIT_SETUP_BLOCK_FINALLY);
    ku_emit_bc_adjust_stack_size(comp->emit, 3); // the state of a passing unwind jump
    compile_async_with_stmt_helper(comp, n - 1, items + 1, body);
    ku_emit_bc_adjust_stack_size(comp->emit, -3);

    // Three ways in: the body ended (manager), an exception (manager,
    // exception), or a return or jump passing through (manager, X, count).
    ku_emit_bc_async_with_setup_finally(comp->emit, l_aexit_no_exc, l_finally, l_ret_unwind_jump);

    // An exception: await __aexit__(type, exc, None); a true result swallows it.
    ku_emit_bc_dup_top(comp->emit);                                    // mgr, exc, exc
    ku_emit_bc_rot_three(comp->emit);                                  // exc, mgr, exc
    ku_emit_bc_rot_two(comp->emit);                                    // exc, exc, mgr
    ku_emit_bc_load_method(comp->emit, KU_QSTR___aexit__, false);      // exc, exc, aexit, mgr
    ku_emit_bc_rot_three(comp->emit);                                  // exc, mgr, exc, aexit
    ku_emit_bc_rot_three(comp->emit);                                  // exc, aexit, mgr, exc
    ku_emit_bc_dup_top(comp->emit);                                    // exc, aexit, mgr, exc, exc
    ku_emit_bc_attr(comp->emit, KU_QSTR___class__, KU_EMIT_ATTR_LOAD); // ..., exc, type
    ku_emit_bc_rot_two(comp->emit);                                    // exc, aexit, mgr, type, exc
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_call_method(comp->emit, 3, 0, 0);
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_FROM);
    // If the awaited result is false, the jump leaves the exception on top for the end of the
    // finally block. If it is true, the exception is replaced by None, which means that nothing is
    // pending.
    ku_emit_bc_pop_jump_if(comp->emit, false, l_end); // exc: re-raised by end-finally
    ku_emit_bc_pop_top(comp->emit);
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE); // swallowed
    ku_emit_bc_jump(comp->emit, l_end);
    // The jump ended a path holding one word, None. The next label is entered with three (manager,
    // X, count), so the tracked depth goes up by 2.
    ku_emit_bc_adjust_stack_size(comp->emit, 2);

    // A return or jump: (mgr, X, count) becomes (X, count, mgr), then as for
    // a normal end, await __aexit__(None, None, None) and drop its result.
    ku_emit_bc_label_assign(comp->emit, l_ret_unwind_jump);
    ku_emit_bc_rot_three(comp->emit);
    ku_emit_bc_rot_three(comp->emit);
    ku_emit_bc_label_assign(comp->emit, l_aexit_no_exc);
    ku_emit_bc_load_method(comp->emit, KU_QSTR___aexit__, false);
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    // Three None arguments stand for the type, value and traceback of a normal exit. The fourth
    // one, pushed after the call, is the value sent into the awaitable by yield-from.
    ku_emit_bc_dup_top(comp->emit);
    ku_emit_bc_dup_top(comp->emit);
    ku_emit_bc_call_method(comp->emit, 3, 0, 0);
    ku_emit_bc_load_const_tok(comp->emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_yield(comp->emit, KU_EMIT_YIELD_FROM);
    ku_emit_bc_pop_top(comp->emit);
    // The call has used up the manager, so of the three tracked words two are left. Taking off one
    // more gives the depth of 1 with which the other paths reach l_end.
    ku_emit_bc_adjust_stack_size(comp->emit, -1);

    // (None), (X, count) or (exc) for the end of the finally block.
    ku_emit_bc_label_assign(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

void compile_async_stmt(compiler_t *comp, ku_parse_node_struct_t *pns) {
    // The wrapped node is an ordinary function, for or with node; only the `async` in front of it
    // sends it here and not to the plain handler.
    ku_parse_node_struct_t *pns0 = pns_of(pns->nodes[0]);
    unsigned kind = ku_parse_node_struct_kind(pns0);
    if (kind == RULE_funcdef) {
        compile_funcdef(comp, pns0);
        // The function's scope is reached through the last child of its node, so the flags can be
        // set only after compile_funcdef has run. Setting them again in a later pass changes
        // nothing.
        reinterpret_cast<scope_t *>(pns0->nodes[4])->scope_flags |=
            SCOPE_IS_GENERATOR | SCOPE_IS_ASYNC;
        return;
    }
    // The async for and with forms wait by means of yield-from, which works only in a generator,
    // so that flag is the one tested. An async function carries it from the branch above.
    if ((comp->scope_cur->scope_flags & SCOPE_IS_GENERATOR) == 0) {
        compile_syntax_error(comp, pns->nodes[0],
                             KU_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (kind == RULE_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        ku_parse_node_t *items;
        size_t n = ku_parse_node_extract_list(&pns0->nodes[0], RULE_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, pns0->nodes[1]);
    }
}
