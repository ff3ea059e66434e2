// The bytecode interpreter loop.
//
// One call of ku_execute_bytecode runs one activation. Its frame is the code
// state: state[] holds the value stack growing up from state[0] and the
// locals at the top end in reverse order (local i is fastn[-i], fastn =
// &state[n_state - 1]); the exception stack of three-word entries follows
// state[] in the same allocation. Nothing of the frame lives in the C stack
// between two runs, so a generator can suspend by returning and resume by
// calling again.
//
// ip and sp live in registers while opcodes run. code_state->ip is written
// at every dispatch, so it always names the opcode being executed: that is
// what a raise sees (tracebacks, handler search). code_state->sp is written
// only where the exception path needs it (FOR_ITER, YIELD_FROM) and when the
// frame returns or yields. Everything that must survive a raise is either
// in the code state or in the volatile exc_sp and inject_exc.
//
// While a finally (or with exit) body runs because a return or a jump is
// leaving its block, the value stack carries the return value or the jump
// target and above it a small-int sentinel: -1 resumes a return, n >= 0
// resumes an unwinding jump with n blocks still to leave (bit 7: drop a for
// loop's iterator at the end).
#include "py/vm.h"

#include "py/emitglue.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "supervisor/shared/background_callback.h"

// Words of a for loop's iterator buffer on the value stack.
constexpr size_t KU_VM_ITER_SLOTS = sizeof(ku_obj_iter_buf_t) / sizeof(ku_obj_t);
static_assert(KU_VM_ITER_SLOTS == 4);

static inline ku_obj_t *exc_block_sp(const ku_exc_stack_t *e) {
    return reinterpret_cast<ku_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~uintptr_t(3));
}
static inline bool exc_block_is_finally(const ku_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & KU_EXC_STACK_FINALLY_FLAG) != 0;
}

// Drops a finished for loop's iterator slots below [sp]; they are cleared,
// as a list's stack iterator in them would keep the list alive.
static inline ku_obj_t *drop_iter_slots(ku_obj_t *sp) {
    sp -= KU_VM_ITER_SLOTS;
    ku_bc_clear_words(sp + 1, KU_VM_ITER_SLOTS);
    return sp;
}

// When a loop over a container ends, the C stack just below this frame is
// cleared too: the iterator's __next__ calls left copies of the container
// there, and the call this frame makes next may build a frame over them with
// slots it never writes, which the collector's stack scan reads. A range
// holds nothing to keep.
constexpr size_t VM_CLEAR_STACK_AFTER_LOOP_BYTES = 128;

static inline void clear_stack_after_loop(ku_obj_t iter) {
    if (ku_obj_get_type(iter) != &ku_type_range_it) {
        gc_helper_clear_stack(VM_CLEAR_STACK_AFTER_LOOP_BYTES);
    }
}

// Leaves the block [e]; the exception it was handling goes with it, so that
// an entry left above the stack does not keep it alive. The C stack below
// this frame is cleared then too: the calls that made, raised and handled
// the exception left copies of it there, in slots that the frames built
// next over them (the next call of this frame) may never write, where the
// collector's stack scan would find them for as long as those frames live.
// The calls of one raise and its handler reach this far below the frame;
// more would make every handled exception slow.
constexpr size_t VM_CLEAR_STACK_AFTER_HANDLER_BYTES = 512;

static inline ku_exc_stack_t *drop_exc_block(ku_exc_stack_t *e) {
    if (e->prev_exc != KU_OBJ_VOID) {
        e->prev_exc = KU_OBJ_VOID;
        gc_helper_clear_stack(VM_CLEAR_STACK_AFTER_HANDLER_BYTES);
    }
    return e - 1;
}

// The exception being handled: the first prev_exc walking down from [top].
static ku_obj_t active_exception(const ku_exc_stack_t *top, const ku_exc_stack_t *bottom) {
    for (const ku_exc_stack_t *e = top; e >= bottom; --e) {
        if (e->prev_exc != KU_OBJ_VOID) {
            return e->prev_exc;
        }
    }
    return KU_OBJ_VOID;
}

[[noreturn]] static void local_name_error() {
    ku_raise_msg(&ku_type_NameError, KU_ERROR_TEXT("local variable referenced before assignment"));
}

// One traceback frame for the opcode at code_state->ip: the module's source
// file, the line from the line table and the function's name. Line numbers
// are worked out only here, when an exception passes.
static void add_traceback(const ku_code_state_t *code_state, ku_obj_t exc) {
    const ku_obj_fun_bc_t *fun = code_state->fun_bc;
    ku_bc_prelude_t prelude;
    ku_bc_prelude_decode(fun->bytecode, &prelude);
    size_t offset = static_cast<size_t>(code_state->ip - prelude.opcodes);
    const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
    size_t line = ku_bc_get_source_line(prelude.line_info, prelude.line_info_top, offset);
    ku_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[prelude.name_idx]);
}

// A raise inside a handler records the exception being handled as the new
// one's __context__.
static void chain_on_raise(ku_obj_t exc, const ku_exc_stack_t *exc_sp,
                           const ku_exc_stack_t *exc_stack) {
    ku_obj_t active = active_exception(exc_sp, exc_stack);
    if (active != KU_OBJ_VOID && active != exc) {
        ku_store_attr(exc, KU_QSTR___context__, active);
    }
}

// Calls exit(ctx, a, b, c) of a with block; [exit_pair] is the (callable,
// self) pair that SETUP_WITH loaded. The arguments are assembled in C, so
// the call needs no value-stack room above the pair.
static ku_obj_t call_with_exit(const ku_obj_t *exit_pair, ku_obj_t a, ku_obj_t b, ku_obj_t c) {
    ku_obj_t args[5] = {exit_pair[0], exit_pair[1], a, b, c};
    return ku_call_method_n_kw(3, 0, args);
}

