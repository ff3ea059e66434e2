// Bytecode helpers: the variable-length number forms, jump operands, the code
// prelude and one function activation (the code state).
//
// A function's bytes are a prelude followed by its bytecode:
//   signature   n_state - 1, exception-stack size, scope flags, positional,
//               keyword-only and default counts, packed in variable length
//   size        I (bytes of name, argument names and line table) and
//               C (bytes of the cell list), packed in variable length
//   name, argument names   unsigned indexes into the module's qstr table
//   line table  (bytecode advance, line advance) entries up to the end of I
//   cell list   C bytes, each a local number turned into a cell at entry
//   bytecode
// Every field can be decoded by walking forward from the start, so the bytes
// are position independent and can be loaded unchanged from a file.
#pragma once

#include "py/bc0.h"
#include "py/obj.h"
#include "py/runtime.h"

struct ku_obj_fun_bc_t;

// Scope flags carried in the signature (the low five bits of a scope's
// flags; the compiler's scope records use the same values).
constexpr unsigned SCOPE_IS_GENERATOR = 0x01;
constexpr unsigned SCOPE_HAS_VARKW = 0x02;
constexpr unsigned SCOPE_HAS_VARARGS = 0x04;
constexpr unsigned SCOPE_HAS_KWDEFAULTS = 0x08;
constexpr unsigned SCOPE_IS_ASYNC = 0x10;
constexpr unsigned KU_BC_SCOPE_FLAGS_MASK = 0x1F;

// ---------------------------------------------------------------------------
// Variable-length unsigned integers: 7 bits per byte, most significant group
// first, bit 7 set on every byte but the last.

// Longest encoding of a machine word (32 bits in 7-bit groups).
constexpr size_t KU_ENCODE_UINT_MAX_BYTES = 5;

// Writes [value] into the bytes that allocator(env, n) returns.
typedef uint8_t *(*ku_encode_uint_allocator_t)(void *env, size_t nbytes);
void ku_encode_uint(void *env, ku_encode_uint_allocator_t allocator, ku_uint_t value);
// Writes [value] into [buf] (at least KU_ENCODE_UINT_MAX_BYTES), returns the length.
size_t ku_encode_uint_buf(uint8_t *buf, ku_uint_t value);
// Number of bytes the encoding of [value] takes.
size_t ku_encode_uint_len(ku_uint_t value);

inline ku_uint_t ku_decode_uint(const uint8_t **ptr) {
    ku_uint_t unum = 0;
    uint8_t val;
    const uint8_t *p = *ptr;
    do {
        val = *p++;
        unum = (unum << 7) | (val & 0x7F);
    } while ((val & 0x80) != 0);
    *ptr = p;
    return unum;
}
inline ku_uint_t ku_decode_uint_value(const uint8_t *ptr) {
    return ku_decode_uint(&ptr);
}
inline const uint8_t *ku_decode_uint_skip(const uint8_t *ptr) {
    while ((*ptr++ & 0x80) != 0) {
    }
    return ptr;
}

// Variable-length signed integers (operand of LOAD_CONST_SMALL_INT): the
// two's-complement value in 7-bit groups, bit 6 of the first group the sign.
constexpr size_t KU_ENCODE_SINT_MAX_BYTES = 5;
size_t ku_encode_sint_buf(uint8_t *buf, ku_int_t value);
inline ku_int_t ku_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    ku_uint_t num = (*p & 0x40) != 0 ? ~ku_uint_t(0) : 0; // sign-extend from bit 6
    uint8_t val;
    do {
        val = *p++;
        num = (num << 7) | (val & 0x7F);
    } while ((val & 0x80) != 0);
    *ptr = p;
    return static_cast<ku_int_t>(num);
}

