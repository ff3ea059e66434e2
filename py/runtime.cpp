// Generic runtime operations: the interpreter state's life cycle and
// namespaces, attribute and method lookup, unary and binary operators with
// their small-integer fast paths, iteration, calls with * and ** expansion,
// unpacking, imports and the pending-exception word.
//
// Invariants the rest of the system relies on: small-integer arithmetic never
// allocates and its results are small integers whenever they fit (promotion
// to a heap integer happens only on overflow); every failure raises; every
// temporary argument array lives on the Python stack, so a raise releases it.
#include "py/runtime.h"

#include <cmath>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/smallint.h"
#include "supervisor/shared/background_callback.h"

constexpr qstr_short_t ku_unary_op_method_name[KU_UNARY_OP_SIZEOF + 1] = {
    KU_QSTR___pos__, KU_QSTR___neg__, KU_QSTR___invert__, KU_QSTR_,        KU_QSTR___bool__,
    KU_QSTR___len__, KU_QSTR___hash__, KU_QSTR___abs__,    KU_QSTR___int__, KU_QSTR___float__,
    KU_QSTR___complex__, KU_QSTR_,
};

// Only += and -= have in-place special methods.
constexpr qstr_short_t ku_binary_op_method_name[KU_BINARY_OP_REVERSE_POWER + 1] = {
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
static_assert(ku_binary_op_method_name[KU_BINARY_OP_INPLACE_ADD] == KU_QSTR___iadd__);
static_assert(ku_binary_op_method_name[KU_BINARY_OP_CONTAINS] == KU_QSTR___contains__);
static_assert(ku_binary_op_method_name[KU_BINARY_OP_REVERSE_OR] == KU_QSTR___ror__);

// The offsets between the three forms of an arithmetic operator.
constexpr int INPLACE_TO_NORMAL = KU_BINARY_OP_OR - KU_BINARY_OP_INPLACE_OR;
constexpr int NORMAL_TO_REVERSE = KU_BINARY_OP_REVERSE_OR - KU_BINARY_OP_OR;

static bool is_inplace_op(ku_binary_op_t op) {
    return op >= KU_BINARY_OP_INPLACE_OR && op <= KU_BINARY_OP_INPLACE_POWER;
}
static bool is_normal_op(ku_binary_op_t op) {
    return op >= KU_BINARY_OP_OR && op <= KU_BINARY_OP_POWER;
}
static bool is_reverse_op(ku_binary_op_t op) {
    return op >= KU_BINARY_OP_REVERSE_OR && op <= KU_BINARY_OP_REVERSE_POWER;
}
static ku_binary_op_t op_offset(ku_binary_op_t op, int offset) {
    return static_cast<ku_binary_op_t>(op + offset);
}

static bool is_exact(ku_obj_t o, const ku_obj_type_t *type) {
    return o != KU_OBJ_VOID && ku_obj_is_obj(o) && ku_obj_to_ptr<ku_obj_base_t>(o)->type == type;
}

// The interned-string object of a keyword or attribute name given as text.
static ku_obj_t interned(ku_obj_t key) {
    if (ku_obj_is_qstr(key)) {
        return key;
    }
    size_t len;
    const char *data = ku_obj_str_get_data(key, &len);
    return ku_obj_new_qstr(qstr_from_strn(data, len));
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Life cycle.

// Where global names were last found: code looks a global up at every use.
// An entry is trusted only while its map still has the same table, the slot
// lies inside it and still holds the name, so stores, deletes and rehashes
// need no invalidation. Cleared with every new heap.
struct global_cache_entry_t {
    const ku_map_t *map;
    const ku_map_elem_t *table;
    const ku_map_elem_t *elem;
};
constexpr size_t GLOBAL_CACHE_SIZE = 32;
static global_cache_entry_t global_cache[GLOBAL_CACHE_SIZE];

// Built-in types, their tables and their parents are fixed for good, so what
// a search of them found, or that it found nothing (a name not in a fixed
// table stays absent whatever its number means in a later run), stays true:
// method calls on lists, dicts and strings skip the linear table search.
// Cleared with every new heap all the same, for types built elsewhere.
struct type_lookup_cache_entry_t {
    const ku_obj_type_t *type;
    qstr attr;
    ku_map_elem_t *elem;
    const ku_obj_type_t *owner;
};
constexpr size_t TYPE_LOOKUP_CACHE_SIZE = 32;
static type_lookup_cache_entry_t type_lookup_cache[TYPE_LOOKUP_CACHE_SIZE];

void ku_init() {
    qstr_init();
    std::memset(global_cache, 0, sizeof global_cache);
    std::memset(type_lookup_cache, 0, sizeof type_lookup_cache);
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    KU_STATE_THREAD(stop_iteration_arg) = KU_OBJ_VOID;
    KU_STATE_THREAD(nlr_top) = nullptr;
    KU_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    ku_init_exceptions();
    KU_STATE_VM(ku_optimise_value) = 0;

    KU_STATE_VM(ku_loaded_modules_dict).base.type = &ku_type_dict;
    ku_map_init(&KU_STATE_VM(ku_loaded_modules_dict).map, 3);

    // __main__ is both the locals and the globals of a top-level program.
    ku_obj_dict_t *main_dict = &KU_STATE_VM(dict_main);
    main_dict->base.type = &ku_type_dict;
    ku_map_init(&main_dict->map, 1);
    ku_map_lookup(&main_dict->map, ku_obj_new_qstr(KU_QSTR___name__), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = ku_obj_new_qstr(KU_QSTR___main__);
    ku_locals_set(main_dict);
    ku_globals_set(main_dict);

    KU_STATE_VM(ku_module_builtins_override_dict) = KU_OBJ_VOID;
    ku_obj_t empty = ku_obj_new_qstr(KU_QSTR_);
    KU_STATE_VM(sys_mutable[0]) = ku_obj_new_list(1, &empty);
    KU_STATE_VM(sys_mutable[1]) = KU_OBJ_VOID;
    KU_STATE_VM(ku_sys_argv_obj) = ku_obj_new_list(0, nullptr);
}

// The heap goes away with the interpreter; only the words that outlive it
// (read from interrupt context) are cleared.
void ku_deinit() {
    KU_STATE_VM(ku_kbd_exception) = KU_OBJ_VOID;
    KU_STATE_VM(ku_reload_exception) = KU_OBJ_VOID;
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
}

// ---------------------------------------------------------------------------
// The pending exception.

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

// ---------------------------------------------------------------------------
// Namespaces and names.

void ku_globals_locals_set_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_globals_locals_t *>(node);
    ku_globals_set(ctx->globals);
    ku_locals_set(ctx->locals);
}
static_assert(offsetof(nlr_jump_callback_node_globals_locals_t, callback) == 0);

void ku_call_function_1_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_call_function_1_t *>(node);
    ku_call_function_1(ctx->func, ctx->arg);
}
static_assert(offsetof(nlr_jump_callback_node_call_function_1_t, callback) == 0);

static ku_obj_t dict_get(ku_obj_dict_t *dict, qstr qst) {
    ku_map_elem_t *elem = ku_map_lookup(&dict->map, ku_obj_new_qstr(qst), KU_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KU_OBJ_VOID;
}

static void dict_store(ku_obj_dict_t *dict, qstr qst, ku_obj_t value) {
    ku_map_lookup(&dict->map, ku_obj_new_qstr(qst), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// A missing key raises KeyError with the key, as deleting from a dict does.
static void dict_delete(ku_obj_dict_t *dict, qstr qst) {
    ku_obj_t key = ku_obj_new_qstr(qst);
    if (ku_map_lookup(&dict->map, key, KU_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ku_raise_type_arg(&ku_type_KeyError, key);
    }
}

// The built-in names table, consulted after the override dict: the fixed
// globals map of the builtins module (py/modbuiltins.cpp).
extern const ku_obj_dict_t ku_module_builtins_globals;

// The table is fixed and its names are build-time qstrs, whose numbers never
// change, so what a lookup found stays true for good; a small cache spares
// the linear search of the table for names such as len and range.
struct builtin_cache_entry_t {
    qstr name;
    ku_obj_t value;
};
constexpr size_t BUILTIN_CACHE_SIZE = 64;
static builtin_cache_entry_t builtin_cache[BUILTIN_CACHE_SIZE];

static ku_obj_t builtin_names_lookup(qstr qst) {
    builtin_cache_entry_t &entry = builtin_cache[qst % BUILTIN_CACHE_SIZE];
    if (entry.name == qst && qst != KU_QSTRnull) {
        return entry.value;
    }
    ku_obj_t value = dict_get(const_cast<ku_obj_dict_t *>(&ku_module_builtins_globals), qst);
    if (value != KU_OBJ_VOID) {
        entry = {qst, value};
    }
    return value;
}

// The override dict, then the built-in table; KU_OBJ_VOID when neither has it.
static ku_obj_t load_builtin_maybe(qstr qst) {
    ku_obj_t override = KU_STATE_VM(ku_module_builtins_override_dict);
    if (override != KU_OBJ_VOID) {
        ku_obj_t value = dict_get(ku_obj_to_ptr<ku_obj_dict_t>(override), qst);
        if (value != KU_OBJ_VOID) {
            return value;
        }
    }
    return builtin_names_lookup(qst);
}

[[noreturn]] static void raise_name_error(qstr qst) {
    ku_raise_msg_varg(&ku_type_NameError, KU_ERROR_TEXT("name '%q' isn't defined"), qst);
}

ku_obj_t ku_load_name(qstr qst) {
    if (ku_locals_get() != ku_globals_get()) {
        ku_obj_t value = dict_get(ku_locals_get(), qst);
        if (value != KU_OBJ_VOID) {
            return value;
        }
    }
    return ku_load_global(qst);
}

static ku_obj_t globals_get(ku_obj_dict_t *dict, qstr qst) {
    const ku_map_t *map = &dict->map;
    global_cache_entry_t &entry = global_cache[qst % GLOBAL_CACHE_SIZE];
    ku_obj_t key = ku_obj_new_qstr(qst);
    if (entry.map == map && entry.table == map->table && entry.elem < map->table + map->alloc &&
        entry.elem->key == key) {
        return entry.elem->value;
    }
    ku_map_elem_t *elem = ku_map_lookup(&dict->map, key, KU_MAP_LOOKUP);
    if (elem == nullptr) {
        return KU_OBJ_VOID;
    }
    entry = {map, map->table, elem};
    return elem->value;
}

ku_obj_t ku_load_global(qstr qst) {
    ku_obj_t value = globals_get(ku_globals_get(), qst);
    if (value == KU_OBJ_VOID) {
        value = load_builtin_maybe(qst);
        if (value == KU_OBJ_VOID) {
            raise_name_error(qst);
        }
    }
    return value;
}

ku_obj_t ku_load_build_class() {
    ku_obj_t value = load_builtin_maybe(KU_QSTR___build_class__);
    if (value == KU_OBJ_VOID) {
        raise_name_error(KU_QSTR___build_class__);
    }
    return value;
}

void ku_store_name(qstr qst, ku_obj_t obj) {
    dict_store(ku_locals_get(), qst, obj);
}

void ku_store_global(qstr qst, ku_obj_t obj) {
    dict_store(ku_globals_get(), qst, obj);
}

void ku_delete_name(qstr qst) {
    dict_delete(ku_locals_get(), qst);
}

void ku_delete_global(qstr qst) {
    dict_delete(ku_globals_get(), qst);
}

// ---------------------------------------------------------------------------
// Unary operators.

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
                            static_cast<qstr>(ku_unary_op_method_name[op]), ku_obj_get_type_str(arg));
}

// ---------------------------------------------------------------------------
// Binary operators.

// The message names the operator the program wrote: `x in y` became
// `y.__contains__(x)`, and a reflected form stands for its plain one.
[[noreturn]] static void raise_binary_op_unsupported(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    if (op == KU_BINARY_OP_IN) {
        op = KU_BINARY_OP_CONTAINS;
        ku_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    } else if (is_reverse_op(op)) {
        op = op_offset(op, -NORMAL_TO_REVERSE);
        ku_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            static_cast<qstr>(ku_binary_op_method_name[op]), ku_obj_get_type_qstr(lhs),
                            ku_obj_get_type_qstr(rhs));
}

[[noreturn]] static void raise_negative_shift() {
    ku_raise_ValueError(KU_ERROR_TEXT("negative shift count"));
}

enum class small_int_result : uint8_t {
    done,        // *result holds the value
    promote,     // overflowed: redo the operation with a heap integer as lhs
    unsupported, // no such operation on two integers
};

// The small-integer table. Operands are 31-bit, so sums and differences are
// exact in 32 bits; products are formed in 64 bits. Results go through
// ku_obj_new_int, which makes a heap integer of a 32-bit value that does not
// fit in a small one.
static small_int_result small_int_binary_op(ku_binary_op_t op, ku_int_t a, ku_int_t b,
                                            ku_obj_t *result) {
    if (is_inplace_op(op)) {
        op = op_offset(op, INPLACE_TO_NORMAL);
    }
    switch (op) {
        case KU_BINARY_OP_OR:
            *result = ku_obj_new_small_int(a | b);
            break;
        case KU_BINARY_OP_XOR:
            *result = ku_obj_new_small_int(a ^ b);
            break;
        case KU_BINARY_OP_AND:
            *result = ku_obj_new_small_int(a & b);
            break;
        case KU_BINARY_OP_LSHIFT: {
            if (b < 0) {
                raise_negative_shift();
            }
            if (b >= 32) {
                return small_int_result::promote;
            }
            // A multiplication by 2^b: shifting a negative value is the
            // same but reads as undefined to older rules and sanitizers.
            int64_t shifted = static_cast<int64_t>(a) * (static_cast<int64_t>(1) << b);
            if (shifted < KU_SMALL_INT_MIN || shifted > KU_SMALL_INT_MAX) {
                return small_int_result::promote;
            }
            *result = ku_obj_new_small_int(static_cast<ku_int_t>(shifted));
            break;
        }
        case KU_BINARY_OP_RSHIFT:
            if (b < 0) {
                raise_negative_shift();
            }
            *result = ku_obj_new_small_int(a >> (b < 31 ? b : 31));
            break;
        case KU_BINARY_OP_ADD:
            *result = ku_obj_new_int(a + b);
            break;
        case KU_BINARY_OP_SUBTRACT:
            *result = ku_obj_new_int(a - b);
            break;
        case KU_BINARY_OP_MULTIPLY: {
            int64_t product = static_cast<int64_t>(a) * b;
            if (product < INT32_MIN || product > INT32_MAX) {
                return small_int_result::promote;
            }
            *result = ku_obj_new_int(static_cast<ku_int_t>(product));
            break;
        }
        case KU_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                ku_raise_ZeroDivisionError();
            }
            // -2^30 // -1 is the one quotient that does not fit.
            *result = ku_obj_new_int(ku_small_int_floor_divide(a, b));
            break;
        case KU_BINARY_OP_MODULO:
            if (b == 0) {
                ku_raise_ZeroDivisionError();
            }
            *result = ku_obj_new_small_int(ku_small_int_modulo(a, b));
            break;
        case KU_BINARY_OP_DIVMOD: {
            if (b == 0) {
                ku_raise_ZeroDivisionError();
            }
            ku_obj_t pair[2] = {ku_obj_new_int(ku_small_int_floor_divide(a, b)),
                                ku_obj_new_small_int(ku_small_int_modulo(a, b))};
            *result = ku_obj_new_tuple(2, pair);
            break;
        }
        case KU_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ku_raise_ZeroDivisionError();
            }
            *result = ku_obj_new_float(static_cast<ku_float_t>(a) / static_cast<ku_float_t>(b));
            break;
        case KU_BINARY_OP_POWER: {
            if (b < 0) {
                // The float operation with a as a float: b is integral, so
                // the only failure is a zero base.
                if (a == 0) {
                    ku_raise_ZeroDivisionError();
                }
                *result = ku_obj_new_float(std::pow(static_cast<ku_float_t>(a), static_cast<ku_float_t>(b)));
                break;
            }
            // Square and multiply, each product checked against 32 bits.
            ku_int_t ans = 1;
            ku_int_t base = a;
            while (b > 0) {
                if ((b & 1) && __builtin_mul_overflow(ans, base, &ans)) {
                    return small_int_result::promote;
                }
                b >>= 1;
                if (b > 0 && __builtin_mul_overflow(base, base, &base)) {
                    return small_int_result::promote;
                }
            }
            *result = ku_obj_new_int(ans);
            break;
        }
        case KU_BINARY_OP_LESS:
            *result = ku_obj_new_bool(a < b);
            break;
        case KU_BINARY_OP_MORE:
            *result = ku_obj_new_bool(a > b);
            break;
        case KU_BINARY_OP_LESS_EQUAL:
            *result = ku_obj_new_bool(a <= b);
            break;
        case KU_BINARY_OP_MORE_EQUAL:
            *result = ku_obj_new_bool(a >= b);
            break;
        default:
            return small_int_result::unsupported;
    }
    return small_int_result::done;
}

static ku_obj_t exception_match(ku_obj_t lhs, ku_obj_t rhs) {
    if (ku_obj_is_exception_type(rhs)) {
        return ku_obj_new_bool(ku_obj_exception_match(lhs, ku_obj_to_ptr<ku_obj_type_t>(rhs)));
    }
    if (is_exact(rhs, &ku_type_tuple)) {
        size_t len;
        ku_obj_t *items;
        ku_obj_tuple_get(rhs, &len, &items);
        for (size_t i = 0; i < len; i++) {
            if (!ku_obj_is_exception_type(items[i])) {
                return KU_OBJ_VOID;
            }
            if (ku_obj_exception_match(lhs, ku_obj_to_ptr<ku_obj_type_t>(items[i]))) {
                return ku_const_true;
            }
        }
        return ku_const_false;
    }
    return KU_OBJ_VOID;
}

static ku_obj_t type_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    const ku_obj_type_t *type = ku_obj_get_type(lhs);
    if (!KU_TYPE_HAS_SLOT(type, binary_op)) {
        return KU_OBJ_VOID;
    }
    return KU_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
}

