// The disassembler: prints a function's prelude and its instructions.
//
// Opcode names and operand formats come from the one opcode list, so every
// opcode the interpreter knows is printed without a table of its own here;
// the MULTI forms print under their base name with the folded operand.
// Jump operands print as the absolute bytecode offset of their target.
#include <cstring>

#include "py/bc.h"
#include "py/kuprint.h"

// Operator spellings, by operator number.
static constexpr const char *unary_op_names[] = {"+", "-", "~", "not"};
// The folded operand indexes this table with no bounds test, so its length must match the number
// of folded forms.
static_assert(sizeof(unary_op_names) / sizeof(unary_op_names[0]) == KU_BC_UNARY_OP_MULTI_NUM);
static constexpr const char *binary_op_names[] = {
    "<",   ">",   "==",  "<=",  ">=", "!=", "in", "is", "exception match",
    "|=",  "^=",  "&=",  "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "|",   "^",   "&",   "<<",  ">>", "+",  "-",  "*",  "@",  "//", "/",  "%",  "**",
};
// The assertion checks only the count; the order of the strings must also follow the operator
// numbers, or a wrong operator would be printed.
static_assert(sizeof(binary_op_names) / sizeof(binary_op_names[0]) == KU_BC_BINARY_OP_MULTI_NUM);

// The name of an entry without a trailing "_MULTI".
static void print_opcode_name(const ku_print_t *print, const char *name) {
    size_t len = strlen(name);
    constexpr size_t suffix_len = sizeof("_MULTI") - 1;
    // LOAD_FAST_MULTI, 15 characters, is cut to the first 9. The length test comes first so that
    // the pointer never starts before the name.
    if (len > suffix_len && strcmp(name + len - suffix_len, "_MULTI") == 0) {
        len -= suffix_len;
    }
    // The cut name has no terminator at its new end, so it is written by length.
    print->print_strn(print->data, name, len);
}

// Without a table the raw index is printed, as in "#5", so a dump is still possible when only the
// bytes are at hand.
static void print_qstr_operand(const ku_print_t *print, ku_uint_t idx,
                               const qstr_short_t *qstr_table) {
    if (qstr_table != nullptr) {
        ku_printf(print, "%q", static_cast<qstr>(qstr_table[idx]));
    } else {
        ku_printf(print, "#%u", static_cast<unsigned>(idx));
    }
}

