// The bytecode format and emitter: number and jump encodings, the prelude,
// the bytes of small emitter sequences, the stack figure of every opcode,
// the disassembler, and binding call arguments into a code state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"

#include "tests/unit/support/interpreter.h"

namespace {

// Byte sequences are held as vectors so that a whole encoding is compared at once, and length and
// contents are checked by the same EXPECT_EQ.
typedef std::vector<uint8_t> bytes_t;

// ---------------------------------------------------------------------------
// Numbers and jumps (no interpreter needed).

bytes_t uint_bytes(ku_uint_t v) {
    // The buffer has the format's largest encoded size. The encoder returns how many bytes it
    // wrote, and just that prefix is copied out, so unset tail bytes never reach a comparison.
    uint8_t buf[KU_ENCODE_UINT_MAX_BYTES];
    size_t n = ku_encode_uint_buf(buf, v);
    return bytes_t(buf, buf + n);
}

bytes_t sint_bytes(ku_int_t v) {
    uint8_t buf[KU_ENCODE_SINT_MAX_BYTES];
    size_t n = ku_encode_sint_buf(buf, v);
    return bytes_t(buf, buf + n);
}

// Values are cut into groups of seven bits, most significant group first, with the top bit set on
// each byte but the last. 300 is 2 * 128 + 44, which gives 0x82, 0x2C. The rows sit on either side
// of each length change: 127 and 128, then 16383 and 16384.
TEST(BytecodeNumbers, UnsignedEncodings) {
    struct {
        ku_uint_t value;
        bytes_t bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    // The expected bytes, not the encoder's output, are fed to the decoders, so a matching mistake
    // in both directions would still show. The three decoders differ in how they treat the
    // pointer: one advances it, one only yields the value, one only yields the position after the
    // number.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(uint_bytes(c.value), c.bytes);
        EXPECT_EQ(ku_encode_uint_len(c.value), c.bytes.size());
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(ku_decode_uint(&p), c.value);
        // The advanced pointer has to stop right behind the last group, because in the prelude and
        // in instructions the next field follows without a gap.
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(ku_decode_uint_value(c.bytes.data()), c.value);
        EXPECT_EQ(ku_decode_uint_skip(c.bytes.data()), c.bytes.data() + c.bytes.size());
    }
}

TEST(BytecodeNumbers, UnsignedThroughAllocator) {
    struct sink_t {
        uint8_t buf[16];
        size_t len;
    } sink{{}, 0};
    // Hands out space from the buffer back to back, as an emitter's output would grow. The encoder
    // learns of no other storage than the pointer returned here, and len ends up as the total it
    // asked for.
    auto alloc = [](void *env, size_t n) -> uint8_t * {
        auto *s = static_cast<sink_t *>(env);
        uint8_t *p = s->buf + s->len;
        s->len += n;
        return p;
    };
    // 300 takes two bytes and 5 takes one. If the encoder asked for more room than it fills, the
    // 0x05 would land further on and the total would exceed three.
    ku_encode_uint(&sink, alloc, 300);
    ku_encode_uint(&sink, alloc, 5);
    EXPECT_EQ(bytes_t(sink.buf, sink.buf + sink.len), (bytes_t{0x82, 0x2C, 0x05}));
}

TEST(BytecodeNumbers, SignedEncodings) {
    // Bit 6 of the first group is the sign: a group is prepended when the
    // natural first group has the wrong sign bit.
    struct {
        // Worked rows: 64 has the single group 0x40, whose bit 6 would read as a minus sign, so an
        // empty group 0x80 goes in front. For -65 the low group is 0x3F, which would read as
        // positive, so a group of ones, 0xFF, goes in front. The small integer limits come out as
        // 2^30 - 1 and -2^30.
        ku_int_t value;
        bytes_t bytes;
    } cases[] = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x80, 0x40}},
        {-1, {0x7F}},
        {-17, {0x6F}},
        {-64, {0x40}},
        {-65, {0xFF, 0x3F}},
        {8191, {0xBF, 0x7F}},
        {8192, {0x80, 0xC0, 0x00}},
        {-8192, {0xC0, 0x00}},
        {-8193, {0xFF, 0xBF, 0x7F}},
        {KU_SMALL_INT_MAX, {0x83, 0xFF, 0xFF, 0xFF, 0x7F}},
        {KU_SMALL_INT_MIN, {0xFC, 0x80, 0x80, 0x80, 0x00}},
    };
    // A decoder has to extend the sign from the first group it meets: 0x7F alone is -1, while
    // 0x80, 0x40 is +64. Starting from the expected bytes tests that rule apart from the encoder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(sint_bytes(c.value), c.bytes);
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(ku_decode_sint(&p), c.value);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

// A jump operand is one or two bytes. The first holds the low seven bits, with its top bit set
// when a second byte follows with the upper eight, so the low part comes first, unlike in the
// numbers above. Signed offsets are stored with a bias of 64 or 0x4000: in two bytes, offset 0
// becomes 0x4000 and is written 0x80, 0x80.
TEST(BytecodeNumbers, JumpOperands) {
    struct {
        size_t size;
        bool is_signed;
        ku_int_t offset;
        // False marks an offset outside the range of the given size: 0 to 127 or 0 to 0x7FFF
        // unsigned, -64 to 63 or -16384 to 16383 signed. Such rows leave the bytes empty because
        // they are not compared.
        bool fits;
        bytes_t bytes; // when it fits
    } cases[] = {
        {1, false, 0, true, {0x00}},
        {1, false, 127, true, {0x7F}},
        {1, false, 128, false, {}},
        {2, false, 128, true, {0x80, 0x01}},
        {2, false, 0x7FFF, true, {0xFF, 0xFF}},
        {2, false, 0x8000, false, {}},
        {1, true, -64, true, {0x00}},
        {1, true, 63, true, {0x7F}},
        {1, true, 64, false, {}},
        {1, true, -65, false, {}},
        {2, true, -16384, true, {0x80, 0x00}},
        {2, true, 16383, true, {0xFF, 0xFF}},
        {2, true, 16384, false, {}},
        {2, true, -16385, false, {}},
        {2, true, 0, true, {0x80, 0x80}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.is_signed ? " signed " : " unsigned ")
                                        << c.offset);
        // Two bytes is the larger of the two sizes, so one buffer serves both.
        uint8_t out[2] = {};
        EXPECT_EQ(ku_bc_encode_jump(out, c.size, c.is_signed, c.offset), c.fits);
        if (c.fits) {
            EXPECT_EQ(bytes_t(out, out + c.size), c.bytes);
            const uint8_t *p = out;
            // The decoder is not told the size. It has to find the second byte from the top bit of
            // the first, which is why a small offset in a two-byte slot, such as 128 or signed 0,
            // still carries that bit.
            EXPECT_EQ(ku_bc_decode_jump(&p, c.is_signed), c.offset);
            EXPECT_EQ(p, out + c.size);
        }
    }
}

// ---------------------------------------------------------------------------
// The prelude fields.

bytes_t sig_bytes(const ku_bc_prelude_sig_t &sig) {
    // Same pattern as uint_bytes: a buffer of the maximum size, trimmed to the count the encoder
    // returns.
    uint8_t buf[KU_BC_PRELUDE_SIG_MAX_BYTES];
    size_t n = ku_bc_encode_prelude_sig(buf, sig);
    return bytes_t(buf, buf + n);
}

// The first byte packs four bits of n_state - 1, one of n_exc_stack and two of n_pos_args; the
// second adds a flag bit, two state bits, one keyword-only bit, one positional bit, one exception
// bit and one default bit. For 63 words, 62 splits into 14 and 3: the 14 gives 0xF0 with the
// continuation bit, and the 3 with the upper exception bit gives 0x32.
TEST(BytecodePrelude, SignatureBytes) {
    struct {
        // A flag costs one byte per bit position, so the generator flag fits in the second byte
        // while the varargs flag needs a fourth, with empty continuation bytes 0x80 between.
        ku_bc_prelude_sig_t sig; // n_state, n_exc_stack, flags, pos, kwonly, def
        bytes_t bytes;
    } cases[] = {
        // No locals and no stack still declare one state word.
        {{1, 0, 0, 0, 0, 0}, {0x00}},
        // 63 words (S = 62) and two exception levels need a second byte.
        {{63, 2, 0, 0, 0, 0}, {0xF0, 0x32}},
        {{16, 1, 0, 0, 0, 0}, {0x7C}},
        {{17, 0, 0, 0, 0, 0}, {0x80, 0x10}},
        {{1, 0, 0, 3, 0, 0}, {0x03}},
        {{1, 0, 0, 4, 0, 0}, {0x80, 0x04}},
        {{4, 0, 0, 2, 0, 0}, {0x1A}},
        // Flags, keyword-only and default counts start in the second byte.
        {{1, 0, SCOPE_IS_GENERATOR, 0, 0, 0}, {0x80, 0x40}},
        {{1, 0, 0, 0, 1, 1}, {0x80, 0x09}},
        {{1, 0, SCOPE_HAS_VARARGS, 0, 0, 0}, {0x80, 0x80, 0x80, 0x40}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "n_state " << c.sig.n_state);
        EXPECT_EQ(sig_bytes(c.sig), c.bytes);
    }
}

// Decoding is checked here with mixed and large fields, up to 65535 state words and counts of 255,
// where the bits of one field are spread over several bytes and have to be gathered in the same
// order.
TEST(BytecodePrelude, SignatureRoundTrips) {
    const ku_bc_prelude_sig_t sigs[] = {
        {1, 0, 0, 0, 0, 0},        {2, 1, 0x1F, 3, 0, 1},     {63, 2, 0x0E, 4, 2, 1},
        {200, 7, 0x15, 20, 7, 9},  {65535, 3, 0x1F, 255, 255, 255},
    };
    for (const auto &sig : sigs) {
        bytes_t b = sig_bytes(sig);
        const uint8_t *p = b.data();
        ku_bc_prelude_sig_t d = ku_bc_decode_prelude_sig(&p);
        // The size field starts at the very next byte, so reading one byte too few or too many
        // here would garble everything after the signature.
        EXPECT_EQ(p, b.data() + b.size());
        EXPECT_EQ(d.n_state, sig.n_state);
        EXPECT_EQ(d.n_exc_stack, sig.n_exc_stack);
        EXPECT_EQ(d.scope_flags, sig.scope_flags);
        EXPECT_EQ(d.n_pos_args, sig.n_pos_args);
        EXPECT_EQ(d.n_kwonly_args, sig.n_kwonly_args);
        EXPECT_EQ(d.n_def_pos_args, sig.n_def_pos_args);
    }
}

// The two sizes are interleaved: each byte holds six bits of n_info above one bit of n_cell. For
// 5000 and 3, the low six bits of 5000 are 8, giving 0x91 with the first cell bit; the next six
// are 14, giving 0x9D with the second cell bit; the remaining 1 gives 0x02.
TEST(BytecodePrelude, SizeBytesAndRoundTrips) {
    struct {
        size_t n_info, n_cell;
        bytes_t bytes;
    } cases[] = {
        {0, 0, {0x00}},
        {1, 0, {0x02}},
        {63, 1, {0x7F}},
        {64, 0, {0x80, 0x02}},
        {0, 2, {0x80, 0x01}},
        {5000, 3, {0x91, 0x9D, 0x02}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_info << " " << c.n_cell);
        // An encoding grows until both values are used up, so a cell count of 2 forces a second
        // byte even when n_info is 0.
        uint8_t buf[KU_BC_PRELUDE_SIZE_MAX_BYTES];
        size_t n = ku_bc_encode_prelude_size(buf, c.n_info, c.n_cell);
        EXPECT_EQ(bytes_t(buf, buf + n), c.bytes);
        const uint8_t *p = buf;
        ku_bc_prelude_size_t d = ku_bc_decode_prelude_size(&p);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(d.n_info, c.n_info);
        EXPECT_EQ(d.n_cell, c.n_cell);
    }
}

