// The bytecode emitter: turns the compiler's calls into a function's prelude
// and bytecode.
//
// Code information (name, argument names, line table, cell list) and
// bytecode are written into one block: info first, bytecode at offset
// code_info_size. Before the emit pass nothing is stored, only counted, and
// every write goes to a scratch area. Jump sizes depend on label positions,
// which are only known from an earlier pass; positions can only move
// earlier from pass to pass, so jumps only shrink, and emit passes repeat
// until no size and no label moves: then every offset written is exact.
// Stack depths are accounted from the opcode list's stack figures.
#include "py/emit.h"

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

// Every jump reserves this much while label positions are unknown.
constexpr size_t JUMP_MAX_BYTES = 3;

// The new emitter has no label table yet: emit_bc_set_max_num_labels has to run before a pass
// after the scope pass assigns a label.
emit_t *emit_bc_new(ku_emit_common_t *emit_common) {
    emit_t *emit = m_new<emit_t>(1);
    *emit = emit_t{};
    emit->emit_common = emit_common;
    return emit;
}

// The table is not filled here. The code-size pass already reads it for jumps and in
// ku_emit_bc_label_assign, so an earlier non-scope pass must have stored the label positions
// first.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = m_new<size_t>(max_num_labels);
}

// The label table goes first because its pointer lives in the emitter. code_base is not released:
// after a finished emit pass the raw code points into that block.
void emit_bc_free(emit_t *emit) {
    m_del(emit->label_offsets);
    m_del(emit);
}

// ---------------------------------------------------------------------------
// Writing.

static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t num_bytes) {
    // Before the emit pass the caller gets the scratch area, so successive writes overwrite one
    // another and just the offset is kept. A single request must therefore fit the scratch area.
    if (emit->pass < KU_PASS_EMIT) {
        KU_ASSERT(num_bytes <= KU_EMIT_DUMMY_DATA_SIZE);
        emit->code_info_offset += num_bytes;
        return emit->dummy_data;
    }
    // The info part may use no more than the size found by the previous pass. One byte more would
    // land on the start of the bytecode, which lies directly behind it.
    KU_ASSERT(emit->code_info_offset + num_bytes <= emit->code_info_size);
    uint8_t *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += num_bytes;
    return c;
}

static void emit_write_code_info_byte(emit_t *emit, uint8_t val) {
    *emit_get_cur_to_write_code_info(emit, 1) = val;
}

static void emit_write_code_info_bytes(emit_t *emit, const uint8_t *bytes, size_t n) {
    uint8_t *c = emit_get_cur_to_write_code_info(emit, n);
    for (size_t i = 0; i < n; ++i) {
        c[i] = bytes[i];
    }
}

static void emit_write_code_info_uint(emit_t *emit, ku_uint_t val) {
    uint8_t buf[KU_ENCODE_UINT_MAX_BYTES];
    // The length of the encoding depends on the value, so it is built in a local buffer first and
    // the exact number of bytes is reserved afterwards.
    size_t n = ku_encode_uint_buf(buf, val);
    emit_write_code_info_bytes(emit, buf, n);
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    // What is stored is the index in the module's qstr table, not the qstr itself. The index stays
    // the same from pass to pass, and so does the encoded length.
    emit_write_code_info_uint(emit, ku_emit_common_use_qstr(emit->emit_common, qst));
}

// Line-table entries covering [bytes_to_skip] bytecode bytes and
// [lines_to_skip] lines.
static void emit_write_code_info_bytes_lines(emit_t *emit, size_t bytes_to_skip,
                                             size_t lines_to_skip) {
    // With both counts at zero nothing is written. For 40 bytes and 2 lines the first entry takes
    // 31 bytes and no line (0x1F), the second the other 9 bytes and both lines (0x49).
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        size_t b, l;
        // The long form has four bits for bytes, so more than 15 must use the short one. Up to 6
        // lines also go there, since two short entries of 3 lines take no more room than one long
        // entry. For 20 bytes and 100 lines, a short entry takes 20 and 3 (0x74), then a long one
        // takes 0 and 97 (0x80 0x61).
        if (lines_to_skip <= 6 || bytes_to_skip > 0xF) {
            // 0LLBBBBB: lines may only advance once all bytes are covered.
            b = bytes_to_skip < 0x1F ? bytes_to_skip : 0x1F;
            l = b < bytes_to_skip ? 0 : (lines_to_skip < 3 ? lines_to_skip : 3);
            emit_write_code_info_byte(emit, static_cast<uint8_t>(b | (l << 5)));
        } else {
            // 1LLLBBBB LLLLLLLL
            b = bytes_to_skip;
            // The line count has eleven bits: bits 8 to 10 move to bits 4 to 6 of the first byte,
            // the low eight fill the second. For 5 bytes and 300 lines (0x12C) this gives 0x95
            // 0x2C. Lines above 2047 are left for the next turn of the loop, which then has no
            // bytes to cover.
            l = lines_to_skip < 0x7FF ? lines_to_skip : 0x7FF;
            uint8_t *ci = emit_get_cur_to_write_code_info(emit, 2);
            ci[0] = static_cast<uint8_t>(0x80 | b | ((l >> 4) & 0x70));
            ci[1] = static_cast<uint8_t>(l & 0xFF);
        }
        bytes_to_skip -= b;
        lines_to_skip -= l;
    }
}

