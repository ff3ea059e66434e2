// Scope records and where names live.
//
// A scope owns a small array of identifiers searched linearly. During the
// compiler's scope pass every name a scope loads, stores or declares is
// entered with a provisional kind; afterwards the kinds are settled (a name
// an enclosing function binds becomes free here and a cell there) and local
// numbers are handed out so that the frame layout is:
//   free variables (passed as leading arguments), parameters in order,
//   other locals, then cells that are not parameters.
// Parameters keep the numbers 0.. in declaration order (after the free
// variables), so the prelude can name them in local-number order.
#include "py/emit.h"
#include "py/scope.h"

// Identifier arrays start with room for this many and grow by the step.
constexpr uint16_t SCOPE_ID_INFO_INITIAL = 4;
constexpr uint16_t SCOPE_ID_INFO_GROW = 6;

// Simple names of the scopes without a name of their own, by kind (the
// class entry is unused: classes are named by their definition). The
// names are in the static pool, whose numbers fit a byte.
static constexpr uint8_t scope_simple_name_table[] = {
    KU_QSTR__0x3c_module_0x3e_,   KU_QSTR__0x3c_module_0x3e_,   KU_QSTR__0x3c_lambda_0x3e_,
    KU_QSTR__0x3c_listcomp_0x3e_, KU_QSTR__0x3c_dictcomp_0x3e_, KU_QSTR__0x3c_setcomp_0x3e_,
    KU_QSTR__0x3c_genexpr_0x3e_,
};
static_assert(sizeof(scope_simple_name_table) == SCOPE_GEN_EXPR + 1);
static_assert(KU_QSTR__0x3c_module_0x3e_ < 256 && KU_QSTR__0x3c_lambda_0x3e_ < 256 &&
              KU_QSTR__0x3c_listcomp_0x3e_ < 256 && KU_QSTR__0x3c_dictcomp_0x3e_ < 256 &&
              KU_QSTR__0x3c_setcomp_0x3e_ < 256 && KU_QSTR__0x3c_genexpr_0x3e_ < 256);

scope_t *scope_new(scope_kind_t kind, ku_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new<scope_t>(1);
    *scope = scope_t{};
    scope->kind = kind;
    scope->pn = pn;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        // def NAME ... / class NAME ...: the name is the first child.
        const ku_parse_node_struct_t *pns = ku_parse_node_struct(pn);
        scope->simple_name = static_cast<uint16_t>(ku_parse_node_leaf_arg(pns->nodes[0]));
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = ku_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = SCOPE_ID_INFO_INITIAL;
    scope->id_info = m_new<id_info_t>(SCOPE_ID_INFO_INITIAL);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(scope->id_info);
    m_del(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Appends an identifier record for [qst] with flags 0 and local number 0.
static id_info_t *scope_add_id(scope_t *scope, qstr qst) {
    if (scope->id_info_len >= scope->id_info_alloc) {
        scope->id_info = m_renew(scope->id_info, size_t(scope->id_info_alloc) + SCOPE_ID_INFO_GROW);
        scope->id_info_alloc = static_cast<uint16_t>(scope->id_info_alloc + SCOPE_ID_INFO_GROW);
    }
    id_info_t *id = &scope->id_info[scope->id_info_len++];
    id->kind = ID_INFO_KIND_UNDECIDED;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    id = scope_add_id(scope, qst);
    id->kind = kind;
    return id;
}

// A class body's own name of that text: it lives in the class namespace,
// which functions defined in the body do not see.
static bool scope_is_class_namespace_name(const scope_t *s, const id_info_t *id) {
    return s->kind == SCOPE_CLASS && (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT ||
                                      id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED ||
                                      id->kind == ID_INFO_KIND_GLOBAL_EXPLICIT);
}

// [qst] is bound in a scope above [scope]: every scope from the parent up
// to the binding one gets it as free, and the binding local becomes a cell.
// A class body that has a namespace name of the same text gets a second,
// free entry for it: name lookups find the namespace entry (it comes first),
// closures made in the body take the free one.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent;; s = s->parent) {
        KU_ASSERT(s->parent != nullptr); // module-level names are never closed over
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE);
        if (scope_is_class_namespace_name(s, id)) {
            bool have_free = false;
            for (size_t i = 0; i < s->id_info_len; ++i) {
                const id_info_t *other = &s->id_info[i];
                have_free = have_free || (other->qst == qst && other->kind == ID_INFO_KIND_FREE);
            }
            if (!have_free) {
                id_info_t *added = scope_add_id(s, qst);
                added->kind = ID_INFO_KIND_FREE;
            }
            continue;
        }
        if (id->kind == ID_INFO_KIND_FREE) {
            continue; // passed through this scope; the binding is further out
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        KU_ASSERT(id->kind == ID_INFO_KIND_CELL);
        return;
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    // The module scope is not searched: its names are globals. Nor are the
    // names a class body keeps in its namespace: a function defined in the
    // body sees past them to the enclosing functions.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr || scope_is_class_namespace_name(s, id2)) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL ||
            id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            scope_close_over_in_parents(scope, id->qst);
        }
        return; // the nearest scope that knows the name decides
    }
}