TEST(BytecodePrelude, LineTableLookup) {
    // Offsets 0..2 line 1, 3..7 line 2, 8.. line 101 (a two-byte entry).
    const uint8_t table[] = {0x23, 0x05, 0x80, 0x63};
    struct {
        size_t offset, line;
    } cases[] = {{0, 1}, {2, 1}, {3, 2}, {7, 2}, {8, 101}, {50, 101}};
    // The offsets are taken on both sides of each change, since an entry's line takes effect
    // exactly at the offset where its bytes end. An offset past the last entry, such as 50, keeps
    // the last line reached.
    for (const auto &c : cases) {
        EXPECT_EQ(ku_bc_get_source_line(table, table + sizeof table, c.offset), c.line)
            << c.offset;
    }
}

// ---------------------------------------------------------------------------
// The emitter, driven through its passes as the compiler drives it.

struct scope_desc_t {
    // The defaults describe a plain function named f without arguments, locals or names, so a test
    // sets just the fields it is about. new_scope copies the values into a real scope.
    scope_kind_t kind = SCOPE_FUNCTION;
    const char *name = "f";
    uint16_t flags = 0;
    // Closed-over variables that are passed first count as positional arguments here too, so a
    // function with one free variable and one parameter has 2.
    uint16_t num_pos_args = 0;
    uint16_t num_kwonly_args = 0;
    uint16_t num_def_pos_args = 0;
    uint16_t num_locals = 0;
    // In order of the scope's names. The emitter takes the argument names and the cell list from
    // these entries, so a parameter's entry needs its local number as well as its kind.
    std::vector<id_info_t> ids;
};

scope_desc_t desc(scope_kind_t kind, const char *name, uint16_t num_locals = 0) {
    scope_desc_t d;
    d.kind = kind;
    d.name = name;
    d.num_locals = num_locals;
    return d;
}

struct compiled_t {
    // A copy, so later compiles and the emitter's release do not disturb it. The two pointers
    // below refer to the live objects.
    bytes_t bytes; // prelude and bytecode
    ku_raw_code_t *rc;
    scope_t *scope;
};

class Emitter : public InterpreterTest<256 * 1024> {
  protected:
    void SetUp() override {
        // The base comes up first, because interning the file name needs a running interpreter.
        InterpreterTest::SetUp();
        ku_pystack_init(pystack, pystack + sizeof pystack);
        // The file name is the first string entered for the module, so it holds qstr index 0 and a
        // scope's own name normally follows at 1. Expected bytes below rely on that order.
        ku_emit_common_init(&common, qstr_from_str("test.py"));
    }
    void TearDown() override {
        // Checked before the base shuts down: a test must leave no exception handler registered
        // and no frame on the Python stack, also when it provoked an error on purpose.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(ku_pystack_usage(), 0u);
        InterpreterTest::TearDown();
    }

    scope_t *new_scope(const scope_desc_t &d) {
        auto *scope = m_new<scope_t>(1);
        scope->kind = d.kind;
        scope->simple_name = static_cast<uint16_t>(qstr_from_str(d.name));
        scope->scope_flags = d.flags;
        scope->num_pos_args = d.num_pos_args;
        scope->num_kwonly_args = d.num_kwonly_args;
        scope->num_def_pos_args = d.num_def_pos_args;
        scope->num_locals = d.num_locals;
        // The raw code exists before anything is compiled, so a parent can refer to a child
        // scope's code whether or not the child has been emitted.
        scope->raw_code = ku_emit_glue_new_raw_code();
        scope->id_info_len = static_cast<uint16_t>(d.ids.size());
        // One element more than needed keeps the request above zero for a scope without names.
        // id_info_len holds the true count.
        scope->id_info = m_new<id_info_t>(d.ids.size() + 1);
        for (size_t i = 0; i < d.ids.size(); ++i) {
            scope->id_info[i] = d.ids[i];
        }
        return scope;
    }

    // The scope, stack-size, code-size and emit passes over [body], the
    // emit pass repeated until the emitter reports the sizes settled.
    template <typename F> compiled_t compile(scope_t *scope, size_t n_labels, F body) {
        // The emitter is created for one scope and lives across the passes, because the sizes and
        // label positions found in one pass steer the next.
        emit_t *emit = emit_bc_new(&common);
        // Labels are numbered from 0, so n_labels must be one more than the highest label the body
        // uses.
        emit_bc_set_max_num_labels(emit, n_labels);
        auto run = [&](pass_kind_t pass) {
            common.pass = pass;
            // At this point ct_cur_child still holds the number of children met in the stack-size
            // pass, which gives the array its size. This has to come before the counter is reset
            // below. The extra element covers a scope without children.
            if (pass == KU_PASS_CODE_SIZE) {
                common.children = m_new<ku_raw_code_t *>(common.ct_cur_child + 1u);
            }
            // Child numbers are handed out afresh in each pass, so a child keeps the same index
            // from pass to pass.
            common.ct_cur_child = 0;
            ku_emit_bc_start_pass(emit, pass, scope);
            // The body runs once per pass and has to make the same calls each time; otherwise
            // label positions from the earlier pass would not describe the current code.
            body(emit);
            return ku_emit_bc_end_pass(emit);
        };
        // The emitter raises these two maxima as it goes and does not lower them, so they have to
        // start from zero.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
        run(KU_PASS_SCOPE);
        run(KU_PASS_STACK_SIZE);
        run(KU_PASS_CODE_SIZE);
        emit_passes = 0;
        // The result of the last pass says whether the sizes have settled. An emit pass may
        // shorten a jump, which moves later labels and may let another jump shrink, so the pass
        // runs until nothing moves.
        do {
            ++emit_passes;
        } while (!run(KU_PASS_EMIT));
        // The finished code belongs to the raw code. It is one block with the prelude first, so
        // its length is the sum of the two sizes, which have to be read before the emitter is
        // freed.
        const uint8_t *data = scope->raw_code->fun_data;
        compiled_t c{bytes_t(data, data + emit->code_info_size + emit->bytecode_size),
                     scope->raw_code, scope};
        emit_bc_free(emit);
        return c;
    }
    template <typename F> compiled_t compile(const scope_desc_t &d, size_t n_labels, F body) {
        // Convenience form for tests that need no scope before compiling; the new scope is still
        // reachable through the result.
        return compile(new_scope(d), n_labels, body);
    }

    // The bytecode after the prelude.
    static bytes_t code_of(const compiled_t &c) {
        // The prelude has a variable length, so it is decoded to find where the instructions
        // start. The decoded pointer points into c.bytes, which lets both ends of the copied range
        // refer to the same buffer.
        ku_bc_prelude_t prelude;
        ku_bc_prelude_decode(c.bytes.data(), &prelude);
        return bytes_t(prelude.opcodes, c.bytes.data() + c.bytes.size());
    }

    size_t qidx(const char *s) {
        // Asked after a compile, this gives the index the emitter wrote for the same string, so
        // expected bytes need not depend on the order in which names were first used.
        return ku_emit_common_use_qstr(&common, qstr_from_str(s));
    }

    // The module's qstr table as the compiler builds it from the map.
    qstr_short_t *qstr_table() {
        // Inverts the map: it goes from string to index, while running code and the disassembler
        // need the string at an index. Names first used after this call are not in the table.
        auto *table = m_new<qstr_short_t>(common.qstr_map.used + 1);
        // The scan covers the allocated slots, not the used count, because filled slots may lie
        // anywhere in a hash table.
        for (size_t i = 0; i < common.qstr_map.alloc; ++i) {
            if (ku_map_slot_is_filled(&common.qstr_map, i)) {
                const ku_map_elem_t &e = common.qstr_map.table[i];
                table[ku_obj_small_int_value(e.value)] =
                    static_cast<qstr_short_t>(ku_obj_qstr_value(e.key));
            }
        }
        return table;
    }

    ku_module_context_t *context() {
        auto *ctx = m_new<ku_module_context_t>(1);
        // The module is a shell without type or globals, enough for code that looks up no global
        // names.
        ctx->module.base.type = nullptr;
        ctx->module.globals = nullptr;
        ctx->constants.qstr_table = qstr_table();
        // Borrowed from the shared constant list, not copied, so a context is best made after the
        // code that adds its constants.
        ctx->constants.obj_table = common.const_obj_list.items;
        return ctx;
    }

    std::string disassemble(const compiled_t &c) {
        capture_t out;
        // Passing the module's tables lets operands print as names and values; without them they
        // print as bare indexes.
        ku_bytecode_print(&out.print, c.bytes.data(), qstr_table(), common.const_obj_list.items);
        return out.text();
    }

    // Shared by the compiles of one test, so string indexes and constants accumulate: a second
    // compile in the same test may start with names the first one entered.
    ku_emit_common_t common;
    // Number of emit passes the latest compile needed, counting the one that reported settled
    // sizes.
    int emit_passes = 0;
    // One buffer for the whole fixture class, set up anew for each test. It is aligned because
    // whole call frames are placed in it.
    alignas(8) static inline uint8_t pystack[4096];
};

qstr qx() {
    return qstr_from_str("x");
}

id_info_t param(const char *name, uint16_t local_num, uint8_t kind = ID_INFO_KIND_LOCAL,
                uint8_t flags = ID_IS_PARAM) {
    // The default flags mark an ordinary parameter. Star parameters pass their extra flag together
    // with ID_IS_PARAM, and a captured parameter passes the cell kind.
    return id_info_t{kind, flags, local_num, qstr_from_str(name)};
}

// [n] bytes of code with no net stack effect.
void filler(emit_t *e, size_t n) {
    // Pairs of push and pop make even lengths, so an odd length starts with a three-byte group
    // that adds a unary operation. For 127 that is 3 bytes and 62 pairs. The smallest odd length
    // it can make is 3.
    if (n % 2 == 1) {
        ku_emit_bc_load_null(e);
        ku_emit_bc_unary_op(e, KU_UNARY_OP_NOT);
        ku_emit_bc_pop_top(e);
        n -= 3;
    }
    for (; n > 0; n -= 2) {
        ku_emit_bc_load_null(e);
        ku_emit_bc_pop_top(e);
    }
}