// ---------------------------------------------------------------------------
// Jump operands, relative to the address after the operand. One byte when
// bit 7 is clear (value = low 7 bits), else two bytes (value = low 7 bits +
// 128 * second byte). Signed jumps subtract a bias from the value.
constexpr int KU_BC_JUMP_BIAS_1 = 0x40;   // one-byte signed range -64..63
constexpr int KU_BC_JUMP_BIAS_2 = 0x4000; // two-byte signed range -16384..16383
constexpr unsigned KU_BC_JUMP_MAX_VALUE = 0x7FFF;

inline ku_int_t ku_bc_decode_jump(const uint8_t **ip, bool is_signed) {
    const uint8_t *p = *ip;
    ku_int_t v = p[0];
    if ((v & 0x80) == 0) {
        *ip = p + 1;
        return is_signed ? v - KU_BC_JUMP_BIAS_1 : v;
    }
    v = (v & 0x7F) | (ku_int_t(p[1]) << 7);
    *ip = p + 2;
    return is_signed ? v - KU_BC_JUMP_BIAS_2 : v;
}
// Writes the operand of a jump whose offset (from the end of the operand)
// is [offset] in [size] bytes (1 or 2). False when the value does not fit
// that form (the bytes are written anyway, truncated).
bool ku_bc_encode_jump(uint8_t *out, size_t size, bool is_signed, ku_int_t offset);

// Operand format of [opcode] (NONE for invalid opcodes).
inline ku_bc_format_t ku_bc_opcode_format(uint8_t opcode) {
    const ku_bc_opcode_info_t *info = ku_bc_opcode_lookup(opcode);
    return info == nullptr ? ku_bc_format_t::NONE : info->format;
}
inline bool ku_bc_opcode_is_valid(uint8_t opcode) {
    return ku_bc_opcode_lookup(opcode) != nullptr;
}
// Total length in bytes of the instruction at [ip], operands included.
size_t ku_bc_opcode_size(const uint8_t *ip);

// ---------------------------------------------------------------------------
// The prelude.

// Longest signature: 16-bit counts take 1 + 16 bytes (one keyword-only or
// default bit per extra byte).
constexpr size_t KU_BC_PRELUDE_SIG_MAX_BYTES = 20;
// Longest size field: I up to 16 bits and C up to 8 bits.
constexpr size_t KU_BC_PRELUDE_SIZE_MAX_BYTES = 8;

struct ku_bc_prelude_sig_t {
    size_t n_state;        // words of state[], at least 1
    size_t n_exc_stack;    // exception-stack entries
    unsigned scope_flags;  // SCOPE_* (low five bits)
    size_t n_pos_args;     // including closed-over cells passed first
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Encodes a signature for a frame of [n_state] words (at least 1); returns
// the number of bytes written into [buf] (KU_BC_PRELUDE_SIG_MAX_BYTES).
size_t ku_bc_encode_prelude_sig(uint8_t *buf, const ku_bc_prelude_sig_t &sig);
inline ku_bc_prelude_sig_t ku_bc_decode_prelude_sig(const uint8_t **ip) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    ku_bc_prelude_sig_t sig;
    sig.n_state = (z >> 3) & 0xF;
    sig.n_exc_stack = (z >> 2) & 1;
    sig.scope_flags = 0;
    sig.n_pos_args = z & 3;
    sig.n_kwonly_args = 0;
    sig.n_def_pos_args = 0;
    for (unsigned n = 0; (z & 0x80) != 0; ++n) {
        z = *p++;
        sig.scope_flags |= unsigned((z >> 6) & 1) << n;
        sig.n_state |= size_t((z >> 4) & 3) << (4 + 2 * n);
        sig.n_kwonly_args |= size_t((z >> 3) & 1) << n;
        sig.n_pos_args |= size_t((z >> 2) & 1) << (2 + n);
        sig.n_exc_stack |= size_t((z >> 1) & 1) << (1 + n);
        sig.n_def_pos_args |= size_t(z & 1) << n;
    }
    sig.n_state += 1;
    *ip = p;
    return sig;
}