ku_obj_t ku_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    if (op == KU_BINARY_OP_EQUAL || op == KU_BINARY_OP_NOT_EQUAL) {
        return ku_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KU_BINARY_OP_IS) {
        return ku_obj_new_bool(lhs == rhs);
    }
    if (op == KU_BINARY_OP_EXCEPTION_MATCH) {
        ku_obj_t res = exception_match(lhs, rhs);
        if (res == KU_OBJ_VOID) {
            raise_binary_op_unsupported(op, lhs, rhs);
        }
        return res;
    }

    if (ku_obj_is_small_int(lhs) && ku_obj_is_small_int(rhs)) {
        ku_obj_t result;
        switch (small_int_binary_op(op, ku_obj_small_int_value(lhs), ku_obj_small_int_value(rhs), &result)) {
            case small_int_result::done:
                return result;
            case small_int_result::promote:
                // The generic path below redoes it with big numbers.
                lhs = ku_obj_new_int_from_ll(ku_obj_small_int_value(lhs));
                break;
            case small_int_result::unsupported:
                raise_binary_op_unsupported(op, lhs, rhs);
        }
    }
    // A small integer with a float or complex right operand takes the float
    // or complex operation with the integer as its left value.
    if (ku_obj_is_small_int(lhs)) {
        auto a = static_cast<ku_float_t>(ku_obj_small_int_value(lhs));
        if (ku_obj_is_float(rhs)) {
            ku_obj_t res = ku_obj_float_binary_op(op, a, rhs);
            if (res == KU_OBJ_VOID) {
                raise_binary_op_unsupported(op, lhs, rhs);
            }
            return res;
        }
        if (ku_obj_is_obj(rhs) && ku_obj_get_type(rhs) == &ku_type_complex) {
            ku_obj_t res = ku_obj_complex_binary_op(op, a, 0, rhs);
            if (res == KU_OBJ_VOID) {
                raise_binary_op_unsupported(op, lhs, rhs);
            }
            return res;
        }
    }

    if (op == KU_BINARY_OP_IN) {
        op = KU_BINARY_OP_CONTAINS;
        ku_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    ku_obj_t res = type_binary_op(op, lhs, rhs);
    if (res != KU_OBJ_VOID) {
        return res;
    }
    if (is_inplace_op(op)) {
        op = op_offset(op, INPLACE_TO_NORMAL);
        res = type_binary_op(op, lhs, rhs);
        if (res != KU_OBJ_VOID) {
            return res;
        }
    }
    if (is_normal_op(op)) {
        // Every type gets the reflected form once the left one declines:
        // that is how a native type supports `3 * obj`.
        res = type_binary_op(op_offset(op, NORMAL_TO_REVERSE), rhs, lhs);
        if (res != KU_OBJ_VOID) {
            return res;
        }
    }
    if (op == KU_BINARY_OP_CONTAINS) {
        // No type answers `rhs in lhs`: search by iteration.
        ku_obj_iter_buf_t iter_buf;
        ku_obj_t iter = ku_getiter(lhs, &iter_buf);
        ku_obj_t item;
        while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
            if (ku_obj_equal(item, rhs)) {
                return ku_const_true;
            }
        }
        return ku_const_false;
    }
    raise_binary_op_unsupported(op, lhs, rhs);
}