TEST_F(Emitter, ModuleStatementBytes) {
    // x = 1 (line 1), then None returned on line 2.
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 0, [](emit_t *e) {
        ku_emit_bc_set_source_line(e, 1);
        ku_emit_bc_load_const_small_int(e, 1);
        ku_emit_bc_store_global(e, qstr_from_str("x"), KU_EMIT_IDOP_GLOBAL_NAME);
        // Three bytes have been emitted by now, one for the integer and two for the store, so the
        // table gets 0x23: 3 bytes, then 1 line. With the name index 0x01 that makes two bytes of
        // info, stored in the size byte as 0x04.
        ku_emit_bc_set_source_line(e, 2);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    // Qstr indexes: 0 the file, 1 "<module>", 2 "x".
    EXPECT_EQ(c.bytes, (bytes_t{0x00, 0x04, 0x01, 0x23, 0x81, 0x16, 0x02, 0x51, 0x63}));
    EXPECT_EQ(c.rc->kind, KU_CODE_BYTECODE);
    EXPECT_EQ(c.rc->is_generator, 0);
    // The store empties the stack before None is pushed, so the two values never overlap and one
    // slot is enough.
    EXPECT_EQ(c.scope->stack_size, 1);
}

TEST_F(Emitter, FunctionPreludeAndBody) {
    // def f(a, b): return a + b
    scope_desc_t d;
    d.num_pos_args = 2;
    d.num_locals = 2;
    // The signature byte is 0x1A: n_state - 1 is 3, shifted past the exception bit and the two
    // argument bits, plus 2 arguments. The names follow the function's own name in argument order,
    // each as a string index.
    d.ids = {param("a", 0), param("b", 1)};
    compiled_t c = compile(d, 0, [](emit_t *e) {
        ku_emit_bc_load_local(e, qstr_from_str("a"), 0, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_load_local(e, qstr_from_str("b"), 1, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_binary_op(e, KU_BINARY_OP_ADD);
        ku_emit_bc_return_value(e);
    });
    // n_state 4 = 2 locals + 2 stack; I = name + 2 argument names.
    EXPECT_EQ(c.bytes, (bytes_t{0x1A, 0x06, 0x01, 0x02, 0x03, 0xB0, 0xB1, 0xF2, 0x63}));

    ku_bc_prelude_t p;
    ku_bc_prelude_decode(c.bytes.data(), &p);
    EXPECT_EQ(p.sig.n_state, 4u);
    EXPECT_EQ(p.sig.n_pos_args, 2u);
    EXPECT_EQ(p.name_idx, qidx("f"));
    // The argument names have no length of their own: as many are read as there are arguments.
    // Reading both must end exactly where the line table begins.
    const uint8_t *names = p.arg_names;
    EXPECT_EQ(ku_decode_uint(&names), qidx("a"));
    EXPECT_EQ(ku_decode_uint(&names), qidx("b"));
    EXPECT_EQ(p.line_info, names);
    // No source line was set, so the table is empty and its two ends coincide.
    EXPECT_EQ(p.line_info_top, p.line_info);
    EXPECT_EQ(p.n_cell, 0u);
    // One signature byte, one size byte and three one-byte indexes come before the first
    // instruction.
    EXPECT_EQ(p.opcodes, c.bytes.data() + 5);
}

TEST_F(Emitter, ClosedOverCellsAndStarNames) {
    // A function with one free variable passed first (unnamed, "*"), then
    // parameter x (local 1) which an inner function captures, and a cell
    // local y (2): the cell list names locals 1 and 2.
    scope_desc_t d;
    d.flags = SCOPE_HAS_VARKW;
    // The free variable counts as an argument, since the closure passes its cell in front of the
    // caller's values.
    d.num_pos_args = 2;
    d.num_locals = 3;
    // The free entry lacks the parameter flag. Argument 0 therefore has no name to record, and the
    // emitter writes the star in its place, which keeps the name list aligned with argument
    // positions.
    d.ids = {id_info_t{ID_INFO_KIND_FREE, 0, 0, qstr_from_str("outer")},
             param("x", 1, ID_INFO_KIND_CELL), id_info_t{ID_INFO_KIND_CELL, 0, 2, qstr_from_str("y")}};
    compiled_t c = compile(d, 0, [](emit_t *e) {
        ku_emit_bc_load_local(e, qstr_from_str("outer"), 0, KU_EMIT_IDOP_LOCAL_DEREF);
        ku_emit_bc_store_local(e, qstr_from_str("y"), 2, KU_EMIT_IDOP_LOCAL_DEREF);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    ku_bc_prelude_t p;
    ku_bc_prelude_decode(c.bytes.data(), &p);
    EXPECT_EQ(p.sig.scope_flags, SCOPE_HAS_VARKW);
    const uint8_t *names = p.arg_names;
    EXPECT_EQ(ku_decode_uint(&names), qidx("*"));
    EXPECT_EQ(ku_decode_uint(&names), qidx("x"));
    EXPECT_EQ(p.n_cell, 2u);
    // The cell list begins where the line table ends, one local number per byte. The free variable
    // at local 0 is left out because it arrives as a cell already; listing it would wrap it a
    // second time.
    EXPECT_EQ(p.line_info_top[0], 1);
    EXPECT_EQ(p.line_info_top[1], 2);
    // Cell access uses its own opcodes with the local number as operand, even for low numbers:
    // 0x25, 0x00 loads through the cell and 0x27, 0x02 stores through it.
    EXPECT_EQ(code_of(c), (bytes_t{0x25, 0x00, 0x27, 0x02, 0x51, 0x63}));
}

TEST_F(Emitter, LineTableEntries) {
    // Each case: a number of filler bytes, then a jump of so many lines.
    struct {
        // The table column follows from the limits of the two forms. A one-byte entry holds at
        // most 31 bytes and 3 lines; a two-byte entry holds at most 15 bytes and 2047 lines. So 20
        // bytes and 7 lines becomes 3 + 3 + 1 lines in single bytes, and 3000 lines becomes 2047 +
        // 953.
        size_t bytes_before, lines;
        bytes_t table;
    } cases[] = {
        {0, 99, {0x80, 0x63}},          // one two-byte entry
        {0, 3, {0x60}},                 // one one-byte entry
        {0, 7, {0x80, 0x07}},           // seven lines: two-byte
        {2, 1, {0x22}},
        {5, 10, {0x85, 0x0A}},          // few bytes, many lines: two-byte
        {40, 1, {0x1F, 0x29}},          // 31 bytes without lines first
        {20, 7, {0x74, 0x60, 0x20}},    // 16+ bytes: one-byte entries
        {0, 3000, {0xF0, 0xFF, 0xB0, 0xB9}},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.bytes_before << " " << cs.lines);
        compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 0, [&](emit_t *e) {
            filler(e, cs.bytes_before);
            ku_emit_bc_set_source_line(e, 1 + cs.lines);
            ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
            ku_emit_bc_return_value(e);
        });
        ku_bc_prelude_t p;
        ku_bc_prelude_decode(c.bytes.data(), &p);
        EXPECT_EQ(bytes_t(p.line_info, p.line_info_top), cs.table);
        EXPECT_EQ(ku_bc_get_source_line(p.line_info, p.line_info_top, cs.bytes_before),
                  1 + cs.lines);
        if (cs.bytes_before > 0) {
            EXPECT_EQ(ku_bc_get_source_line(p.line_info, p.line_info_top, cs.bytes_before - 1),
                      1u);
        }
    }
}

TEST_F(Emitter, LineNumbersOnlyAdvance) {
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 0, [](emit_t *e) {
        ku_emit_bc_set_source_line(e, 1);
        // Two lines further with no code in between gives the single entry 0x40: 0 bytes, 2 lines.
        ku_emit_bc_set_source_line(e, 3);
        ku_emit_bc_load_null(e);
        ku_emit_bc_set_source_line(e, 2); // not recorded: not after line 3
        ku_emit_bc_set_source_line(e, 3);
        ku_emit_bc_pop_top(e);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    ku_bc_prelude_t p;
    ku_bc_prelude_decode(c.bytes.data(), &p);
    EXPECT_EQ(bytes_t(p.line_info, p.line_info_top), (bytes_t{0x40}));
}

TEST_F(Emitter, NoLineTableAboveOptimisationTwo) {
    // The level is interpreter state, not a compile argument, so it is set around this one compile
    // and put back at once to keep it from affecting what follows.
    KU_STATE_VM(ku_optimise_value) = 3;
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 0, [](emit_t *e) {
        ku_emit_bc_set_source_line(e, 5);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    KU_STATE_VM(ku_optimise_value) = 0;
    ku_bc_prelude_t p;
    ku_bc_prelude_decode(c.bytes.data(), &p);
    EXPECT_EQ(p.line_info, p.line_info_top);
}

TEST_F(Emitter, ConstantOperands) {
    // The temporary vector lives until the end of the full expression, long enough for the call to
    // read its items. The three tuples are separate objects, so sharing an index depends on
    // comparing contents.
    ku_obj_t tup1 = ku_obj_new_tuple(2, std::vector<ku_obj_t>{ku_obj_new_small_int(1),
                                                              ku_obj_new_float(0.0f)}
                                            .data());
    ku_obj_t tup2 = ku_obj_new_tuple(2, std::vector<ku_obj_t>{ku_obj_new_small_int(1),
                                                              ku_obj_new_float(0.0f)}
                                            .data());
    ku_obj_t tup3 = ku_obj_new_tuple(2, std::vector<ku_obj_t>{ku_obj_new_small_int(1),
                                                              ku_obj_new_float(-0.0f)}
                                            .data());
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 0, [&](emit_t *e) {
        // Integers from -16 to 47 fold into the opcodes 0x70 to 0xAF, so 47 becomes 0xAF and -16
        // becomes 0x70. 48 and -17 are the first to need the opcode 0x22 with a signed number, and
        // 64 and -65 are the first whose number takes two bytes.
        ku_emit_bc_load_const_small_int(e, 47);
        ku_emit_bc_load_const_small_int(e, -16);
        ku_emit_bc_load_const_small_int(e, 48);
        ku_emit_bc_load_const_small_int(e, -17);
        ku_emit_bc_load_const_small_int(e, 64);
        ku_emit_bc_load_const_small_int(e, -65);
        // Object constants are emitted as 0x23 and an index into the shared list. The three tuples
        // get the indexes 0, 0 and 1.
        ku_emit_bc_load_const_obj(e, tup1);
        ku_emit_bc_load_const_obj(e, tup2); // strictly equal: same index
        ku_emit_bc_load_const_obj(e, tup3); // -0.0 differs from 0.0
        // The ellipsis has no opcode of its own and goes through the object list as index 2,
        // whereas False and True are single-byte opcodes.
        ku_emit_bc_load_const_tok(e, KU_TOKEN_ELLIPSIS);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_FALSE);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_TRUE);
        ku_emit_bc_load_const_str(e, qstr_from_str("hello"));
        // Takes the thirteen values pushed above, six integers, three tuples, the ellipsis, two
        // booleans and a string, and leaves one tuple to return. Thirteen is therefore also the
        // stack maximum.
        ku_emit_bc_build(e, 13, KU_EMIT_BUILD_TUPLE);
        ku_emit_bc_return_value(e);
    });
    // Looked up after the compile, so it finds the index already in use and does not alter the
    // emitted code.
    size_t hello = qidx("hello");
    EXPECT_EQ(code_of(c), (bytes_t{0xAF, 0x70, 0x22, 0x30, 0x22, 0x6F, 0x22, 0x80, 0x40, 0x22,
                                   0xFF, 0x3F, 0x23, 0x00, 0x23, 0x00, 0x23, 0x01, 0x23, 0x02,
                                   0x50, 0x52, 0x10, static_cast<uint8_t>(hello), 0x2A, 0x0D,
                                   0x63}));
    // Stops the test if the list is shorter than three, since the next check reads its last entry.
    ASSERT_EQ(common.const_obj_list.len, 3u);
    EXPECT_EQ(common.const_obj_list.items[2], ku_const_ellipsis);
    EXPECT_EQ(c.scope->stack_size, 13);
}

TEST_F(Emitter, LocalsFoldIntoOpcodesUpToFifteen) {
    // Seventeen locals make number 16 valid, the first one beyond the folded forms.
    compiled_t c = compile(desc(SCOPE_FUNCTION, "f", 17), 0, [](emit_t *e) {
        qstr q = qstr_from_str("v");
        // The local number is added to the base opcode: 0xB0 + 15 is 0xBF for a load and 0xC0 + 15
        // is 0xCF for a store. Local 16 takes the general opcode with 0x10 as operand.
        ku_emit_bc_load_local(e, q, 15, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_load_local(e, q, 16, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_store_local(e, q, 15, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_store_local(e, q, 16, KU_EMIT_IDOP_LOCAL_FAST);
        // Deletion has no folded form, so even local 3 needs an operand byte. The plain and the
        // cell form differ just in the opcode, 0x28 and 0x29.
        ku_emit_bc_delete_local(e, q, 3, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_delete_local(e, q, 3, KU_EMIT_IDOP_LOCAL_DEREF);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_of(c),
              (bytes_t{0xBF, 0x24, 0x10, 0xCF, 0x26, 0x10, 0x28, 0x03, 0x29, 0x03, 0x51, 0x63}));
}

TEST_F(Emitter, CompositeForms) {
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 0, [](emit_t *e) {
        qstr q = qstr_from_str("attr");
        ku_emit_bc_load_null(e);
        // Deletion has no opcode of its own. It stores the null marker instead: 0x53 pushes null,
        // 0x5A swaps it below the object, and 0x18 is the ordinary attribute store.
        ku_emit_bc_attr(e, q, KU_EMIT_ATTR_DELETE);           // del o.attr
        ku_emit_bc_load_null(e);
        ku_emit_bc_load_null(e);
        // The same idea with two operands: null is pushed and 0x5B moves it below object and
        // index, so the ordinary subscript store 0x56 finds the three words in its usual order.
        ku_emit_bc_subscr(e, KU_EMIT_SUBSCR_DELETE);          // del o[i]
        ku_emit_bc_load_null(e);
        ku_emit_bc_load_null(e);
        // Negated tests are two instructions, the positive test and then the logical not: 0xDD,
        // 0xD3 here and 0xDE, 0xD3 for the identity test below.
        ku_emit_bc_binary_op(e, KU_BINARY_OP_NOT_IN);
        ku_emit_bc_load_null(e);
        ku_emit_bc_binary_op(e, KU_BINARY_OP_IS_NOT);
        ku_emit_bc_load_null(e);
        ku_emit_bc_load_null(e);
        // The operand holds the distance to the collection above two bits for its kind. A dict
        // comprehension has a key and a value on the stack, one word more than a list, so the 5
        // passed in is emitted as 6.
        ku_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5);
        ku_emit_bc_return_value(e);
    });
    size_t attr = qidx("attr");
    EXPECT_EQ(code_of(c),
              (bytes_t{0x53, 0x53, 0x5A, 0x18, static_cast<uint8_t>(attr), 0x53, 0x53, 0x53,
                       0x5B, 0x56, 0x53, 0x53, 0xDD, 0xD3, 0x53, 0xDE, 0xD3, 0x53,
                       0x53, 0x2F, (6 << 2) | 1, 0x63}));
}

TEST_F(Emitter, DeadCodeAfterTransfersIsDropped) {
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 1, [](emit_t *e) {
        // The label sits right behind the jump once the dead code is gone, so the offset is 0,
        // stored with the bias as 0x40. The jump itself is kept.
        ku_emit_bc_jump(e, 0);
        ku_emit_bc_load_null(e); // unreachable
        ku_emit_bc_pop_top(e);
        // Assigning a label makes the code reachable again, so emission resumes here.
        ku_emit_bc_label_assign(e, 0);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
        ku_emit_bc_load_null(e); // unreachable
        // Nothing after the return has a label, so this raise and the load before it leave no
        // bytes.
        ku_emit_bc_raise_varargs(e, 1);
    });
    EXPECT_EQ(code_of(c), (bytes_t{0x42, 0x40, 0x51, 0x63}));
}

TEST_F(Emitter, ForwardUnsignedJumpForms) {
    // A forward jump's size is decided from the label's position in the
    // previous pass, where the jump itself still took three bytes: the
    // offset to the end of a two-byte instruction is then filler + 1.
    struct {
        size_t filler;
        bytes_t jump;
    } cases[] = {
        {0, {0x48, 0x00}},
        {126, {0x48, 0x7E}},       // offset 127 to the end of the two-byte form
        {127, {0x48, 0xFF, 0x00}}, // 128: two-byte form, 127 from its end
        {300, {0x48, 0xAC, 0x02}},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.filler);
        compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 1, [&](emit_t *e) {
            // A setup instruction is used because its target can lie only ahead, so its operand is
            // unsigned and reaches 127 in one byte instead of 63.
            ku_emit_bc_setup_block(e, 0, KU_EMIT_SETUP_BLOCK_EXCEPT);
            filler(e, cs.filler);
            ku_emit_bc_label_assign(e, 0);
            ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
            ku_emit_bc_return_value(e);
        });
        bytes_t code = code_of(c);
        // The 2 stands for the load of None and the return behind the label.
        ASSERT_EQ(code.size(), cs.jump.size() + cs.filler + 2);
        EXPECT_EQ(bytes_t(code.begin(), code.begin() + cs.jump.size()), cs.jump);
        // The target is exact: the label's instruction.
        const uint8_t *p = code.data() + 1;
        // Decoding moves p past the operand, and offsets count from there. The sum must hit the
        // label whichever operand size was chosen: for a filler of 300, 0xAC, 0x02 is 44 + 2 *
        // 128.
        ku_int_t off = ku_bc_decode_jump(&p, false);
        EXPECT_EQ(p + off, code.data() + code.size() - 2);
    }
}

TEST_F(Emitter, BackwardSignedJumpForms) {
    // Backward labels are exact in the current pass: -64 from the end of the
    // two-byte form fits one byte, -65 needs two (then -66 from its end).
    struct {
        size_t filler;
        bytes_t jump;
    } cases[] = {
        {0, {0x42, 0x3E}},          // -2: jump to itself
        {62, {0x42, 0x00}},         // -64
        {63, {0x42, 0xBE, 0x7F}},   // -66 + 0x4000 = 0x3FBE
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.filler);
        compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 1, [&](emit_t *e) {
            ku_emit_bc_label_assign(e, 0);
            filler(e, cs.filler);
            // The offset reaches back over the filler and the jump itself, so a filler of 62 gives
            // -64. One more byte of filler pushes the jump to three bytes, which adds one more to
            // the distance.
            ku_emit_bc_jump(e, 0);
        });
        bytes_t code = code_of(c);
        ASSERT_EQ(code.size(), cs.filler + cs.jump.size());
        EXPECT_EQ(bytes_t(code.end() - cs.jump.size(), code.end()), cs.jump);
        const uint8_t *p = code.data() + cs.filler + 1;
        ku_int_t off = ku_bc_decode_jump(&p, true);
        // The label is the first instruction, so the decoded target must be the very start of the
        // code.
        EXPECT_EQ(p + off, code.data());
    }
}