static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t num_bytes) {
    // Dead code takes no space in whichever pass it occurs, which keeps the positions of the
    // passes comparable. Callers still store their bytes, so they get the scratch area instead of
    // null.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < KU_PASS_EMIT) {
        KU_ASSERT(num_bytes <= KU_EMIT_DUMMY_DATA_SIZE);
        emit->bytecode_offset += num_bytes;
        return emit->dummy_data;
    }
    KU_ASSERT(emit->bytecode_offset + num_bytes <= emit->bytecode_size);
    // The bytecode starts at the info size of the previous pass. Should the info come out shorter
    // in this pass, a gap remains before the bytecode, and ku_emit_bc_end_pass asks for another
    // pass with the new size, which closes it.
    uint8_t *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += num_bytes;
    return c;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b) {
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

// Every instruction goes through here or the label writer: the stack
// change comes from the opcode list, given the operand it depends on.
static void emit_write_bytecode_byte(emit_t *emit, uint8_t b, unsigned stack_operand = 0) {
    // The depth is adjusted even while suppress is set, so dead code is accounted like live code
    // although it yields no bytes.
    ku_emit_bc_adjust_stack_size(emit, ku_bc_stack_effect(b, stack_operand));
    emit_write_bytecode_raw_byte(emit, b);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, uint8_t b, ku_uint_t val,
                                          unsigned stack_operand) {
    // The operand written and the one that decides the stack change are passed separately because
    // they can differ: MAKE_CLOSURE writes a child index, but its stack change depends on the
    // number of closed-over cells.
    ku_emit_bc_adjust_stack_size(emit, ku_bc_stack_effect(b, stack_operand));
    uint8_t buf[1 + KU_ENCODE_UINT_MAX_BYTES];
    buf[0] = b;
    size_t n = 1 + ku_encode_uint_buf(buf + 1, val);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, n);
    for (size_t i = 0; i < n; ++i) {
        c[i] = buf[i];
    }
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, uint8_t b, qstr qst) {
    // The qstr is entered in the module table before the writer looks at suppress, so names used
    // in dead code get an index too. The stack operand is 0 because the index has no bearing on
    // the depth.
    emit_write_bytecode_byte_uint(emit, b, ku_emit_common_use_qstr(emit->emit_common, qst), 0);
}

static void emit_write_bytecode_byte_obj(emit_t *emit, uint8_t b, ku_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, b, ku_emit_common_use_const_obj(emit->emit_common, obj),
                                  0);
}

// The index of [rc] in the scope's child table; stored in the emit pass.
static size_t emit_use_child(emit_t *emit, ku_raw_code_t *rc) {
    ku_emit_common_t *common = emit->emit_common;
    // The children array is touched in the emit pass alone; earlier passes just count. The counter
    // also advances for dead code, and nothing in this emitter resets it, so it must be back at
    // its starting value before a pass begins, or the indexes would differ between passes. A
    // repeated emit pass then stores the same pointers in the same slots again.
    if (emit->pass == KU_PASS_EMIT) {
        common->children[common->ct_cur_child] = rc;
    }
    return common->ct_cur_child++;
}