// ---------------------------------------------------------------------------
// Attributes and methods.

// A bound method made by ku_load_attr and ku_import_from.
static ku_obj_t new_bound_method(ku_obj_t meth, ku_obj_t self) {
    return ku_obj_new_bound_meth(meth, self);
}

static ku_obj_t checked_fun_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<ku_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const ku_obj_type_t *arg0_type = ku_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q, not %q"),
                                    static_cast<qstr>(KU_QSTR_self), static_cast<qstr>(self->type->name),
                                    static_cast<qstr>(arg0_type->name));
        }
    }
    return ku_call_function_n_kw(self->fun, n_args, n_kw, args);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_checked_fun, KU_QSTR_function, KU_TYPEF_SELF_BINDING, call,
                         checked_fun_call);

static ku_obj_t new_checked_fun(const ku_obj_type_t *type, ku_obj_t fun) {
    auto *o = ku_obj_malloc<ku_obj_checked_fun_t>(&ku_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return KU_OBJ_FROM_PTR(o);
}

// `it.__next__` of a native iterator: the one-argument form of the built-in
// next, so that calling it raises StopIteration at the end.
static ku_obj_t native_next(ku_obj_t iter) {
    ku_obj_t item = ku_iternext_allow_raise(iter);
    if (item == KU_OBJ_VOID) {
        ku_raise_StopIteration(KU_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
static KU_DEFINE_CONST_FUN_OBJ_1(native_next_obj, native_next);

void ku_convert_member_lookup(ku_obj_t self, const ku_obj_type_t *type, ku_obj_t member, ku_obj_t *dest) {
    if (member != KU_OBJ_VOID && ku_obj_is_obj(member)) {
        const ku_obj_type_t *member_type = ku_obj_get_type(member);
        if (member_type->flags & KU_TYPEF_SELF_BINDING) {
            if (member_type->flags & KU_TYPEF_NATIVE_FUN) {
                if (type->flags & KU_TYPEF_USER_CLASS) {
                    // A built-in function stored in a class behaves like a
                    // static method.
                    dest[0] = member;
                } else if (self == KU_OBJ_VOID && type != &ku_type_object) {
                    // Taken from the class: the eventual first argument must
                    // be of that class (object checks its own arguments).
                    dest[0] = new_checked_fun(type, member);
                } else {
                    dest[0] = member;
                    dest[1] = self;
                }
            } else {
                dest[0] = member;
                dest[1] = self;
            }
            return;
        }
        if (member_type == &ku_type_staticmethod) {
            dest[0] = ku_obj_to_ptr<ku_obj_static_class_method_t>(member)->fun;
            return;
        }
        if (member_type == &ku_type_classmethod) {
            // Bound to the class: self's type, self when it is a class, or the
            // type looked in when there is no self.
            const ku_obj_type_t *cls = type;
            if (self != KU_OBJ_VOID) {
                cls = ku_obj_is_type(self, &ku_type_type) ? ku_obj_to_ptr<ku_obj_type_t>(self)
                                                          : ku_obj_get_type(self);
            }
            dest[0] = ku_obj_to_ptr<ku_obj_static_class_method_t>(member)->fun;
            dest[1] = KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(cls));
            return;
        }
        if (member_type == &ku_type_property && self != KU_OBJ_VOID &&
            (type->flags & KU_TYPEF_USER_CLASS) == 0) {
            // User classes read their properties in their attribute handler.
            dest[0] = ku_obj_property_call_getter(member, self);
            return;
        }
    }
    dest[0] = member;
}

// Searches the attribute tables of [type] and its bases, depth first and left
// to right; *owner receives the type whose table held the name.
static ku_map_elem_t *type_locals_lookup_uncached(const ku_obj_type_t *type, qstr attr,
                                                  const ku_obj_type_t **owner);

// A built-in type: not a class made at run time, with fixed tables along its
// line of single parents.
static bool type_is_fixed(const ku_obj_type_t *type) {
    for (;;) {
        if (gc_get_ptr_area(type) != nullptr) {
            return false;
        }
        if (KU_TYPE_HAS_SLOT(type, locals_dict) && !KU_TYPE_GET_SLOT(type, locals_dict)->map.is_fixed) {
            return false;
        }
        if (!KU_TYPE_HAS_SLOT(type, parent)) {
            return true;
        }
        const void *parent = ku_type_get_slot(type, ku_slot::parent);
        if (static_cast<const ku_obj_base_t *>(parent)->type == &ku_type_tuple) {
            return false;
        }
        type = static_cast<const ku_obj_type_t *>(parent);
    }
}

static ku_map_elem_t *type_locals_lookup(const ku_obj_type_t *type, qstr attr, const ku_obj_type_t **owner) {
    size_t slot = (attr ^ (reinterpret_cast<uintptr_t>(type) >> 4)) % TYPE_LOOKUP_CACHE_SIZE;
    type_lookup_cache_entry_t &entry = type_lookup_cache[slot];
    if (entry.type == type && entry.attr == attr) {
        *owner = entry.owner;
        return entry.elem;
    }
    const ku_obj_type_t *found_owner = nullptr;
    ku_map_elem_t *elem = type_locals_lookup_uncached(type, attr, &found_owner);
    if (type_is_fixed(type)) {
        entry = {type, attr, elem, found_owner};
    }
    *owner = found_owner;
    return elem;
}

static ku_map_elem_t *type_locals_lookup_uncached(const ku_obj_type_t *type, qstr attr,
                                                  const ku_obj_type_t **owner) {
    for (;;) {
        if (KU_TYPE_HAS_SLOT(type, locals_dict)) {
            const ku_obj_dict_t *locals = KU_TYPE_GET_SLOT(type, locals_dict);
            KU_ASSERT(locals->base.type == &ku_type_dict);
            ku_map_elem_t *elem = ku_map_lookup(const_cast<ku_map_t *>(&locals->map),
                                                ku_obj_new_qstr(attr), KU_MAP_LOOKUP);
            if (elem != nullptr) {
                *owner = type;
                return elem;
            }
        }
        if (!KU_TYPE_HAS_SLOT(type, parent)) {
            return nullptr;
        }
        const void *parent = ku_type_get_slot(type, ku_slot::parent);
        if (static_cast<const ku_obj_base_t *>(parent)->type != &ku_type_tuple) {
            type = static_cast<const ku_obj_type_t *>(parent);
            continue;
        }
        size_t len;
        ku_obj_t *items;
        ku_obj_tuple_get(const_cast<void *>(parent), &len, &items);
        if (len == 0) {
            return nullptr;
        }
        for (size_t i = 0; i + 1 < len; i++) {
            ku_map_elem_t *elem =
                type_locals_lookup_uncached(ku_obj_to_ptr<ku_obj_type_t>(items[i]), attr, owner);
            if (elem != nullptr) {
                return elem;
            }
        }
        type = ku_obj_to_ptr<ku_obj_type_t>(items[len - 1]);
    }
}

void ku_load_method_maybe(ku_obj_t obj, qstr attr, ku_obj_t *dest) {
    dest[0] = KU_OBJ_VOID;
    dest[1] = KU_OBJ_VOID;
    const ku_obj_type_t *type = ku_obj_get_type(obj);

    if (attr == KU_QSTR___class__) {
        dest[0] = KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(type));
        return;
    }
    if (attr == KU_QSTR___next__ && (type->flags & KU_TYPEF_ITER_MASK)) {
        dest[0] = KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_fixed_t *>(&native_next_obj));
        dest[1] = obj;
        return;
    }
    if (KU_TYPE_HAS_SLOT(type, attr)) {
        // The type's own handler answers first; setting dest[1] to the
        // marker asks to go on in the attribute table.
        KU_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != KU_OBJ_MARKER) {
            return;
        }
        dest[1] = KU_OBJ_VOID;
    }
    const ku_obj_type_t *owner;
    ku_map_elem_t *elem = type_locals_lookup(type, attr, &owner);
    if (elem != nullptr) {
        // A property found in the table of a type without the special-
        // accessors flag counts as absent: types with properties carry it.
        if (ku_obj_is_type(elem->value, &ku_type_property) &&
            (owner->flags & KU_TYPEF_SPECIAL_ACCESSORS) == 0) {
            return;
        }
        ku_convert_member_lookup(obj, owner, elem->value, dest);
    }
}