TEST_F(Emitter, JumpsShrinkOverRepeatedEmitPasses) {
    // Forward jumps over one another to one end: the first fits one byte
    // only once the code-size pass has shrunk the later ones, which takes a
    // second emit pass.
    constexpr int n = 8;
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), n, [&](emit_t *e) {
        for (int i = 0; i < n; ++i) {
            ku_emit_bc_setup_block(e, static_cast<size_t>(i), KU_EMIT_SETUP_BLOCK_FINALLY);
            filler(e, 14);
        }
        // All labels land on the same offset, so the jumps share one target and differ only in
        // their distance from it.
        for (int i = n - 1; i >= 0; --i) {
            ku_emit_bc_label_assign(e, static_cast<size_t>(i));
        }
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    // Guards the premise: if one pass were enough, the test would no longer exercise the
    // repetition.
    EXPECT_GT(emit_passes, 1);
    bytes_t code = code_of(c);
    const uint8_t *end = code.data() + code.size() - 2;
    const uint8_t *ip = code.data();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(*ip, KU_BC_SETUP_FINALLY);
        const uint8_t *p = ip + 1;
        ku_int_t off = ku_bc_decode_jump(&p, false);
        EXPECT_EQ(p + off, end) << i;
        EXPECT_EQ(p, ip + 2) << "one-byte form " << i;
        // The operand has been consumed, so the next setup starts right after the fourteen filler
        // bytes.
        ip = p + 14;
    }
}

TEST_F(Emitter, JumpBeyondTwoByteRangeIsOverflow) {
    auto forward = [&](size_t filler_bytes) {
        // raised_text runs the compile under an exception handler and gives the error as text,
        // with an empty string when nothing was raised. That lets both sides of the limit be
        // checked in the same way.
        return raised_text([&] {
            compile(desc(SCOPE_MODULE, "<module>"), 1, [&](emit_t *e) {
                ku_emit_bc_setup_block(e, 0, KU_EMIT_SETUP_BLOCK_EXCEPT);
                filler(e, filler_bytes);
                ku_emit_bc_label_assign(e, 0);
                ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
                ku_emit_bc_return_value(e);
            });
        });
    };
    // The unsigned two-byte form holds fifteen bits, and the offset from the end of the jump
    // equals the filler, so 0x7FFF is the largest that fits.
    EXPECT_EQ(forward(0x7FFF), "");
    EXPECT_EQ(forward(0x8000), "RuntimeError: bytecode overflow");

    auto backward = [&](size_t filler_bytes) {
        return raised_text([&] {
            compile(desc(SCOPE_MODULE, "<module>"), 1, [&](emit_t *e) {
                ku_emit_bc_label_assign(e, 0);
                filler(e, filler_bytes);
                ku_emit_bc_jump(e, 0);
            });
        });
    };
    EXPECT_EQ(backward(16381), ""); // -16384 from the end of the three-byte jump
    // The jump's own three bytes count as well: 16382 + 3 is 16385, one past the reach of the
    // signed form.
    EXPECT_EQ(backward(16382), "RuntimeError: bytecode overflow");
}

TEST_F(Emitter, UnwindJumps) {
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 2, [](emit_t *e) {
        ku_emit_bc_label_assign(e, 0);
        // The flag travels in the label argument and ends up as the top bit of the depth byte, so
        // depth 2 becomes 0x82. The offset counts from the end of the offset operand, before the
        // depth byte, which gives -2, stored as 0x3E.
        ku_emit_bc_unwind_jump(e, 0 | KU_EMIT_BREAK_FROM_FOR, 2);
        ku_emit_bc_label_assign(e, 1);
        // The four pops remove the loop's iterator, which takes four stack slots. The jump then
        // ends 6 bytes after its label, and 0x40 - 6 is 0x3A.
        ku_emit_bc_unwind_jump(e, 1 | KU_EMIT_BREAK_FROM_FOR, 0);
    });
    // Depth 2 leaving a for loop; then depth 0 leaving a for loop is four
    // pops and a plain jump (an unwind jump of depth 0 is never emitted).
    EXPECT_EQ(code_of(c), (bytes_t{0x40, 0x3E, 0x82, 0x59, 0x59, 0x59, 0x59, 0x42, 0x3A}));
}