// A jump to [label]: signed for the opcodes up to POP_JUMP_IF_FALSE,
// forward-only for the others. The offset counts from the end of the
// operand, which is one or two bytes long.
static void emit_write_bytecode_byte_label(emit_t *emit, uint8_t b, size_t label) {
    ku_emit_bc_adjust_stack_size(emit, ku_bc_stack_effect(b, 0));
    // A dead jump leaves before its label is looked up, so it can neither reserve room nor set
    // overflow. Its stack change has been counted by then.
    if (emit->suppress) {
        return;
    }
    const bool is_signed = ku_bc_opcode_format(b) != ku_bc_format_t::JUMP_FWD;
    // The label table holds no usable positions yet, so the longest form is reserved. Starting
    // from the longest form is what lets later passes only shrink.
    if (emit->pass < KU_PASS_CODE_SIZE) {
        emit_get_cur_to_write_bytecode(emit, JUMP_MAX_BYTES);
        return;
    }
    KU_ASSERT(label < emit->max_num_labels);
    // Offset to the end of the two-byte form of this instruction.
    ku_int_t offset = static_cast<ku_int_t>(emit->label_offsets[label]) -
                      static_cast<ku_int_t>(emit->bytecode_offset) - 2;
    size_t operand_size = 2;
    if (is_signed) {
        // The range is tested with the offset of the two-byte form, since that is the form chosen
        // if the test succeeds. The lower bound is included and the upper one is not.
        if (-KU_BC_JUMP_BIAS_1 <= offset && offset < KU_BC_JUMP_BIAS_1) {
            operand_size = 1;
        }
    } else {
        KU_ASSERT(offset >= 0); // forward only
        // With a label at 200 and the instruction at 71, the offset is 127 and fits one byte. At
        // 70 it is 128, so two operand bytes are used and the offset is corrected to 127, counted
        // from the end of the instruction at 73.
        if (0 <= offset && offset <= 0x7F) {
            operand_size = 1;
        }
    }
    // The three-byte form ends one byte later.
    offset -= static_cast<ku_int_t>(operand_size - 1);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, 1 + operand_size);
    c[0] = b;
    // A distance that does not fit is noted and not raised at once, because it may still shrink in
    // a repeated emit pass. One-byte operands were range-checked above, so only the two-byte form
    // can fail here.
    if (!ku_bc_encode_jump(c + 1, operand_size, is_signed, offset)) {
        KU_ASSERT(operand_size == 2);
        emit->overflow = true;
    }
}

// ---------------------------------------------------------------------------
// Passes.

void ku_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    // Positions and per-pass flags start afresh, but label_offsets, n_info, n_cell, the two block
    // sizes and code_base are deliberately left alone: they carry the results of the previous pass
    // into this one.
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->label_moved = false;

    // The frame holds the locals and the value stack; at least one word,
    // since an escaping exception is returned in state[0].
    ku_bc_prelude_sig_t sig;
    // scope->stack_size is the greatest depth seen so far, raised by ku_emit_bc_adjust_stack_size
    // during the earlier passes. With 3 locals and a depth of 4 the frame gets 7 words.
    sig.n_state = scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    // ku_emit_bc_yield can add the generator flag while a pass is running, so the signature
    // written here reflects yields met in earlier passes, not those still to come in this one.
    sig.scope_flags = scope->scope_flags & KU_BC_SCOPE_FLAGS_MASK;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[KU_BC_PRELUDE_SIG_MAX_BYTES];
    emit_write_code_info_bytes(emit, buf, ku_bc_encode_prelude_sig(buf, sig));

    // The sizes are those of the previous pass; an emit pass whose sizes
    // differ from them is repeated.
    if (pass >= KU_PASS_CODE_SIZE) {
        // n_info and n_cell must be read here, before the code below reuses n_info. Passes before
        // the code-size pass leave this field out, which does no harm because no block size is
        // taken from them.
        size_t n = ku_bc_encode_prelude_size(buf, emit->n_info, emit->n_cell);
        emit_write_code_info_bytes(emit, buf, n);
    }

    // From here to the end of the pass n_info holds a start offset, and ku_emit_bc_end_pass turns
    // it into a length. Starting at 4 and ending at 19 gives 15 bytes for the names and the line
    // table.
    emit->n_info = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);

    // Argument i takes the name of the parameter with local number i; a
    // position without one is a closed-over cell passed first, named "*"
    // (which no keyword argument can match).
    for (size_t i = 0; i < size_t(scope->num_pos_args) + scope->num_kwonly_args; ++i) {
        // If three arguments are counted but no parameter has local number 0, the names written
        // are "*" and then those of locals 1 and 2. Positional arguments come before the
        // keyword-only ones.
        qstr qst = KU_QSTR__0x2a_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            const id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_IS_PARAM) != 0 && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