void scope_place_identifiers(scope_t *scope) {
    // *args goes after every other parameter except **kwargs: swap it with
    // the last plain parameter that follows it.
    if ((scope->scope_flags & SCOPE_HAS_VARARGS) != 0) {
        id_info_t *last_plain = nullptr;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if ((id->flags & ID_IS_STAR_PARAM) != 0) {
                if (last_plain != nullptr) {
                    id_info_t tmp = *last_plain;
                    *last_plain = *id;
                    *id = tmp;
                }
                break;
            }
            if (last_plain == nullptr && id->flags == ID_IS_PARAM) {
                last_plain = id;
            }
        }
    }

    // Parameters (cells or not) and locals, in identifier order.
    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == KU_QSTR___class__) {
            // Not a slot of the class body: if a method uses it, it is a
            // cell and numbered with the cells below.
            continue;
        }
        if (scope_is_func_like(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_IS_PARAM) != 0) {
            id->local_num = scope->num_locals++;
        }
    }

    // Cells that are not parameters come after all locals.
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && (id->flags & ID_IS_PARAM) == 0) {
            id->local_num = scope->num_locals++;
        }
    }

    // Free variables come first, in the order the parent lists them as cell
    // or free: that is the order in which the parent loads them for
    // make-closure, and they arrive as the leading positional arguments.
    if (scope->parent == nullptr) {
        return;
    }
    uint16_t num_free = 0;
    for (size_t i = 0; i < scope->parent->id_info_len; ++i) {
        const id_info_t *pid = &scope->parent->id_info[i];
        if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                KU_ASSERT((id->flags & ID_IS_PARAM) == 0);
                id->local_num = num_free++;
            }
        }
    }
    if (num_free == 0) {
        return;
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_IS_PARAM) != 0) {
            id->local_num = static_cast<uint16_t>(id->local_num + num_free);
        }
    }
    scope->num_pos_args = static_cast<uint16_t>(scope->num_pos_args + num_free);
    scope->num_locals = static_cast<uint16_t>(scope->num_locals + num_free);
}

id_info_t *ku_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_is_func_like(scope->kind) ? ID_INFO_KIND_LOCAL
                                                   : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void ku_emit_common_id_op(emit_t *emit, const ku_emit_id_ops_t *ops, scope_t *scope, qstr qst) {
    const id_info_t *id = scope_find(scope, qst);
    KU_ASSERT(id != nullptr);
    switch (id->kind) {
        case ID_INFO_KIND_LOCAL:
            ops->local(emit, qst, id->local_num, KU_EMIT_IDOP_LOCAL_FAST);
            break;
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            ops->local(emit, qst, id->local_num, KU_EMIT_IDOP_LOCAL_DEREF);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, qst, KU_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        default:
            // Implicit globals, and (only during the scope pass, where nothing
            // is written) names whose kind is not settled yet.
            ops->global(emit, qst, KU_EMIT_IDOP_GLOBAL_NAME);
            break;
    }
}