void ku_load_method(ku_obj_t base, qstr attr, ku_obj_t *dest) {
    ku_load_method_maybe(base, attr, dest);
    if (dest[0] != KU_OBJ_VOID) {
        return;
    }
    if (ku_obj_is_type(base, &ku_type_type)) {
        ku_raise_msg_varg(&ku_type_AttributeError, KU_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          static_cast<qstr>(ku_obj_to_ptr<ku_obj_type_t>(base)->name), attr);
    }
    ku_raise_msg_varg(&ku_type_AttributeError, KU_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      ku_obj_get_type_str(base), attr);
}

void ku_load_method_protected(ku_obj_t obj, qstr attr, ku_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    ku_obj_t exc = KU_OBJ_FROM_PTR(nlr.ret_val);
    if (!catch_all_exc && !ku_obj_exception_match(exc, &ku_type_AttributeError)) {
        nlr_jump(exc);
    }
    dest[0] = KU_OBJ_VOID;
    dest[1] = KU_OBJ_VOID;
}

ku_obj_t ku_load_attr(ku_obj_t base, qstr attr) {
    ku_obj_t dest[2];
    ku_load_method(base, attr, dest);
    if (dest[1] == KU_OBJ_VOID) {
        return dest[0];
    }
    return new_bound_method(dest[0], dest[1]);
}