struct ku_bc_prelude_size_t {
    size_t n_info; // bytes of name, argument names and line table
    size_t n_cell; // bytes of the cell list
};
size_t ku_bc_encode_prelude_size(uint8_t *buf, size_t n_info, size_t n_cell);
inline ku_bc_prelude_size_t ku_bc_decode_prelude_size(const uint8_t **ip) {
    const uint8_t *p = *ip;
    uint8_t z = *p;
    if ((z & 0x80) == 0) [[likely]] {
        // One byte: an info part under 64 bytes and at most one cell.
        *ip = p + 1;
        return {size_t((z >> 1) & 0x3F), size_t(z & 1)};
    }
    ku_bc_prelude_size_t size = {0, 0};
    unsigned n = 0;
    do {
        z = *p++;
        size.n_cell |= size_t(z & 1) << n;
        size.n_info |= size_t((z >> 1) & 0x3F) << (6 * n);
        ++n;
    } while ((z & 0x80) != 0);
    *ip = p;
    return size;
}

// Everything the prelude says, with pointers into the function's bytes.
struct ku_bc_prelude_t {
    ku_bc_prelude_sig_t sig;
    ku_uint_t name_idx;            // index of the name in the module's qstr table
    const uint8_t *arg_names;      // n_pos_args + n_kwonly_args qstr indexes
    const uint8_t *line_info;      // first line-table entry
    const uint8_t *line_info_top;  // end of the line table (= start of the cells)
    size_t n_cell;
    const uint8_t *opcodes;        // first opcode
};
void ku_bc_prelude_decode(const uint8_t *fun_data, ku_bc_prelude_t *prelude);

// Source line of the instruction at bytecode offset [bc_offset] from the
// line table [line_info, line_info_top) (the first line is 1).
size_t ku_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top,
                             size_t bc_offset);

// ---------------------------------------------------------------------------
// One activation of a bytecode function.

// An exception-stack entry. Bit 1 of val_sp is set for a finally or with
// block, clear for an except block; bit 0 is always 0.
struct ku_exc_stack_t {
    const uint8_t *handler;
    ku_obj_t *val_sp;
    ku_obj_t prev_exc;
};
constexpr uintptr_t KU_EXC_STACK_FINALLY_FLAG = 2;

// The value stack grows up from state[0]; local i is state[n_state - 1 - i];
// the exception stack follows state[n_state - 1] in the same allocation.
struct ku_code_state_t {
    ku_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    ku_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    ku_obj_dict_t *old_globals;
    ku_obj_t state[];
};

// Bytes of a code state with [n_state] words and [n_exc_stack] entries.
constexpr size_t ku_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(ku_code_state_t) + n_state * sizeof(ku_obj_t) +
           n_exc_stack * sizeof(ku_exc_stack_t);
}

// Binds a call's arguments (n_args positional values, then n_kw (qstr,
// value) pairs) into [code_state], whose fun_bc and n_state are set: clears
// the frame, fills parameters, *args, **kwargs and defaults, makes the cells
// of the prelude's cell list and points ip at the first opcode. Raises
// TypeError for a call that does not fit the signature.
void ku_setup_code_state(ku_code_state_t *code_state, size_t n_args, size_t n_kw,
                         const ku_obj_t *args);

// Sets [n] words from [p] to KU_OBJ_VOID. Most frames clear only a few
// words, where plain stores cost less than the library call.
inline void ku_bc_clear_words(ku_obj_t *p, size_t n) {
    switch (n) {
        case 8: p[7] = KU_OBJ_VOID; [[fallthrough]];
        case 7: p[6] = KU_OBJ_VOID; [[fallthrough]];
        case 6: p[5] = KU_OBJ_VOID; [[fallthrough]];
        case 5: p[4] = KU_OBJ_VOID; [[fallthrough]];
        case 4: p[3] = KU_OBJ_VOID; [[fallthrough]];
        case 3: p[2] = KU_OBJ_VOID; [[fallthrough]];
        case 2: p[1] = KU_OBJ_VOID; [[fallthrough]];
        case 1: p[0] = KU_OBJ_VOID; [[fallthrough]];
        case 0: return;
        default:
            static_assert(KU_OBJ_VOID == nullptr);
            memset(p, 0, n * sizeof(ku_obj_t));
            return;
    }
}