TEST_F(Emitter, BlockShapes) {
    // with a: pass
    compiled_t w = compile(desc(SCOPE_MODULE, "<module>"), 1, [](emit_t *e) {
        ku_emit_bc_load_global(e, qstr_from_str("a"), KU_EMIT_IDOP_GLOBAL_NAME);
        ku_emit_bc_setup_block(e, 0, KU_EMIT_SETUP_BLOCK_WITH);
        ku_emit_bc_pop_top(e);
        // This call pushes None for the normal exit, assigns label 0 and then emits the cleanup.
        // The setup's offset of 2 thus spans the pop and the None and lands on the cleanup.
        ku_emit_bc_with_cleanup(e, 0);
        ku_emit_bc_end_finally(e);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_of(w), (bytes_t{0x11, static_cast<uint8_t>(qidx("a")), 0x47, 0x02, 0x59, 0x51,
                                   0x5C, 0x5D, 0x51, 0x63}));
    // Manager, exit pair and value, then two words for the __exit__ call.
    EXPECT_EQ(w.scope->stack_size, 5);

    // for _ in x: ... with the iterator in four stack slots.
    compiled_t f = compile(desc(SCOPE_FUNCTION, "f", 1), 2, [](emit_t *e) {
        ku_emit_bc_load_null(e);
        // Turns the iterable into an iterator kept on the stack itself, adding three words to the
        // one already there. The loop item then makes the fifth.
        ku_emit_bc_get_iter(e, true);
        ku_emit_bc_label_assign(e, 0);
        // The exit offset of 3 skips the store and the two-byte jump back. The backward jump ends
        // 5 bytes after label 0, stored as 0x3B.
        ku_emit_bc_for_iter(e, 1);
        ku_emit_bc_store_local(e, qx(), 0, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_jump(e, 0);
        ku_emit_bc_label_assign(e, 1);
        // Emits no instruction, as the bytes go straight from the loop's jump to the load of None.
        // It only corrects the stack count for the iterator, which is gone when the loop has
        // ended.
        ku_emit_bc_for_iter_end(e);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_of(f), (bytes_t{0x53, 0x5F, 0x4B, 0x03, 0xC0, 0x42, 0x3B, 0x51, 0x63}));
    EXPECT_EQ(f.scope->stack_size, 5);

    // try: ... except ValueError: ... as the compiler lays it out.
    compiled_t t = compile(desc(SCOPE_MODULE, "<module>"), 4, [](emit_t *e) {
        enum { H, NEXT, ELSE, END };
        ku_emit_bc_setup_block(e, H, KU_EMIT_SETUP_BLOCK_EXCEPT);
        ku_emit_bc_load_null(e);
        ku_emit_bc_pop_top(e);
        // Leaves the protected block and jumps over the handler. Its offset 0x0A leads to the
        // final load of None, where both ELSE and END are assigned.
        ku_emit_bc_pop_except_jump(e, ELSE);
        ku_emit_bc_label_assign(e, H);
        ku_emit_bc_start_except_handler(e);
        // The match consumes its operand, so the exception is duplicated first. The copy and the
        // class lie above the four words counted for the handler, which gives the maximum of 6.
        ku_emit_bc_dup_top(e);
        ku_emit_bc_load_global(e, KU_QSTR_ValueError, KU_EMIT_IDOP_GLOBAL_GLOBAL);
        ku_emit_bc_binary_op(e, KU_BINARY_OP_EXCEPTION_MATCH);
        // A failed match goes to NEXT with the exception still on the stack, where the end of the
        // finally raises it again. The offset is 3, over the pop and the two-byte jump.
        ku_emit_bc_pop_jump_if(e, false, NEXT);
        ku_emit_bc_pop_top(e);
        ku_emit_bc_pop_except_jump(e, END);
        ku_emit_bc_label_assign(e, NEXT);
        ku_emit_bc_adjust_stack_size(e, 1); // the exception, on the path to here
        ku_emit_bc_end_finally(e);
        ku_emit_bc_end_except_handler(e);
        ku_emit_bc_label_assign(e, ELSE);
        ku_emit_bc_label_assign(e, END);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_of(t),
              (bytes_t{0x48, 0x04, 0x53, 0x59, 0x4A, 0x0A, 0x57, 0x12,
                       static_cast<uint8_t>(qidx("ValueError")), 0xDF, 0x44, 0x43, 0x59, 0x4A,
                       0x01, 0x5D, 0x51, 0x63}));
    EXPECT_EQ(t.scope->stack_size, 6);

    // The start of an async with's exit: None below the manager, a jump to
    // the no-exception exit, then the finally block's exception test.
    compiled_t a = compile(desc(SCOPE_FUNCTION, "f"), 3, [](emit_t *e) {
        enum { NOEXC, FIN, RET };
        ku_emit_bc_load_null(e); // the manager
        // Label FIN is assigned inside this call, so the body does not place it. RET and NOEXC are
        // placed below at the same instruction, which is why the two jumps, with offsets 7 and 1,
        // meet at the final return.
        ku_emit_bc_async_with_setup_finally(e, NOEXC, FIN, RET);
        ku_emit_bc_pop_top(e); // (the exception path)
        ku_emit_bc_label_assign(e, RET);
        ku_emit_bc_label_assign(e, NOEXC);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_of(a), (bytes_t{0x53, 0x51, 0x5A, 0x42, 0x47, 0x57, 0x12,
                                   static_cast<uint8_t>(qidx("BaseException")), 0xDF, 0x44, 0x41,
                                   0x59, 0x63}));
}

TEST_F(Emitter, ChildrenAndGeneratorFlag) {
    // The children are not compiled here. The parent records nothing but their raw code pointers,
    // in the order in which they are first made.
    scope_t *child1 = new_scope(desc(SCOPE_FUNCTION, "g"));
    scope_t *child2 = new_scope(desc(SCOPE_LAMBDA, "<lambda>"));
    compiled_t c = compile(desc(SCOPE_FUNCTION, "f"), 0, [&](emit_t *e) {
        ku_emit_bc_make_function(e, child1, 0, 0);
        ku_emit_bc_load_null(e);
        ku_emit_bc_load_null(e);
        ku_emit_bc_load_null(e);
        // The three nulls above serve as the two default words and one closed-over cell. Child
        // index 1 and cell count 1 are the two operands of 0x21.
        ku_emit_bc_make_closure(e, child2, 1, 1, 0);
        // The scope was described without flags. The yield itself marks it as a generator, and the
        // prelude and raw code checked below have to pick that up.
        ku_emit_bc_yield(e, KU_EMIT_YIELD_VALUE);
        ku_emit_bc_pop_top(e);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(code_of(c), (bytes_t{0x32, 0x00, 0x53, 0x53, 0x53, 0x21, 0x01, 0x01, 0x67, 0x59,
                                   0x63}));
    ASSERT_NE(c.rc->children, nullptr);
    EXPECT_EQ(c.rc->children[0], child1->raw_code);
    EXPECT_EQ(c.rc->children[1], child2->raw_code);
    EXPECT_EQ(c.rc->is_generator, 1);
    ku_bc_prelude_t p;
    ku_bc_prelude_decode(c.bytes.data(), &p);
    EXPECT_EQ(p.sig.scope_flags, SCOPE_IS_GENERATOR);
}

// ---------------------------------------------------------------------------
// Stack accounting: every opcode of the list, emitted through the emitter,
// against the stack figures of the format's table (written out here).

struct stack_case_t {
    const char *what;
    uint8_t opcode;     // the last instruction the action emits
    unsigned operand;   // the operand its stack figure depends on
    int table_effect;   // the format table's figure for that opcode
    // Differs from the table's figure when the action emits more than the opcode under test: the
    // with cleanup pushes None first, so -2 becomes -1 overall.
    int emit_effect;    // net change of the whole action
    void (*action)(emit_t *e, scope_t *child);
};

// Call figures add up from the packed operand, which has positional arguments in the low byte and
// keyword pairs above. With 2 and 1, a function call pops 2 + 2 * 1 values and the callee and
// pushes the result: -4. A method call has one more word below, a star call one more above, so
// each gives -5. An extended unpack of 2 and 1 pops one word and pushes 2 + 1 + 1, giving 3.
const stack_case_t stack_cases[] = {
    {"load_const_str", KU_BC_LOAD_CONST_STRING, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_str(e, qx()); }},
    {"load name", KU_BC_LOAD_NAME, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_global(e, qx(), KU_EMIT_IDOP_GLOBAL_NAME); }},
    {"load global", KU_BC_LOAD_GLOBAL, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_global(e, qx(), KU_EMIT_IDOP_GLOBAL_GLOBAL); }},
    {"load attr", KU_BC_LOAD_ATTR, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_attr(e, qx(), KU_EMIT_ATTR_LOAD); }},
    {"load method", KU_BC_LOAD_METHOD, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_method(e, qx(), false); }},
    {"load super method", KU_BC_LOAD_SUPER_METHOD, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_method(e, qx(), true); }},
    {"store name", KU_BC_STORE_NAME, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_global(e, qx(), KU_EMIT_IDOP_GLOBAL_NAME); }},
    {"store global", KU_BC_STORE_GLOBAL, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_global(e, qx(), KU_EMIT_IDOP_GLOBAL_GLOBAL); }},
    {"store attr", KU_BC_STORE_ATTR, 0, -2, -2,
     [](emit_t *e, scope_t *) { ku_emit_bc_attr(e, qx(), KU_EMIT_ATTR_STORE); }},
    {"delete name", KU_BC_DELETE_NAME, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_delete_global(e, qx(), KU_EMIT_IDOP_GLOBAL_NAME); }},
    {"delete global", KU_BC_DELETE_GLOBAL, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_delete_global(e, qx(), KU_EMIT_IDOP_GLOBAL_GLOBAL); }},
    {"import name", KU_BC_IMPORT_NAME, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_import(e, qx(), KU_EMIT_IMPORT_NAME); }},
    {"import from", KU_BC_IMPORT_FROM, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_import(e, qx(), KU_EMIT_IMPORT_FROM); }},
    {"make closure", KU_BC_MAKE_CLOSURE, 3, -2, -2,
     [](emit_t *e, scope_t *c) { ku_emit_bc_make_closure(e, c, 3, 0, 0); }},
    {"make closure defargs", KU_BC_MAKE_CLOSURE_DEFARGS, 3, -4, -4,
     [](emit_t *e, scope_t *c) { ku_emit_bc_make_closure(e, c, 3, 1, 0); }},
    {"small int", KU_BC_LOAD_CONST_SMALL_INT, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_small_int(e, 1000); }},
    {"const obj", KU_BC_LOAD_CONST_OBJ, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_obj(e, ku_obj_new_float(1.5f)); }},
    {"load fast n", KU_BC_LOAD_FAST_N, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_local(e, qx(), 20, KU_EMIT_IDOP_LOCAL_FAST); }},
    {"load deref", KU_BC_LOAD_DEREF, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_local(e, qx(), 2, KU_EMIT_IDOP_LOCAL_DEREF); }},
    {"store fast n", KU_BC_STORE_FAST_N, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_local(e, qx(), 20, KU_EMIT_IDOP_LOCAL_FAST); }},
    {"store deref", KU_BC_STORE_DEREF, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_local(e, qx(), 2, KU_EMIT_IDOP_LOCAL_DEREF); }},
    {"delete fast", KU_BC_DELETE_FAST, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_delete_local(e, qx(), 2, KU_EMIT_IDOP_LOCAL_FAST); }},
    {"delete deref", KU_BC_DELETE_DEREF, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_delete_local(e, qx(), 2, KU_EMIT_IDOP_LOCAL_DEREF); }},
    {"build tuple", KU_BC_BUILD_TUPLE, 3, -2, -2,
     [](emit_t *e, scope_t *) { ku_emit_bc_build(e, 3, KU_EMIT_BUILD_TUPLE); }},
    {"build list", KU_BC_BUILD_LIST, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_build(e, 0, KU_EMIT_BUILD_LIST); }},
    {"build map", KU_BC_BUILD_MAP, 5, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_build(e, 5, KU_EMIT_BUILD_MAP); }},
    {"build set", KU_BC_BUILD_SET, 4, -3, -3,
     [](emit_t *e, scope_t *) { ku_emit_bc_build(e, 4, KU_EMIT_BUILD_SET); }},
    {"build slice 2", KU_BC_BUILD_SLICE, 2, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_build(e, 2, KU_EMIT_BUILD_SLICE); }},
    {"build slice 3", KU_BC_BUILD_SLICE, 3, -2, -2,
     [](emit_t *e, scope_t *) { ku_emit_bc_build(e, 3, KU_EMIT_BUILD_SLICE); }},
    {"store comp list", KU_BC_STORE_COMP, (5 << 2) | 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_comp(e, SCOPE_LIST_COMP, 5); }},
    {"store comp dict", KU_BC_STORE_COMP, (6 << 2) | 1, -2, -2,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5); }},
    {"store comp set", KU_BC_STORE_COMP, (5 << 2) | 2, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_comp(e, SCOPE_SET_COMP, 5); }},
    {"unpack sequence", KU_BC_UNPACK_SEQUENCE, 3, 2, 2,
     [](emit_t *e, scope_t *) { ku_emit_bc_unpack_sequence(e, 3); }},
    {"unpack ex", KU_BC_UNPACK_EX, 2 | (1 << 8), 3, 3,
     [](emit_t *e, scope_t *) { ku_emit_bc_unpack_ex(e, 2, 1); }},
    {"make function", KU_BC_MAKE_FUNCTION, 0, 1, 1,
     [](emit_t *e, scope_t *c) { ku_emit_bc_make_function(e, c, 0, 0); }},
    {"make function defargs", KU_BC_MAKE_FUNCTION_DEFARGS, 0, -1, -1,
     [](emit_t *e, scope_t *c) { ku_emit_bc_make_function(e, c, 0, 1); }},
    {"call function", KU_BC_CALL_FUNCTION, 2 | (1 << 8), -4, -4,
     [](emit_t *e, scope_t *) { ku_emit_bc_call_function(e, 2, 1, 0); }},
    {"call function var kw", KU_BC_CALL_FUNCTION_VAR_KW, 2 | (1 << 8), -5, -5,
     [](emit_t *e, scope_t *) { ku_emit_bc_call_function(e, 2, 1, KU_EMIT_STAR_FLAG_SINGLE); }},
    {"call method", KU_BC_CALL_METHOD, 2 | (1 << 8), -5, -5,
     [](emit_t *e, scope_t *) { ku_emit_bc_call_method(e, 2, 1, 0); }},
    {"call method var kw", KU_BC_CALL_METHOD_VAR_KW, 3, -5, -5,
     [](emit_t *e, scope_t *) { ku_emit_bc_call_method(e, 3, 0, KU_EMIT_STAR_FLAG_DOUBLE); }},
    {"unwind jump", KU_BC_UNWIND_JUMP, 0, 0, 0,
     [](emit_t *e, scope_t *) {
         // A jump needs a placed target before its offset can be computed. Assigning the label
         // directly behind it also adds no instruction, so the jump stays the last opcode of the
         // action.
         ku_emit_bc_unwind_jump(e, 0, 1);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"jump", KU_BC_JUMP, 0, 0, 0,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_jump(e, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"pop jump if true", KU_BC_POP_JUMP_IF_TRUE, 0, -1, -1,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_pop_jump_if(e, true, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"pop jump if false", KU_BC_POP_JUMP_IF_FALSE, 0, -1, -1,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_pop_jump_if(e, false, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"jump if true or pop", KU_BC_JUMP_IF_TRUE_OR_POP, 0, -1, -1,
     [](emit_t *e, scope_t *) {
         // The figure is for the path that falls through and pops. On the taken path the value
         // stays on the stack.
         ku_emit_bc_jump_if_or_pop(e, true, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"jump if false or pop", KU_BC_JUMP_IF_FALSE_OR_POP, 0, -1, -1,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_jump_if_or_pop(e, false, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"setup with", KU_BC_SETUP_WITH, 0, 2, 2,
     [](emit_t *e, scope_t *) {
         // Two words come on top of the manager: the exit pair takes its place and the entered
         // value follows.
         ku_emit_bc_setup_block(e, 0, KU_EMIT_SETUP_BLOCK_WITH);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"setup except", KU_BC_SETUP_EXCEPT, 0, 0, 0,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_setup_block(e, 0, KU_EMIT_SETUP_BLOCK_EXCEPT);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"setup finally", KU_BC_SETUP_FINALLY, 0, 0, 0,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_setup_block(e, 0, KU_EMIT_SETUP_BLOCK_FINALLY);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"pop except jump", KU_BC_POP_EXCEPT_JUMP, 0, 0, 0,
     [](emit_t *e, scope_t *) {
         ku_emit_bc_pop_except_jump(e, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"for iter", KU_BC_FOR_ITER, 0, 1, 1,
     [](emit_t *e, scope_t *) {
         // One word is added for the next item, on the path that stays in the loop.
         ku_emit_bc_for_iter(e, 0);
         ku_emit_bc_label_assign(e, 0);
     }},
    {"false", KU_BC_LOAD_CONST_FALSE, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_FALSE); }},
    {"none", KU_BC_LOAD_CONST_NONE, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE); }},
    {"true", KU_BC_LOAD_CONST_TRUE, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_TRUE); }},
    {"null", KU_BC_LOAD_NULL, 0, 1, 1, [](emit_t *e, scope_t *) { ku_emit_bc_load_null(e); }},
    {"build class", KU_BC_LOAD_BUILD_CLASS, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_build_class(e); }},
    {"load subscr", KU_BC_LOAD_SUBSCR, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_subscr(e, KU_EMIT_SUBSCR_LOAD); }},
    {"store subscr", KU_BC_STORE_SUBSCR, 0, -3, -3,
     [](emit_t *e, scope_t *) { ku_emit_bc_subscr(e, KU_EMIT_SUBSCR_STORE); }},
    {"dup top", KU_BC_DUP_TOP, 0, 1, 1, [](emit_t *e, scope_t *) { ku_emit_bc_dup_top(e); }},
    {"dup top two", KU_BC_DUP_TOP_TWO, 0, 2, 2,
     [](emit_t *e, scope_t *) { ku_emit_bc_dup_top_two(e); }},
    {"pop top", KU_BC_POP_TOP, 0, -1, -1, [](emit_t *e, scope_t *) { ku_emit_bc_pop_top(e); }},
    {"rot two", KU_BC_ROT_TWO, 0, 0, 0, [](emit_t *e, scope_t *) { ku_emit_bc_rot_two(e); }},
    {"rot three", KU_BC_ROT_THREE, 0, 0, 0, [](emit_t *e, scope_t *) { ku_emit_bc_rot_three(e); }},
    // The with block's end: None, the label, then the cleanup.
    {"with cleanup", KU_BC_WITH_CLEANUP, 0, -2, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_with_cleanup(e, 0); }},
    {"end finally", KU_BC_END_FINALLY, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_end_finally(e); }},
    {"get iter", KU_BC_GET_ITER, 0, 0, 0, [](emit_t *e, scope_t *) { ku_emit_bc_get_iter(e, false); }},
    {"get iter stack", KU_BC_GET_ITER_STACK, 0, 3, 3,
     [](emit_t *e, scope_t *) { ku_emit_bc_get_iter(e, true); }},
    {"store map", KU_BC_STORE_MAP, 0, -2, -2, [](emit_t *e, scope_t *) { ku_emit_bc_store_map(e); }},
    {"return", KU_BC_RETURN_VALUE, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_return_value(e); }},
    {"raise last", KU_BC_RAISE_LAST, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_raise_varargs(e, 0); }},
    {"raise obj", KU_BC_RAISE_OBJ, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_raise_varargs(e, 1); }},
    {"raise from", KU_BC_RAISE_FROM, 0, -2, -2,
     [](emit_t *e, scope_t *) { ku_emit_bc_raise_varargs(e, 2); }},
    {"yield value", KU_BC_YIELD_VALUE, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_yield(e, KU_EMIT_YIELD_VALUE); }},
    {"yield from", KU_BC_YIELD_FROM, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_yield(e, KU_EMIT_YIELD_FROM); }},
    {"import star", KU_BC_IMPORT_STAR, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_import(e, qx(), KU_EMIT_IMPORT_STAR); }},
    {"small int multi", 0x70, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_const_small_int(e, -16); }},
    {"load fast multi", 0xBF, 0, 1, 1,
     [](emit_t *e, scope_t *) { ku_emit_bc_load_local(e, qx(), 15, KU_EMIT_IDOP_LOCAL_FAST); }},
    {"store fast multi", 0xC0, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_store_local(e, qx(), 0, KU_EMIT_IDOP_LOCAL_FAST); }},
    {"unary op multi", 0xD1, 0, 0, 0,
     [](emit_t *e, scope_t *) { ku_emit_bc_unary_op(e, KU_UNARY_OP_NEGATIVE); }},
    {"binary op multi", 0xF9, 0, -1, -1,
     [](emit_t *e, scope_t *) { ku_emit_bc_binary_op(e, KU_BINARY_OP_POWER); }},
};

