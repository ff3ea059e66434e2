// Generic runtime operations: unary and binary operators with their
// small-integer fast paths, method lookup and calls, the pending-exception
// word, and starting and stopping the interpreter state.
#include "py/runtime.h"

#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "supervisor/shared/background_callback.h"

// Special-method names by operator, used in messages.
static constexpr qstr_short_t unary_op_method_name[] = {
    KU_QSTR___pos__, KU_QSTR___neg__, KU_QSTR___invert__, KU_QSTR_,        KU_QSTR___bool__,
    KU_QSTR___len__, KU_QSTR___hash__, KU_QSTR___abs__,    KU_QSTR___int__, KU_QSTR___float__,
    KU_QSTR___complex__, KU_QSTR_,
};
static_assert(sizeof(unary_op_method_name) / sizeof(unary_op_method_name[0]) == KU_UNARY_OP_SIZEOF + 1);

static constexpr qstr_short_t binary_op_method_name[] = {
    KU_QSTR___lt__, KU_QSTR___gt__, KU_QSTR___eq__, KU_QSTR___le__, KU_QSTR___ge__, KU_QSTR___ne__,
    KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_,
    KU_QSTR___iadd__, KU_QSTR___isub__,
    KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_, KU_QSTR_,
    KU_QSTR___or__, KU_QSTR___xor__, KU_QSTR___and__, KU_QSTR___lshift__, KU_QSTR___rshift__,
    KU_QSTR___add__, KU_QSTR___sub__, KU_QSTR___mul__, KU_QSTR___matmul__, KU_QSTR___floordiv__,
    KU_QSTR___truediv__, KU_QSTR___mod__, KU_QSTR___pow__, KU_QSTR___divmod__, KU_QSTR___contains__,
    KU_QSTR___ror__, KU_QSTR___rxor__, KU_QSTR___rand__, KU_QSTR___rlshift__, KU_QSTR___rrshift__,
    KU_QSTR___radd__, KU_QSTR___rsub__, KU_QSTR___rmul__, KU_QSTR___rmatmul__,
    KU_QSTR___rfloordiv__, KU_QSTR___rtruediv__, KU_QSTR___rmod__, KU_QSTR___rpow__,
};
static_assert(sizeof(binary_op_method_name) / sizeof(binary_op_method_name[0]) ==
              KU_BINARY_OP_REVERSE_POWER + 1);

ku_obj_t ku_unary_op(ku_unary_op_t op, ku_obj_t arg) {
    if (op == KU_UNARY_OP_NOT) {
        return ku_obj_new_bool(!ku_obj_is_true(arg));
    }
    if (ku_obj_is_small_int(arg)) {
        ku_int_t val = ku_obj_small_int_value(arg);
        switch (op) {
            case KU_UNARY_OP_BOOL:
                return ku_obj_new_bool(val != 0);
            case KU_UNARY_OP_HASH:
            case KU_UNARY_OP_POSITIVE:
            case KU_UNARY_OP_INT_MAYBE:
                return arg;
            case KU_UNARY_OP_NEGATIVE:
                // -(-2^30) does not fit: ku_obj_new_int promotes it.
                return ku_obj_new_int(-val);
            case KU_UNARY_OP_ABS:
                return val < 0 ? ku_obj_new_int(-val) : arg;
            case KU_UNARY_OP_INVERT:
                return ku_obj_new_small_int(~val);
            default:
                KU_ASSERT(!"small int unary op");
        }
    }
    if (op == KU_UNARY_OP_HASH && ku_obj_is_qstr(arg)) {
        return ku_obj_new_small_int(qstr_hash(ku_obj_qstr_value(arg)));
    }
    if (op == KU_UNARY_OP_HASH && ku_obj_is_str_or_bytes(arg)) {
        return ku_obj_new_small_int(ku_obj_str_get_hash(arg));
    }
    const ku_obj_type_t *type = ku_obj_get_type(arg);
    if (KU_TYPE_HAS_SLOT(type, unary_op)) {
        ku_obj_t result = KU_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != KU_OBJ_VOID) {
            return result;
        }
    } else if (op == KU_UNARY_OP_HASH) {
        // The address as a small int, the top address bit dropped.
        return ku_obj_from_word(ku_obj_word(arg) << 1 | 1);
    }
    if (op == KU_UNARY_OP_BOOL) {
        return ku_const_true;
    }
    if (op == KU_UNARY_OP_INT_MAYBE || op == KU_UNARY_OP_FLOAT_MAYBE ||
        op == KU_UNARY_OP_COMPLEX_MAYBE) {
        return KU_OBJ_VOID;
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("unsupported type for %q: '%s'"),
                            static_cast<qstr>(unary_op_method_name[op]), ku_obj_get_type_str(arg));
}