void ku_store_attr(ku_obj_t base, qstr attr, ku_obj_t value) {
    const ku_obj_type_t *type = ku_obj_get_type(base);
    if (KU_TYPE_HAS_SLOT(type, attr)) {
        ku_obj_t dest[2] = {KU_OBJ_MARKER, value};
        KU_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KU_OBJ_VOID) {
            return; // stored or deleted
        }
    }
    // A property in the type's table: its setter stores, its deleter deletes.
    const ku_obj_type_t *owner;
    ku_map_elem_t *elem = type_locals_lookup(type, attr, &owner);
    if (elem != nullptr && ku_obj_is_type(elem->value, &ku_type_property)) {
        const ku_obj_t *proxy = ku_obj_property_get(elem->value);
        ku_obj_t fun = proxy[value != KU_OBJ_VOID ? 1 : 2];
        if (fun != ku_const_none) {
            if (value != KU_OBJ_VOID) {
                ku_call_function_2(fun, base, value);
            } else {
                ku_call_function_1(fun, base);
            }
            return;
        }
    }
    ku_raise_msg_varg(&ku_type_AttributeError, KU_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---------------------------------------------------------------------------
// Iteration.

// The iterator of an object that has only __getitem__: calls it with 0, 1,
// 2, ... until it raises IndexError or StopIteration (exactly those types;
// subclasses propagate). It fits in an iterator buffer.
struct getitem_iter_t {
    ku_obj_base_t base;
    ku_obj_t args[3]; // the method, its self, the next index
};
static_assert(sizeof(getitem_iter_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t getitem_iter_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<getitem_iter_t>(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_t value = ku_call_method_n_kw(1, 0, self->args);
        self->args[2] = ku_obj_new_small_int(ku_obj_small_int_value(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    ku_obj_t exc = KU_OBJ_FROM_PTR(nlr.ret_val);
    const ku_obj_type_t *exc_type = ku_obj_get_type(exc);
    if (exc_type == &ku_type_IndexError || exc_type == &ku_type_StopIteration) {
        return KU_OBJ_VOID;
    }
    nlr_jump(exc);
}

static KU_DEFINE_CONST_OBJ_TYPE(getitem_iter_type, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext,
                                getitem_iter_iternext);

// The line iterator of stream types: the next readline(), ending at an
// empty line.
static ku_obj_t stream_line_iternext(ku_obj_t self_in) {
    ku_obj_t dest[2];
    ku_load_method(self_in, KU_QSTR_readline, dest);
    ku_obj_t line = ku_call_method_n_kw(0, 0, dest);
    size_t len;
    if (ku_obj_is_str_or_bytes(line)) {
        ku_obj_str_get_data(line, &len);
    } else {
        len = static_cast<size_t>(ku_obj_small_int_value(ku_obj_len(line)));
    }
    return len == 0 ? KU_OBJ_VOID : line;
}

// The iternext function of a native iterator's type.
static ku_iternext_fun_t type_iternext(const ku_obj_type_t *type) {
    switch (type->flags & KU_TYPEF_ITER_MASK) {
        case KU_TYPEF_ITER_STREAM:
            return stream_line_iternext;
        case KU_TYPEF_ITER_PAIR:
            return static_cast<const ku_getiter_iternext_custom_t *>(ku_type_get_slot(type, ku_slot::iter))
                ->iternext;
        default:
            return reinterpret_cast<ku_iternext_fun_t>(const_cast<void *>(ku_type_get_slot(type, ku_slot::iter)));
    }
}

ku_obj_t ku_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    // KU_TYPEF_ITER_STREAM includes this bit.
    if (type->flags & KU_TYPEF_ITER_NEXT) {
        return o;
    }
    if (KU_TYPE_HAS_SLOT(type, iter)) {
        ku_getiter_fun_t getiter;
        if (type->flags & KU_TYPEF_ITER_PAIR) {
            getiter = static_cast<const ku_getiter_iternext_custom_t *>(ku_type_get_slot(type, ku_slot::iter))
                          ->getiter;
        } else {
            getiter = reinterpret_cast<ku_getiter_fun_t>(const_cast<void *>(ku_type_get_slot(type, ku_slot::iter)));
        }
        // Native getiters may build their iterator in the buffer. The
        // instance getiter of user classes allocates what it needs itself.
        if (iter_buf == nullptr && getiter != ku_obj_instance_getiter) {
            iter_buf = m_new<ku_obj_iter_buf_t>(1);
        }
        ku_obj_t iter = getiter(o, iter_buf);
        if (iter != KU_OBJ_VOID) {
            return iter;
        }
    }
    ku_obj_t dest[2];
    ku_load_method_maybe(o, KU_QSTR___getitem__, dest);
    if (dest[0] != KU_OBJ_VOID) {
        getitem_iter_t *it = iter_buf != nullptr ? reinterpret_cast<getitem_iter_t *>(iter_buf)
                                                 : reinterpret_cast<getitem_iter_t *>(m_new<ku_obj_iter_buf_t>(1));
        it->base.type = &getitem_iter_type;
        it->args[0] = dest[0];
        it->args[1] = dest[1];
        it->args[2] = ku_obj_new_small_int(0);
        return KU_OBJ_FROM_PTR(it);
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' object isn't iterable"), static_cast<qstr>(type->name));
}

[[noreturn]] static void raise_not_an_iterator(ku_obj_t o) {
    ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' object isn't an iterator"), ku_obj_get_type_qstr(o));
}

ku_obj_t ku_iternext_allow_raise(ku_obj_t o) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (type->flags & KU_TYPEF_ITER_MASK) {
        KU_STATE_THREAD(stop_iteration_arg) = KU_OBJ_VOID;
        return type_iternext(type)(o);
    }
    ku_obj_t dest[2];
    ku_load_method_maybe(o, KU_QSTR___next__, dest);
    if (dest[0] == KU_OBJ_VOID) {
        raise_not_an_iterator(o);
    }
    return ku_call_method_n_kw(0, 0, dest);
}

ku_obj_t ku_iternext(ku_obj_t o) {
    ku_cstack_check();
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (type->flags & KU_TYPEF_ITER_MASK) {
        KU_STATE_THREAD(stop_iteration_arg) = KU_OBJ_VOID;
        return type_iternext(type)(o);
    }
    ku_obj_t dest[2];
    ku_load_method_maybe(o, KU_QSTR___next__, dest);
    if (dest[0] == KU_OBJ_VOID) {
        raise_not_an_iterator(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_t item = ku_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return item;
    }
    ku_obj_t exc = KU_OBJ_FROM_PTR(nlr.ret_val);
    if (ku_obj_exception_match(exc, &ku_type_StopIteration)) {
        KU_STATE_THREAD(stop_iteration_arg) = ku_obj_exception_get_value(exc);
        return KU_OBJ_VOID;
    }
    nlr_jump(exc);
}

// ---------------------------------------------------------------------------
// Calls.

ku_obj_t ku_call_function_n_kw(ku_obj_t fun, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    // Nearly every callable is a heap object, whose type is its first word.
    const ku_obj_type_t *type = ku_obj_is_obj(fun) ? static_cast<const ku_obj_base_t *>(fun)->type
                                                   : ku_obj_get_type(fun);
    if (KU_TYPE_HAS_SLOT(type, call)) {
        return KU_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(type->name));
}

ku_obj_t ku_call_function_0(ku_obj_t fun) {
    return ku_call_function_n_kw(fun, 0, 0, nullptr);
}

ku_obj_t ku_call_function_1(ku_obj_t fun, ku_obj_t arg) {
    return ku_call_function_n_kw(fun, 1, 0, &arg);
}

ku_obj_t ku_call_function_2(ku_obj_t fun, ku_obj_t arg1, ku_obj_t arg2) {
    ku_obj_t args[2] = {arg1, arg2};
    return ku_call_function_n_kw(fun, 2, 0, args);
}

ku_obj_t ku_call_method_n_kw(size_t n_args, size_t n_kw, const ku_obj_t *args) {
    int adjust = args[1] == KU_OBJ_VOID ? 0 : 1;
    return ku_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// The argument array under construction on the Python stack. It is always
// the top block, so growing it is free-then-alloc, which keeps it in place.
struct call_array_t {
    ku_obj_t *args;
    size_t alloc; // words
    size_t len;   // words used
};

static void call_array_resize(call_array_t *a, size_t new_alloc) {
    ku_pystack_free(a->args);
    auto *moved = static_cast<ku_obj_t *>(ku_pystack_alloc(new_alloc * sizeof(ku_obj_t)));
    KU_ASSERT(moved == a->args);
    a->args = moved;
    a->alloc = new_alloc;
}

// Doubles the array until [needed] words fit.
static void call_array_reserve(call_array_t *a, size_t needed) {
    if (needed <= a->alloc) {
        return;
    }
    size_t new_alloc = a->alloc;
    while (new_alloc < needed) {
        new_alloc *= 2;
    }
    call_array_resize(a, new_alloc);
}

static void call_array_add_pair(call_array_t *a, ku_obj_t key, ku_obj_t value) {
    call_array_reserve(a, a->len + 2);
    a->args[a->len++] = interned(key);
    a->args[a->len++] = value;
}

void ku_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const ku_obj_t *args,
                                   ku_call_args_t *out_args) {
    ku_obj_t fun = *args++;
    ku_obj_t self = KU_OBJ_VOID;
    if (have_self) {
        self = *args++;
    }
    size_t n_args = n_args_n_kw & 0xFF;
    size_t n_kw = (n_args_n_kw >> 8) & 0xFF;
    ku_uint_t star_args = static_cast<ku_uint_t>(ku_obj_small_int_value(args[n_args + 2 * n_kw]));
    auto is_star = [star_args](size_t i) { return i < 31 && ((star_args >> i) & 1) != 0; };

    // Size hints: each expansion's known length stands in for its one slot.
    ku_int_t star_hint = 0;
    for (size_t i = 0; i < n_args; i++) {
        if (is_star(i)) {
            ku_obj_t len = ku_obj_len_maybe(args[i]);
            if (len != KU_OBJ_VOID) {
                star_hint += ku_obj_small_int_value(len) - 1;
            }
        }
    }
    ku_int_t dstar_hint = 0;
    for (size_t i = 0; i < n_kw; i++) {
        ku_obj_t value = args[n_args + 2 * i + 1];
        if (args[n_args + 2 * i] == KU_OBJ_VOID && is_exact(value, &ku_type_dict)) {
            dstar_hint += static_cast<ku_int_t>(ku_obj_to_ptr<ku_obj_dict_t>(value)->map.used) - 1;
        }
    }
    ku_int_t n_pairs_hint = static_cast<ku_int_t>(n_kw) + dstar_hint;
    if (n_pairs_hint < 0) {
        n_pairs_hint = 0;
    }
    ku_int_t alloc = 1 + static_cast<ku_int_t>(n_args) + (star_args != 0 ? star_hint : 0) + 2 * n_pairs_hint;
    if (alloc < 1) {
        alloc = 1;
    }

    call_array_t a;
    a.alloc = static_cast<size_t>(alloc);
    a.args = static_cast<ku_obj_t *>(ku_pystack_alloc(a.alloc * sizeof(ku_obj_t)));
    a.len = 0;
    if (self != KU_OBJ_VOID) {
        a.args[a.len++] = self;
    }

    for (size_t i = 0; i < n_args; i++) {
        ku_obj_t arg = args[i];
        size_t remaining = n_args - i - 1;
        if (!is_star(i)) {
            call_array_reserve(&a, a.len + 1 + remaining);
            a.args[a.len++] = arg;
        } else if (is_exact(arg, &ku_type_tuple) || is_exact(arg, &ku_type_list)) {
            size_t len;
            ku_obj_t *items;
            ku_obj_get_array(arg, &len, &items);
            call_array_reserve(&a, a.len + len + remaining);
            for (size_t j = 0; j < len; j++) {
                a.args[a.len++] = items[j];
            }
        } else {
            ku_obj_iter_buf_t iter_buf;
            ku_obj_t iter = ku_getiter(arg, &iter_buf);
            ku_obj_t item;
            while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
                call_array_reserve(&a, a.len + 1 + remaining);
                a.args[a.len++] = item;
            }
        }
    }
    size_t pos_len = a.len;

    // Room for the pairs as hinted, at exactly that size.
    size_t pairs_words = 2 * static_cast<size_t>(n_pairs_hint);
    if (a.len + pairs_words > a.alloc) {
        call_array_resize(&a, a.len + pairs_words);
    }

    for (size_t i = 0; i < n_kw; i++) {
        ku_obj_t key = args[n_args + 2 * i];
        ku_obj_t value = args[n_args + 2 * i + 1];
        if (key != KU_OBJ_VOID) {
            call_array_add_pair(&a, key, value);
        } else if (is_exact(value, &ku_type_dict)) {
            ku_map_t *map = &ku_obj_to_ptr<ku_obj_dict_t>(value)->map;
            for (size_t pos = 0; pos < map->alloc; pos++) {
                if (ku_map_slot_is_filled(map, pos)) {
                    call_array_add_pair(&a, map->table[pos].key, map->table[pos].value);
                }
            }
        } else {
            // Any other mapping: its keys(), each value by __getitem__.
            ku_obj_t dest[3];
            ku_load_method(value, KU_QSTR_keys, dest);
            ku_obj_t keys = ku_call_method_n_kw(0, 0, dest);
            ku_load_method(value, KU_QSTR___getitem__, dest);
            ku_obj_iter_buf_t iter_buf;
            ku_obj_t iter = ku_getiter(keys, &iter_buf);
            ku_obj_t item_key;
            while ((item_key = ku_iternext(iter)) != KU_OBJ_VOID) {
                dest[2] = item_key;
                ku_obj_t item_value = ku_call_method_n_kw(1, 0, dest);
                call_array_add_pair(&a, item_key, item_value);
            }
        }
    }

    out_args->fun = fun;
    out_args->args = a.args;
    out_args->n_alloc = a.alloc;
    out_args->n_args = pos_len;
    out_args->n_kw = (a.len - pos_len) / 2;
}

// Duplicate keywords are left for the callee to report.
ku_obj_t ku_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ku_obj_t *args) {
    ku_call_args_t out;
    ku_call_prepare_args_n_kw_var(have_self, n_args_n_kw, args, &out);
    ku_obj_t res = ku_call_function_n_kw(out.fun, out.n_args, out.n_kw, out.args);
    ku_pystack_free(out.args);
    return res;
}

// ---------------------------------------------------------------------------
// Unpacking.

[[noreturn]] static void raise_unpack_too_short(size_t len) {
    ku_raise_ValueError_varg(KU_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(len));
}

[[noreturn]] static void raise_unpack_too_long(size_t num) {
    ku_raise_ValueError_varg(KU_ERROR_TEXT("too many values to unpack (expected %d)"), static_cast<int>(num));
}

void ku_unpack_sequence(ku_obj_t seq, size_t num, ku_obj_t *items) {
    if (is_exact(seq, &ku_type_tuple) || is_exact(seq, &ku_type_list)) {
        size_t len;
        ku_obj_t *seq_items;
        ku_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            raise_unpack_too_short(len);
        }
        if (len > num) {
            raise_unpack_too_long(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[num - 1 - i] = seq_items[i];
        }
        return;
    }
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        ku_obj_t item = ku_iternext(iter);
        if (item == KU_OBJ_VOID) {
            raise_unpack_too_short(i);
        }
        items[num - 1 - i] = item;
    }
    if (ku_iternext(iter) != KU_OBJ_VOID) {
        raise_unpack_too_long(num);
    }
}

void ku_unpack_ex(ku_obj_t seq, size_t num_in, ku_obj_t *items) {
    size_t num_left = num_in & 0xFF;
    size_t num_right = (num_in >> 8) & 0xFF;
    if (is_exact(seq, &ku_type_tuple) || is_exact(seq, &ku_type_list)) {
        size_t len;
        ku_obj_t *seq_items;
        ku_obj_get_array(seq, &len, &seq_items);
        if (len < num_left + num_right) {
            raise_unpack_too_short(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = ku_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    // A general iterable: the left part straight to the stack, the rest into
    // the list, and the right part then moved out of the list's end.
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        ku_obj_t item = ku_iternext(iter);
        if (item == KU_OBJ_VOID) {
            raise_unpack_too_short(i);
        }
        items[num_left + num_right - i] = item;
    }
    ku_obj_t rest_obj = ku_obj_new_list(0, nullptr);
    auto *rest = ku_obj_to_ptr<ku_obj_list_t>(rest_obj);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_obj_list_append(rest_obj, item);
    }
    if (rest->len < num_right) {
        raise_unpack_too_short(num_left);
    }
    items[num_right] = rest_obj;
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = rest->items[rest->len - num_right + i];
        rest->items[rest->len - num_right + i] = KU_OBJ_VOID;
    }
    rest->len -= num_right;
}

// ---------------------------------------------------------------------------
// Imports.

ku_obj_t ku_import_name(qstr name, ku_obj_t fromlist, ku_obj_t level) {
    ku_obj_dict_t *globals = ku_globals_get();
    ku_obj_t args[5] = {
        ku_obj_new_qstr(name),
        globals != nullptr ? KU_OBJ_FROM_PTR(globals) : ku_const_none,
        ku_const_none,
        fromlist,
        level,
    };
    ku_obj_t import = load_builtin_maybe(KU_QSTR___import__);
    if (import == KU_OBJ_VOID) {
        raise_name_error(KU_QSTR___import__);
    }
    return ku_call_function_n_kw(import, 5, 0, args);
}

ku_obj_t ku_import_from(ku_obj_t module, qstr name) {
    ku_obj_t dest[2];
    ku_load_method_maybe(module, name, dest);
    if (dest[1] != KU_OBJ_VOID) {
        return new_bound_method(dest[0], dest[1]);
    }
    if (dest[0] != KU_OBJ_VOID) {
        return dest[0];
    }
    // Not an attribute: a package may still hold it as a submodule.
    ku_load_method_maybe(module, KU_QSTR___path__, dest);
    if (dest[0] == KU_OBJ_VOID) {
        ku_raise_msg_varg(&ku_type_ImportError, KU_ERROR_TEXT("can't import name %q"), name);
    }
    ku_load_method_maybe(module, KU_QSTR___name__, dest);
    size_t pkg_len;
    const char *pkg = ku_obj_str_get_data(dest[0], &pkg_len);
    size_t name_len;
    const char *name_text = reinterpret_cast<const char *>(qstr_data(name, &name_len));
    size_t dotted_len = pkg_len + 1 + name_len;
    auto *dotted = static_cast<char *>(ku_pystack_alloc(dotted_len));
    std::memcpy(dotted, pkg, pkg_len);
    dotted[pkg_len] = '.';
    std::memcpy(dotted + pkg_len + 1, name_text, name_len);
    qstr dotted_q = qstr_from_strn(dotted, dotted_len);
    ku_pystack_free(dotted);
    return ku_import_name(dotted_q, ku_const_true, ku_obj_new_small_int(0));
}

// `from module import *`: every global whose name does not start with an
// underscore; no export list is consulted.
void ku_import_all(ku_obj_t module) {
    ku_map_t *map = &ku_obj_to_ptr<ku_obj_module_t>(module)->globals->map;
    for (size_t pos = 0; pos < map->alloc; pos++) {
        if (!ku_map_slot_is_filled(map, pos)) {
            continue;
        }
        qstr name = ku_obj_qstr_value(interned(map->table[pos].key));
        if (qstr_str(name)[0] != '_') {
            ku_store_name(name, map->table[pos].value);
        }
    }
}

// ---------------------------------------------------------------------------
// Raising and resuming.

ku_obj_t ku_make_raise_obj(ku_obj_t o) {
    if (ku_obj_is_exception_type(o)) {
        // Calling a class is its constructor with the same arguments.
        const ku_obj_type_t *type = ku_obj_to_ptr<ku_obj_type_t>(o);
        o = KU_TYPE_GET_SLOT(type, make_new)(type, 0, 0, nullptr);
    }
    if (ku_obj_is_exception_instance(o)) {
        return o;
    }
    return ku_obj_new_exception_msg(&ku_type_TypeError, KU_ERROR_TEXT("exceptions must derive from BaseException"));
}

// Generators and coroutines resume through their own function; every other
// iterator is driven here through its methods.
ku_vm_return_kind_t ku_resume(ku_obj_t self_in, ku_obj_t send_value, ku_obj_t throw_value,
                              ku_obj_t *ret_val) {
    KU_ASSERT((send_value != KU_OBJ_VOID) != (throw_value != KU_OBJ_VOID));
    if (ku_obj_is_gen_instance(self_in)) {
        return ku_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    const ku_obj_type_t *type = ku_obj_get_type(self_in);

    if ((type->flags & KU_TYPEF_ITER_MASK) && send_value == ku_const_none) {
        ku_obj_t item = ku_iternext_allow_raise(self_in);
        if (item != KU_OBJ_VOID) {
            *ret_val = item;
            return KU_VM_RETURN_YIELD;
        }
        ku_obj_t value = KU_STATE_THREAD(stop_iteration_arg);
        *ret_val = value != KU_OBJ_VOID ? value : ku_const_none;
        return KU_VM_RETURN_NORMAL;
    }

    ku_obj_t dest[3];
    if (send_value == ku_const_none) {
        ku_load_method_maybe(self_in, KU_QSTR___next__, dest);
        if (dest[0] != KU_OBJ_VOID) {
            *ret_val = ku_call_method_n_kw(0, 0, dest);
            return KU_VM_RETURN_YIELD;
        }
    }
    if (send_value != KU_OBJ_VOID) {
        ku_load_method(self_in, KU_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = ku_call_method_n_kw(1, 0, dest);
        return KU_VM_RETURN_YIELD;
    }

    if (ku_obj_exception_match(throw_value, &ku_type_GeneratorExit)) {
        ku_load_method_maybe(self_in, KU_QSTR_close, dest);
        if (dest[0] != KU_OBJ_VOID) {
            *ret_val = ku_call_method_n_kw(0, 0, dest);
            return KU_VM_RETURN_NORMAL;
        }
    } else {
        ku_load_method_maybe(self_in, KU_QSTR_throw, dest);
        if (dest[0] != KU_OBJ_VOID) {
            dest[2] = throw_value;
            *ret_val = ku_call_method_n_kw(1, 0, dest);
            return KU_VM_RETURN_YIELD;
        }
    }
    // Nowhere to throw into: the exception propagates (a StopIteration
    // leaving an iterator this way becomes a RuntimeError).
    if (ku_obj_exception_match(throw_value, &ku_type_StopIteration)) {
        *ret_val = ku_obj_new_exception_msg(&ku_type_RuntimeError, KU_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = ku_make_raise_obj(throw_value);
    }
    return KU_VM_RETURN_EXCEPTION;
}