TEST_F(Emitter, StackAccountingOfEveryOpcode) {
    // Some actions only pop. Starting at 20 keeps the count from going below zero for the deepest
    // of them.
    constexpr int base = 20; // room below every action
    // One flag per row of the opcode table. A folded range such as the small integers is a single
    // row, so one case covers it.
    std::vector<bool> covered(static_cast<size_t>(ku_bc_entry_t::NUM_ENTRIES));
    for (const stack_case_t &sc : stack_cases) {
        SCOPED_TRACE(sc.what);
        scope_t *child = new_scope(scope_desc_t{});
        int delta = 0;
        int peak = 0;
        // Thirty locals make local 20, used by the cases with an operand form, valid. One label is
        // enough, as the jumping actions use label 0 alone.
        compiled_t c = compile(desc(SCOPE_FUNCTION, "f", 30), 1,
                               [&](emit_t *e) {
                                   // Adjusts the count without emitting an instruction, so the
                                   // action's own bytes stay the whole of the code.
                                   ku_emit_bc_adjust_stack_size(e, base);
                                   int before = e->stack_size;
                                   // Read after the base has been added, so the peak below
                                   // measures just what the action needs above it.
                                   int max_before = e->scope->stack_size;
                                   sc.action(e, child);
                                   // The maximum is only new in this pass.
                                   if (e->pass == KU_PASS_STACK_SIZE) {
                                       delta = e->stack_size - before;
                                       peak = e->scope->stack_size - max_before;
                                   }
                                   // Brings the count back to zero whatever the action did, so the
                                   // pass ends balanced.
                                   ku_emit_bc_adjust_stack_size(e, -e->stack_size);
                               });
        EXPECT_EQ(delta, sc.emit_effect);
        // Compares the standalone table function with the figure written out above. Together with
        // the delta check, this ties the emitter's accounting and the table to the same numbers.
        EXPECT_EQ(ku_bc_stack_effect(sc.opcode, sc.operand), sc.table_effect);
        if (sc.opcode == KU_BC_WITH_CLEANUP) {
            // None, and two words for the __exit__ call above it.
            EXPECT_EQ(peak, 3);
        }
        // The action's last instruction is the opcode under test.
        bytes_t code = code_of(c);
        ASSERT_FALSE(code.empty());
        const uint8_t *ip = code.data();
        const uint8_t *last = ip;
        // Instructions vary in length, and an operand byte can look like an opcode, so the last
        // instruction is found by stepping from the start and cannot be read from the end.
        while (ip < code.data() + code.size()) {
            last = ip;
            ip += ku_bc_opcode_size(ip);
        }
        // A wrong size for one instruction would make the walk miss the end of the code.
        EXPECT_EQ(ip, code.data() + code.size());
        EXPECT_EQ(*last, sc.opcode);
        const ku_bc_opcode_info_t *info = ku_bc_opcode_lookup(sc.opcode);
        ASSERT_NE(info, nullptr);
        // The lookup returns a pointer into the table, so subtracting the table's start gives the
        // row.
        covered[static_cast<size_t>(info - ku_bc_opcode_info)] = true;
    }
    for (size_t i = 0; i < covered.size(); ++i) {
        // A new row in the opcode table fails here until stack_cases has an entry for it.
        EXPECT_TRUE(covered[i]) << "no stack case for " << ku_bc_opcode_info[i].name;
    }
}

TEST(BytecodeOpcodes, NumbersAndInvalidBytes) {
    // The numbers are part of the format, so inserting an opcode in the middle of a group would
    // shift those after it. Checking the first and last of the groups catches that.
    EXPECT_EQ(KU_BC_LOAD_CONST_STRING, 0x10);
    EXPECT_EQ(KU_BC_IMPORT_FROM, 0x1C);
    EXPECT_EQ(KU_BC_MAKE_CLOSURE, 0x20);
    EXPECT_EQ(KU_BC_CALL_METHOD_VAR_KW, 0x37);
    EXPECT_EQ(KU_BC_UNWIND_JUMP, 0x40);
    EXPECT_EQ(KU_BC_FOR_ITER, 0x4B);
    EXPECT_EQ(KU_BC_GET_ITER_STACK, 0x5F);
    EXPECT_EQ(KU_BC_STORE_MAP, 0x62);
    EXPECT_EQ(KU_BC_IMPORT_STAR, 0x69);
    // Bytes that no opcode covers.
    for (unsigned b : {0x00u, 0x0Fu, 0x1Du, 0x1Fu, 0x38u, 0x3Fu, 0x41u, 0x4Cu, 0x4Fu, 0x60u,
                       0x61u, 0x6Au, 0x6Fu, 0xD4u, 0xD6u, 0xFAu, 0xFFu}) {
        EXPECT_FALSE(ku_bc_opcode_is_valid(static_cast<uint8_t>(b))) << b;
    }
    // The ends of the folded ranges: small integers from 0x70 to 0xAF, local loads and stores from
    // 0xB0 to 0xCF, unary operations from 0xD0 to 0xD3 and binary operations from 0xD7 to 0xF9.
    for (unsigned b : {0x70u, 0xAFu, 0xB0u, 0xCFu, 0xD0u, 0xD3u, 0xD7u, 0xF9u}) {
        EXPECT_TRUE(ku_bc_opcode_is_valid(static_cast<uint8_t>(b))) << b;
    }
    // Instruction sizes follow the operand formats.
    struct {
        // The samples cover an opcode alone, numbers of several bytes, a child index followed by a
        // count byte, and jumps of both sizes. In 0x40, 0x90, 0x01, 0x02 the top bit of 0x90
        // announces a second offset byte and the depth follows, four bytes in all.
        bytes_t insn;
    } sizes[] = {{{0x59}}, {{0x16, 0x82, 0x00}}, {{0x22, 0xFF, 0x3F}}, {{0x20, 0x01, 0x03}},
                 {{0x42, 0x10}}, {{0x42, 0x90, 0x01}}, {{0x40, 0x10, 0x81}},
                 {{0x40, 0x90, 0x01, 0x02}}, {{0x4B, 0x80, 0x02}}, {{0xF2}}};
    for (const auto &s : sizes) {
        EXPECT_EQ(ku_bc_opcode_size(s.insn.data()), s.insn.size()) << int(s.insn[0]);
    }
}