bool ku_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == KU_PASS_SCOPE) {
        return true;
    }
    // The scope pass does not count depth, but in the others a body must leave the stack as it
    // found it. An emitting method with a wrong stack change shows up here.
    KU_ASSERT(emit->stack_size == 0);

    // The length is taken before the cell list is written, so that list is not part of n_info; its
    // size is n_cell, one byte per cell.
    emit->n_info = emit->code_info_offset - emit->n_info;

    // The cell list: locals turned into cells at entry, in identifier order.
    emit->n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; ++i) {
        const id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            KU_ASSERT(id->local_num <= 255);
            emit_write_code_info_byte(emit, static_cast<uint8_t>(id->local_num));
            ++emit->n_cell;
        }
    }

    // The block is allocated once, with the sizes of this pass. Emit passes need no more than
    // that, so repeated ones write into the same block again.
    if (emit->pass == KU_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // Pointer-free: the constants the code refers to are kept alive by
        // the module's tables.
        emit->code_base = static_cast<uint8_t *>(
            m_malloc_helper(emit->code_info_size + emit->bytecode_size, M_FLAG_RAISE));
    } else if (emit->pass == KU_PASS_EMIT) {
        KU_ASSERT(emit->code_info_offset <= emit->code_info_size);
        KU_ASSERT(emit->bytecode_offset <= emit->bytecode_size);
        // Had the code-size pass found 20 and 50 bytes and this pass 20 and 48, the sizes become
        // 20 and 48 and false tells the caller to run the emit pass again. A moved label also
        // forces this, since a jump written before the label used its old position.
        if (emit->code_info_offset != emit->code_info_size ||
            emit->bytecode_offset != emit->bytecode_size || emit->label_moved) {
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            return false;
        }
        // Overflow counts only once the positions have settled; in a pass that gets repeated the
        // flag is dropped by ku_emit_bc_start_pass.
        if (emit->overflow) {
            ku_raise_RuntimeError(KU_ERROR_TEXT("bytecode overflow"));
        }
        // The raw code keeps the pointers to the code block and the children array, so both must
        // outlive the emitter. The flags are read at the end of the pass, when a yield in the body
        // has already set its flag.
        ku_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base,
                                     emit->emit_common->children, emit->scope->scope_flags);
    }
    return true;
}

void ku_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == KU_PASS_SCOPE) {
        return;
    }
    // A negative depth means that more was popped than pushed, so the calls into the emitter are
    // out of balance.
    KU_ASSERT(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    // The scope keeps the highest depth across passes and it is not lowered here. The next pass
    // sizes the frame with it.
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = static_cast<uint16_t>(emit->stack_size);
    }
}

void ku_emit_bc_set_source_line(emit_t *emit, size_t line) {
    // At an optimisation level above 2 no line entries are written, so the table stays empty.
    if (KU_STATE_VM(ku_optimise_value) > 2) {
        return;
    }
    if (line > emit->last_source_line) {
        size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines_to_skip = line - emit->last_source_line;
        emit_write_code_info_bytes_lines(emit, bytes_to_skip, lines_to_skip);
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = line;
    }
}

void ku_emit_bc_label_assign(emit_t *emit, size_t label) {
    // A label ends a dead-code region: it can be reached by a jump.
    emit->suppress = false;
    // Clearing suppress is enough for the scope pass, which needs no positions and may run before
    // the label table exists.
    if (emit->pass == KU_PASS_SCOPE) {
        return;
    }
    KU_ASSERT(label < emit->max_num_labels);
    if (emit->pass >= KU_PASS_CODE_SIZE) {
        // Code only shrinks from one pass to the next.
        KU_ASSERT(emit->bytecode_offset <= emit->label_offsets[label]);
        // Between the sizing passes labels are expected to move, as jumps shrink from their
        // reserved size. In the emit pass a move matters, because forward jumps to this label have
        // already been written with the old position.
        if (emit->pass == KU_PASS_EMIT && emit->bytecode_offset != emit->label_offsets[label]) {
            emit->label_moved = true;
        }
    }
    // Backward jumps later in this pass use the new position at once; forward jumps use it in the
    // next pass.
    emit->label_offsets[label] = emit->bytecode_offset;
}

// ---------------------------------------------------------------------------
// Constants, names and attributes.

void ku_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    // The opcode is computed as base plus kind, so the assertion ties the order of the opcodes to
    // that of the kinds. The star form is handled apart because it has no name operand, and qst is
    // then ignored.
    static_assert(KU_BC_IMPORT_NAME + KU_EMIT_IMPORT_FROM == KU_BC_IMPORT_FROM);
    if (kind == KU_EMIT_IMPORT_STAR) {
        emit_write_bytecode_byte(emit, KU_BC_IMPORT_STAR);
    } else {
        emit_write_bytecode_byte_qstr(emit, static_cast<uint8_t>(KU_BC_IMPORT_NAME + kind), qst);
    }
}

void ku_emit_bc_load_const_tok(emit_t *emit, ku_token_kind_t tok) {
    // The three keyword constants have opcodes of their own without an operand, while the ellipsis
    // goes through the module's constant table.
    switch (tok) {
        case KU_TOKEN_KW_FALSE:
            emit_write_bytecode_byte(emit, KU_BC_LOAD_CONST_FALSE);
            break;
        case KU_TOKEN_KW_NONE:
            emit_write_bytecode_byte(emit, KU_BC_LOAD_CONST_NONE);
            break;
        case KU_TOKEN_KW_TRUE:
            emit_write_bytecode_byte(emit, KU_BC_LOAD_CONST_TRUE);
            break;
        default:
            KU_ASSERT(tok == KU_TOKEN_ELLIPSIS);
            emit_write_bytecode_byte_obj(emit, KU_BC_LOAD_CONST_OBJ, ku_const_ellipsis);
            break;
    }
}

