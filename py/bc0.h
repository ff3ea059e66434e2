// The opcode list: the one description of every bytecode instruction.
//
// Each entry of KU_BC_OPCODE_LIST is
//   X(name, first byte, number of bytes, operand format, stack rule, stack base)
// An entry with more than one byte is a MULTI form whose operand is folded
// into the opcode (byte - first byte, or byte - 0x80 for small integers).
// The enum of opcode numbers, the byte -> format table, the stack accounting
// of the emitter, the disassembler's names and the interpreter's dispatch
// table are all produced from this list, so they cannot drift apart.
// Bytes covered by no entry are invalid opcodes.
#pragma once

#include <cstdint>

// What follows the opcode byte.
enum class ku_bc_format_t : uint8_t {
    NONE,       // nothing (also every MULTI form)
    QSTR,       // unsigned index into the module's qstr table
    UINT,       // unsigned variable-length integer
    SINT,       // signed variable-length integer
    OBJ,        // unsigned index into the module's object table
    CHILD,      // unsigned index into the function's child table
    CHILD_BYTE, // child index, then one raw byte (number of closed-over cells)
    JUMP,       // signed jump offset
    JUMP_BYTE,  // signed jump offset, then one raw byte (unwind depth)
    JUMP_FWD,   // unsigned (forward) jump offset
};

// How an instruction changes the value-stack depth; [base] is the constant
// part, [n] the operand (for CHILD_BYTE the byte, for UINT the number).
enum class ku_bc_stack_rule_t : uint8_t {
    FIXED,        // base
    MINUS_N,      // base - n (building from n items; closure cells)
    PLUS_N,       // base + n (unpacking into n items)
    UNPACK_EX,    // base + (n & 0xFF) + ((n >> 8) & 0xFF)
    CALL,         // base - (n & 0xFF) - 2 * ((n >> 8) & 0xFF)
    STORE_COMP,   // base, one more popped when building a dict (n & 3 == 1)
};