// The operator dispatch of the runtime. The small-integer table, the float
// and complex mixes, exception matching and the iteration fallback of `in`
// arrive with the runtime-operations issue; this is the generic path.
ku_obj_t ku_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    if (op == KU_BINARY_OP_EQUAL || op == KU_BINARY_OP_NOT_EQUAL) {
        return ku_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KU_BINARY_OP_IS) {
        return ku_obj_new_bool(lhs == rhs);
    }
    if (op == KU_BINARY_OP_IN) {
        op = KU_BINARY_OP_CONTAINS;
        ku_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    for (;;) {
        const ku_obj_type_t *type = ku_obj_get_type(lhs);
        if (KU_TYPE_HAS_SLOT(type, binary_op)) {
            ku_obj_t res = KU_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (res != KU_OBJ_VOID) {
                return res;
            }
        }
        if (op >= KU_BINARY_OP_INPLACE_OR && op <= KU_BINARY_OP_INPLACE_POWER) {
            op = static_cast<ku_binary_op_t>(op + (KU_BINARY_OP_OR - KU_BINARY_OP_INPLACE_OR));
            continue;
        }
        if (op >= KU_BINARY_OP_OR && op <= KU_BINARY_OP_POWER) {
            ku_binary_op_t rop =
                static_cast<ku_binary_op_t>(op + (KU_BINARY_OP_REVERSE_OR - KU_BINARY_OP_OR));
            const ku_obj_type_t *rtype = ku_obj_get_type(rhs);
            if (KU_TYPE_HAS_SLOT(rtype, binary_op)) {
                ku_obj_t res = KU_TYPE_GET_SLOT(rtype, binary_op)(rop, rhs, lhs);
                if (res != KU_OBJ_VOID) {
                    return res;
                }
            }
        }
        break;
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            static_cast<qstr>(binary_op_method_name[op]), ku_obj_get_type_qstr(lhs),
                            ku_obj_get_type_qstr(rhs));
}

// Native types only, for now: the attribute tables of the type and its
// bases. Instance attributes of user classes arrive with the classes issue.
void ku_load_method_maybe(ku_obj_t base, qstr attr, ku_obj_t *dest) {
    dest[0] = KU_OBJ_VOID;
    dest[1] = KU_OBJ_VOID;
    const ku_obj_type_t *type = ku_obj_get_type(base);
    while (type != nullptr) {
        if (KU_TYPE_HAS_SLOT(type, locals_dict)) {
            auto *locals = const_cast<ku_obj_dict_t *>(KU_TYPE_GET_SLOT(type, locals_dict));
            ku_map_elem_t *elem = ku_map_lookup(&locals->map, ku_obj_new_qstr(attr), KU_MAP_LOOKUP);
            if (elem != nullptr) {
                dest[0] = elem->value;
                if (ku_obj_get_type(elem->value)->flags & KU_TYPEF_SELF_BINDING) {
                    dest[1] = base;
                }
                return;
            }
        }
        if (!KU_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        auto *parent = static_cast<const ku_obj_base_t *>(ku_type_get_slot(type, ku_slot::parent));
        if (parent->type == &ku_type_tuple) {
            return; // several bases: the classes issue walks them
        }
        type = reinterpret_cast<const ku_obj_type_t *>(parent);
    }
}

ku_obj_t ku_call_function_n_kw(ku_obj_t fun, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    const ku_obj_type_t *type = ku_obj_get_type(fun);
    if (KU_TYPE_HAS_SLOT(type, call)) {
        return KU_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("'%s' object isn't callable"), ku_obj_get_type_str(fun));
}

// args[0] is the function, args[1] self (or void for a plain function).
ku_obj_t ku_call_method_n_kw(size_t n_args, size_t n_kw, const ku_obj_t *args) {
    int adjust = args[1] == KU_OBJ_VOID ? 0 : 1;
    return ku_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

bool ku_hal_is_interrupted() {
    return KU_STATE_THREAD(ku_pending_exception) != KU_OBJ_VOID;
}

void ku_handle_pending_internal(ku_handle_pending_behaviour_t behaviour) {
    background_callback_run_all();
    if (behaviour == KU_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    ku_obj_t exc = KU_STATE_THREAD(ku_pending_exception);
    if (exc == KU_OBJ_VOID) {
        return;
    }
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    if (behaviour == KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_jump(exc);
    }
}

void ku_sched_exception(ku_obj_t exc) {
    KU_STATE_THREAD(ku_pending_exception) = exc;
}

void ku_sched_keyboard_interrupt() {
    ku_obj_t kbd = KU_STATE_VM(ku_kbd_exception);
    if (kbd == KU_OBJ_VOID) {
        return; // no interpreter running
    }
    // The preallocated object starts each use with an empty traceback.
    ku_obj_exception_clear_traceback(kbd);
    ku_sched_exception(kbd);
}

void ku_init() {
    qstr_init();
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    KU_STATE_THREAD(stop_iteration_arg) = KU_OBJ_VOID;
    KU_STATE_THREAD(nlr_top) = nullptr;
    KU_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    KU_STATE_THREAD(dict_locals) = nullptr;
    KU_STATE_THREAD(dict_globals) = nullptr;
    KU_STATE_VM(ku_module_builtins_override_dict) = KU_OBJ_VOID;
    KU_STATE_VM(sys_mutable[0]) = KU_OBJ_VOID;
    KU_STATE_VM(sys_mutable[1]) = KU_OBJ_VOID;
    KU_STATE_VM(ku_sys_argv_obj) = KU_OBJ_VOID;
    ku_init_exceptions();
}

void ku_deinit() {
    KU_STATE_VM(ku_kbd_exception) = KU_OBJ_VOID;
    KU_STATE_VM(ku_reload_exception) = KU_OBJ_VOID;
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
}