// The item of a list or tuple at a small-integer index that is in range,
// else null (the general subscription then decides, and raises). Tuples are
// only read.
static inline ku_obj_t *vm_fast_item(ku_obj_t base, ku_obj_t index, bool load) {
    if (!ku_obj_is_small_int(index) || !ku_obj_is_obj(base)) {
        return nullptr;
    }
    const ku_obj_type_t *type = ku_obj_get_type(base);
    size_t len;
    ku_obj_t *items;
    if (type == &ku_type_list) {
        auto *list = static_cast<ku_obj_list_t *>(base);
        len = list->len;
        items = list->items;
    } else if (load && type == &ku_type_tuple) {
        auto *tuple = static_cast<ku_obj_tuple_t *>(base);
        len = tuple->len;
        items = tuple->items;
    } else {
        return nullptr;
    }
    ku_int_t i = ku_obj_small_int_value(index);
    if (i < 0) {
        i += static_cast<ku_int_t>(len);
    }
    if (i < 0 || static_cast<size_t>(i) >= len) {
        return nullptr;
    }
    return &items[i];
}

// Float arithmetic and comparison of two floats, or of a float and a small
// integer, without a call; KU_OBJ_VOID leaves the rest (division by zero
// included) to the runtime.
static inline ku_obj_t vm_float_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    ku_float_t a, b;
    if (ku_obj_is_float(lhs)) {
        a = ku_obj_float_get(lhs);
    } else if (ku_obj_is_small_int(lhs)) {
        a = static_cast<ku_float_t>(ku_obj_small_int_value(lhs));
    } else {
        return KU_OBJ_VOID;
    }
    if (ku_obj_is_float(rhs)) {
        b = ku_obj_float_get(rhs);
    } else if (ku_obj_is_small_int(rhs)) {
        b = static_cast<ku_float_t>(ku_obj_small_int_value(rhs));
    } else {
        return KU_OBJ_VOID;
    }
    switch (op) {
        case KU_BINARY_OP_ADD:
        case KU_BINARY_OP_INPLACE_ADD:
            return ku_obj_new_float(a + b);
        case KU_BINARY_OP_SUBTRACT:
        case KU_BINARY_OP_INPLACE_SUBTRACT:
            return ku_obj_new_float(a - b);
        case KU_BINARY_OP_MULTIPLY:
        case KU_BINARY_OP_INPLACE_MULTIPLY:
            return ku_obj_new_float(a * b);
        case KU_BINARY_OP_TRUE_DIVIDE:
        case KU_BINARY_OP_INPLACE_TRUE_DIVIDE:
            return b == 0 ? KU_OBJ_VOID : ku_obj_new_float(a / b);
        case KU_BINARY_OP_LESS:
            return ku_obj_new_bool(a < b);
        case KU_BINARY_OP_MORE:
            return ku_obj_new_bool(a > b);
        case KU_BINARY_OP_LESS_EQUAL:
            return ku_obj_new_bool(a <= b);
        case KU_BINARY_OP_MORE_EQUAL:
            return ku_obj_new_bool(a >= b);
        default:
            return KU_OBJ_VOID;
    }
}

// A call from bytecode. Most callees are bytecode functions, which are
// called straight away rather than through the call slot of their type.
static inline ku_obj_t vm_call(ku_obj_t fun, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    if (ku_obj_is_obj(fun) && static_cast<const ku_obj_base_t *>(fun)->type == &ku_type_fun_bc) {
        return ku_fun_bc_call(fun, n_args, n_kw, args);
    }
    return ku_call_function_n_kw(fun, n_args, n_kw, args);
}

// The next value of a generator driven by a for loop, or KU_OBJ_VOID at
// its end: what its iternext slot does, without the way through the type.
static inline ku_obj_t vm_gen_next(ku_obj_t gen) {
    KU_STATE_THREAD(stop_iteration_arg) = KU_OBJ_VOID;
    ku_obj_t ret = ku_const_none;
    switch (ku_obj_gen_resume(gen, ku_const_none, KU_OBJ_VOID, &ret)) {
        case KU_VM_RETURN_YIELD:
            return ret;
        case KU_VM_RETURN_EXCEPTION:
            nlr_jump(ret);
        case KU_VM_RETURN_NORMAL:
        default:
            // A return value goes where the iteration protocol keeps it.
            if (ret != ku_const_none) {
                KU_STATE_THREAD(stop_iteration_arg) = ret;
            }
            return KU_OBJ_VOID;
    }
}

// Once the budget is spent every later jump raises again, so that a handler
// which catches the error cannot loop on.
static void spend_jump() {
    if (--KU_STATE_VM(jump_budget) == 0) {
        KU_STATE_VM(jump_budget) = 1;
        ku_raise_msg(&ku_type_RuntimeError, KU_ERROR_TEXT("jump budget exhausted"));
    }
}