// The stack figure of the jump-if-or-pop forms is that of the path that
// does not jump (the value is popped). That of WITH_CLEANUP is the net
// change; while it runs it needs two words above its inputs (the emitter
// accounts for that peak separately).
#define KU_BC_OPCODE_LIST(X)                                                                 \
    X(LOAD_CONST_STRING, 0x10, 1, QSTR, FIXED, 1)                                            \
    X(LOAD_NAME, 0x11, 1, QSTR, FIXED, 1)                                                    \
    X(LOAD_GLOBAL, 0x12, 1, QSTR, FIXED, 1)                                                  \
    X(LOAD_ATTR, 0x13, 1, QSTR, FIXED, 0)                                                    \
    X(LOAD_METHOD, 0x14, 1, QSTR, FIXED, 1)                                                  \
    X(LOAD_SUPER_METHOD, 0x15, 1, QSTR, FIXED, -1)                                           \
    X(STORE_NAME, 0x16, 1, QSTR, FIXED, -1)                                                  \
    X(STORE_GLOBAL, 0x17, 1, QSTR, FIXED, -1)                                                \
    X(STORE_ATTR, 0x18, 1, QSTR, FIXED, -2)                                                  \
    X(DELETE_NAME, 0x19, 1, QSTR, FIXED, 0)                                                  \
    X(DELETE_GLOBAL, 0x1A, 1, QSTR, FIXED, 0)                                                \
    X(IMPORT_NAME, 0x1B, 1, QSTR, FIXED, -1)                                                 \
    X(IMPORT_FROM, 0x1C, 1, QSTR, FIXED, 1)                                                  \
    X(MAKE_CLOSURE, 0x20, 1, CHILD_BYTE, MINUS_N, 1)                                         \
    X(MAKE_CLOSURE_DEFARGS, 0x21, 1, CHILD_BYTE, MINUS_N, -1)                                \
    X(LOAD_CONST_SMALL_INT, 0x22, 1, SINT, FIXED, 1)                                         \
    X(LOAD_CONST_OBJ, 0x23, 1, OBJ, FIXED, 1)                                                \
    X(LOAD_FAST_N, 0x24, 1, UINT, FIXED, 1)                                                  \
    X(LOAD_DEREF, 0x25, 1, UINT, FIXED, 1)                                                   \
    X(STORE_FAST_N, 0x26, 1, UINT, FIXED, -1)                                                \
    X(STORE_DEREF, 0x27, 1, UINT, FIXED, -1)                                                 \
    X(DELETE_FAST, 0x28, 1, UINT, FIXED, 0)                                                  \
    X(DELETE_DEREF, 0x29, 1, UINT, FIXED, 0)                                                 \
    X(BUILD_TUPLE, 0x2A, 1, UINT, MINUS_N, 1)                                                \
    X(BUILD_LIST, 0x2B, 1, UINT, MINUS_N, 1)                                                 \
    X(BUILD_MAP, 0x2C, 1, UINT, FIXED, 1)                                                    \
    X(BUILD_SET, 0x2D, 1, UINT, MINUS_N, 1)                                                  \
    X(BUILD_SLICE, 0x2E, 1, UINT, MINUS_N, 1)                                                \
    X(STORE_COMP, 0x2F, 1, UINT, STORE_COMP, -1)                                             \
    X(UNPACK_SEQUENCE, 0x30, 1, UINT, PLUS_N, -1)                                            \
    X(UNPACK_EX, 0x31, 1, UINT, UNPACK_EX, 0)                                                \
    X(MAKE_FUNCTION, 0x32, 1, CHILD, FIXED, 1)                                               \
    X(MAKE_FUNCTION_DEFARGS, 0x33, 1, CHILD, FIXED, -1)                                      \
    X(CALL_FUNCTION, 0x34, 1, UINT, CALL, 0)                                                 \
    X(CALL_FUNCTION_VAR_KW, 0x35, 1, UINT, CALL, -1)                                         \
    X(CALL_METHOD, 0x36, 1, UINT, CALL, -1)                                                  \
    X(CALL_METHOD_VAR_KW, 0x37, 1, UINT, CALL, -2)                                           \
    X(UNWIND_JUMP, 0x40, 1, JUMP_BYTE, FIXED, 0)                                             \
    X(JUMP, 0x42, 1, JUMP, FIXED, 0)                                                         \
    X(POP_JUMP_IF_TRUE, 0x43, 1, JUMP, FIXED, -1)                                            \
    X(POP_JUMP_IF_FALSE, 0x44, 1, JUMP, FIXED, -1)                                           \
    X(JUMP_IF_TRUE_OR_POP, 0x45, 1, JUMP_FWD, FIXED, -1)                                     \
    X(JUMP_IF_FALSE_OR_POP, 0x46, 1, JUMP_FWD, FIXED, -1)                                    \
    X(SETUP_WITH, 0x47, 1, JUMP_FWD, FIXED, 2)                                               \
    X(SETUP_EXCEPT, 0x48, 1, JUMP_FWD, FIXED, 0)                                             \
    X(SETUP_FINALLY, 0x49, 1, JUMP_FWD, FIXED, 0)                                            \
    X(POP_EXCEPT_JUMP, 0x4A, 1, JUMP_FWD, FIXED, 0)                                          \
    X(FOR_ITER, 0x4B, 1, JUMP_FWD, FIXED, 1)                                                 \
    X(LOAD_CONST_FALSE, 0x50, 1, NONE, FIXED, 1)                                             \
    X(LOAD_CONST_NONE, 0x51, 1, NONE, FIXED, 1)                                              \
    X(LOAD_CONST_TRUE, 0x52, 1, NONE, FIXED, 1)                                              \
    X(LOAD_NULL, 0x53, 1, NONE, FIXED, 1)                                                    \
    X(LOAD_BUILD_CLASS, 0x54, 1, NONE, FIXED, 1)                                             \
    X(LOAD_SUBSCR, 0x55, 1, NONE, FIXED, -1)                                                 \
    X(STORE_SUBSCR, 0x56, 1, NONE, FIXED, -3)                                                \
    X(DUP_TOP, 0x57, 1, NONE, FIXED, 1)                                                      \
    X(DUP_TOP_TWO, 0x58, 1, NONE, FIXED, 2)                                                  \
    X(POP_TOP, 0x59, 1, NONE, FIXED, -1)                                                     \
    X(ROT_TWO, 0x5A, 1, NONE, FIXED, 0)                                                      \
    X(ROT_THREE, 0x5B, 1, NONE, FIXED, 0)                                                    \
    X(WITH_CLEANUP, 0x5C, 1, NONE, FIXED, -2)                                                \
    X(END_FINALLY, 0x5D, 1, NONE, FIXED, -1)                                                 \
    X(GET_ITER, 0x5E, 1, NONE, FIXED, 0)                                                     \
    X(GET_ITER_STACK, 0x5F, 1, NONE, FIXED, 3)                                               \
    X(STORE_MAP, 0x62, 1, NONE, FIXED, -2)                                                   \
    X(RETURN_VALUE, 0x63, 1, NONE, FIXED, -1)                                                \
    X(RAISE_LAST, 0x64, 1, NONE, FIXED, 0)                                                   \
    X(RAISE_OBJ, 0x65, 1, NONE, FIXED, -1)                                                   \
    X(RAISE_FROM, 0x66, 1, NONE, FIXED, -2)                                                  \
    X(YIELD_VALUE, 0x67, 1, NONE, FIXED, 0)                                                  \
    X(YIELD_FROM, 0x68, 1, NONE, FIXED, -1)                                                  \
    X(IMPORT_STAR, 0x69, 1, NONE, FIXED, -1)                                                 \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, NONE, FIXED, 1)                                  \
    X(LOAD_FAST_MULTI, 0xB0, 16, NONE, FIXED, 1)                                             \
    X(STORE_FAST_MULTI, 0xC0, 16, NONE, FIXED, -1)                                           \
    X(UNARY_OP_MULTI, 0xD0, 4, NONE, FIXED, 0)                                               \
    X(BINARY_OP_MULTI, 0xD7, 35, NONE, FIXED, -1)