void ku_emit_bc_load_const_small_int(emit_t *emit, ku_int_t arg) {
    // Values in this range are added to the opcode and take a single byte. The excess shifts the
    // range, so that negative values too become valid opcodes.
    if (KU_BC_SMALL_INT_MULTI_MIN <= arg && arg <= KU_BC_SMALL_INT_MULTI_MAX) {
        emit_write_bytecode_byte(
            emit, static_cast<uint8_t>(KU_BC_LOAD_CONST_SMALL_INT_MULTI +
                                       KU_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
        return;
    }
    // The value can be negative here, so it needs the signed encoding and cannot use the helper
    // for unsigned operands.
    ku_emit_bc_adjust_stack_size(emit, ku_bc_stack_effect(KU_BC_LOAD_CONST_SMALL_INT, 0));
    uint8_t buf[1 + KU_ENCODE_SINT_MAX_BYTES];
    buf[0] = KU_BC_LOAD_CONST_SMALL_INT;
    size_t n = 1 + ku_encode_sint_buf(buf + 1, arg);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, n);
    for (size_t i = 0; i < n; ++i) {
        c[i] = buf[i];
    }
}

void ku_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, KU_BC_LOAD_CONST_STRING, qst);
}

void ku_emit_bc_load_const_obj(emit_t *emit, ku_obj_t obj) {
    // The constant table shares strictly equal objects, so repeated use of one constant gives the
    // same index and does not grow the table.
    emit_write_bytecode_byte_obj(emit, KU_BC_LOAD_CONST_OBJ, obj);
}

void ku_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_LOAD_NULL);
}

// Locals 0..15 fold into the opcode; higher locals and cells take a U.
static void emit_local(emit_t *emit, size_t local_num, int kind, uint8_t multi, uint8_t multi_num,
                       uint8_t fast_n, uint8_t deref) {
    // Local 3 becomes the single byte multi + 3, while local 16 takes fast_n followed by the
    // operand 16. Cells have no folded form, so even a low number is written as an operand.
    if (kind == KU_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < multi_num) {
            emit_write_bytecode_byte(emit, static_cast<uint8_t>(multi + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, fast_n, local_num, 0);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, deref, local_num, 0);
    }
}

void ku_emit_bc_load_local(emit_t *emit, qstr, size_t local_num, int kind) {
    // The name is not needed, since the slot number identifies the local. The parameter is there
    // to fit the function type in the id_ops tables at the end.
    emit_local(emit, local_num, kind, KU_BC_LOAD_FAST_MULTI, KU_BC_LOAD_FAST_MULTI_NUM,
               KU_BC_LOAD_FAST_N, KU_BC_LOAD_DEREF);
}

void ku_emit_bc_store_local(emit_t *emit, qstr, size_t local_num, int kind) {
    emit_local(emit, local_num, kind, KU_BC_STORE_FAST_MULTI, KU_BC_STORE_FAST_MULTI_NUM,
               KU_BC_STORE_FAST_N, KU_BC_STORE_DEREF);
}

void ku_emit_bc_delete_local(emit_t *emit, qstr, size_t local_num, int kind) {
    // Deletion has no folded opcodes, so even locals 0 to 15 are written with an operand.
    emit_write_bytecode_byte_uint(
        emit, kind == KU_EMIT_IDOP_LOCAL_FAST ? KU_BC_DELETE_FAST : KU_BC_DELETE_DEREF, local_num,
        0);
}

void ku_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    static_assert(KU_BC_LOAD_NAME + KU_EMIT_IDOP_GLOBAL_GLOBAL == KU_BC_LOAD_GLOBAL);
    // The qstr index is the operand for names and globals alike; kind selects just the opcode,
    // which is why the assertion above fixes their distance.
    emit_write_bytecode_byte_qstr(emit, static_cast<uint8_t>(KU_BC_LOAD_NAME + kind), qst);
}

void ku_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    static_assert(KU_BC_STORE_NAME + KU_EMIT_IDOP_GLOBAL_GLOBAL == KU_BC_STORE_GLOBAL);
    emit_write_bytecode_byte_qstr(emit, static_cast<uint8_t>(KU_BC_STORE_NAME + kind), qst);
}