// ---------------------------------------------------------------------------
// The disassembler.

TEST_F(Emitter, DisassemblesAFunction) {
    scope_desc_t d;
    d.num_pos_args = 2;
    d.num_locals = 2;
    // b is a cell, so the prelude lists local 1 and the body loads it through the cell opcode.
    d.ids = {param("a", 0), param("b", 1, ID_INFO_KIND_CELL)};
    compiled_t c = compile(d, 0, [](emit_t *e) {
        // The name passed here has no effect on the listing: locals print by number, and the
        // argument names come from the ids above.
        ku_emit_bc_load_local(e, qx(), 0, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_load_local(e, qx(), 1, KU_EMIT_IDOP_LOCAL_DEREF);
        ku_emit_bc_binary_op(e, KU_BINARY_OP_ADD);
        ku_emit_bc_unary_op(e, KU_UNARY_OP_NOT);
        ku_emit_bc_return_value(e);
    });
    EXPECT_EQ(disassemble(c), "code f\n"
                              "  n_state 4 n_exc_stack 0 flags 0x00 pos 2 kwonly 0 def 0\n"
                              "  args a b\n"
                              "  cells 1\n"
                              "00 LOAD_FAST 0\n"
                              "01 LOAD_DEREF 1\n"
                              "03 BINARY_OP +\n"
                              "04 UNARY_OP not\n"
                              "05 RETURN_VALUE\n");
}

TEST_F(Emitter, DisassemblesJumpsAndOperands) {
    scope_t *child = new_scope(desc(SCOPE_FUNCTION, "g"));
    compiled_t c = compile(desc(SCOPE_MODULE, "<module>"), 2, [&](emit_t *e) {
        ku_emit_bc_label_assign(e, 0);
        ku_emit_bc_load_const_small_int(e, 1000);
        ku_emit_bc_pop_jump_if(e, false, 1);
        // Five bytes come before this, three for the integer and two for the jump, so the listing
        // shows the change at bc=5.
        ku_emit_bc_set_source_line(e, 2);
        ku_emit_bc_load_global(e, qstr_from_str("print"), KU_EMIT_IDOP_GLOBAL_NAME);
        ku_emit_bc_load_const_obj(e, ku_obj_new_float(2.5f));
        ku_emit_bc_load_const_small_int(e, -3);
        // The closure takes the -3 as its one cell and puts itself in its place. The name, 2.5 and
        // the closure remain, which are the callee and two arguments of the call below, so three
        // words are the maximum.
        ku_emit_bc_make_closure(e, child, 1, 0, 0);
        ku_emit_bc_call_function(e, 2, 0, 0);
        ku_emit_bc_pop_top(e);
        ku_emit_bc_unwind_jump(e, 0 | KU_EMIT_BREAK_FROM_FOR, 1);
        ku_emit_bc_label_assign(e, 1);
        ku_emit_bc_set_source_line(e, 4);
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    // Jump targets print as offsets from the first instruction, not as the stored distances, so
    // the conditional jump shows 19, the same number as the load of None it leads to.
    EXPECT_EQ(disassemble(c), "code <module>\n"
                              "  n_state 3 n_exc_stack 0 flags 0x00 pos 0 kwonly 0 def 0\n"
                              "  args\n"
                              "  cells\n"
                              "  bc=5 line=2\n"
                              "  bc=19 line=4\n"
                              "00 LOAD_CONST_SMALL_INT 1000\n"
                              "03 POP_JUMP_IF_FALSE 19\n"
                              "05 LOAD_NAME print\n"
                              "07 LOAD_CONST_OBJ 2.5\n"
                              "09 LOAD_CONST_SMALL_INT -3\n"
                              "10 MAKE_CLOSURE child 0 cells 1\n"
                              "13 CALL_FUNCTION n=2 nkw=0\n"
                              "15 POP_TOP\n"
                              "16 UNWIND_JUMP 0 depth 1 for\n"
                              "19 LOAD_CONST_NONE\n"
                              "20 RETURN_VALUE\n");
}

TEST(BytecodeOpcodes, DisassemblesSingleInstructions) {
    struct {
        // Numbers to follow: 0x84, 0x01 is 4 * 128 + 1 = 513, which unpacks to 1 in the low byte
        // and 2 above it. 0x99 is the folded integer 0x99 - 0x80 = 25.
        bytes_t insn;
        const char *text;
    } cases[] = {
        {{0x2F, 0x19}, "STORE_COMP 25"},
        {{0x31, 0x84, 0x01}, "UNPACK_EX 1 2"},
        {{0x37, 0x84, 0x03}, "CALL_METHOD_VAR_KW n=3 nkw=2"},
        {{0x4B, 0x05}, "FOR_ITER 7"},
        {{0x12, 0x07}, "LOAD_GLOBAL #7"},
        {{0x23, 0x02}, "LOAD_CONST_OBJ #2"},
        {{0xD7}, "BINARY_OP <"},
        {{0xE0}, "BINARY_OP |="},
        {{0x99}, "LOAD_CONST_SMALL_INT 25"},
        {{0xC3}, "STORE_FAST 3"},
        {{0x61}, "INVALID 0x61"},
    };
    for (const auto &c : cases) {
        capture_t out;
        // The instruction also serves as the start of the code, so the loop's offset of 5 prints
        // as 7, counted from there. With no tables given, string and constant operands fall back
        // to their index after a hash sign.
        const uint8_t *next = ku_bytecode_print_instruction(&out.print, c.insn.data(), c.insn.data(),
                                                            nullptr, nullptr);
        EXPECT_EQ(out.text(), c.text);
        // The returned pointer lets a caller step through the code. An unknown byte counts as one,
        // so a listing can go on after it.
        EXPECT_EQ(next, c.insn.data() + c.insn.size()) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Argument binding.

class Binding : public Emitter {
  protected:
    // A function over [d] returning None, with [def_pos] and [def_kw] as
    // its defaults (either may be KU_OBJ_VOID).
    ku_obj_fun_bc_t *make_fun(const scope_desc_t &d, ku_obj_t def_pos = KU_OBJ_VOID,
                              ku_obj_t def_kw = KU_OBJ_VOID) {
        compiled_t c = compile(d, 0, [](emit_t *e) {
            ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
            ku_emit_bc_return_value(e);
        });
        // Fixed order: the tuple of positional defaults first, the dict of keyword defaults
        // second, with the void marker for one that is absent.
        ku_obj_t def_args[2] = {def_pos, def_kw};
        // A null pointer tells the function maker that there are no defaults at all, so the array
        // is passed only when at least one of the two is real.
        bool has_defaults = def_pos != KU_OBJ_VOID || def_kw != KU_OBJ_VOID;
        ku_obj_t fun =
            ku_make_function_from_proto_fun(c.rc, context(), has_defaults ? def_args : nullptr);
        return ku_obj_to_ptr<ku_obj_fun_bc_t>(fun);
    }

    // Binds [args] (positional values, then name/value pairs) and returns
    // the state words from local 0 on (the locals, then the value stack),
    // or the error text in [error].
    std::vector<ku_obj_t> bind(ku_obj_fun_bc_t *fun, std::vector<ku_obj_t> pos,
                               std::vector<std::pair<const char *, ku_obj_t>> kw,
                               std::string *error) {
        std::vector<ku_obj_t> args = pos;
        for (auto &p : kw) {
            // Keyword arguments travel as name and value side by side behind the positional
            // values. The count passed on is that of pairs, not of words.
            args.push_back(KU_OBJ_NEW_QSTR(qstr_from_str(p.first)));
            args.push_back(p.second);
        }
        const uint8_t *ip = fun->bytecode;
        // The frame's size depends on the state and exception counts, so the signature is read
        // before anything is allocated.
        ku_bc_prelude_sig_t sig = ku_bc_decode_prelude_sig(&ip);
        std::vector<ku_obj_t> locals;
        *error = raised_text([&] {
            // As in a call: the frame on the Python stack, released in
            // stack order, or by the handler when binding raises.
            auto *cs = static_cast<ku_code_state_t *>(
                ku_pystack_alloc(ku_code_state_size(sig.n_state, sig.n_exc_stack)));
            // Function and state count are filled in before binding, which needs them to find the
            // prelude and the place of local 0.
            cs->fun_bc = fun;
            cs->n_state = static_cast<uint16_t>(sig.n_state);
            ku_setup_code_state(cs, pos.size(), kw.size(), args.data());
            for (size_t i = 0; i < sig.n_state; ++i) {
                // Locals lie at the top of the state array and run downwards, so local 0 is the
                // last word. With n_state 4, local 1 is state[2].
                locals.push_back(cs->state[sig.n_state - 1 - i]);
            }
            // The value stack grows upwards from state[0], so an empty one points just below it.
            EXPECT_EQ(cs->sp, &cs->state[0] - 1);
            EXPECT_EQ(cs->exc_sp_idx, 0);
            ku_bc_prelude_t p;
            ku_bc_prelude_decode(fun->bytecode, &p);
            EXPECT_EQ(cs->ip, p.opcodes);
            // Only reached when binding succeeds. After an error the result stays empty, and the
            // frame has been released by the handler.
            ku_pystack_free(cs);
        });
        return locals;
    }

    static ku_obj_t kw_dict(std::vector<std::pair<const char *, ku_obj_t>> items) {
        auto *dict = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
        ku_map_init(&dict->map, items.size());
        for (auto &it : items) {
            // The lookup adds the key if needed and returns its slot, and the value is stored
            // through that slot.
            ku_map_lookup(&dict->map, KU_OBJ_NEW_QSTR(qstr_from_str(it.first)),
                          KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)
                ->value = it.second;
        }
        return KU_OBJ_FROM_PTR(dict);
    }

    static ku_obj_t tuple(std::vector<ku_obj_t> items) {
        return ku_obj_new_tuple(items.size(), items.data());
    }
};

ku_obj_t I(int v) {
    // Small integers are stored in the object word itself, so two made from the same number are
    // equal when compared as plain words.
    return ku_obj_new_small_int(v);
}

TEST_F(Binding, KeywordOnlyErrors) {
    // def f(a, b=2, *, c)
    scope_desc_t d;
    d.num_pos_args = 2;
    d.num_kwonly_args = 1;
    // Defaults belong to the last positional parameters, so a count of 1 covers b and leaves a
    // required. The keyword-only c has no default.
    d.num_def_pos_args = 1;
    d.num_locals = 3;
    d.ids = {param("a", 0), param("b", 1), param("c", 2)};
    ku_obj_fun_bc_t *f = make_fun(d, tuple({I(2)}));
    struct {
        std::vector<ku_obj_t> pos;
        std::vector<std::pair<const char *, ku_obj_t>> kw;
        // The wording depends on the call: with no keywords at all the missing argument is not
        // named, while a call that passes b is matched name by name and reports c.
        const char *error;
    } cases[] = {
        {{I(1)}, {}, "TypeError: function missing keyword-only argument"},
        {{I(1)}, {{"b", I(3)}}, "TypeError: function missing required keyword argument 'c'"},
        {{I(1), I(2), I(3)}, {}, "TypeError: function takes 2 positional arguments but 3 were given"},
        {{I(1)}, {{"a", I(1)}, {"c", I(0)}},
         "TypeError: function got multiple values for argument 'a'"},
        {{}, {{"b", I(1)}, {"c", I(0)}},
         "TypeError: function missing required positional argument #0"},
        {{I(1)}, {{"z", I(0)}}, "TypeError: unexpected keyword argument 'z'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        bind(f, c.pos, c.kw, &error);
        EXPECT_EQ(error, c.error);
        // Binding failed with the frame already allocated, so this shows that the handler gave the
        // space back.
        EXPECT_EQ(ku_pystack_usage(), 0u);
    }
    std::string error;
    // The same function still binds after the failures: a from the call, b from the default tuple,
    // c by keyword.
    std::vector<ku_obj_t> locals = bind(f, {I(1)}, {{"c", I(9)}}, &error);
    EXPECT_EQ(error, "");
    ASSERT_GE(locals.size(), 3u);
    EXPECT_EQ(locals[0], I(1));
    EXPECT_EQ(locals[1], I(2));
    EXPECT_EQ(locals[2], I(9));
}

TEST_F(Binding, PositionalCountsAndDefaults) {
    // def f(a, b=1)
    scope_desc_t d;
    d.num_pos_args = 2;
    d.num_def_pos_args = 1;
    d.num_locals = 2;
    d.ids = {param("a", 0), param("b", 1)};
    ku_obj_fun_bc_t *f = make_fun(d, tuple({I(1)}));
    std::string error;
    bind(f, {}, {}, &error);
    // The number reported is the required minimum, 2 parameters less 1 default, not the total.
    EXPECT_EQ(error, "TypeError: function takes 1 positional arguments but 0 were given");
    std::vector<ku_obj_t> locals = bind(f, {I(7)}, {}, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(locals[0], I(7));
    EXPECT_EQ(locals[1], I(1));
    // Keywords are matched by name, so their order does not matter, and the default of b is not
    // used when b is given.
    locals = bind(f, {}, {{"b", I(4)}, {"a", I(3)}}, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(locals[0], I(3));
    EXPECT_EQ(locals[1], I(4));

    // def g(a, b, c): g(c=3) names the highest missing position.
    scope_desc_t d3;
    d3.num_pos_args = 3;
    d3.num_locals = 3;
    d3.ids = {param("a", 0), param("b", 1), param("c", 2)};
    bind(make_fun(d3), {}, {{"c", I(3)}}, &error);
    EXPECT_EQ(error, "TypeError: function missing required positional argument #1");
}

TEST_F(Binding, StarArgsKeywordDefaultsAndStarStar) {
    // def f(a, b=2, *c, d, e=5, **g): locals a b d e c g.
    scope_desc_t d;
    // The keyword-defaults flag has to match the dict given to make_fun below.
    d.flags = SCOPE_HAS_VARARGS | SCOPE_HAS_VARKW | SCOPE_HAS_KWDEFAULTS;
    // The star parameters are not counted as positional or keyword-only. They take the locals
    // after those, which puts c at 4 and g at 5.
    d.num_pos_args = 2;
    d.num_kwonly_args = 2;
    d.num_def_pos_args = 1;
    d.num_locals = 6;
    d.ids = {param("a", 0),
             param("b", 1),
             param("d", 2),
             param("e", 3),
             param("c", 4, ID_INFO_KIND_LOCAL, ID_IS_PARAM | ID_IS_STAR_PARAM),
             param("g", 5, ID_INFO_KIND_LOCAL, ID_IS_PARAM | ID_IS_DBL_STAR_PARAM)};
    // Positional defaults are matched by position, keyword defaults by name, hence a tuple for b
    // and a dict for e.
    ku_obj_fun_bc_t *f = make_fun(d, tuple({I(2)}), kw_dict({{"e", I(5)}}));
    std::string error;

    std::vector<ku_obj_t> locals = bind(f, {I(1)}, {{"d", I(4)}}, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(locals[0], I(1));
    EXPECT_EQ(locals[1], I(2));
    EXPECT_EQ(locals[2], I(4));
    EXPECT_EQ(locals[3], I(5));
    // With no surplus arguments the star parameter gets the shared empty tuple, so comparing the
    // object itself is enough.
    EXPECT_EQ(locals[4], ku_const_empty_tuple);
    ASSERT_EQ(ku_obj_get_type(locals[5]), &ku_type_dict);
    EXPECT_EQ(ku_obj_to_ptr<ku_obj_dict_t>(locals[5])->map.used, 0u);

    // Surplus positionals go to *c, unknown keywords to **g.
    locals = bind(f, {I(1), I(2), I(3), I(4)}, {{"d", I(6)}, {"zz", I(7)}, {"e", I(8)}}, &error);
    ASSERT_EQ(error, "");
    // The value from the call wins over the keyword default of 5.
    EXPECT_EQ(locals[3], I(8));
    auto *star = ku_obj_to_ptr<ku_obj_tuple_t>(locals[4]);
    // Four positional values less the two named parameters leave two for the star, in call order.
    ASSERT_EQ(star->len, 2u);
    EXPECT_EQ(star->items[0], I(3));
    EXPECT_EQ(star->items[1], I(4));
    auto *g = ku_obj_to_ptr<ku_obj_dict_t>(locals[5]);
    // d and e were matched to parameters and must not show up here as well, so zz is the single
    // entry.
    ASSERT_EQ(g->map.used, 1u);
    ku_map_elem_t *zz =
        ku_map_lookup(&g->map, KU_OBJ_NEW_QSTR(qstr_from_str("zz")), KU_MAP_LOOKUP);
    ASSERT_NE(zz, nullptr);
    EXPECT_EQ(zz->value, I(7));

    bind(f, {I(1)}, {}, &error);
    // The message names the argument although the call passes no keywords, unlike the same kind of
    // call in KeywordOnlyErrors, whose function has no keyword defaults or double star.
    EXPECT_EQ(error, "TypeError: function missing required keyword argument 'd'");
}

TEST_F(Binding, StarStarWithoutKeywords) {
    // def f(**k) called with nothing still gets a fresh empty dict.
    scope_desc_t d;
    d.flags = SCOPE_HAS_VARKW;
    // The double-star parameter is the only local, so it sits at 0, with no positional or
    // keyword-only parameters before it.
    d.num_locals = 1;
    d.ids = {param("k", 0, ID_INFO_KIND_LOCAL, ID_IS_PARAM | ID_IS_DBL_STAR_PARAM)};
    ku_obj_fun_bc_t *f = make_fun(d);
    std::string error;
    std::vector<ku_obj_t> locals = bind(f, {}, {}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(ku_obj_get_type(locals[0]), &ku_type_dict);
    bind(f, {I(1)}, {}, &error);
    // A double star takes in keywords only, so one positional value is already too many.
    EXPECT_EQ(error, "TypeError: function takes 0 positional arguments but 1 were given");
}

TEST_F(Binding, CapturedParameterBecomesACell) {
    // def f(a, b): with a captured by an inner function (and a free
    // variable passed first as local 0).
    scope_desc_t d;
    // Free variable, a and b: the closure's cell counts as the first positional argument.
    d.num_pos_args = 3;
    d.num_locals = 3;
    d.ids = {id_info_t{ID_INFO_KIND_FREE, 0, 0, qstr_from_str("outer")},
             param("a", 1, ID_INFO_KIND_CELL), param("b", 2)};
    ku_obj_fun_bc_t *f = make_fun(d);
    ku_obj_t outer_cell = ku_obj_new_cell(I(100));
    std::string error;
    std::vector<ku_obj_t> locals = bind(f, {outer_cell, I(5)}, {{"b", I(6)}}, &error);
    ASSERT_EQ(error, "");
    // The free variable is passed through as the very same cell. Wrapping or copying it would cut
    // the link to the outer function's variable.
    EXPECT_EQ(locals[0], outer_cell);
    // a is in the cell list, so binding puts its value into a new cell that the inner function can
    // share, while b stays a plain value.
    ASSERT_EQ(ku_obj_get_type(locals[1]), &ku_type_cell);
    EXPECT_EQ(ku_obj_cell_get(locals[1]), I(5));
    EXPECT_EQ(locals[2], I(6));
}

TEST_F(Binding, FunctionTypesFollowTheRawCode) {
    scope_desc_t d;
    compiled_t c = compile(d, 0, [](emit_t *e) {
        ku_emit_bc_load_const_tok(e, KU_TOKEN_KW_NONE);
        ku_emit_bc_return_value(e);
    });
    ku_module_context_t *ctx = context();
    EXPECT_EQ(ku_obj_get_type(ku_make_function_from_proto_fun(c.rc, ctx, nullptr)),
              &ku_type_fun_bc);
    // A copy of the struct, so changing the flags here leaves the original raw code for the checks
    // around it. Both share the same bytecode.
    ku_raw_code_t gen = *c.rc;
    ku_emit_glue_assign_bytecode(&gen, c.rc->fun_data, nullptr, SCOPE_IS_GENERATOR);
    EXPECT_EQ(ku_obj_get_type(ku_make_function_from_proto_fun(&gen, ctx, nullptr)),
              &ku_type_gen_wrap);
    ku_raw_code_t coro = *c.rc;
    // A coroutine carries both flags, and the async one decides between the two wrapper types.
    ku_emit_glue_assign_bytecode(&coro, c.rc->fun_data, nullptr,
                                 SCOPE_IS_GENERATOR | SCOPE_IS_ASYNC);
    EXPECT_TRUE(coro.is_async);
    EXPECT_EQ(ku_obj_get_type(ku_make_function_from_proto_fun(&coro, ctx, nullptr)),
              &ku_type_coro_wrap);

    // A closure with defaults: the two default words come first.
    ku_obj_t cell = ku_obj_new_cell(I(1));
    // The void word holds the place of the absent keyword defaults, so the cell keeps its position
    // as the third word.
    ku_obj_t args[3] = {tuple({I(4), I(5)}), KU_OBJ_VOID, cell};
    // The low part of the argument count is the number of cells, here 1, and the added flag says
    // that two default words come before them.
    ku_obj_t clo = ku_make_closure_from_proto_fun(c.rc, ctx, KU_CLOSURE_HAS_DEFARGS | 1, args);
    EXPECT_EQ(ku_obj_get_type(clo), &ku_type_closure);

    ku_raw_code_t *fresh = ku_emit_glue_new_raw_code();
    // New raw code stays in the reserved kind until bytecode is assigned to it.
    EXPECT_EQ(fresh->kind, KU_CODE_RESERVED);
    EXPECT_EQ(fresh->proto_fun_indicator[0] | fresh->proto_fun_indicator[1], 0);
}

} // namespace

namespace {

// The whole road: emitted code, a function from its raw code, a call
// through the interpreter loop.
TEST_F(Binding, CallingAFunctionRunsItsCode) {
    // def f(a, b=10): return a - b
    scope_desc_t d;
    d.num_pos_args = 2;
    d.num_def_pos_args = 1;
    d.num_locals = 2;
    d.ids = {param("a", 0), param("b", 1)};
    compiled_t c = compile(d, 0, [](emit_t *e) {
        ku_emit_bc_load_local(e, qx(), 0, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_load_local(e, qx(), 1, KU_EMIT_IDOP_LOCAL_FAST);
        ku_emit_bc_binary_op(e, KU_BINARY_OP_SUBTRACT);
        ku_emit_bc_return_value(e);
    });
    // The second word is void because there are no keyword-only defaults.
    ku_obj_t def_args[2] = {tuple({I(10)}), KU_OBJ_VOID};
    ku_obj_t f = ku_make_function_from_proto_fun(c.rc, context(), def_args);
    // One array serves all three calls: the counts decide how much is read. With 1 and 0 it is
    // just 50, so b is 10 and the result 40; with 1 and 1 the pair b, 8 is added and the result is
    // 42.
    ku_obj_t args[3] = {I(50), KU_OBJ_NEW_QSTR(qstr_from_str("b")), I(8)};
    EXPECT_EQ(ku_call_function_n_kw(f, 1, 0, args), I(40));
    EXPECT_EQ(ku_call_function_n_kw(f, 1, 1, args), I(42));
    EXPECT_EQ(raised_text([&] { ku_call_function_n_kw(f, 0, 0, args); }),
              "TypeError: function takes 1 positional arguments but 0 were given");
    // The text ends in an address that differs from run to run, so only the start is compared: a
    // search limited to position 0 returns 0 exactly when the text begins with it.
    EXPECT_EQ(text_of(f, PRINT_REPR).rfind("<function f at ", 0), 0u);
}

} // namespace
