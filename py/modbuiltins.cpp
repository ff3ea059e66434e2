// The builtins module: a fixed table of the built-in types, constants,
// functions and exception classes, and the functions themselves.
//
// Name lookup falls back on this table after the globals and the builtins
// override dict (py/runtime.cpp), so the table is the one place that decides
// what a bare name means when the program has not bound it. Every function
// here works through the generic runtime operations (getiter/iternext,
// binary_op, load_attr, call), never on a type's layout, so native types and
// Python classes behave alike.
#include <cmath>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/readline/readline.h"

// ---------------------------------------------------------------------------
// Helpers.

// The text printed for [o] in [kind], as a str object.
static ku_obj_t obj_to_str(ku_obj_t o, ku_print_kind_t kind) {
    // The printer is tied to the vstr before printing starts, so whatever the object's print code
    // emits collects in memory. This serves repr() and every print() piece for a stream that is
    // not already a str.
    vstr_t vstr;
    ku_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ku_obj_print_helper(&print, o, kind);
    return ku_obj_new_str_from_vstr(&vstr);
}

// An attribute name argument: a str, interned.
static qstr attr_name(ku_obj_t name) {
    // Tested explicitly because ku_obj_str_get_data also accepts bytes (builtin_ord relies on
    // that), and a bytes name must not pass as an attribute name.
    if (!ku_obj_is_str(name)) {
        ku_raise_TypeError(KU_ERROR_TEXT("attribute name must be string"));
    }
    size_t len;
    const char *text = ku_obj_str_get_data(name, &len);
    // The attribute functions take a qstr, so even a name that turns out not to exist on the
    // object is interned here, hasattr() included.
    return qstr_from_strn(text, len);
}

// Compares exact types. An instance of a Python subclass of int gives false, so int_text rejects
// it and builtin_round looks for its __round__ instead.
static bool is_int_or_bool(ku_obj_t o) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    return type == &ku_type_int || type == &ku_type_bool;
}

// ---------------------------------------------------------------------------
// Classes and the prompt.

// __build_class__(body, name, *bases): runs the class body with a new dict
// as its locals, then calls the metaclass (type, or the type of the first
// base) with (name, bases, dict). The body returns the __class__ cell when
// a method uses zero-argument super(); the new class goes into it.
static ku_obj_t builtin___build_class__(size_t n_args, const ku_obj_t *args) {
    // One dict serves twice: it is the locals of the running body, then the third argument of the
    // metaclass call.
    auto *class_locals = ku_obj_to_ptr<ku_obj_dict_t>(ku_obj_new_dict(0));
    // The class body stores into the new dict; the caller's namespaces come
    // back even if the body raises.
    nlr_jump_callback_node_globals_locals_t ctx;
    // Both namespaces are saved before the locals are switched. Saved later, ctx.locals would be
    // the class dict and the callback would restore the wrong one.
    ctx.globals = ku_globals_get();
    ctx.locals = ku_locals_get();
    ku_locals_set(class_locals);
    nlr_push_jump_callback(&ctx.callback, ku_globals_locals_set_from_nlr_jump_callback);
    ku_obj_t cell = ku_call_function_0(args[0]);
    // Passing true runs the callback as well as removing it, so the normal path restores the
    // namespaces with the same code as the raising path. It comes before the metaclass call, which
    // must run in the caller's namespaces.
    nlr_pop_jump_callback(true);

    // With two arguments there are no bases and args[2] does not exist. For class C(A, B) n_args
    // is 4: the metaclass is the type of A alone, and the bases tuple is (A, B).
    const ku_obj_type_t *meta = n_args == 2 ? &ku_type_type : ku_obj_get_type(args[2]);
    ku_obj_t meta_args[3] = {args[1], ku_obj_new_tuple(n_args - 2, args + 2), KU_OBJ_FROM_PTR(class_locals)};
    ku_obj_t new_class =
        ku_call_function_n_kw(KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(meta)), 3, 0, meta_args);
    // A body without zero-argument super() returns something other than a cell, hence the type
    // test. The cell can be filled only after the metaclass has returned, so a method run during
    // that call finds it still empty.
    if (ku_obj_is_type(cell, &ku_type_cell)) {
        ku_obj_cell_set(cell, new_class);
    }
    return new_class;
}
// The minimum of two arguments is what lets the function read args[0] and args[1] unchecked and
// compute n_args - 2 without wrapping.
KU_DEFINE_CONST_FUN_OBJ_VAR(ku_builtin___build_class___obj, 2, builtin___build_class__);