// Fills a frame whose n_state is set for a call that passes exactly its
// [n_args] positional parameters and needs nothing else bound: the
// parameters fill the top of the frame, the rest starts empty, and the
// frame starts at [code], its first opcode.
inline void ku_bc_bind_positional(ku_code_state_t *code_state, size_t n_args,
                                  const ku_obj_t *args, const uint8_t *code) {
    const size_t n_state = code_state->n_state;
    ku_obj_t *state = code_state->state;
    // Parameter i is local i, at state[n_state - 1 - i]. Most calls pass
    // a few arguments: stores without a loop.
    ku_obj_t *fastn = &state[n_state - 1];
    switch (n_args) {
        case 3: fastn[-2] = args[2]; [[fallthrough]];
        case 2: fastn[-1] = args[1]; [[fallthrough]];
        case 1: fastn[0] = args[0]; [[fallthrough]];
        case 0: break;
        default:
            for (size_t i = 0; i < n_args; ++i) {
                fastn[-static_cast<ptrdiff_t>(i)] = args[i];
            }
            break;
    }
    ku_bc_clear_words(state, n_state - n_args);
    code_state->sp = &state[0] - 1;
    code_state->exc_sp_idx = 0;
    code_state->ip = code;
}

// The commonest call, bound inline by a caller that has decoded the
// signature [sig] already ([ip] just after it): exactly the positional
// parameters, no keywords, no *args, **kwargs or keyword-only parameters and
// no cells. False, with nothing done, for any other call:
// ku_setup_code_state binds those.
inline bool ku_setup_code_state_simple(ku_code_state_t *code_state, const ku_bc_prelude_sig_t &sig,
                                       const uint8_t *ip, size_t n_args, size_t n_kw,
                                       const ku_obj_t *args) {
    constexpr unsigned SPECIAL_ARGS = SCOPE_HAS_VARARGS | SCOPE_HAS_VARKW | SCOPE_HAS_KWDEFAULTS;
    if (n_kw != 0 || n_args != sig.n_pos_args || sig.n_kwonly_args != 0 ||
        (sig.scope_flags & SPECIAL_ARGS) != 0) [[unlikely]] {
        return false;
    }
    ku_bc_prelude_size_t size = ku_bc_decode_prelude_size(&ip);
    if (size.n_cell != 0) [[unlikely]] {
        return false;
    }
    ku_bc_bind_positional(code_state, n_args, args, ip + size.n_info);
    return true;
}

// Calls the bytecode function [self] (py/objfun_bc.cpp): the call slot of
// its type, for the interpreter's own calls that have checked the type.
ku_obj_t ku_fun_bc_call(ku_obj_t self, size_t n_args, size_t n_kw, const ku_obj_t *args);

// Runs [code_state] until it returns, yields or lets an exception escape
// (py/vm.cpp); [inject_exc] is KU_OBJ_VOID or an exception to raise at the
// resume point.
ku_vm_return_kind_t ku_execute_bytecode(ku_code_state_t *code_state, ku_obj_t inject_exc);

// ---------------------------------------------------------------------------
// The disassembler (py/showbc.cpp). Prints the prelude and every
// instruction of [fun_data]; [qstr_table] and [obj_table] resolve operands
// (either may be null, operands then print as indexes).
struct ku_print_t;
void ku_bytecode_print(const ku_print_t *print, const uint8_t *fun_data,
                       const qstr_short_t *qstr_table, const ku_obj_t *obj_table);
// Prints one instruction at [ip] relative to [code_start]; returns the next.
const uint8_t *ku_bytecode_print_instruction(const ku_print_t *print, const uint8_t *code_start,
                                             const uint8_t *ip, const qstr_short_t *qstr_table,
                                             const ku_obj_t *obj_table);