ku_vm_return_kind_t ku_execute_bytecode(ku_code_state_t *code_state, ku_obj_t inject_exc_in) {
    ku_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    ku_exc_stack_t *const exc_stack =
        reinterpret_cast<ku_exc_stack_t *>(&code_state->state[code_state->n_state]);
    // Both are changed inside the protected region and read again after a
    // non-local return, so they must not live in registers.
    ku_exc_stack_t *volatile exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    volatile ku_obj_t inject_exc = inject_exc_in;
    const ku_module_context_t *const context = code_state->fun_bc->context;
    const qstr_short_t *const qstr_table = context->constants.qstr_table;
    ku_obj_t *const obj_table = context->constants.obj_table;
    ku_raw_code_t *const *const child_table = code_state->fun_bc->child_table;

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT ku_decode_uint(&ip)
#define DECODE_QSTR static_cast<qstr>(qstr_table[ku_decode_uint(&ip)])
#define DECODE_OBJ (obj_table[ku_decode_uint(&ip)])
#define DECODE_CHILD (child_table[ku_decode_uint(&ip)])
#define DECODE_SLABEL ku_bc_decode_jump(&ip, true)
#define DECODE_ULABEL static_cast<size_t>(ku_bc_decode_jump(&ip, false))
#define PUSH_EXC_BLOCK(handler_, is_finally)                                                  \
    do {                                                                                      \
        ku_exc_stack_t *e_ = exc_sp + 1;                                                      \
        e_->handler = (handler_);                                                             \
        e_->val_sp = reinterpret_cast<ku_obj_t *>(reinterpret_cast<uintptr_t>(sp) |           \
                                                  ((is_finally) ? KU_EXC_STACK_FINALLY_FLAG   \
                                                                : 0));                        \
        e_->prev_exc = KU_OBJ_VOID;                                                           \
        exc_sp = e_;                                                                          \
    } while (0)

// Stores ip for the next opcode, then jumps to its handler: through the
// 256-entry label table, or through the reference switch in the switch
// build (both always compile; the constant picks one).
#define DISPATCH()                                                                            \
    do {                                                                                      \
        code_state->ip = ip;                                                                  \
        opcode = *ip++;                                                                       \
        if (kuvio_switch_dispatch) {                                                          \
            goto dispatch_switch;                                                             \
        }                                                                                     \
        goto *ku_vm_entry_table[opcode];                                                      \
    } while (0)

// After every jump: queued background work runs, and a pending exception
// (the interrupt character, a reload request) is raised here, so any loop
// can be interrupted. code_state->ip still names the jump opcode. A jump
// budget, where the build has one, is spent here too.
#define DISPATCH_WITH_PENDING_CHECK()                                                         \
    do {                                                                                      \
        if (kuvio_jump_budget && KU_STATE_VM(jump_budget) != 0) {                             \
            spend_jump();                                                                     \
        }                                                                                     \
        background_callback_run_all();                                                        \
        if (KU_STATE_THREAD(ku_pending_exception) != KU_OBJ_VOID) {                           \
            ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);           \
        }                                                                                     \
        DISPATCH();                                                                           \
    } while (0)

outer_dispatch_loop:
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Reloaded from the code state on entry and after every handled
        // exception.
        const uint8_t *ip = code_state->ip;
        ku_obj_t *sp = code_state->sp;
        uint8_t opcode;