void ku_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    static_assert(KU_BC_DELETE_NAME + KU_EMIT_IDOP_GLOBAL_GLOBAL == KU_BC_DELETE_GLOBAL);
    emit_write_bytecode_byte_qstr(emit, static_cast<uint8_t>(KU_BC_DELETE_NAME + kind), qst);
}

void ku_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_write_bytecode_byte_qstr(emit, is_super ? KU_BC_LOAD_SUPER_METHOD : KU_BC_LOAD_METHOD,
                                  qst);
}

void ku_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_LOAD_BUILD_CLASS);
}

void ku_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == KU_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, KU_BC_LOAD_ATTR, qst);
        return;
    }
    // Storing a null value deletes.
    if (kind == KU_EMIT_ATTR_DELETE) {
        // With the object on top, the null is pushed above it and then swapped below it. The stack
        // then looks as it does for a store, with the value under the object, and the extra word
        // is counted in the depth.
        ku_emit_bc_load_null(emit);
        ku_emit_bc_rot_two(emit);
    }
    emit_write_bytecode_byte_qstr(emit, KU_BC_STORE_ATTR, qst);
}

void ku_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == KU_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, KU_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == KU_EMIT_SUBSCR_DELETE) {
        // Container and index are on the stack, and the null pushed above them is rotated below
        // both, into the place a stored value would have.
        ku_emit_bc_load_null(emit);
        ku_emit_bc_rot_three(emit);
    }
    emit_write_bytecode_byte(emit, KU_BC_STORE_SUBSCR);
}

// ---------------------------------------------------------------------------
// Stack manipulation, control flow and blocks.

void ku_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_DUP_TOP);
}

void ku_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_DUP_TOP_TWO);
}

void ku_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_POP_TOP);
}

void ku_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_ROT_TWO);
}

void ku_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_ROT_THREE);
}

void ku_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, KU_BC_JUMP, label);
    // suppress is set after the jump is written, because setting it earlier would drop the jump
    // itself. The code that follows is dead until a label is assigned.
    emit->suppress = true;
}

void ku_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    // The code after a conditional jump is reached when the jump is not taken, so suppress is left
    // unchanged here and in ku_emit_bc_jump_if_or_pop.
    emit_write_bytecode_byte_label(emit, cond ? KU_BC_POP_JUMP_IF_TRUE : KU_BC_POP_JUMP_IF_FALSE,
                                   label);
}

void ku_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(
        emit, cond ? KU_BC_JUMP_IF_TRUE_OR_POP : KU_BC_JUMP_IF_FALSE_OR_POP, label);
}

void ku_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // The caller packs the for-loop flag into the label number. It must be removed before the
    // number is used as an index into label_offsets.
    const bool from_for = (label & KU_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~size_t(KU_EMIT_BREAK_FROM_FOR);
    if (except_depth == 0) {
        // No exception level to unwind: drop the iterator slots by hand.
        // The jump is unconditional, so the stack accounting of the code
        // that follows (reached only by other paths) stays as it was.
        if (from_for) {
            for (int i = 0; i < KU_EMIT_ITER_BUF_NSLOTS; ++i) {
                emit_write_bytecode_raw_byte(emit, KU_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, KU_BC_JUMP, label);
    } else {
        // Depth and for-loop flag share one byte, so a depth reaching the flag's bit would be read
        // as a break from a for loop.
        KU_ASSERT(except_depth < KU_BC_UNWIND_JUMP_FOR_LOOP);
        emit_write_bytecode_byte_label(emit, KU_BC_UNWIND_JUMP, label);
        // This byte follows the jump operand, and the jump offset counts from the end of that
        // operand, in front of this byte. It is written raw because the stack change was already
        // counted with the opcode.
        emit_write_bytecode_raw_byte(
            emit, static_cast<uint8_t>((from_for ? KU_BC_UNWIND_JUMP_FOR_LOOP : 0) | except_depth));
    }
    emit->suppress = true;
}

void ku_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    static_assert(KU_BC_SETUP_WITH + KU_EMIT_SETUP_BLOCK_EXCEPT == KU_BC_SETUP_EXCEPT);
    static_assert(KU_BC_SETUP_WITH + KU_EMIT_SETUP_BLOCK_FINALLY == KU_BC_SETUP_FINALLY);
    // The label is where the block's handler starts; kind selects the opcode, in the order fixed
    // by the assertions.
    emit_write_bytecode_byte_label(emit, static_cast<uint8_t>(KU_BC_SETUP_WITH + kind), label);
}

void ku_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // The None is pushed before the label is assigned, so only the normal end of the body executes
    // it; a jump to the label arrives behind it.
    ku_emit_bc_load_const_tok(emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_label_assign(emit, label);
    // Calling __exit__ needs two words above (exit, self, value).
    ku_emit_bc_adjust_stack_size(emit, 2);
    ku_emit_bc_adjust_stack_size(emit, -2);
    emit_write_bytecode_byte(emit, KU_BC_WITH_CLEANUP);
}

void ku_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_END_FINALLY);
}