// The prompt prints the value of an expression statement and keeps it as _.
static ku_obj_t builtin___repl_print__(ku_obj_t o) {
    // None prints nothing and leaves _ holding the previous value.
    if (o != ku_const_none) {
        ku_obj_print_helper(&ku_sys_stdout_print, o, PRINT_REPR);
        ku_print_str(&ku_sys_stdout_print, "\n");
        // Stored after printing, so a value whose repr raises does not replace _. The module's own
        // dict is a fixed table that cannot take the store; a program global named _ is found
        // first and hides this one.
        ku_store_attr(KU_OBJ_FROM_PTR(const_cast<ku_obj_module_t *>(&ku_module_builtins)), KU_QSTR__, o);
    }
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_1(ku_builtin___repl_print___obj, builtin___repl_print__);

// ---------------------------------------------------------------------------
// Numbers.

static ku_obj_t builtin_abs(ku_obj_t x) {
    return ku_unary_op(KU_UNARY_OP_ABS, x);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

static ku_obj_t builtin_divmod(ku_obj_t a, ku_obj_t b) {
    return ku_binary_op(KU_BINARY_OP_DIVMOD, a, b);
}
static KU_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

static ku_obj_t builtin_pow(size_t n_args, const ku_obj_t *args) {
    // Three arguments are admitted by the function object below so that this call form gets a
    // specific error instead of an argument count error. The third value is not looked at, so None
    // raises too.
    if (n_args == 3) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("3-arg pow() not supported"));
    }
    return ku_binary_op(KU_BINARY_OP_POWER, args[0], args[1]);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// bin, oct, hex: the integer with its base prefix ("0b", "0o", "0x").
static ku_obj_t int_text(ku_obj_t x, unsigned base, unsigned flags) {
    // Floats and other types stop here, before any text is built. A bool passes and prints as its
    // number: bin(True) gives "0b1".
    if (!is_int_or_bool(x)) {
        ku_raise_TypeError_int_conversion(x);
    }
    vstr_t vstr;
    ku_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // The 'a' is the digit that stands for ten, which makes the hex digits lower case: hex(255)
    // gives "0xff".
    ku_print_ku_int(&print, x, base, 'a', PRINT_FLAG_PREFIX | flags, ' ', 0, 0);
    return ku_obj_new_str_from_vstr(&vstr);
}

static ku_obj_t builtin_bin(ku_obj_t x) {
    return int_text(x, 2, 0);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

static ku_obj_t builtin_oct(ku_obj_t x) {
    // Octal needs a flag of its own to get the letter into its prefix, which the other two bases
    // do not: oct(8) gives "0o10".
    return int_text(x, 8, PRINT_FLAG_OCTAL_LETTER);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

static ku_obj_t builtin_hex(ku_obj_t x) {
    return int_text(x, 16, 0);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

// An integer rounded to a multiple of 10^digits (digits > 0), halves going
// to the even multiple.
static ku_obj_t round_int_to_tens(ku_obj_t x, ku_int_t digits) {
    // All arithmetic goes through ku_binary_op, so integers too large for a machine word round
    // exactly. For x = 1250 and digits = 2: unit 100, rem 50, down 1200. Twice rem equals unit,
    // the quotient 12 is even, and 1200 is returned; 1350 has quotient 13 and goes up to 1400.
    ku_obj_t unit = ku_binary_op(KU_BINARY_OP_POWER, ku_obj_new_small_int(10), ku_obj_new_int(digits));
    // Floor modulo: 0 <= rem < unit whatever the sign of x.
    ku_obj_t rem = ku_binary_op(KU_BINARY_OP_MODULO, x, unit);
    // The largest multiple not above x, also for negative x: -7 with unit 10 has rem 3 and down
    // -10. The only question left is whether to add one unit.
    ku_obj_t down = ku_binary_op(KU_BINARY_OP_SUBTRACT, x, rem);
    // Comparing twice the remainder with the unit finds the halfway point without a division.
    ku_obj_t twice = ku_binary_op(KU_BINARY_OP_ADD, rem, rem);
    bool up;
    if (ku_obj_is_true(ku_binary_op(KU_BINARY_OP_EQUAL, twice, unit))) {
        ku_obj_t quotient = ku_binary_op(KU_BINARY_OP_FLOOR_DIVIDE, down, unit);
        // The low bit tells an odd quotient for negative numbers too: -1250 has down -1300 and
        // quotient -13, whose low bit is 1, so it goes up to the even multiple -1200.
        up = ku_obj_is_true(ku_binary_op(KU_BINARY_OP_AND, quotient, ku_obj_new_small_int(1)));
    } else {
        up = ku_obj_is_true(ku_binary_op(KU_BINARY_OP_MORE, twice, unit));
    }
    return up ? ku_binary_op(KU_BINARY_OP_ADD, down, unit) : down;
}

static ku_obj_t builtin_round(size_t n_args, const ku_obj_t *args) {
    ku_obj_t x = args[0];
    bool have_digits = n_args > 1 && args[1] != ku_const_none;
    // Converted before the type of x is examined, so a digits argument that is not an integer
    // fails here even when x has its own __round__.
    ku_int_t digits = have_digits ? ku_obj_get_int(args[1]) : 0;
    if (is_int_or_bool(x)) {
        // A bool becomes a plain int, so that round(True) returns 1 and not True.
        if (ku_obj_get_type(x) == &ku_type_bool) {
            x = ku_obj_new_small_int(x == ku_const_true ? 1 : 0);
        }
        // An integer has no decimals to drop, so zero or positive digits return it unchanged.
        // Otherwise -digits is positive, as the helper requires: round(1234, -2) has rem 34, twice
        // 68 is below 100, and the result is 1200.
        return digits >= 0 ? x : round_int_to_tens(x, -digits);
    }
    if (ku_obj_is_float(x)) {
        ku_float_t f = ku_obj_float_get(x);
        // Without digits, or with None, the result is an int: round(2.5) gives 2, while round(2.5,
        // 0) takes the path below and gives the float 2.0.
        if (!have_digits) {
            // nearbyint rounds halves to even in the default rounding mode.
            return ku_obj_new_int_from_float(std::nearbyint(f));
        }
        // Scale, round to a whole number, scale back: round(0.125, 2) computes 12.5, rounds the
        // half to the even 12 and returns 0.12.
        ku_float_t scale = std::pow(static_cast<ku_float_t>(10), static_cast<ku_float_t>(digits));
        ku_float_t scaled = f * scale;
        // With digits = 400 the scale is infinite and so is the product, or NaN when f is 0; x is
        // returned as it is. With digits = -400 the scale is 0, and the final division would be 0
        // / 0. A finite f then gives a zero that keeps its sign, from 0 * f, and an infinity or
        // NaN is returned unchanged.
        if (!std::isfinite(scaled) || scale == 0) {
            // Too many digits to matter, or so few that the scale vanished.
            return scale == 0 && std::isfinite(f) ? ku_obj_new_float(0 * f) : x;
        }
        return ku_obj_new_float(std::nearbyint(scaled) / scale);
    }
    // Laid out as ku_call_method_n_kw wants it: method, self, then room for one argument.
    ku_obj_t dest[3];
    ku_load_method_maybe(x, KU_QSTR___round__, dest);
    if (dest[0] == KU_OBJ_VOID) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("type %q doesn't define __round__ method"),
                                ku_obj_get_type_qstr(x));
    }
    // Tests the argument count and not have_digits, so an explicit None reaches the object's
    // __round__ while an omitted argument does not.
    if (n_args > 1) {
        dest[2] = args[1];
        return ku_call_method_n_kw(1, 0, dest);
    }
    return ku_call_method_n_kw(0, 0, dest);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

// ---------------------------------------------------------------------------
// Iterables.

static ku_obj_t builtin_all(ku_obj_t iterable) {
    // ku_getiter may build the iterator inside this buffer instead of on the heap, so the buffer
    // has to stay in scope until the loop is done. The other loops in this group do the same.
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(iterable, &iter_buf);
    ku_obj_t item;
    // The end of the iteration is KU_OBJ_VOID, which is not a Python value, so None and False
    // items cannot be taken for it.
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // Stops at the first false item; what follows stays unread in the iterator. An empty
        // iterable never gets here and gives True.
        if (!ku_obj_is_true(item)) {
            return ku_const_false;
        }
    }
    return ku_const_true;
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

static ku_obj_t builtin_any(ku_obj_t iterable) {
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(iterable, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // The first true item decides and the rest is left unread. An empty iterable gives False.
        if (ku_obj_is_true(item)) {
            return ku_const_true;
        }
    }
    return ku_const_false;
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

static ku_obj_t builtin_sum(size_t n_args, const ku_obj_t *args) {
    ku_obj_t total = n_args > 1 ? args[1] : ku_obj_new_small_int(0);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(args[0], &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // The running total is the left operand, so its type leads the addition. The start value
        // is used even when the iterable is empty, and it is combined with plain addition, not in
        // place: sum([[1], [2]], []) builds new lists and gives [1, 2].
        total = ku_binary_op(KU_BINARY_OP_ADD, total, item);
    }
    return total;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// iter(callable, sentinel): calls the callable until it returns a value
// equal to the sentinel. The callable is dropped at the end, so a finished
// iterator stays finished.
struct builtin_callable_iter_t {
    ku_obj_base_t base;
    // ku_type_polymorph_iter is one type for iterators that differ only in their step function. It
    // finds that function in the object, so this field must stay directly after base.
    ku_fun_1_t iternext;
    // KU_OBJ_VOID once the sentinel has been seen.
    ku_obj_t fun;
    ku_obj_t sentinel;
};
// Holds the object to the size of the buffer that callers of ku_getiter supply, although
// builtin_iter itself allocates it on the heap.
static_assert(sizeof(builtin_callable_iter_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t builtin_callable_iter_next(ku_obj_t self_in) {
    builtin_callable_iter_t *self = ku_obj_to_ptr<builtin_callable_iter_t>(self_in);
    // Without this test a further next() would call the function again after the end and could
    // produce new values.
    if (self->fun == KU_OBJ_VOID) {
        return KU_OBJ_VOID;
    }
    ku_obj_t value = ku_call_function_0(self->fun);
    // Compared by equality, not identity, and the matching value itself is not handed out. An
    // exception from the callable passes through before fun is cleared, so the iterator can still
    // be used afterwards.
    if (ku_obj_equal(value, self->sentinel)) {
        self->fun = KU_OBJ_VOID;
        return KU_OBJ_VOID;
    }
    return value;
}

static ku_obj_t builtin_iter(size_t n_args, const ku_obj_t *args) {
    if (n_args == 1) {
        // No buffer is offered, because the iterator is returned to the program and must outlive
        // this call.
        return ku_getiter(args[0], nullptr);
    }
    builtin_callable_iter_t *it = ku_obj_malloc<builtin_callable_iter_t>(&ku_type_polymorph_iter);
    it->iternext = builtin_callable_iter_next;
    it->fun = args[0];
    it->sentinel = args[1];
    return KU_OBJ_FROM_PTR(it);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_iter_obj, 1, 2, builtin_iter);

// next(iterator[, default]): the end of a native iterator raises
// StopIteration with the iterator's stop value; a Python __next__ raises
// its own, unless a default catches it.
static ku_obj_t builtin_next(size_t n_args, const ku_obj_t *args) {
    if (n_args == 1) {
        // This variant lets a StopIteration from a Python __next__ travel on with its own value.
        // Only an iterator that ends by returning KU_OBJ_VOID needs the exception built below.
        ku_obj_t item = ku_iternext_allow_raise(args[0]);
        if (item == KU_OBJ_VOID) {
            // The ending iterator left its stop value in the thread state, so it is read at once,
            // before other code can run and replace it.
            ku_raise_StopIteration(KU_STATE_THREAD(stop_iteration_arg));
        }
        return item;
    }
    // The plain variant reports both kinds of end as KU_OBJ_VOID, which is why the default covers
    // native and Python iterators alike. Exceptions other than StopIteration still pass through.
    ku_obj_t item = ku_iternext(args[0]);
    return item != KU_OBJ_VOID ? item : args[1];
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_builtin_next_obj, 1, 2, builtin_next);

// min and max. The first of equal items wins: an item replaces the best so
// far only when strictly better.
static ku_obj_t min_max(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args, ku_binary_op_t better) {
    // The enumerators index both allowed_args and vals, so their order must match the rows of the
    // table.
    enum { ARG_key, ARG_default };
    // The missing default is KU_OBJ_VOID and not None, so that default=None counts as a given
    // default and is returned for an empty iterable.
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_key, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
        {KU_QSTR_default, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
    };
    ku_arg_val_t vals[2];
    // No positional arguments are passed on: they are the items to compare, and only the keywords
    // are parsed here.
    ku_arg_parse_all(0, nullptr, kw_args, 2, allowed_args, vals);
    ku_obj_t key = vals[ARG_key].u_obj;

    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter;
    // A single argument is the iterable itself. Several arguments are the items, packed into a
    // tuple so that one loop serves both forms.
    if (n_args == 1) {
        iter = ku_getiter(args[0], &iter_buf);
    } else {
        iter = ku_getiter(ku_obj_new_tuple(n_args, args), &iter_buf);
    }
    ku_obj_t best = KU_OBJ_VOID;
    ku_obj_t best_key = KU_OBJ_VOID;
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // The key function runs once per item, and the winner's key is kept in best_key, so it is
        // not computed again for later comparisons.
        ku_obj_t item_key = key != ku_const_none ? ku_call_function_1(key, item) : item;
        // The first item is taken without a comparison, so the operator never sees KU_OBJ_VOID.
        // For max("bb", "a", "cc", key=len) the keys are 2, 1, 2; neither 1 > 2 nor 2 > 2 holds,
        // and "bb" stays.
        if (best == KU_OBJ_VOID || ku_obj_is_true(ku_binary_op(better, item_key, best_key))) {
            best = item;
            best_key = item_key;
        }
    }
    // Still void only when the iterable was empty; with two or more positional arguments this
    // cannot happen.
    if (best == KU_OBJ_VOID) {
        if (vals[ARG_default].u_obj != KU_OBJ_VOID) {
            return vals[ARG_default].u_obj;
        }
        ku_raise_ValueError(KU_ERROR_TEXT("arg is an empty sequence"));
    }
    return best;
}

static ku_obj_t builtin_max(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KU_BINARY_OP_MORE);
}
static KU_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

static ku_obj_t builtin_min(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KU_BINARY_OP_LESS);
}
static KU_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

// sorted(iterable, *, key=None, reverse=False): a new list, sorted by
// list.sort, which also checks the keywords.
static ku_obj_t builtin_sorted(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    // Rejected before the iterable is touched, so a wrong call consumes nothing.
    if (n_args > 1) {
        ku_raise_TypeError(KU_ERROR_TEXT("must use keyword argument for key function"));
    }
    ku_obj_t list = ku_obj_new_list(0, nullptr);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(args[0], &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_obj_list_append(list, item);
    }
    // The list is passed as the self argument of list.sort, with the keywords untouched. Since the
    // items were collected first, a wrong keyword is reported only after the iterable has been
    // read.
    ku_obj_list_sort(1, &list, kw_args);
    return list;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

static ku_obj_t builtin_len(ku_obj_t o) {
    return ku_obj_len(o);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

// ---------------------------------------------------------------------------
// Objects and attributes.

static ku_obj_t builtin_callable(ku_obj_t o) {
    return ku_obj_new_bool(ku_obj_is_callable(o));
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static ku_obj_t builtin_hash(ku_obj_t o) {
    // The same operation that ku_map_lookup and ku_set_lookup use when a key has no stored hash,
    // so the number shown is the one the tables work with. An unhashable object raises.
    return ku_unary_op(KU_UNARY_OP_HASH, o);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

static ku_obj_t builtin_id(ku_obj_t o) {
    return ku_obj_id(o);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

static ku_obj_t builtin_repr(ku_obj_t o) {
    return obj_to_str(o, PRINT_REPR);
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

// getattr(o, name[, default]): only an AttributeError gives the default.
static ku_obj_t builtin_getattr(size_t n_args, const ku_obj_t *args) {
    // Outside the protected region below, so a name that is not a str raises TypeError even when a
    // default is given.
    qstr name = attr_name(args[1]);
    if (n_args == 2) {
        return ku_load_attr(args[0], name);
    }
    nlr_buf_t nlr;
    // Zero means the handler was just installed; an exception raised below comes back to this same
    // test with a non-zero result and continues after the block.
    if (nlr_push(&nlr) == 0) {
        ku_obj_t value = ku_load_attr(args[0], name);
        // The handler lives in this stack frame, so it must be removed before returning; otherwise
        // a later exception would jump into a dead frame. On the exception path the jump has
        // already removed it.
        nlr_pop();
        return value;
    }
    ku_obj_t exc = KU_OBJ_FROM_PTR(nlr.ret_val);
    // Anything else, such as an error raised inside a property getter, is raised again as the same
    // object.
    if (!ku_obj_exception_match(exc, &ku_type_AttributeError)) {
        nlr_jump(exc);
    }
    return args[2];
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

static ku_obj_t builtin_hasattr(ku_obj_t o, ku_obj_t name) {
    ku_obj_t dest[2];
    // With false, unlike the true that builtin_dir passes, only a missing attribute counts as
    // absent; other exceptions from the lookup reach the caller.
    ku_load_method_protected(o, attr_name(name), dest, false);
    return ku_obj_new_bool(dest[0] != KU_OBJ_VOID);
}
static KU_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

static ku_obj_t builtin_setattr(ku_obj_t o, ku_obj_t name, ku_obj_t value) {
    ku_store_attr(o, attr_name(name), value);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

static ku_obj_t builtin_delattr(ku_obj_t o, ku_obj_t name) {
    ku_delete_attr(o, attr_name(name));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

// dir([obj]): the names of the current locals; or every interned name that
// [obj] answers to, in qstr order (lookup errors count as absent); or what
// the object's own __dir__ returns.
static ku_obj_t builtin_dir(size_t n_args, const ku_obj_t *args) {
    ku_obj_t list = ku_obj_new_list(0, nullptr);
    if (n_args == 0) {
        // Walks all alloc slots rather than the first used ones, because live keys in the hash
        // layout lie between holes and tombstones. Names come out in slot order, unsorted.
        ku_map_t *map = &ku_locals_get()->map;
        for (size_t i = 0; i < map->alloc; i++) {
            if (ku_map_slot_is_filled(map, i)) {
                ku_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    ku_obj_t dest[2];
    // Two slots are enough for the method and its self, since __dir__ takes no arguments. Its
    // result is returned without conversion or sorting.
    ku_load_method_protected(args[0], KU_QSTR___dir__, dest, true);
    if (dest[0] != KU_OBJ_VOID) {
        return ku_call_method_n_kw(0, 0, dest);
    }
    const qstr_pool_t *pool = KU_STATE_VM(last_pool);
    // The newest pool knows how many qstrs precede it, so with 500 earlier and 20 of its own the
    // loop visits 1 to 519. The count is fixed before the loop: names interned by the lookups
    // themselves are not visited and cannot prolong it.
    size_t n_qstrs = pool->total_prev_len + pool->len;
    for (qstr q = 1; q < n_qstrs; q++) {
        // A real lookup for every interned name, so the cost grows with the number of names in the
        // system, and property getters or __getattr__ of the object may run.
        ku_load_method_protected(args[0], q, dest, true);
        if (dest[0] != KU_OBJ_VOID) {
            ku_obj_list_append(list, ku_obj_new_qstr(q));
        }
    }
    return list;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

static ku_obj_t builtin_globals() {
    // The dict itself, not a copy: storing into the result binds global names.
    return KU_OBJ_FROM_PTR(ku_globals_get());
}
static KU_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static ku_obj_t builtin_locals() {
    // Also the live dict. In a class body this is the dict that builtin___build_class__ installed,
    // so changes to it end up in the class.
    return KU_OBJ_FROM_PTR(ku_locals_get());
}
static KU_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

static ku_obj_t builtin_issubclass(ku_obj_t cls, ku_obj_t classinfo) {
    return ku_obj_new_bool(ku_obj_issubclass(cls, classinfo));
}
static KU_DEFINE_CONST_FUN_OBJ_2(builtin_issubclass_obj, builtin_issubclass);

static ku_obj_t builtin_isinstance(ku_obj_t o, ku_obj_t classinfo) {
    return ku_obj_new_bool(ku_obj_isinstance(o, classinfo));
}
static KU_DEFINE_CONST_FUN_OBJ_2(builtin_isinstance_obj, builtin_isinstance);

// ---------------------------------------------------------------------------
// Characters.

// chr(i): the UTF-8 encoding of code point i, interned.
static ku_obj_t builtin_chr(ku_obj_t i_in) {
    ku_int_t c = ku_obj_get_int(i_in);
    // Tested while the value is signed, since a negative number would turn into a large one in the
    // cast below. The upper limit also guarantees that the encoding fits the four bytes of buf.
    if (c < 0 || c >= 0x110000) {
        ku_raise_ValueError(KU_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof buf, buf);
    vstr_add_char(&vstr, static_cast<unichar>(c));
    // The text is passed by length and needs no terminator, so chr(0) is a proper one-character
    // string.
    return ku_obj_new_qstr(qstr_from_strn(buf, vstr.len));
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

// ord(c): the code point of a one-character str, the value of a one-byte
// bytes.
static ku_obj_t builtin_ord(ku_obj_t c) {
    size_t len;
    // Read as unsigned bytes, so that values from 0x80 up compare and shift correctly and a bytes
    // argument gives 0 to 255.
    const auto *data = reinterpret_cast<const uint8_t *>(ku_obj_str_get_data(c, &len));
    if (ku_obj_is_str(c)) {
        // The length in code points: every byte that does not continue a
        // sequence starts one.
        size_t n_chars = 0;
        for (size_t i = 0; i < len; i++) {
            n_chars += (data[i] & 0xC0) != 0x80;
        }
        if (n_chars == 1) {
            unichar cp = data[0];
            if (cp >= 0x80) {
                // The lead byte tells how many bytes follow, and the mask keeps its payload bits:
                // 0x1F, 0x0F or 0x07 for one, two or three. For E2 82 AC extra is 2, cp starts as
                // 2, becomes 0x82 and then 0x20AC.
                size_t extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : 1;
                cp &= 0x3F >> extra;
                for (size_t i = 1; i <= extra; i++) {
                    cp = (cp << 6) | (data[i] & 0x3F);
                }
            }
            return ku_obj_new_small_int(static_cast<ku_int_t>(cp));
        }
        // The error message counts characters for a str and bytes for a bytes object. An empty
        // argument of either type also ends there, with length 0.
        len = n_chars;
    } else if (len == 1) {
        return ku_obj_new_small_int(data[0]);
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                            static_cast<int>(len));
}
static KU_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

// ---------------------------------------------------------------------------
// Input and output.

// Where print writes: the console, or a stream object's write method.
struct print_target_t {
    // Kept in call layout, so the method is looked up once and only the last element changes from
    // piece to piece.
    ku_obj_t write[3]; // method, self, argument; write[0] void for the console
};

static void print_piece(print_target_t *target, ku_obj_t o, ku_print_kind_t kind) {
    // The console prints the object directly, without first building its text on the heap.
    if (target->write[0] == KU_OBJ_VOID) {
        ku_obj_print_helper(&ku_sys_stdout_print, o, kind);
        return;
    }
    // A str in PRINT_STR form is already its own text and is handed over as it is. Everything else
    // is rendered first, so write receives a str every time.
    target->write[2] = kind == PRINT_STR && ku_obj_is_str(o) ? o : obj_to_str(o, kind);
    ku_call_method_n_kw(1, 0, target->write);
}

// A separator or end argument: None means the default text.
static ku_obj_t print_text_arg(ku_obj_t arg, qstr default_text) {
    if (arg == ku_const_none) {
        return ku_obj_new_qstr(default_text);
    }
    if (!ku_obj_is_str(arg)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q, not %q"), KU_QSTR_sep, KU_QSTR_str,
                                ku_obj_get_type_qstr(arg));
    }
    return arg;
}

static ku_obj_t builtin_print(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_sep, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
        {KU_QSTR_end, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
        {KU_QSTR_flush, KU_ARG_KW_ONLY | KU_ARG_BOOL, {.u_bool = false}},
        {KU_QSTR_file, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
    };
    ku_arg_val_t vals[4];
    ku_arg_parse_all(0, nullptr, kw_args, 4, allowed_args, vals);
    // Both texts are checked, and the write method is looked up, before the first piece goes out,
    // so a bad argument leaves no partial output.
    ku_obj_t sep = print_text_arg(vals[ARG_sep].u_obj, KU_QSTR__0x20_);
    ku_obj_t end = print_text_arg(vals[ARG_end].u_obj, KU_QSTR__0x0a_);

    print_target_t target = {{KU_OBJ_VOID, KU_OBJ_VOID, KU_OBJ_VOID}};
    ku_obj_t file = vals[ARG_file].u_obj;
    if (file != ku_const_none) {
        // Fills the method and self elements, and raises when the object has no write.
        ku_load_method(file, KU_QSTR_write, target.write);
    }
    // Each piece is a write call of its own: print("a", 1, sep="-", file=f) calls write four
    // times, with "a", "-", "1" and the end text. Without arguments only the end text is written.
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            print_piece(&target, sep, PRINT_STR);
        }
        print_piece(&target, args[i], PRINT_STR);
    }
    print_piece(&target, end, PRINT_STR);
    // The flag has an effect only with a file argument, and a stream that has no flush method is
    // accepted silently.
    if (vals[ARG_flush].u_bool && file != ku_const_none) {
        ku_obj_t flush[2];
        ku_load_method_maybe(file, KU_QSTR_flush, flush);
        if (flush[0] != KU_OBJ_VOID) {
            ku_call_method_n_kw(0, 0, flush);
        }
    }
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_builtin_print_obj, 0, builtin_print);

// The control codes of the two keys, which readline returns when one of them ended the input.
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;

// input([prompt]): one line from the line editor.
static ku_obj_t builtin_input(size_t n_args, const ku_obj_t *args) {
    // Printed through the generic printer in its str form, so the prompt can be an object of any
    // type.
    if (n_args == 1) {
        ku_obj_print_helper(&ku_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    // Ctrl-C discards whatever was typed. The buffer is released first, because raising does not
    // return here.
    if (ret == CHAR_CTRL_C) {
        vstr_clear(&line);
        ku_raise_type(&ku_type_KeyboardInterrupt);
    }
    // Ctrl-D means end of input only on an empty line; after some text the line is returned as if
    // it had been entered.
    if (ret == CHAR_CTRL_D && line.len == 0) {
        vstr_clear(&line);
        ku_raise_type(&ku_type_EOFError);
    }
    return ku_obj_new_str_from_vstr(&line);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_input_obj, 0, 1, builtin_input);

// ---------------------------------------------------------------------------
// The table.

static const ku_rom_map_elem_t ku_module_builtins_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_builtins)},
    {KU_ROM_QSTR(KU_QSTR___build_class__), KU_ROM_PTR(&ku_builtin___build_class___obj)},
    {KU_ROM_QSTR(KU_QSTR___import__), KU_ROM_PTR(&ku_builtin___import___obj)},
    {KU_ROM_QSTR(KU_QSTR___repl_print__), KU_ROM_PTR(&ku_builtin___repl_print___obj)},

    {KU_ROM_QSTR(KU_QSTR_bool), KU_ROM_PTR(&ku_type_bool)},
    {KU_ROM_QSTR(KU_QSTR_bytes), KU_ROM_PTR(&ku_type_bytes)},
    {KU_ROM_QSTR(KU_QSTR_bytearray), KU_ROM_PTR(&ku_type_bytearray)},
    {KU_ROM_QSTR(KU_QSTR_complex), KU_ROM_PTR(&ku_type_complex)},
    {KU_ROM_QSTR(KU_QSTR_dict), KU_ROM_PTR(&ku_type_dict)},
    {KU_ROM_QSTR(KU_QSTR_enumerate), KU_ROM_PTR(&ku_type_enumerate)},
    {KU_ROM_QSTR(KU_QSTR_filter), KU_ROM_PTR(&ku_type_filter)},
    {KU_ROM_QSTR(KU_QSTR_float), KU_ROM_PTR(&ku_type_float)},
    {KU_ROM_QSTR(KU_QSTR_frozenset), KU_ROM_PTR(&ku_type_frozenset)},
    {KU_ROM_QSTR(KU_QSTR_int), KU_ROM_PTR(&ku_type_int)},
    {KU_ROM_QSTR(KU_QSTR_list), KU_ROM_PTR(&ku_type_list)},
    {KU_ROM_QSTR(KU_QSTR_map), KU_ROM_PTR(&ku_type_map)},
    {KU_ROM_QSTR(KU_QSTR_memoryview), KU_ROM_PTR(&ku_type_memoryview)},
    {KU_ROM_QSTR(KU_QSTR_object), KU_ROM_PTR(&ku_type_object)},
    {KU_ROM_QSTR(KU_QSTR_property), KU_ROM_PTR(&ku_type_property)},
    {KU_ROM_QSTR(KU_QSTR_range), KU_ROM_PTR(&ku_type_range)},
    {KU_ROM_QSTR(KU_QSTR_reversed), KU_ROM_PTR(&ku_type_reversed)},
    {KU_ROM_QSTR(KU_QSTR_set), KU_ROM_PTR(&ku_type_set)},
    {KU_ROM_QSTR(KU_QSTR_slice), KU_ROM_PTR(&ku_type_slice)},
    {KU_ROM_QSTR(KU_QSTR_str), KU_ROM_PTR(&ku_type_str)},
    {KU_ROM_QSTR(KU_QSTR_super), KU_ROM_PTR(&ku_type_super)},
    {KU_ROM_QSTR(KU_QSTR_tuple), KU_ROM_PTR(&ku_type_tuple)},
    {KU_ROM_QSTR(KU_QSTR_type), KU_ROM_PTR(&ku_type_type)},
    {KU_ROM_QSTR(KU_QSTR_zip), KU_ROM_PTR(&ku_type_zip)},
    {KU_ROM_QSTR(KU_QSTR_classmethod), KU_ROM_PTR(&ku_type_classmethod)},
    {KU_ROM_QSTR(KU_QSTR_staticmethod), KU_ROM_PTR(&ku_type_staticmethod)},

    {KU_ROM_QSTR(KU_QSTR_Ellipsis), KU_ROM_PTR(&ku_const_ellipsis_obj)},
    {KU_ROM_QSTR(KU_QSTR_NotImplemented), KU_ROM_PTR(&ku_const_notimplemented_obj)},

    {KU_ROM_QSTR(KU_QSTR_abs), KU_ROM_PTR(&builtin_abs_obj)},
    {KU_ROM_QSTR(KU_QSTR_all), KU_ROM_PTR(&builtin_all_obj)},
    {KU_ROM_QSTR(KU_QSTR_any), KU_ROM_PTR(&builtin_any_obj)},
    {KU_ROM_QSTR(KU_QSTR_bin), KU_ROM_PTR(&builtin_bin_obj)},
    {KU_ROM_QSTR(KU_QSTR_callable), KU_ROM_PTR(&builtin_callable_obj)},
    {KU_ROM_QSTR(KU_QSTR_compile), KU_ROM_PTR(&ku_builtin_compile_obj)},
    {KU_ROM_QSTR(KU_QSTR_chr), KU_ROM_PTR(&builtin_chr_obj)},
    {KU_ROM_QSTR(KU_QSTR_delattr), KU_ROM_PTR(&builtin_delattr_obj)},
    {KU_ROM_QSTR(KU_QSTR_dir), KU_ROM_PTR(&builtin_dir_obj)},
    {KU_ROM_QSTR(KU_QSTR_divmod), KU_ROM_PTR(&builtin_divmod_obj)},
    {KU_ROM_QSTR(KU_QSTR_eval), KU_ROM_PTR(&ku_builtin_eval_obj)},
    {KU_ROM_QSTR(KU_QSTR_exec), KU_ROM_PTR(&ku_builtin_exec_obj)},
    {KU_ROM_QSTR(KU_QSTR_getattr), KU_ROM_PTR(&builtin_getattr_obj)},
    {KU_ROM_QSTR(KU_QSTR_setattr), KU_ROM_PTR(&builtin_setattr_obj)},
    {KU_ROM_QSTR(KU_QSTR_globals), KU_ROM_PTR(&builtin_globals_obj)},
    {KU_ROM_QSTR(KU_QSTR_hasattr), KU_ROM_PTR(&builtin_hasattr_obj)},
    {KU_ROM_QSTR(KU_QSTR_hash), KU_ROM_PTR(&builtin_hash_obj)},
    {KU_ROM_QSTR(KU_QSTR_help), KU_ROM_PTR(&ku_builtin_help_obj)},
    {KU_ROM_QSTR(KU_QSTR_hex), KU_ROM_PTR(&builtin_hex_obj)},
    {KU_ROM_QSTR(KU_QSTR_id), KU_ROM_PTR(&builtin_id_obj)},
    {KU_ROM_QSTR(KU_QSTR_input), KU_ROM_PTR(&builtin_input_obj)},
    {KU_ROM_QSTR(KU_QSTR_isinstance), KU_ROM_PTR(&builtin_isinstance_obj)},
    {KU_ROM_QSTR(KU_QSTR_issubclass), KU_ROM_PTR(&builtin_issubclass_obj)},
    {KU_ROM_QSTR(KU_QSTR_iter), KU_ROM_PTR(&builtin_iter_obj)},
    {KU_ROM_QSTR(KU_QSTR_len), KU_ROM_PTR(&builtin_len_obj)},
    {KU_ROM_QSTR(KU_QSTR_locals), KU_ROM_PTR(&builtin_locals_obj)},
    {KU_ROM_QSTR(KU_QSTR_max), KU_ROM_PTR(&builtin_max_obj)},
    {KU_ROM_QSTR(KU_QSTR_min), KU_ROM_PTR(&builtin_min_obj)},
    {KU_ROM_QSTR(KU_QSTR_next), KU_ROM_PTR(&ku_builtin_next_obj)},
    {KU_ROM_QSTR(KU_QSTR_oct), KU_ROM_PTR(&builtin_oct_obj)},
    {KU_ROM_QSTR(KU_QSTR_open), KU_ROM_PTR(&ku_builtin_open_obj)},
    {KU_ROM_QSTR(KU_QSTR_ord), KU_ROM_PTR(&builtin_ord_obj)},
    {KU_ROM_QSTR(KU_QSTR_pow), KU_ROM_PTR(&builtin_pow_obj)},
    {KU_ROM_QSTR(KU_QSTR_print), KU_ROM_PTR(&ku_builtin_print_obj)},
    {KU_ROM_QSTR(KU_QSTR_repr), KU_ROM_PTR(&builtin_repr_obj)},
    {KU_ROM_QSTR(KU_QSTR_round), KU_ROM_PTR(&builtin_round_obj)},
    {KU_ROM_QSTR(KU_QSTR_sorted), KU_ROM_PTR(&builtin_sorted_obj)},
    {KU_ROM_QSTR(KU_QSTR_sum), KU_ROM_PTR(&builtin_sum_obj)},

    {KU_ROM_QSTR(KU_QSTR_BaseException), KU_ROM_PTR(&ku_type_BaseException)},
    {KU_ROM_QSTR(KU_QSTR_ArithmeticError), KU_ROM_PTR(&ku_type_ArithmeticError)},
    {KU_ROM_QSTR(KU_QSTR_AssertionError), KU_ROM_PTR(&ku_type_AssertionError)},
    {KU_ROM_QSTR(KU_QSTR_AttributeError), KU_ROM_PTR(&ku_type_AttributeError)},
    {KU_ROM_QSTR(KU_QSTR_BrokenPipeError), KU_ROM_PTR(&ku_type_BrokenPipeError)},
    {KU_ROM_QSTR(KU_QSTR_ConnectionError), KU_ROM_PTR(&ku_type_ConnectionError)},
    {KU_ROM_QSTR(KU_QSTR_EOFError), KU_ROM_PTR(&ku_type_EOFError)},
    {KU_ROM_QSTR(KU_QSTR_Exception), KU_ROM_PTR(&ku_type_Exception)},
    {KU_ROM_QSTR(KU_QSTR_GeneratorExit), KU_ROM_PTR(&ku_type_GeneratorExit)},
    {KU_ROM_QSTR(KU_QSTR_ImportError), KU_ROM_PTR(&ku_type_ImportError)},
    {KU_ROM_QSTR(KU_QSTR_IndentationError), KU_ROM_PTR(&ku_type_IndentationError)},
    {KU_ROM_QSTR(KU_QSTR_IndexError), KU_ROM_PTR(&ku_type_IndexError)},
    {KU_ROM_QSTR(KU_QSTR_KeyboardInterrupt), KU_ROM_PTR(&ku_type_KeyboardInterrupt)},
    {KU_ROM_QSTR(KU_QSTR_ReloadException), KU_ROM_PTR(&ku_type_ReloadException)},
    {KU_ROM_QSTR(KU_QSTR_KeyError), KU_ROM_PTR(&ku_type_KeyError)},
    {KU_ROM_QSTR(KU_QSTR_LookupError), KU_ROM_PTR(&ku_type_LookupError)},
    {KU_ROM_QSTR(KU_QSTR_MemoryError), KU_ROM_PTR(&ku_type_MemoryError)},
    {KU_ROM_QSTR(KU_QSTR_NameError), KU_ROM_PTR(&ku_type_NameError)},
    {KU_ROM_QSTR(KU_QSTR_NotImplementedError), KU_ROM_PTR(&ku_type_NotImplementedError)},
    {KU_ROM_QSTR(KU_QSTR_OSError), KU_ROM_PTR(&ku_type_OSError)},
    {KU_ROM_QSTR(KU_QSTR_OverflowError), KU_ROM_PTR(&ku_type_OverflowError)},
    {KU_ROM_QSTR(KU_QSTR_RuntimeError), KU_ROM_PTR(&ku_type_RuntimeError)},
    {KU_ROM_QSTR(KU_QSTR_StopAsyncIteration), KU_ROM_PTR(&ku_type_StopAsyncIteration)},
    {KU_ROM_QSTR(KU_QSTR_StopIteration), KU_ROM_PTR(&ku_type_StopIteration)},
    {KU_ROM_QSTR(KU_QSTR_SyntaxError), KU_ROM_PTR(&ku_type_SyntaxError)},
    {KU_ROM_QSTR(KU_QSTR_SystemExit), KU_ROM_PTR(&ku_type_SystemExit)},
    {KU_ROM_QSTR(KU_QSTR_TimeoutError), KU_ROM_PTR(&ku_type_TimeoutError)},
    {KU_ROM_QSTR(KU_QSTR_TypeError), KU_ROM_PTR(&ku_type_TypeError)},
    {KU_ROM_QSTR(KU_QSTR_UnicodeError), KU_ROM_PTR(&ku_type_UnicodeError)},
    {KU_ROM_QSTR(KU_QSTR_ValueError), KU_ROM_PTR(&ku_type_ValueError)},
    {KU_ROM_QSTR(KU_QSTR_ZeroDivisionError), KU_ROM_PTR(&ku_type_ZeroDivisionError)},
    {KU_ROM_QSTR(KU_QSTR_Warning), KU_ROM_PTR(&ku_type_Warning)},
    {KU_ROM_QSTR(KU_QSTR_FutureWarning), KU_ROM_PTR(&ku_type_FutureWarning)},
};

// The macro builds a fixed, ordered map whose keys all count as qstrs, and takes the size from the
// array, so a new builtin needs only a new row. Lookup walks the rows from the top comparing
// words; with a duplicate name the first row would win.
KU_DEFINE_CONST_DICT(ku_module_builtins_globals, ku_module_builtins_globals_table);

// The cast only satisfies the field's type. The dict must not be written through it: its map is
// marked fixed, and ku_map_lookup asserts that such a map gets plain lookups only.
const ku_obj_module_t ku_module_builtins = {{&ku_type_module},
                                            const_cast<ku_obj_dict_t *>(&ku_module_builtins_globals)};
