// Runtime operations of the core: operators, raising, the stack checks and
// the pending-exception word. Raising never returns: it is a non-local jump
// to the nearest handler.
#pragma once

#include "py/kuprint.h"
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

// Operators (py/runtime.cpp).
ku_obj_t ku_unary_op(ku_unary_op_t op, ku_obj_t arg);
ku_obj_t ku_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs);

// Method lookup used by the collector to run __del__: dest[0] the function
// (or KU_OBJ_VOID when absent), dest[1] the self object.
void ku_load_method_maybe(ku_obj_t base, qstr attr, ku_obj_t *dest);
ku_obj_t ku_call_method_n_kw(size_t n_args, size_t n_kw, const ku_obj_t *args);
ku_obj_t ku_call_function_n_kw(ku_obj_t fun, size_t n_args, size_t n_kw, const ku_obj_t *args);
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