void ku_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    emit_write_bytecode_byte(emit, use_stack ? KU_BC_GET_ITER_STACK : KU_BC_GET_ITER);
}

void ku_emit_bc_for_iter(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, KU_BC_FOR_ITER, label);
}

void ku_emit_bc_for_iter_end(emit_t *emit) {
    // Only the count drops by the iterator slots. No POP_TOP is written, unlike the break path of
    // ku_emit_bc_unwind_jump.
    ku_emit_bc_adjust_stack_size(emit, -KU_EMIT_ITER_BUF_NSLOTS);
}

void ku_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, KU_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

// ---------------------------------------------------------------------------
// Operators, building and calls.

void ku_emit_bc_unary_op(emit_t *emit, ku_unary_op_t op) {
    // The operator is added to the base opcode, so one outside the range would turn into an
    // unrelated instruction.
    KU_ASSERT(op < KU_BC_UNARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, static_cast<uint8_t>(KU_BC_UNARY_OP_MULTI + op));
}

void ku_emit_bc_binary_op(emit_t *emit, ku_binary_op_t op) {
    // The negated operators have no opcode of their own: "not in" is written as IN followed by
    // NOT, two bytes in all. The range check comes after this rewriting, since it must see the
    // operator that is really encoded.
    bool invert = false;
    if (op == KU_BINARY_OP_NOT_IN) {
        invert = true;
        op = KU_BINARY_OP_IN;
    } else if (op == KU_BINARY_OP_IS_NOT) {
        invert = true;
        op = KU_BINARY_OP_IS;
    }
    KU_ASSERT(op < KU_BC_BINARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, static_cast<uint8_t>(KU_BC_BINARY_OP_MULTI + op));
    if (invert) {
        ku_emit_bc_unary_op(emit, KU_UNARY_OP_NOT);
    }
}

void ku_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    static_assert(KU_BC_BUILD_TUPLE + KU_EMIT_BUILD_LIST == KU_BC_BUILD_LIST);
    static_assert(KU_BC_BUILD_TUPLE + KU_EMIT_BUILD_MAP == KU_BC_BUILD_MAP);
    static_assert(KU_BC_BUILD_TUPLE + KU_EMIT_BUILD_SET == KU_BC_BUILD_SET);
    static_assert(KU_BC_BUILD_TUPLE + KU_EMIT_BUILD_SLICE == KU_BC_BUILD_SLICE);
    uint8_t b = static_cast<uint8_t>(KU_BC_BUILD_TUPLE + kind);
    // The count is passed twice: as the operand in the bytecode and as the figure from which the
    // stack change is worked out.
    emit_write_bytecode_byte_uint(emit, b, n_args, static_cast<unsigned>(n_args));
}

void ku_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_STORE_MAP);
}

void ku_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    // The low two bits tell the kind of collection and the rest how deep it lies. For index 3 a
    // list gives 12, a dict 17 and the remaining kind 14. A dict uses one more slot because both
    // key and value lie above it.
    size_t t, n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        n = 1;
        t = 1;
    } else {
        n = 0;
        t = 2;
    }
    ku_uint_t u = static_cast<ku_uint_t>(((collection_stack_index + n) << 2) | t);
    emit_write_bytecode_byte_uint(emit, KU_BC_STORE_COMP, u, u);
}

void ku_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, KU_BC_UNPACK_SEQUENCE, n_args,
                                  static_cast<unsigned>(n_args));
}

void ku_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    KU_ASSERT(n_left <= 0xFF && n_right <= 0xFF);
    // Both counts are packed into one operand, which is why each is limited to a byte. Two names
    // before the starred one and one after it give 0x102.
    ku_uint_t u = static_cast<ku_uint_t>(n_left | (n_right << 8));
    emit_write_bytecode_byte_uint(emit, KU_BC_UNPACK_EX, u, u);
}

void ku_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    // One kind of default is enough to select the DEFARGS opcode. The counts themselves are not
    // written.
    uint8_t b = n_pos_defaults == 0 && n_kw_defaults == 0 ? KU_BC_MAKE_FUNCTION
                                                          : KU_BC_MAKE_FUNCTION_DEFARGS;
    emit_write_bytecode_byte_uint(emit, b, emit_use_child(emit, scope->raw_code), 0);
}

