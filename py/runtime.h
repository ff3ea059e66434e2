// Runtime operations of the core: names, attributes and methods, operators,
// iteration, calls, unpacking, raising, the stack checks and the
// pending-exception word. Every Python-level failure raises, and raising
// never returns: it is a non-local jump to the nearest handler.
#pragma once

#include "py/kuprint.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/state.h"

// Exception classes (py/objexcept.cpp).
extern const ku_obj_type_t ku_type_BaseException;
extern const ku_obj_type_t ku_type_SystemExit;
extern const ku_obj_type_t ku_type_KeyboardInterrupt;
extern const ku_obj_type_t ku_type_GeneratorExit;
extern const ku_obj_type_t ku_type_ReloadException;
extern const ku_obj_type_t ku_type_Exception;
extern const ku_obj_type_t ku_type_ArithmeticError;
extern const ku_obj_type_t ku_type_AssertionError;
extern const ku_obj_type_t ku_type_AttributeError;
extern const ku_obj_type_t ku_type_EOFError;
extern const ku_obj_type_t ku_type_ImportError;
extern const ku_obj_type_t ku_type_LookupError;
extern const ku_obj_type_t ku_type_MemoryError;
extern const ku_obj_type_t ku_type_NameError;
extern const ku_obj_type_t ku_type_OSError;
extern const ku_obj_type_t ku_type_RuntimeError;
extern const ku_obj_type_t ku_type_StopAsyncIteration;
extern const ku_obj_type_t ku_type_StopIteration;
extern const ku_obj_type_t ku_type_SyntaxError;
extern const ku_obj_type_t ku_type_TypeError;
extern const ku_obj_type_t ku_type_ValueError;
extern const ku_obj_type_t ku_type_Warning;
extern const ku_obj_type_t ku_type_OverflowError;
extern const ku_obj_type_t ku_type_ZeroDivisionError;
extern const ku_obj_type_t ku_type_IndexError;
extern const ku_obj_type_t ku_type_KeyError;
extern const ku_obj_type_t ku_type_ConnectionError;
extern const ku_obj_type_t ku_type_TimeoutError;
extern const ku_obj_type_t ku_type_BrokenPipeError;
extern const ku_obj_type_t ku_type_NotImplementedError;
extern const ku_obj_type_t ku_type_IndentationError;
extern const ku_obj_type_t ku_type_UnicodeError;
extern const ku_obj_type_t ku_type_FutureWarning;

// Creating exception objects. Every step tolerates a full heap.
ku_obj_t ku_obj_new_exception(const ku_obj_type_t *exc_type);
ku_obj_t ku_obj_new_exception_args(const ku_obj_type_t *exc_type, size_t n_args,
                                   const ku_obj_t *args);
ku_obj_t ku_obj_new_exception_arg1(const ku_obj_type_t *exc_type, ku_obj_t arg);
ku_obj_t ku_obj_new_exception_msg(const ku_obj_type_t *exc_type, ku_rom_error_text_t msg);
ku_obj_t ku_obj_new_exception_msg_varg(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt,
                                       ...);
ku_obj_t ku_obj_new_exception_msg_vlist(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt,
                                        va_list args);

void ku_init_exceptions();
void ku_obj_exception_clear_traceback(ku_obj_t self_in);