// Opcode numbers: KU_BC_<name> is the first byte of the entry, and
// KU_BC_<name>_NUM the number of bytes it covers.
#define KU_BC_X_CONST(name, byte, count, fmt, rule, base)                                    \
    constexpr uint8_t KU_BC_##name = byte;                                                   \
    constexpr uint8_t KU_BC_##name##_NUM = count;
KU_BC_OPCODE_LIST(KU_BC_X_CONST)
#undef KU_BC_X_CONST

// The folded small-integer value is opcode - 0x80, so the 64 opcodes hold
// -16..47.
constexpr int KU_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 16;
constexpr int KU_BC_SMALL_INT_MULTI_MIN = -KU_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
constexpr int KU_BC_SMALL_INT_MULTI_MAX =
    KU_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - KU_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS - 1;
static_assert(KU_BC_LOAD_CONST_SMALL_INT_MULTI + KU_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS == 0x80);

// Bit 7 of the UNWIND_JUMP byte: the jump also leaves a for loop (its
// iterator's four slots are dropped after unwinding).
constexpr uint8_t KU_BC_UNWIND_JUMP_FOR_LOOP = 0x80;

// Ordinal of each entry in the list, for tables indexed by entry.
enum class ku_bc_entry_t : uint8_t {
#define KU_BC_X_ENTRY(name, byte, count, fmt, rule, base) name,
    KU_BC_OPCODE_LIST(KU_BC_X_ENTRY)
#undef KU_BC_X_ENTRY
    NUM_ENTRIES
};