void ku_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over,
                             size_t n_pos_defaults, size_t n_kw_defaults) {
    KU_ASSERT(n_closed_over <= 0xFF);
    uint8_t b = n_pos_defaults == 0 && n_kw_defaults == 0 ? KU_BC_MAKE_CLOSURE
                                                          : KU_BC_MAKE_CLOSURE_DEFARGS;
    emit_write_bytecode_byte_uint(emit, b, emit_use_child(emit, scope->raw_code),
                                  static_cast<unsigned>(n_closed_over));
    // The cell count follows the child index as a plain byte, hence the limit of 255. Its effect
    // on the depth was already passed to the call above, so the raw writer is used to avoid
    // counting it twice.
    emit_write_bytecode_raw_byte(emit, static_cast<uint8_t>(n_closed_over));
}

static void emit_call_helper(emit_t *emit, uint8_t plain, uint8_t star, size_t n_positional,
                             size_t n_keyword, unsigned star_flags) {
    KU_ASSERT(n_positional <= 0xFF && n_keyword <= 0xFF);
    // Two positional arguments and one keyword argument give 0x102. The star flags select the
    // opcode and are not part of the operand. The operand also decides the stack change.
    ku_uint_t u = static_cast<ku_uint_t>(n_positional | (n_keyword << 8));
    emit_write_bytecode_byte_uint(emit, star_flags != 0 ? star : plain, u, u);
}

void ku_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                              unsigned star_flags) {
    emit_call_helper(emit, KU_BC_CALL_FUNCTION, KU_BC_CALL_FUNCTION_VAR_KW, n_positional,
                     n_keyword, star_flags);
}

void ku_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                            unsigned star_flags) {
    emit_call_helper(emit, KU_BC_CALL_METHOD, KU_BC_CALL_METHOD_VAR_KW, n_positional, n_keyword,
                     star_flags);
}

void ku_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, KU_BC_RETURN_VALUE);
    // Statements after a return yield no bytecode until the next label.
    emit->suppress = true;
}

void ku_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    static_assert(KU_BC_RAISE_LAST + 1 == KU_BC_RAISE_OBJ);
    static_assert(KU_BC_RAISE_LAST + 2 == KU_BC_RAISE_FROM);
    KU_ASSERT(n_args <= 2);
    // The argument count from 0 to 2 picks one of three consecutive opcodes, so no operand is
    // needed.
    emit_write_bytecode_byte(emit, static_cast<uint8_t>(KU_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void ku_emit_bc_yield(emit_t *emit, int kind) {
    static_assert(KU_BC_YIELD_VALUE + KU_EMIT_YIELD_FROM == KU_BC_YIELD_FROM);
    emit_write_bytecode_byte(emit, static_cast<uint8_t>(KU_BC_YIELD_VALUE + kind));
    // The flag is set without regard to suppress, so a function whose only yield is unreachable is
    // still a generator, as Python requires.
    emit->scope->scope_flags |= SCOPE_IS_GENERATOR;
}

void ku_emit_bc_start_except_handler(emit_t *emit) {
    // The exception, plus room for the unwind state of a return or jump.
    ku_emit_bc_adjust_stack_size(emit, 4);
}

void ku_emit_bc_end_except_handler(emit_t *emit) {
    ku_emit_bc_adjust_stack_size(emit, -3);
}

void ku_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc,
                                         size_t label_finally_block,
                                         size_t label_ret_unwind_jump) {
    // Normal end of the body: None (no exception) goes below the manager.
    ku_emit_bc_load_const_tok(emit, KU_TOKEN_KW_NONE);
    ku_emit_bc_rot_two(emit);
    // After this jump the code is dead, and the label assigned next brings it back to life for the
    // paths that arrive there.
    ku_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally block: an exception, or the state of a return or jump.
    ku_emit_bc_label_assign(emit, label_finally_block);
    // The match consumes its operands, so it works on a copy. The value itself stays on the stack
    // for the code that follows and for the path to label_ret_unwind_jump, taken when it is not an
    // exception.
    ku_emit_bc_dup_top(emit);
    ku_emit_bc_load_global(emit, KU_QSTR_BaseException, KU_EMIT_IDOP_GLOBAL_GLOBAL);
    ku_emit_bc_binary_op(emit, KU_BINARY_OP_EXCEPTION_MATCH);
    ku_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

// These tables pair the handler for locals with the one for globals, so that code resolving an
// identifier can load, store or delete it through the same two calls.
const ku_emit_id_ops_t ku_emit_bc_load_id_ops = {ku_emit_bc_load_local, ku_emit_bc_load_global};
const ku_emit_id_ops_t ku_emit_bc_store_id_ops = {ku_emit_bc_store_local,
                                                  ku_emit_bc_store_global};
const ku_emit_id_ops_t ku_emit_bc_delete_id_ops = {ku_emit_bc_delete_local,
                                                   ku_emit_bc_delete_global};