// Prints one instruction and returns the address of the next, which is how ku_bytecode_print
// advances. [code_start] serves only to turn jump offsets into absolute ones. Either table may be
// null, and then indexes are printed. The offset column and the newline are left to the caller.
const uint8_t *ku_bytecode_print_instruction(const ku_print_t *print, const uint8_t *code_start,
                                             const uint8_t *ip, const qstr_short_t *qstr_table,
                                             const ku_obj_t *obj_table) {
    const uint8_t opcode = *ip++;
    const ku_bc_opcode_info_t *info = ku_bc_opcode_lookup(opcode);
    if (info == nullptr) {
        // The operand length of an unknown opcode cannot be known, so only the opcode byte is
        // consumed.
        ku_printf(print, "INVALID 0x%02x", opcode);
        return ip;
    }
    print_opcode_name(print, info->name);
    // A MULTI entry covers a run of opcodes starting at info->byte. The opcode byte three above
    // that base gives folded 3, and subtracting it again leads the switch back to the base value,
    // so one case serves the whole run.
    const unsigned folded = opcode - info->byte;
    switch (opcode - folded) {
        case KU_BC_LOAD_CONST_SMALL_INT_MULTI:
            // The stored value is biased so that negative constants fit: folded 0 prints as minus
            // the excess.
            ku_printf(print, " %d",
                      static_cast<int>(folded) - KU_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
            return ip;
        case KU_BC_LOAD_FAST_MULTI:
        case KU_BC_STORE_FAST_MULTI:
            ku_printf(print, " %u", folded);
            return ip;
        case KU_BC_UNARY_OP_MULTI:
            ku_printf(print, " %s", unary_op_names[folded]);
            return ip;
        case KU_BC_BINARY_OP_MULTI:
            ku_printf(print, " %s", binary_op_names[folded]);
            return ip;
        default:
            break;
    }
    switch (info->format) {
        case ku_bc_format_t::NONE:
            break;
        case ku_bc_format_t::QSTR:
            print->print_strn(print->data, " ", 1);
            print_qstr_operand(print, ku_decode_uint(&ip), qstr_table);
            break;
        case ku_bc_format_t::UINT: {
            ku_uint_t u = ku_decode_uint(&ip);
            // Two counts are packed in one operand, the first in the low byte: 0x0102 prints as
            // n=2 nkw=1.
            if (info->stack_rule == ku_bc_stack_rule_t::CALL) {
                ku_printf(print, " n=%u nkw=%u", static_cast<unsigned>(u & 0xFF),
                          static_cast<unsigned>((u >> 8) & 0xFF));
            } else if (info->stack_rule == ku_bc_stack_rule_t::UNPACK_EX) {
                ku_printf(print, " %u %u", static_cast<unsigned>(u & 0xFF),
                          static_cast<unsigned>((u >> 8) & 0xFF));
            } else {
                ku_printf(print, " %u", static_cast<unsigned>(u));
            }
            break;
        }
        case ku_bc_format_t::SINT:
            ku_printf(print, " %d", static_cast<int>(ku_decode_sint(&ip)));
            break;
        case ku_bc_format_t::OBJ: {
            ku_uint_t idx = ku_decode_uint(&ip);
            if (obj_table != nullptr) {
                print->print_strn(print->data, " ", 1);
                ku_obj_print_helper(print, obj_table[idx], PRINT_REPR);
            } else {
                ku_printf(print, " #%u", static_cast<unsigned>(idx));
            }
            break;
        }
        case ku_bc_format_t::CHILD:
            ku_printf(print, " child %u", static_cast<unsigned>(ku_decode_uint(&ip)));
            break;
        case ku_bc_format_t::CHILD_BYTE: {
            // The child index is decoded in its own statement because it and the cell count both
            // advance ip, and the order in which call arguments are evaluated is not fixed.
            unsigned child = static_cast<unsigned>(ku_decode_uint(&ip));
            ku_printf(print, " child %u cells %u", child, static_cast<unsigned>(*ip++));
            break;
        }
        case ku_bc_format_t::JUMP:
        case ku_bc_format_t::JUMP_FWD:
        case ku_bc_format_t::JUMP_BYTE: {
            // The offset counts from the end of the jump operand, where the decoder leaves ip:
            // with ip at 13 and an offset of -5 the target prints as 8. For JUMP_BYTE this must be
            // printed before the trailing byte is read, since that byte moves ip on.
            ku_int_t offset = ku_bc_decode_jump(&ip, info->format != ku_bc_format_t::JUMP_FWD);
            ku_printf(print, " %d", static_cast<int>(ip - code_start + offset));
            if (info->format == ku_bc_format_t::JUMP_BYTE) {
                uint8_t b = *ip++;
                // One byte holds both the unwind depth and the for-loop flag, so the flag bit is
                // masked out of the number.
                ku_printf(print, " depth %u%s",
                          static_cast<unsigned>(b & ~KU_BC_UNWIND_JUMP_FOR_LOOP),
                          (b & KU_BC_UNWIND_JUMP_FOR_LOOP) != 0 ? " for" : "");
            }
            break;
        }
    }
    return ip;
}

void ku_bytecode_print(const ku_print_t *print, const uint8_t *fun_data,
                       const qstr_short_t *qstr_table, const ku_obj_t *obj_table) {
    ku_bc_prelude_t prelude;
    ku_bc_prelude_decode(fun_data, &prelude);
    const ku_bc_prelude_sig_t &sig = prelude.sig;

    print->print_strn(print->data, "code ", 5);
    print_qstr_operand(print, prelude.name_idx, qstr_table);
    ku_printf(print, "\n  n_state %u n_exc_stack %u flags 0x%02x pos %u kwonly %u def %u\n",
              static_cast<unsigned>(sig.n_state), static_cast<unsigned>(sig.n_exc_stack),
              sig.scope_flags, static_cast<unsigned>(sig.n_pos_args),
              static_cast<unsigned>(sig.n_kwonly_args), static_cast<unsigned>(sig.n_def_pos_args));

    print->print_strn(print->data, "  args", 6);
    const uint8_t *names = prelude.arg_names;
    // Positional names come first, then keyword-only ones, as variable-length numbers; each decode
    // moves the cursor to the next name.
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; ++i) {
        print->print_strn(print->data, " ", 1);
        print_qstr_operand(print, ku_decode_uint(&names), qstr_table);
    }
    print->print_strn(print->data, "\n  cells", 8);
    // The cell bytes begin exactly where the line table ends, one byte per cell.
    for (size_t i = 0; i < prelude.n_cell; ++i) {
        ku_printf(print, " %u", static_cast<unsigned>(prelude.line_info_top[i]));
    }
    print->print_strn(print->data, "\n", 1);

    // The line table, one entry per line that starts at a new offset.
    {
        const uint8_t *li = prelude.line_info;
        size_t bc = 0;
        size_t line = 1;
        while (li < prelude.line_info_top) {
            size_t b, l;
            // Short entries have the top bit clear: 0x43 means 3 bytes and 2 lines. Long entries
            // take a second byte for the low line bits: 0x94 0x05 means 4 bytes and 256 + 5 = 261
            // lines.
            if ((li[0] & 0x80) == 0) {
                b = li[0] & 0x1F;
                l = (li[0] >> 5) & 3;
                li += 1;
            } else {
                b = li[0] & 0xF;
                l = (size_t(li[0] & 0x70) << 4) | li[1];
                li += 2;
            }
            bc += b;
            line += l;
            ku_printf(print, "  bc=%u line=%u\n", static_cast<unsigned>(bc),
                      static_cast<unsigned>(line));
        }
    }

    // The bytes do not record where the code ends: stop after an
    // instruction that cannot fall through when no jump seen so far targets
    // a later address.
    const uint8_t *code_start = prelude.opcodes;
    const uint8_t *ip = code_start;
    // Starting at the first opcode lets a function without jumps end at its first terminating
    // instruction.
    const uint8_t *furthest_target = code_start;
    for (;;) {
        ku_printf(print, "%02u ", static_cast<unsigned>(ip - code_start));
        const uint8_t opcode = *ip;
        const ku_bc_opcode_info_t *info = ku_bc_opcode_lookup(opcode);
        if (info != nullptr && (info->format == ku_bc_format_t::JUMP ||
                                info->format == ku_bc_format_t::JUMP_FWD ||
                                info->format == ku_bc_format_t::JUMP_BYTE)) {
            // Peeks at the operand through a separate cursor, because ip must still point at the
            // opcode for printing. The target is computed from the same base as in
            // ku_bytecode_print_instruction.
            const uint8_t *p = ip + 1;
            ku_int_t offset = ku_bc_decode_jump(&p, info->format != ku_bc_format_t::JUMP_FWD);
            if (p + offset > furthest_target) {
                furthest_target = p + offset;
            }
        }
        ip = ku_bytecode_print_instruction(print, code_start, ip, qstr_table, obj_table);
        print->print_strn(print->data, "\n", 1);
        // After an unknown opcode the next instruction boundary is lost, so the listing stops
        // there.
        if (info == nullptr) {
            break;
        }
        bool ends = opcode == KU_BC_RETURN_VALUE || opcode == KU_BC_RAISE_LAST ||
                    opcode == KU_BC_RAISE_OBJ || opcode == KU_BC_RAISE_FROM ||
                    opcode == KU_BC_JUMP || opcode == KU_BC_UNWIND_JUMP ||
                    opcode == KU_BC_POP_EXCEPT_JUMP;
        // The comparison is strict: if a return ends at offset 12 and an earlier jump targets 12,
        // the code there is still reachable and the loop goes on.
        if (ends && ip > furthest_target) {
            break;
        }
    }
}