// One description per entry, in list order.
struct ku_bc_opcode_info_t {
    const char *name; // without the KU_BC_ prefix
    uint8_t byte;
    uint8_t count;
    ku_bc_format_t format;
    ku_bc_stack_rule_t stack_rule;
    int8_t stack_base;
};

inline constexpr ku_bc_opcode_info_t ku_bc_opcode_info[] = {
#define KU_BC_X_INFO(name, byte, count, fmt, rule, base)                                     \
    {#name, byte, count, ku_bc_format_t::fmt, ku_bc_stack_rule_t::rule, base},
    KU_BC_OPCODE_LIST(KU_BC_X_INFO)
#undef KU_BC_X_INFO
};
static_assert(sizeof(ku_bc_opcode_info) / sizeof(ku_bc_opcode_info[0]) ==
              static_cast<unsigned>(ku_bc_entry_t::NUM_ENTRIES));

// Byte -> entry ordinal + 1 (0 = invalid opcode). Entries must not overlap.
struct ku_bc_entry_table_t {
    uint8_t entry_plus_1[256];
};
constexpr ku_bc_entry_table_t ku_bc_make_entry_table() {
    ku_bc_entry_table_t t{};
    unsigned i = 0;
    for (const ku_bc_opcode_info_t &info : ku_bc_opcode_info) {
        for (unsigned b = info.byte; b < unsigned(info.byte) + info.count; ++b) {
            if (b > 255 || t.entry_plus_1[b] != 0) {
                t.entry_plus_1[0] = 0xFF; // poisoned: caught by the static_assert below
            } else {
                t.entry_plus_1[b] = static_cast<uint8_t>(i + 1);
            }
        }
        ++i;
    }
    return t;
}
inline constexpr ku_bc_entry_table_t ku_bc_entry_table = ku_bc_make_entry_table();
static_assert(ku_bc_entry_table.entry_plus_1[0] == 0, "opcode entries overlap");

// The entry describing [opcode], or null for an invalid opcode.
constexpr const ku_bc_opcode_info_t *ku_bc_opcode_lookup(uint8_t opcode) {
    uint8_t e = ku_bc_entry_table.entry_plus_1[opcode];
    return e == 0 ? nullptr : &ku_bc_opcode_info[e - 1];
}

// Net stack change of [opcode] with operand [n] (ignored by FIXED rules).
constexpr int ku_bc_stack_effect(uint8_t opcode, unsigned n) {
    uint8_t e = ku_bc_entry_table.entry_plus_1[opcode];
    if (e == 0) {
        return 0;
    }
    const ku_bc_opcode_info_t &info = ku_bc_opcode_info[e - 1];
    int base = info.stack_base;
    switch (info.stack_rule) {
        case ku_bc_stack_rule_t::FIXED:
            return base;
        case ku_bc_stack_rule_t::MINUS_N:
            return base - static_cast<int>(n);
        case ku_bc_stack_rule_t::PLUS_N:
            return base + static_cast<int>(n);
        case ku_bc_stack_rule_t::UNPACK_EX:
            return base + static_cast<int>(n & 0xFF) + static_cast<int>((n >> 8) & 0xFF);
        case ku_bc_stack_rule_t::CALL:
            return base - static_cast<int>(n & 0xFF) - 2 * static_cast<int>((n >> 8) & 0xFF);
        case ku_bc_stack_rule_t::STORE_COMP:
            return base - ((n & 3) == 1 ? 1 : 0);
    }
    return 0;
}

static_assert(KU_BC_BINARY_OP_MULTI_NUM == 35 && KU_BC_UNARY_OP_MULTI_NUM == 4);
static_assert(KU_BC_BINARY_OP_MULTI + KU_BC_BINARY_OP_MULTI_NUM - 1 == 0xF9);
static_assert(ku_bc_stack_effect(KU_BC_CALL_METHOD, 2 | (1 << 8)) == -5);