#include "py/vmentrytable.h"

        if (inject_exc != KU_OBJ_VOID && *ip != KU_BC_YIELD_FROM) {
            // A throw() into a suspended frame raises at the resume point, so
            // a handler around the yield may catch it. YIELD_FROM instead
            // passes it on to its sub-iterator.
            ku_obj_t exc = inject_exc;
            inject_exc = KU_OBJ_VOID;
            nlr_jump(ku_make_raise_obj(exc));
        }

        DISPATCH();

    dispatch_switch:
        switch (opcode) {
#define KU_VM_CASE(name, byte, count, fmt, rule, base) \
    case (byte) ... (byte) + (count) - 1:              \
        goto entry_##name;
            KU_BC_OPCODE_LIST(KU_VM_CASE)
#undef KU_VM_CASE
            default:
                goto entry_default;
        }

        // --- constants and locals

    entry_LOAD_CONST_FALSE:
        PUSH(ku_const_false);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(ku_const_none);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(ku_const_true);
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT:
        PUSH(ku_obj_new_small_int(ku_decode_sint(&ip)));
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT_MULTI:
        PUSH(ku_obj_new_small_int(static_cast<ku_int_t>(opcode) - 0x80));
        DISPATCH();
    entry_LOAD_CONST_STRING:
        PUSH(ku_obj_new_qstr(DECODE_QSTR));
        DISPATCH();
    entry_LOAD_CONST_OBJ:
        PUSH(DECODE_OBJ);
        DISPATCH();
    entry_LOAD_NULL:
        PUSH(KU_OBJ_VOID);
        DISPATCH();

    entry_LOAD_FAST_N: {
        ku_obj_t obj = fastn[-static_cast<ptrdiff_t>(DECODE_UINT)];
        if (obj == KU_OBJ_VOID) {
            local_name_error();
        }
        PUSH(obj);
        DISPATCH();
    }
    entry_LOAD_FAST_MULTI: {
        ku_obj_t obj = fastn[-static_cast<ptrdiff_t>(opcode - KU_BC_LOAD_FAST_MULTI)];
        if (obj == KU_OBJ_VOID) {
            local_name_error();
        }
        PUSH(obj);
        DISPATCH();
    }
    entry_STORE_FAST_N:
        fastn[-static_cast<ptrdiff_t>(DECODE_UINT)] = POP();
        DISPATCH();
    entry_STORE_FAST_MULTI:
        fastn[-static_cast<ptrdiff_t>(opcode - KU_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
    entry_DELETE_FAST: {
        ku_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(DECODE_UINT)];
        if (*slot == KU_OBJ_VOID) {
            local_name_error();
        }
        *slot = KU_OBJ_VOID;
        DISPATCH();
    }
    entry_LOAD_DEREF: {
        ku_obj_t obj = ku_obj_cell_get(fastn[-static_cast<ptrdiff_t>(DECODE_UINT)]);
        if (obj == KU_OBJ_VOID) {
            local_name_error();
        }
        PUSH(obj);
        DISPATCH();
    }
    entry_STORE_DEREF: {
        ku_obj_t cell = fastn[-static_cast<ptrdiff_t>(DECODE_UINT)];
        ku_obj_cell_set(cell, POP());
        DISPATCH();
    }
    entry_DELETE_DEREF: {
        ku_obj_t cell = fastn[-static_cast<ptrdiff_t>(DECODE_UINT)];
        if (ku_obj_cell_get(cell) == KU_OBJ_VOID) {
            local_name_error();
        }
        ku_obj_cell_set(cell, KU_OBJ_VOID);
        DISPATCH();
    }

        // --- names, attributes and items

    entry_LOAD_NAME:
        PUSH(ku_load_name(DECODE_QSTR));
        DISPATCH();
    entry_LOAD_GLOBAL:
        PUSH(ku_load_global(DECODE_QSTR));
        DISPATCH();
    entry_STORE_NAME: {
        qstr qst = DECODE_QSTR;
        ku_store_name(qst, POP());
        DISPATCH();
    }
    entry_STORE_GLOBAL: {
        qstr qst = DECODE_QSTR;
        ku_store_global(qst, POP());
        DISPATCH();
    }
    entry_DELETE_NAME:
        ku_delete_name(DECODE_QSTR);
        DISPATCH();
    entry_DELETE_GLOBAL:
        ku_delete_global(DECODE_QSTR);
        DISPATCH();
    entry_LOAD_ATTR: {
        qstr qst = DECODE_QSTR;
        SET_TOP(ku_load_attr(TOP(), qst));
        DISPATCH();
    }
    entry_LOAD_METHOD: {
        qstr qst = DECODE_QSTR;
        ku_load_method(TOP(), qst, sp);
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD: {
        // (super, class, self) -> (method, self)
        qstr qst = DECODE_QSTR;
        sp -= 1;
        ku_load_super_method(qst, sp - 1);
        DISPATCH();
    }
    entry_STORE_ATTR: {
        qstr qst = DECODE_QSTR;
        ku_store_attr(sp[0], qst, sp[-1]);
        sp -= 2;
        DISPATCH();
    }
    entry_LOAD_SUBSCR: {
        ku_obj_t index = POP();
        ku_obj_t *item = vm_fast_item(TOP(), index, true);
        SET_TOP(item != nullptr ? *item : ku_obj_subscr(TOP(), index, KU_OBJ_MARKER));
        DISPATCH();
    }
    entry_STORE_SUBSCR: {
        // (value, obj, index); a delete stores KU_OBJ_VOID and takes the
        // general path.
        ku_obj_t *item = sp[-2] != KU_OBJ_VOID ? vm_fast_item(sp[-1], sp[0], false) : nullptr;
        if (item != nullptr) {
            *item = sp[-2];
        } else {
            ku_obj_subscr(sp[-1], sp[0], sp[-2]);
        }
        sp -= 3;
        DISPATCH();
    }
    entry_LOAD_BUILD_CLASS:
        PUSH(ku_load_build_class());
        DISPATCH();

        // --- stack manipulation

    entry_DUP_TOP: {
        ku_obj_t top = TOP();
        PUSH(top);
        DISPATCH();
    }
    entry_DUP_TOP_TWO:
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
    entry_POP_TOP:
        sp -= 1;
        DISPATCH();
    entry_ROT_TWO: {
        ku_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = top;
        DISPATCH();
    }
    entry_ROT_THREE: {
        ku_obj_t top = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = top;
        DISPATCH();
    }

        // --- building and unpacking

    entry_BUILD_TUPLE: {
        size_t n = DECODE_UINT;
        sp = sp - n + 1;
        SET_TOP(ku_obj_new_tuple(n, sp));
        DISPATCH();
    }
    entry_BUILD_LIST: {
        size_t n = DECODE_UINT;
        sp = sp - n + 1;
        SET_TOP(ku_obj_new_list(n, sp));
        DISPATCH();
    }
    entry_BUILD_MAP: {
        size_t n = DECODE_UINT;
        PUSH(ku_obj_new_dict(n));
        DISPATCH();
    }
    entry_STORE_MAP:
        // (dict, value, key)
        ku_obj_dict_store(sp[-2], sp[0], sp[-1]);
        sp -= 2;
        DISPATCH();
    entry_BUILD_SET: {
        size_t n = DECODE_UINT;
        sp = sp - n + 1;
        SET_TOP(ku_obj_new_set(n, sp));
        DISPATCH();
    }
    entry_STORE_COMP: {
        size_t u = DECODE_UINT;
        ku_obj_t target = sp[-static_cast<ptrdiff_t>(u >> 2)];
        switch (u & 3) {
            case 0:
                ku_obj_list_append(target, sp[0]);
                sp -= 1;
                break;
            case 1:
                ku_obj_dict_store(target, sp[0], sp[-1]);
                sp -= 2;
                break;
            default:
                ku_obj_set_store(target, sp[0]);
                sp -= 1;
                break;
        }
        DISPATCH();
    }
    entry_BUILD_SLICE: {
        size_t n = DECODE_UINT;
        ku_obj_t step = n == 3 ? POP() : ku_const_none;
        // (obj, start, stop) for a load, (value, obj, start, stop) for a store
        if ((*ip == KU_BC_LOAD_SUBSCR || *ip == KU_BC_STORE_SUBSCR) &&
            ku_obj_is_obj(sp[-2]) &&
            (ku_obj_get_type(sp[-2])->flags & KU_TYPEF_STACK_SLICE) != 0) {
            // The type only reads the slice during the call, so it can live
            // in this C frame: no heap block for a temporary. The words are
            // a slice object's: base, start, stop, step.
            ku_obj_t slice[4] = {
                KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(&ku_type_slice)), sp[-1],
                sp[0], step};
            if (*ip++ == KU_BC_LOAD_SUBSCR) {
                sp -= 2;
                SET_TOP(ku_obj_subscr(TOP(), KU_OBJ_FROM_PTR(slice), KU_OBJ_MARKER));
            } else {
                ku_obj_subscr(sp[-2], KU_OBJ_FROM_PTR(slice), sp[-3]);
                sp -= 4;
            }
            DISPATCH();
        }
        ku_obj_t stop = POP();
        SET_TOP(ku_obj_new_slice(TOP(), stop, step));
        DISPATCH();
    }
    entry_UNPACK_SEQUENCE: {
        size_t n = DECODE_UINT;
        ku_unpack_sequence(sp[0], n, sp);
        sp = sp + n - 1;
        DISPATCH();
    }
    entry_UNPACK_EX: {
        size_t u = DECODE_UINT;
        ku_unpack_ex(sp[0], u, sp);
        sp += (u & 0xFF) + ((u >> 8) & 0xFF);
        DISPATCH();
    }

        // --- functions and calls

    entry_MAKE_FUNCTION:
        PUSH(ku_make_function_from_proto_fun(DECODE_CHILD, context, nullptr));
        DISPATCH();
    entry_MAKE_FUNCTION_DEFARGS: {
        // (default tuple, default dict) -> function
        const ku_raw_code_t *rc = DECODE_CHILD;
        sp -= 1;
        SET_TOP(ku_make_function_from_proto_fun(rc, context, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE: {
        const ku_raw_code_t *rc = DECODE_CHILD;
        ku_uint_t n_closed = *ip++;
        sp = sp - n_closed + 1;
        SET_TOP(ku_make_closure_from_proto_fun(rc, context, n_closed, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS: {
        const ku_raw_code_t *rc = DECODE_CHILD;
        ku_uint_t n_closed = *ip++;
        sp = sp - 2 - n_closed + 1;
        SET_TOP(ku_make_closure_from_proto_fun(rc, context, KU_CLOSURE_HAS_DEFARGS | n_closed, sp));
        DISPATCH();
    }
    entry_CALL_FUNCTION: {
        size_t u = DECODE_UINT;
        size_t n_pos = u & 0xFF, n_kw = (u >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw;
        SET_TOP(vm_call(sp[0], n_pos, n_kw, sp + 1));
        DISPATCH();
    }
    entry_CALL_FUNCTION_VAR_KW: {
        size_t u = DECODE_UINT;
        sp -= (u & 0xFF) + 2 * ((u >> 8) & 0xFF) + 1;
        SET_TOP(ku_call_method_n_kw_var(false, u, sp));
        DISPATCH();
    }
    entry_CALL_METHOD: {
        // (method, self or KU_OBJ_VOID, arguments...)
        size_t u = DECODE_UINT;
        size_t n_pos = u & 0xFF, n_kw = (u >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw + 1;
        if (sp[1] == KU_OBJ_VOID) {
            SET_TOP(vm_call(sp[0], n_pos, n_kw, sp + 2));
        } else {
            SET_TOP(vm_call(sp[0], n_pos + 1, n_kw, sp + 1));
        }
        DISPATCH();
    }
    entry_CALL_METHOD_VAR_KW: {
        size_t u = DECODE_UINT;
        sp -= (u & 0xFF) + 2 * ((u >> 8) & 0xFF) + 2;
        SET_TOP(ku_call_method_n_kw_var(true, u, sp));
        DISPATCH();
    }

        // --- jumps and loops

    entry_JUMP: {
        ku_int_t offset = DECODE_SLABEL;
        ip += offset;
        DISPATCH_WITH_PENDING_CHECK();
    }
    entry_POP_JUMP_IF_TRUE: {
        ku_int_t offset = DECODE_SLABEL;
        ku_obj_t cond = POP();
        if (cond == ku_const_true || (cond != ku_const_false && ku_obj_is_true(cond))) {
            ip += offset;
        }
        DISPATCH_WITH_PENDING_CHECK();
    }
    entry_POP_JUMP_IF_FALSE: {
        ku_int_t offset = DECODE_SLABEL;
        ku_obj_t cond = POP();
        if (cond == ku_const_false || (cond != ku_const_true && !ku_obj_is_true(cond))) {
            ip += offset;
        }
        DISPATCH_WITH_PENDING_CHECK();
    }
    entry_JUMP_IF_TRUE_OR_POP: {
        size_t offset = DECODE_ULABEL;
        if (ku_obj_is_true(TOP())) {
            ip += offset;
        } else {
            sp -= 1;
        }
        DISPATCH_WITH_PENDING_CHECK();
    }
    entry_JUMP_IF_FALSE_OR_POP: {
        size_t offset = DECODE_ULABEL;
        if (!ku_obj_is_true(TOP())) {
            ip += offset;
        } else {
            sp -= 1;
        }
        DISPATCH_WITH_PENDING_CHECK();
    }
    entry_GET_ITER:
        SET_TOP(ku_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK: {
        // The four slots from the old TOS on are the iterator buffer; an
        // iterator that could not be built in it is kept in the second slot,
        // with KU_OBJ_VOID in the first to say so. An iterator built in place
        // has its type word in the first slot, which is never void; a
        // generator expression receives its iterator in the same form.
        ku_obj_t obj = TOP();
        auto *buf = reinterpret_cast<ku_obj_iter_buf_t *>(sp);
        sp += KU_VM_ITER_SLOTS - 1;
        ku_obj_t iter = ku_getiter(obj, buf);
        if (iter != KU_OBJ_FROM_PTR(buf)) {
            sp[-3] = KU_OBJ_VOID;
            sp[-2] = iter;
        }
        DISPATCH();
    }
    entry_FOR_ITER: {
        size_t offset = DECODE_ULABEL;
        // A __next__ that raises StopIteration ends the loop through the
        // exception path, which finds the iterator through this sp.
        code_state->sp = sp;
        ku_obj_t iter = sp[-3] == KU_OBJ_VOID ? sp[-2] : KU_OBJ_FROM_PTR(&sp[-3]);
        ku_obj_t value = ku_obj_is_gen_instance(iter) ? vm_gen_next(iter)
                                                      : ku_iternext_allow_raise(iter);
        if (value == KU_OBJ_VOID) {
            clear_stack_after_loop(iter);
            sp = drop_iter_slots(sp);
            ip += offset;
        } else {
            PUSH(value);
        }
        DISPATCH();
    }

        // --- blocks: except, finally, with

    entry_SETUP_EXCEPT: {
        size_t offset = DECODE_ULABEL;
        PUSH_EXC_BLOCK(ip + offset, false);
        DISPATCH();
    }
    entry_SETUP_FINALLY: {
        size_t offset = DECODE_ULABEL;
        PUSH_EXC_BLOCK(ip + offset, true);
        DISPATCH();
    }
    entry_SETUP_WITH: {
        // ctx -> (exit, self, result of __enter__); the block's saved sp is
        // the self slot, so its handler finds (exit, self, X).
        size_t offset = DECODE_ULABEL;
        ku_obj_t ctx = TOP();
        ku_load_method(ctx, KU_QSTR___exit__, sp);
        ku_obj_t enter[2];
        ku_load_method(ctx, KU_QSTR___enter__, enter);
        ku_obj_t result = ku_call_method_n_kw(0, 0, enter);
        sp += 1;
        PUSH_EXC_BLOCK(ip + offset, true);
        PUSH(result);
        DISPATCH();
    }
    entry_WITH_CLEANUP: {
        // The with block's entry is still on the exception stack; the
        // END_FINALLY that follows pops it.
        ku_obj_t x = TOP();
        if (x == ku_const_none) {
            // normal exit: (exit, self, None) -> (None)
            call_with_exit(sp - 2, ku_const_none, ku_const_none, ku_const_none);
            sp -= 2;
            SET_TOP(ku_const_none);
        } else if (ku_obj_is_small_int(x)) {
            // a return or jump passes: (exit, self, value, sentinel) -> (value, sentinel)
            call_with_exit(sp - 3, ku_const_none, ku_const_none, ku_const_none);
            sp[-3] = sp[-1];
            sp[-2] = sp[0];
            sp -= 2;
        } else {
            // an exception: a true result from __exit__ swallows it
            ku_obj_t exc_type = KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(ku_obj_get_type(x)));
            ku_obj_t ret = call_with_exit(sp - 2, exc_type, x, ku_const_none);
            sp -= 2;
            SET_TOP(ku_obj_is_true(ret) ? ku_const_none : x);
        }
        DISPATCH();
    }
    entry_END_FINALLY: {
        exc_sp = drop_exc_block(exc_sp);
        ku_obj_t x = TOP();
        if (x == ku_const_none) {
            sp -= 1;
            DISPATCH();
        }
        if (ku_obj_is_small_int(x)) {
            sp -= 1;
            ku_int_t n = ku_obj_small_int_value(x);
            if (n < 0) {
                goto unwind_return;
            }
            PUSH(ku_obj_from_word(static_cast<ku_uint_t>(n)));
            goto unwind_jump;
        }
        // an exception the finally did not handle: on its way again, with
        // no new traceback line
        nlr_jump(x);
    }
    entry_POP_EXCEPT_JUMP: {
        size_t offset = DECODE_ULABEL;
        exc_sp = drop_exc_block(exc_sp);
        ip += offset;
        DISPATCH_WITH_PENDING_CHECK();
    }
    entry_UNWIND_JUMP: {
        // break/continue out of try, with or for blocks: push the target
        // and the raw count, then leave the blocks one by one.
        // Like every jump, the offset counts from the end of the jump
        // operand, here before the count byte.
        ku_int_t offset = DECODE_SLABEL;
        PUSH(ku_obj_from_word(reinterpret_cast<uintptr_t>(ip + offset)));
        PUSH(ku_obj_from_word(*ip++));
    }
    unwind_jump: {
        ku_uint_t u = ku_obj_word(POP());
        while ((u & 0x7F) != 0) {
            u -= 1;
            ku_exc_stack_t *e = exc_sp;
            if (exc_block_is_finally(e)) {
                ku_obj_t *base = exc_block_sp(e);
                if (e->handler > code_state->ip) {
                    // run the finally (or with exit) first; it comes back
                    // through END_FINALLY with the count still to go
                    base[1] = sp[0];
                    sp = base + 1;
                    PUSH(ku_obj_new_small_int(static_cast<ku_int_t>(u)));
                    ip = e->handler;
                    DISPATCH();
                }
                // A finally body that is running is cut short: everything
                // it put on the stack goes, the target moves down to its
                // first slot (an exception it was handling is dropped).
                base[1] = sp[0];
                sp = base + 1;
            }
            exc_sp = drop_exc_block(e);
        }
        ip = static_cast<const uint8_t *>(POP());
        if (u != 0) {
            sp = drop_iter_slots(sp); // the jump also leaves a for loop
        }
        DISPATCH_WITH_PENDING_CHECK();
    }

    entry_RETURN_VALUE:
    unwind_return:
        // The return value is on top. finally bodies that have not started
        // run first; each comes back here through END_FINALLY.
        while (exc_sp >= exc_stack) {
            ku_exc_stack_t *e = exc_sp;
            if (exc_block_is_finally(e)) {
                ku_obj_t *base = exc_block_sp(e);
                if (e->handler > code_state->ip) {
                    // for-loop iterators between the block and the value go
                    base[1] = sp[0];
                    base[2] = ku_obj_new_small_int(-1);
                    sp = base + 2;
                    ip = e->handler;
                    DISPATCH();
                }
                base[1] = sp[0];
                sp = base + 1;
            }
            exc_sp = drop_exc_block(e);
        }
        nlr_pop();
        code_state->sp = sp;
        code_state->exc_sp_idx = 0;
        background_callback_run_all();
        return KU_VM_RETURN_NORMAL;

        // --- raising

    entry_RAISE_LAST: {
        ku_obj_t exc = active_exception(exc_sp, exc_stack);
        if (exc == KU_OBJ_VOID) {
            // Nothing is re-raised: this is a new exception and gets its
            // traceback line here (the exception path skips RAISE_LAST).
            exc = ku_obj_new_exception_msg(&ku_type_RuntimeError,
                                           KU_ERROR_TEXT("no active exception to reraise"));
            add_traceback(code_state, exc);
        }
        nlr_jump(exc);
    }
    entry_RAISE_OBJ: {
        ku_obj_t exc = ku_make_raise_obj(TOP());
        chain_on_raise(exc, exc_sp, exc_stack);
        nlr_jump(exc);
    }
    entry_RAISE_FROM: {
        // (exception, cause)
        ku_obj_t cause = POP();
        ku_obj_t exc = ku_make_raise_obj(TOP());
        chain_on_raise(exc, exc_sp, exc_stack);
        ku_store_attr(exc, KU_QSTR___cause__, cause);
        nlr_jump(exc);
    }

        // --- generators

    entry_YIELD_VALUE:
    yield_frame:
        // The frame is all in the code state: ip resumes after the opcode,
        // the caller replaces TOS by the value sent in.
        nlr_pop();
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);
        return KU_VM_RETURN_YIELD;

    entry_YIELD_FROM: {
        // (sub-iterator, sent value)
        ku_obj_t send_value = POP();
        code_state->sp = sp;
        ku_obj_t thrown = inject_exc;
        ku_obj_t ret;
        ku_vm_return_kind_t kind;
        if (thrown != KU_OBJ_VOID) {
            inject_exc = KU_OBJ_VOID;
            kind = ku_resume(TOP(), KU_OBJ_VOID, thrown, &ret);
        } else {
            kind = ku_resume(TOP(), send_value, KU_OBJ_VOID, &ret);
        }
        if (kind == KU_VM_RETURN_YIELD) {
            // run this opcode again with the next value sent in
            ip -= 1;
            PUSH(ret);
            goto yield_frame;
        }
        if (kind == KU_VM_RETURN_NORMAL) {
            SET_TOP(ret);
            if (thrown != KU_OBJ_VOID && ku_obj_exception_match(thrown, &ku_type_GeneratorExit)) {
                // the sub-iterator closed quietly, but this frame must close too
                nlr_jump(ku_make_raise_obj(thrown));
            }
            DISPATCH();
        }
        sp -= 1;
        nlr_jump(ret);
    }

        // --- imports

    entry_IMPORT_NAME: {
        // (level, fromlist) -> module
        qstr qst = DECODE_QSTR;
        ku_obj_t fromlist = POP();
        SET_TOP(ku_import_name(qst, fromlist, TOP()));
        DISPATCH();
    }
    entry_IMPORT_FROM: {
        qstr qst = DECODE_QSTR;
        ku_obj_t obj = ku_import_from(TOP(), qst);
        PUSH(obj);
        DISPATCH();
    }
    entry_IMPORT_STAR:
        ku_import_all(POP());
        DISPATCH();

        // --- operators

    entry_UNARY_OP_MULTI: {
        auto op = static_cast<ku_unary_op_t>(opcode - KU_BC_UNARY_OP_MULTI);
        ku_obj_t arg = TOP();
        // Negation of a small int inline; -(-2^30) leaves the range and
        // takes the runtime's path like every other operand.
        if (op == KU_UNARY_OP_NEGATIVE && ku_obj_is_small_int(arg) &&
            ku_small_int_fits(-ku_obj_small_int_value(arg))) {
            SET_TOP(ku_obj_new_small_int(-ku_obj_small_int_value(arg)));
            DISPATCH();
        }
        SET_TOP(ku_unary_op(op, arg));
        DISPATCH();
    }
    entry_BINARY_OP_MULTI: {
        ku_obj_t rhs = POP();
        ku_obj_t lhs = TOP();
        auto op = static_cast<ku_binary_op_t>(opcode - KU_BC_BINARY_OP_MULTI);
        if (ku_obj_is_small_int(lhs) && ku_obj_is_small_int(rhs)) {
            // The commonest cases inline; the runtime has the full table.
            ku_int_t a = ku_obj_small_int_value(lhs), b = ku_obj_small_int_value(rhs);
            switch (op) {
                case KU_BINARY_OP_ADD:
                case KU_BINARY_OP_INPLACE_ADD:
                    if (ku_small_int_fits(a + b)) {
                        SET_TOP(ku_obj_new_small_int(a + b));
                        DISPATCH();
                    }
                    break;
                case KU_BINARY_OP_SUBTRACT:
                case KU_BINARY_OP_INPLACE_SUBTRACT:
                    if (ku_small_int_fits(a - b)) {
                        SET_TOP(ku_obj_new_small_int(a - b));
                        DISPATCH();
                    }
                    break;
                case KU_BINARY_OP_MULTIPLY:
                case KU_BINARY_OP_INPLACE_MULTIPLY: {
                    ku_int_t product;
                    if (!__builtin_mul_overflow(a, b, &product) && ku_small_int_fits(product)) {
                        SET_TOP(ku_obj_new_small_int(product));
                        DISPATCH();
                    }
                    break;
                }
                case KU_BINARY_OP_MODULO:
                case KU_BINARY_OP_INPLACE_MODULO:
                    // A positive divisor gives a result in [0, b) (zero and
                    // negative divisors take the runtime's path).
                    if (b > 0) {
                        ku_int_t r = a % b;
                        SET_TOP(ku_obj_new_small_int(r < 0 ? r + b : r));
                        DISPATCH();
                    }
                    break;
                case KU_BINARY_OP_AND:
                case KU_BINARY_OP_INPLACE_AND:
                    SET_TOP(ku_obj_new_small_int(a & b));
                    DISPATCH();
                case KU_BINARY_OP_OR:
                case KU_BINARY_OP_INPLACE_OR:
                    SET_TOP(ku_obj_new_small_int(a | b));
                    DISPATCH();
                case KU_BINARY_OP_XOR:
                case KU_BINARY_OP_INPLACE_XOR:
                    SET_TOP(ku_obj_new_small_int(a ^ b));
                    DISPATCH();
                case KU_BINARY_OP_EQUAL:
                    SET_TOP(ku_obj_new_bool(a == b));
                    DISPATCH();
                case KU_BINARY_OP_NOT_EQUAL:
                    SET_TOP(ku_obj_new_bool(a != b));
                    DISPATCH();
                case KU_BINARY_OP_LESS:
                    SET_TOP(ku_obj_new_bool(a < b));
                    DISPATCH();
                case KU_BINARY_OP_MORE:
                    SET_TOP(ku_obj_new_bool(a > b));
                    DISPATCH();
                case KU_BINARY_OP_LESS_EQUAL:
                    SET_TOP(ku_obj_new_bool(a <= b));
                    DISPATCH();
                case KU_BINARY_OP_MORE_EQUAL:
                    SET_TOP(ku_obj_new_bool(a >= b));
                    DISPATCH();
                default:
                    break;
            }
        }
        if (ku_obj_is_float(lhs) || ku_obj_is_float(rhs)) {
            ku_obj_t res = vm_float_binary_op(op, lhs, rhs);
            if (res != KU_OBJ_VOID) {
                SET_TOP(res);
                DISPATCH();
            }
        }
        SET_TOP(ku_binary_op(op, lhs, rhs));
        DISPATCH();
    }

    entry_default: {
        // Not an opcode: reported at once, no handler of this frame sees it.
        nlr_pop();
        code_state->state[0] =
            ku_obj_new_exception_msg(&ku_type_NotImplementedError, KU_ERROR_TEXT("opcode"));
        return KU_VM_RETURN_EXCEPTION;
    }
    } else {
        // An exception arrived; the opcode that raised is at code_state->ip.
        ku_obj_t exc = static_cast<ku_obj_t>(nlr.ret_val);
        // The buffer lives as long as the frame: it must not keep the
        // exception (and all its arguments hold) once it is handled.
        nlr.ret_val = nullptr;
        const uint8_t *ip = code_state->ip;

        if (ku_obj_is_subclass_fast(ku_obj_get_type(exc), &ku_type_StopIteration)) {
            if (*ip == KU_BC_FOR_ITER) {
                // __next__ raised StopIteration: the loop is over
                const uint8_t *p = ip + 1;
                size_t offset = static_cast<size_t>(ku_bc_decode_jump(&p, false));
                code_state->ip = p + offset;
                code_state->sp = drop_iter_slots(code_state->sp);
                goto outer_dispatch_loop;
            }
            if (*ip == KU_BC_YIELD_FROM) {
                // the sub-iterator finished: its value is the result
                *code_state->sp = ku_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
                goto outer_dispatch_loop;
            }
        }

        if (*ip != KU_BC_END_FINALLY && *ip != KU_BC_RAISE_LAST) {
            add_traceback(code_state, exc);
        }

        // The exception being handled when this one arose is its context.
        // It is looked up before the running handlers are dropped, so an
        // exception raised by any operation inside an except body (not only
        // by a raise statement) is chained, also when it leaves the frame.
        ku_obj_t active = active_exception(exc_sp, exc_stack);
        if (active != KU_OBJ_VOID && active != exc) {
            ku_obj_exception_t *native = ku_obj_exception_get_native(exc);
            if (native != nullptr && native->context == KU_OBJ_VOID) {
                native->context = active;
            }
        }

        // Handlers at or before the raising opcode are already running.
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            exc_sp = drop_exc_block(exc_sp);
        }
        if (exc_sp >= exc_stack) {
            ku_exc_stack_t *e = exc_sp;
            e->prev_exc = exc;
            ku_obj_t *sp = exc_block_sp(e) + 1;
            // What the block's body had stacked above its level is dead
            // (the iterator of a loop it left, operands of the failed
            // expression); clear at least up to the last sp saved here.
            for (ku_obj_t *p = sp + 1; p <= code_state->sp; ++p) {
                *p = KU_OBJ_VOID;
            }
            *sp = exc;
            code_state->sp = sp;
            code_state->ip = e->handler;
            nlr_forget_saved_registers();
            goto outer_dispatch_loop;
        }
        code_state->state[0] = exc;
        return KU_VM_RETURN_EXCEPTION;
    }
}