// Raising.
[[noreturn]] void ku_raise_type(const ku_obj_type_t *exc_type);
[[noreturn]] void ku_raise_msg(const ku_obj_type_t *exc_type, ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_msg_varg(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_ValueError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_TypeError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_TypeError_varg(ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_ValueError_varg(ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_RuntimeError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_NotImplementedError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_OSError(int errno_);
[[noreturn]] void ku_raise_OverflowError_varg(ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_StopIteration(ku_obj_t arg);
[[noreturn]] void ku_raise_recursion_depth();
[[noreturn]] void ku_raise_type_arg(const ku_obj_type_t *exc_type, ku_obj_t arg);
[[noreturn]] void ku_raise_msg_vlist(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt,
                                     va_list args);
// Plain C text (formatted through "%s"); null gives no arguments.
[[noreturn]] void ku_raise_msg_str(const ku_obj_type_t *exc_type, const char *text);
[[noreturn]] void ku_raise_AttributeError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_IndexError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_ConnectionError(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_OSError_msg(ku_rom_error_text_t msg);
[[noreturn]] void ku_raise_IndexError_varg(ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_RuntimeError_varg(ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_NotImplementedError_varg(ku_rom_error_text_t fmt, ...);
[[noreturn]] void ku_raise_OSError_errno_str(int errno_, ku_obj_t text);
[[noreturn]] void ku_raise_TypeError_int_conversion(ku_const_obj_t obj);
[[noreturn]] void ku_raise_ZeroDivisionError();

// The C stack check: raises RuntimeError when the stack passes its limit.
void ku_stack_ctrl_init();
void ku_stack_set_top(void *top);
void ku_stack_set_limit(size_t limit);
size_t ku_stack_usage();
void ku_stack_check();
inline void ku_cstack_check() {
    ku_stack_check();
}

// How a run of bytecode (or a resumed iterator) ended.
enum ku_vm_return_kind_t : uint8_t {
    KU_VM_RETURN_NORMAL = 0,
    KU_VM_RETURN_YIELD = 1,
    KU_VM_RETURN_EXCEPTION = 2,
};

// Special-method names by operator number (the empty qstr where an operator
// has none); messages and the special-method dispatch of classes use them.
extern const qstr_short_t ku_unary_op_method_name[KU_UNARY_OP_SIZEOF + 1];
extern const qstr_short_t ku_binary_op_method_name[KU_BINARY_OP_REVERSE_POWER + 1];

// Operators (py/runtime.cpp).
ku_obj_t ku_unary_op(ku_unary_op_t op, ku_obj_t arg);
ku_obj_t ku_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs);

// Namespaces: the current locals and globals dicts of the state record.
inline ku_obj_dict_t *ku_locals_get() {
    return KU_STATE_THREAD(dict_locals);
}
inline void ku_locals_set(ku_obj_dict_t *d) {
    KU_STATE_THREAD(dict_locals) = d;
}
inline ku_obj_dict_t *ku_globals_get() {
    return KU_STATE_THREAD(dict_globals);
}
inline void ku_globals_set(ku_obj_dict_t *d) {
    KU_STATE_THREAD(dict_globals) = d;
}

// Jump callbacks that undo a namespace switch or run a clean-up call when an
// exception passes (push with nlr_push_jump_callback and the function below).
struct nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback;
    ku_obj_dict_t *globals;
    ku_obj_dict_t *locals;
};
void ku_globals_locals_set_from_nlr_jump_callback(nlr_jump_callback_node_t *node);
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    ku_obj_t func;
    ku_obj_t arg;
};
void ku_call_function_1_from_nlr_jump_callback(nlr_jump_callback_node_t *node);

// Names. Each dict access uses the qstr object as key.
ku_obj_t ku_load_name(qstr qst);
ku_obj_t ku_load_global(qstr qst);
ku_obj_t ku_load_build_class();
void ku_store_name(qstr qst, ku_obj_t obj);
void ku_store_global(qstr qst, ku_obj_t obj);
void ku_delete_name(qstr qst);
void ku_delete_global(qstr qst);

// Attributes and methods. A method lookup fills dest[0] with the function or
// value (KU_OBJ_VOID when absent) and dest[1] with the self object that a
// call must pass first (KU_OBJ_VOID for a plain value).
void ku_load_method_maybe(ku_obj_t base, qstr attr, ku_obj_t *dest);
void ku_load_method(ku_obj_t base, qstr attr, ku_obj_t *dest);
// Like ku_load_method_maybe under a handler of its own: an AttributeError
// (any exception with [catch_all_exc]) leaves dest empty.
void ku_load_method_protected(ku_obj_t obj, qstr attr, ku_obj_t *dest, bool catch_all_exc);
// Turns a member found in [type]'s attribute table into a lookup result for
// [self] (KU_OBJ_VOID when the lookup is on the class itself).
void ku_convert_member_lookup(ku_obj_t self, const ku_obj_type_t *type, ku_obj_t member,
                              ku_obj_t *dest);
ku_obj_t ku_load_attr(ku_obj_t base, qstr attr);
// [value] KU_OBJ_VOID deletes.
void ku_store_attr(ku_obj_t base, qstr attr, ku_obj_t value);
inline void ku_delete_attr(ku_obj_t base, qstr attr) {
    ku_store_attr(base, attr, KU_OBJ_VOID);
}

// A native method taken from a native type rather than an instance: calling
// it checks that the first argument is of exactly that type.
struct ku_obj_checked_fun_t {
    ku_obj_base_t base;
    const ku_obj_type_t *type;
    ku_obj_t fun;
};
extern const ku_obj_type_t ku_type_checked_fun;

// Iteration. The end of iteration is the return value KU_OBJ_VOID.
// [iter_buf] may be null; a caller that passes one (usually on its own stack)
// spares simple iterators a heap allocation.
ku_obj_t ku_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf);
// Exceptions of a __next__ method, StopIteration included, propagate.
ku_obj_t ku_iternext_allow_raise(ku_obj_t o);
// A StopIteration from a __next__ method ends the iteration; its value is
// kept in stop_iteration_arg.
ku_obj_t ku_iternext(ku_obj_t o);

// Calls. [args] holds n_args positional values, then n_kw (qstr key, value)
// pairs.
ku_obj_t ku_call_function_n_kw(ku_obj_t fun, size_t n_args, size_t n_kw, const ku_obj_t *args);
ku_obj_t ku_call_function_0(ku_obj_t fun);
ku_obj_t ku_call_function_1(ku_obj_t fun, ku_obj_t arg);
ku_obj_t ku_call_function_2(ku_obj_t fun, ku_obj_t arg1, ku_obj_t arg2);
// args[0] is the callable, args[1] self or KU_OBJ_VOID, then the arguments.
ku_obj_t ku_call_method_n_kw(size_t n_args, size_t n_kw, const ku_obj_t *args);

// A call with * and ** expansions, prepared on the Python stack.
// [n_args_n_kw]: positional count in bits 0..7, pair count in bits 8..15;
// args = callable, [self or KU_OBJ_VOID,] positional values, pairs, then a
// small-int bitmap whose bit i marks positional slot i as a * expansion; a
// pair with key KU_OBJ_VOID is a ** expansion.
struct ku_call_args_t {
    ku_obj_t fun;
    size_t n_args;
    size_t n_kw;
    size_t n_alloc; // words of args on the Python stack
    ku_obj_t *args;
};
void ku_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const ku_obj_t *args,
                                   ku_call_args_t *out_args);
ku_obj_t ku_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ku_obj_t *args);

// Unpacking onto the value stack: items are written last first, so the first
// item ends on top. ku_unpack_ex takes [num_in] = before | after << 8 around
// the starred target, which receives a new list.
void ku_unpack_sequence(ku_obj_t seq, size_t num, ku_obj_t *items);
void ku_unpack_ex(ku_obj_t seq, size_t num_in, ku_obj_t *items);

// Imports: __import__ from the builtins override dict, else the built-in one.
ku_obj_t ku_import_name(qstr name, ku_obj_t fromlist, ku_obj_t level);
ku_obj_t ku_import_from(ku_obj_t module, qstr name);
// Stores every public global of [module] into the current locals.
void ku_import_all(ku_obj_t module);

// The object a `raise` raises: a class is instantiated; anything that is not
// an exception becomes a TypeError.
ku_obj_t ku_make_raise_obj(ku_obj_t o);
// Resumes an iterator with a sent value or a thrown exception (exactly one
// of the two is given); *ret_val receives the yielded or returned value, or
// the exception.
ku_vm_return_kind_t ku_resume(ku_obj_t self_in, ku_obj_t send_value, ku_obj_t throw_value,
                              ku_obj_t *ret_val);
// Calls fun(arg) under its own handler; an exception is printed and dropped.
void ku_call_function_1_protected(ku_obj_t fun, ku_obj_t arg);

// The pending exception: set from interrupt context (Ctrl-C) or another
// thread (a reload request); checked by the interpreter at every jump.
bool ku_hal_is_interrupted();
enum ku_handle_pending_behaviour_t {
    KU_HANDLE_PENDING_CALLBACKS_ONLY,
    KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS,
    KU_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS,
};
// Runs background callbacks, then raises or drops a pending exception.
void ku_handle_pending_internal(ku_handle_pending_behaviour_t behaviour);
void ku_sched_keyboard_interrupt();
void ku_sched_exception(ku_obj_t exc);

void ku_init();
void ku_deinit();
