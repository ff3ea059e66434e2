// The interpreter loop, driven with hand-assembled bytecode: control flow,
// locals, exception handlers, finally and with blocks on returns and jumps,
// the pending-exception check at jumps, tracebacks from the line table,
// generators' yield protocol, stack slices, and loops that must not
// allocate. A small assembler below writes the prelude and the opcodes in
// the byte format the compiler produces, with labels resolved to two-byte
// jump operands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "supervisor/shared/background_callback.h"

#include "tests/unit/support/interpreter.h"

// Declared weak, as the interpreter does, while slices are not in the tree.
[[gnu::weak]] extern const ku_obj_type_t ku_type_slice;

namespace {

// Type tables are const while an object word wraps a plain pointer, hence the cast. The result is
// what programs push as a constant to raise a type or to match against it.
ku_obj_t type_obj(const ku_obj_type_t *t) {
    return KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(t));
}

// ---------------------------------------------------------------------------
// The assembler.

class Program {
  public:
    // The two names pushed here take qstr indexes 0 and 1, and build() writes index 1 as the
    // function name, so nothing may be pushed before them. With the defaults a frame has 4 + 12 =
    // 16 state slots and room for two nested exception blocks.
    explicit Program(size_t n_locals = 4, size_t n_stack = 12, size_t n_exc = 2)
        : n_locals_(n_locals), n_stack_(n_stack), n_exc_(n_exc) {
        qstrs_.push_back(static_cast<qstr_short_t>(qstr_from_str("prog.py")));
        qstrs_.push_back(static_cast<qstr_short_t>(qstr_from_str("fun")));
    }

    Program &op(uint8_t b) {
        code_.push_back(b);
        return *this;
    }
    // Emits 7-bit groups, highest first, with bit 7 set on each byte but the last. 300 is 2 * 128
    // + 44, so it becomes 0x82 0x2C. Zero still gives one byte because the loop body runs before
    // its test.
    Program &uint(ku_uint_t v) {
        uint8_t buf[5];
        size_t n = 0;
        do {
            buf[n++] = v & 0x7F;
            v >>= 7;
        } while (v != 0);
        // The groups were collected lowest first, so they are written out from the back.
        while (n > 1) {
            code_.push_back(buf[--n] | 0x80);
        }
        code_.push_back(buf[0]);
        return *this;
    }
    Program &op_uint(uint8_t b, ku_uint_t v) {
        return op(b).uint(v);
    }
    // The two's-complement value in 7-bit groups, bit 6 of the first the sign.
    Program &integer(ku_int_t v) {
        // Values from -16 to 47 are part of the opcode itself: -16 is 0x70, 0 is 0x80 and 47 is
        // 0xAF.
        if (v >= -16 && v <= 47) {
            return op(static_cast<uint8_t>(0x80 + v));
        }
        op(KU_BC_LOAD_CONST_SMALL_INT);
        uint8_t buf[6];
        size_t n = 0;
        ku_int_t x = v;
        // A negative value shifts down to -1 and stays there, so the loop has to stop on -1 as
        // well as on 0. For -1000 the groups are 0x18 and 0x78, emitted as 0xF8 0x18.
        do {
            buf[n++] = x & 0x7F;
            x >>= 7;
        } while (x != 0 && x != -1);
        // If bit 6 of the top group disagrees with the sign, a group of pure sign is added. 64
        // gives 0x40, which would read back as -64, so it goes out as 0x80 0x40. Likewise -65 goes
        // out as 0xFF 0x3F.
        if ((v >= 0) != ((buf[n - 1] & 0x40) == 0)) {
            buf[n++] = v >= 0 ? 0x00 : 0x7F;
        }
        while (n > 1) {
            code_.push_back(buf[--n] | 0x80);
        }
        code_.push_back(buf[0]);
        return *this;
    }
    // Locals 0 to 15 have opcodes of their own; from 16 on the number follows as an operand.
    // store() splits at the same place.
    Program &load(size_t local) {
        return local < 16 ? op(static_cast<uint8_t>(KU_BC_LOAD_FAST_MULTI + local))
                          : op_uint(KU_BC_LOAD_FAST_N, local);
    }
    Program &store(size_t local) {
        return local < 16 ? op(static_cast<uint8_t>(KU_BC_STORE_FAST_MULTI + local))
                          : op_uint(KU_BC_STORE_FAST_N, local);
    }
    Program &binop(ku_binary_op_t o) {
        return op(static_cast<uint8_t>(KU_BC_BINARY_OP_MULTI + o));
    }
    // Adds a table entry even for an object used before, so the operand is simply the position of
    // the new last entry. build() keeps a raw pointer to this table, which means constants must be
    // in place before it.
    Program &obj(ku_obj_t o) {
        objs_.push_back(o);
        return op_uint(KU_BC_LOAD_CONST_OBJ, objs_.size() - 1);
    }
    // The operand is an index into this program's own qstr table, not the interned number itself.
    Program &name(uint8_t opcode, const char *text) {
        return op_uint(opcode, qstr_index(qstr_from_str(text)));
    }
    // Calls the native function [fun] with one argument, dropping the result.
    Program &call1(ku_obj_t fun, ku_int_t arg) {
        // The stack is as deep afterwards as before, which lets a call stand inside a finally body
        // without disturbing the pending state that END_FINALLY reads below it.
        return obj(fun).integer(arg).op_uint(KU_BC_CALL_FUNCTION, 1).op(KU_BC_POP_TOP);
    }
    // The target may lie ahead, so two zero bytes hold the operand's place and build() fills them
    // in. The recorded offset is that of the first operand byte; build() finds the opcode one byte
    // before it.
    Program &jump(uint8_t opcode, int label) {
        op(opcode);
        fixups_.push_back({code_.size(), label});
        code_.push_back(0);
        code_.push_back(0);
        return *this;
    }
    // The count byte comes after the jump operand, yet the distance is still measured from the end
    // of that two-byte operand, that is, from the count byte.
    Program &unwind(int label, uint8_t count) {
        return jump(KU_BC_UNWIND_JUMP, label).op(count);
    }
    // A label names the offset of the next byte emitted. Several labels may share one offset, and
    // placing the same id again moves it.
    Program &label(int id) {
        labels_[id] = code_.size();
        return *this;
    }
    // The code from here on is on [line].
    Program &line(size_t n) {
        // Lines have to start at 1 or above and must not go down as the code grows, since build()
        // stores unsigned differences between neighbours.
        lines_.push_back({code_.size(), n});
        return *this;
    }
    // Reuses the index of a name already in the table, so repeated uses of one name share an
    // entry. A linear scan is enough for a handful of names.
    size_t qstr_index(qstr q) {
        for (size_t i = 0; i < qstrs_.size(); ++i) {
            if (qstrs_[i] == q) {
                return i;
            }
        }
        qstrs_.push_back(static_cast<qstr_short_t>(q));
        return qstrs_.size() - 1;
    }

    // Lays out prelude and code and sets up a fresh frame.
    ku_code_state_t *build() {
        // Patching waits until here because forward labels are known only once the code is
        // complete. A jump to a label that was not placed makes at() throw.
        for (const fixup_t &f : fixups_) {
            uint8_t opcode = code_[f.at - 1];
            // Relies on the opcodes that can jump backwards being numbered in one run, from
            // UNWIND_JUMP to POP_JUMP_IF_FALSE. The other jumps take a plain forward distance.
            bool is_signed = opcode >= KU_BC_UNWIND_JUMP && opcode <= KU_BC_POP_JUMP_IF_FALSE;
            ku_int_t offset = static_cast<ku_int_t>(labels_.at(f.label)) -
                              static_cast<ku_int_t>(f.at + 2);
            // Signed distances are stored with 0x4000 added. A JUMP to its own opcode has distance
            // -3, stored as 0x3FFD in the bytes 0xFD 0x7F.
            ku_int_t value = is_signed ? offset + 0x4000 : offset;
            EXPECT_TRUE(value >= 0 && value <= 0x7FFF);
            // Unlike uint(), the low seven bits come first here, and the operand is two bytes long
            // even for a short distance, so patching cannot shift the code.
            code_[f.at] = static_cast<uint8_t>(0x80 | (value & 0x7F));
            code_[f.at + 1] = static_cast<uint8_t>(value >> 7);
        }
        data_.clear();
        // signature: S = n_state - 1 and the exception-stack size, no arguments
        size_t s = n_locals_ + n_stack_ - 1, e = n_exc_;
        // The first byte takes four bits of s and one of e; each further byte takes two more of s
        // and one of e. With the defaults s is 15 and e is 2, which gives 0xF8 0x02.
        uint8_t b = static_cast<uint8_t>(((s & 0xF) << 3) | ((e & 1) << 2));
        s >>= 4;
        e >>= 1;
        while (s != 0 || e != 0) {
            data_.push_back(b | 0x80);
            b = static_cast<uint8_t>(((s & 3) << 4) | ((e & 1) << 1));
            s >>= 2;
            e >>= 1;
        }
        data_.push_back(b);
        // code information: the name (qstr index 1), then the line table
        std::vector<uint8_t> info = {1};
        size_t at = 0, cur_line = 1;
        for (auto [offset, line] : lines_) {
            // one-byte entries 0LLBBBBB where they fit, else 1LLLBBBB LLLLLLLL
            size_t bc = offset - at, ln = line - cur_line;
            // Splits one step into as many entries as it needs. 20 bytes and 1 line fit in the
            // single byte 0x34; 20 bytes and 35 lines become 0x14, then 0x80 0x23.
            while (bc != 0 || ln != 0) {
                if (bc <= 31 && ln <= 3) {
                    info.push_back(static_cast<uint8_t>((ln << 5) | bc));
                    break;
                }
                // The two-byte form has just four bits for the byte count, so a longer stretch is
                // first used up by one-byte entries that advance no line, at most 31 bytes apiece.
                if (bc > 15) {
                    size_t bb = bc < 31 ? bc : 31;
                    info.push_back(static_cast<uint8_t>(bb));
                    bc -= bb;
                    continue;
                }
                // Eleven bits hold the line advance: three in the first byte, eight in the second.
                // 260 lines give 0x90 0x04. What exceeds 2047 goes round the loop again with no
                // bytes left to cover.
                size_t ll = ln < 2047 ? ln : 2047;
                info.push_back(static_cast<uint8_t>(0x80 | ((ll >> 8) << 4) | bc));
                info.push_back(static_cast<uint8_t>(ll & 0xFF));
                bc = 0;
                ln -= ll;
            }
            at = offset;
            cur_line = line;
        }
        size_t n_info = info.size();
        // The length of the code information goes six bits to a byte, lowest group first, with bit
        // 0 left clear and bit 7 marking a continuation. A length of 70 would be 0x8C 0x02. It is
        // written before the information itself, so that had to be complete first.
        do {
            uint8_t z = static_cast<uint8_t>((n_info & 0x3F) << 1);
            n_info >>= 6;
            data_.push_back(static_cast<uint8_t>(z | (n_info != 0 ? 0x80 : 0)));
        } while (n_info != 0);
        data_.insert(data_.end(), info.begin(), info.end());
        // The frame's instruction pointer starts here, past the prelude. The position is kept as
        // an offset because the insert that follows can move the buffer.
        code_start_ = data_.size();
        data_.insert(data_.end(), code_.begin(), code_.end());

        // The context and the function object below hold raw pointers into this object's vectors.
        // Emitting another name or constant after build() could move a table and leave those
        // pointers stale.
        context_ = ku_module_context_t{};
        context_.constants.qstr_table = qstrs_.data();
        context_.constants.obj_table = objs_.data();
        // Zeroed memory leaves the fields not set here at zero. It lies outside the collected heap
        // and is released by free_deleter.
        fun_.reset(static_cast<ku_obj_fun_bc_t *>(std::calloc(1, sizeof(ku_obj_fun_bc_t))));
        fun_->context = &context_;
        fun_->bytecode = data_.data();

        size_t n_state = n_locals_ + n_stack_;
        // The division rounds down, so one word is added to cover the remainder. Filling the frame
        // with KU_OBJ_VOID is what makes a local that was not stored count as unbound.
        frame_.assign(ku_code_state_size(n_state, n_exc_) / sizeof(ku_obj_t) + 1, KU_OBJ_VOID);
        cs_ = reinterpret_cast<ku_code_state_t *>(frame_.data());
        cs_->fun_bc = fun_.get();
        cs_->n_state = static_cast<uint16_t>(n_state);
        // Zero means that no exception block is active.
        cs_->exc_sp_idx = 0;
        // The stack is empty when sp is one slot below state[0]; the first push lands in state[0].
        // The stack grows up from there while locals count down from the other end.
        cs_->sp = &cs_->state[0] - 1;
        cs_->ip = data_.data() + code_start_;
        return cs_;
    }

    // Builds on the first call only, so a test may call build() itself, alter the frame and then
    // run it. Calling again after a yield resumes the same frame; an [inject] other than
    // KU_OBJ_VOID is thrown at the point where it stopped.
    ku_vm_return_kind_t run(ku_obj_t inject = KU_OBJ_VOID) {
        if (cs_ == nullptr) {
            build();
        }
        return ku_execute_bytecode(cs_, inject);
    }
    // Valid after a return or a yield, both of which leave their value on top of the stack.
    ku_obj_t result() const {
        return *cs_->sp;
    }
    // When the loop ends with an exception, it leaves the exception in the first state slot,
    // wherever sp was.
    ku_obj_t exception() const {
        return cs_->state[0];
    }
    ku_code_state_t *state() const {
        return cs_;
    }
    // A generator's caller puts the sent value where the yielded one was.
    ku_vm_return_kind_t send(ku_obj_t value) {
        *cs_->sp = value;
        // The frame must already be suspended at a yield. The first start goes through run(),
        // since before build() there is no stack to write to.
        return run();
    }

  private:
    // [at] is the offset in code_ of the first of the two operand bytes.
    struct fixup_t {
        size_t at;
        int label;
    };
    struct free_deleter {
        void operator()(void *p) const {
            std::free(p);
        }
    };
    size_t n_locals_, n_stack_, n_exc_;
    // code_ collects bare opcodes and operands; data_ is the finished image, prelude first, that
    // the interpreter reads.
    std::vector<uint8_t> code_, data_;
    std::vector<fixup_t> fixups_;
    std::map<int, size_t> labels_;
    // Pairs of code offset and line number, in the order they were emitted.
    std::vector<std::pair<size_t, size_t>> lines_;
    std::vector<qstr_short_t> qstrs_;
    std::vector<ku_obj_t> objs_;
    size_t code_start_ = 0;
    ku_module_context_t context_{};
    std::unique_ptr<ku_obj_fun_bc_t, free_deleter> fun_;
    // Made of object words rather than bytes so that the code state laid over it is aligned for
    // them.
    std::vector<ku_obj_t> frame_;
    // Null until build() has run, which is how run() tells a new program from a suspended one.
    ku_code_state_t *cs_ = nullptr;
};

// ---------------------------------------------------------------------------
// Native helpers that the programs call.

std::vector<std::string> events;

// The argument has to be a small integer. Its decimal text goes into the log shared by the
// helpers, so the log shows the order in which blocks ran.
ku_obj_t note(ku_obj_t arg) {
    events.push_back(std::to_string(ku_obj_small_int_value(arg)));
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_1(note_obj, note);
ku_obj_t note_fun() {
    return KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_fixed_t *>(&note_obj));
}

// A context manager: __enter__ returns its id, __exit__ logs what it was
// given and returns [swallow].
struct manager_t {
    // The header has to come first: the interpreter sees a pointer to it and the helpers cast that
    // pointer back to the whole struct.
    ku_obj_base_t base;
    int id;
    bool swallow;
};
// The returned id is what SETUP_WITH hands to the with target, and what a plain call of the method
// leaves on the stack.
ku_obj_t manager_enter(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<manager_t>(self_in);
    events.push_back("enter " + std::to_string(self->id));
    return ku_obj_new_small_int(self->id);
}
// Receives self and then the three exception arguments. On a normal exit, a return or a jump they
// are all None.
ku_obj_t manager_exit(size_t n_args, const ku_obj_t *args) {
    EXPECT_EQ(n_args, 4u);
    auto *self = ku_obj_to_ptr<manager_t>(args[0]);
    const ku_obj_type_t *exc_type =
        args[1] == ku_const_none ? nullptr : ku_obj_to_ptr<ku_obj_type_t>(args[1]);
    std::string what = exc_type == nullptr ? "None" : qstr_str(exc_type->name);
    // The value must belong to the type passed beside it, or be None when the type is None.
    bool value_matches = exc_type == nullptr ? args[2] == ku_const_none
                                             : ku_obj_get_type(args[2]) == exc_type;
    EXPECT_TRUE(value_matches);
    EXPECT_EQ(args[3], ku_const_none);
    events.push_back("exit " + std::to_string(self->id) + " " + what);
    // A true result tells the cleanup code to drop the exception; a false one lets it travel on.
    return ku_obj_new_bool(self->swallow);
}
KU_DEFINE_CONST_FUN_OBJ_1(manager_enter_obj, manager_enter);
// The equal bounds make the count exactly four, and the arguments arrive as an array.
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(manager_exit_obj, 4, 4, manager_exit);
const ku_rom_map_elem_t manager_locals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&manager_enter_obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&manager_exit_obj)},
};
KU_DEFINE_CONST_DICT(manager_locals, manager_locals_table);
// The methods are found through the locals dictionary by name, so attribute loads, method calls
// and with blocks all take the ordinary lookup path.
KU_DEFINE_CONST_OBJ_TYPE(manager_type, KU_QSTR_object, 0, locals_dict, &manager_locals);

// A native iterator that ends by raising StopIteration instead of returning
// the stop value.
struct counter_t {
    ku_obj_base_t base;
    // The range is half open: a counter set to 1 and 4 gives 1, 2 and 3.
    ku_int_t next, stop;
};
ku_obj_t counter_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<counter_t>(self_in);
    if (self->next >= self->stop) {
        // Raises without a value and does not come back, so the return below is reached only while
        // items remain.
        ku_raise_StopIteration(KU_OBJ_VOID);
    }
    return ku_obj_new_small_int(self->next++);
}
KU_DEFINE_CONST_OBJ_TYPE(counter_type, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext,
                         counter_iternext);

// A sub-iterator for yield from with Python-level methods only: __next__
// gives 0 and 1, then raises StopIteration(7); close logs.
struct delegate_t {
    ku_obj_base_t base;
    ku_int_t n;
};
// [n] is both the next item and the count of items given. The 7 carried by StopIteration should
// become the value of the yield from expression.
ku_obj_t delegate_next(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<delegate_t>(self_in);
    if (self->n >= 2) {
        ku_raise_StopIteration(ku_obj_new_small_int(7));
    }
    return ku_obj_new_small_int(self->n++);
}
ku_obj_t delegate_close(ku_obj_t) {
    events.push_back("close");
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_1(delegate_next_obj, delegate_next);
KU_DEFINE_CONST_FUN_OBJ_1(delegate_close_obj, delegate_close);
const ku_rom_map_elem_t delegate_locals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___next__), KU_ROM_PTR(&delegate_next_obj)},
    {KU_ROM_QSTR(KU_QSTR_close), KU_ROM_PTR(&delegate_close_obj)},
};
KU_DEFINE_CONST_DICT(delegate_locals, delegate_locals_table);
// Without a native iteration slot the interpreter has to look up __next__ by name, a different
// path from the one the tuple iterators take.
KU_DEFINE_CONST_OBJ_TYPE(delegate_type, KU_QSTR_object, 0, locals_dict, &delegate_locals);

// A type that takes slices on the value stack: its subscription records
// what it was given.
struct sliced_t {
    ku_obj_base_t base;
};
// The words are copied out because a slice built in the C frame may not outlive the call. The test
// reads them as type, start, stop and step.
struct slice_seen_t {
    bool on_heap;
    ku_obj_t words[4];
    ku_obj_t value;
} slice_seen;
// One function serves loads and stores. KU_OBJ_MARKER as the value means a load, which answers 42;
// another value means a store.
ku_obj_t sliced_subscr(ku_obj_t, ku_obj_t index, ku_obj_t value) {
    slice_seen.on_heap = gc_ptr_on_heap(index);
    std::memcpy(slice_seen.words, index, sizeof slice_seen.words);
    slice_seen.value = value;
    return value == KU_OBJ_MARKER ? ku_obj_new_small_int(42) : ku_const_none;
}
KU_DEFINE_CONST_OBJ_TYPE(sliced_type, KU_QSTR_object, KU_TYPEF_STACK_SLICE, subscr, sliced_subscr);

template <typename T> ku_obj_t new_native(const ku_obj_type_t *type, T init) {
    // Comes from the collected heap, so a test that measures heap use must create its objects
    // before taking the first reading.
    T *o = ku_obj_malloc<T>(type);
    *o = init;
    // The assignment above overwrote the header along with the rest, so the type is set once more
    // whatever [init] held.
    o->base.type = type;
    return KU_OBJ_FROM_PTR(o);
}

// Entries come in threes: file, line, function. One traceback line is thus a size of 3 and line
// numbers sit at index 1. An exception without a traceback gives an empty vector.
std::vector<size_t> traceback_of(ku_obj_t exc) {
    size_t n = 0;
    size_t *values = nullptr;
    ku_obj_exception_get_traceback(exc, &n, &values);
    return std::vector<size_t>(values, values + n);
}

class Vm : public InterpreterTest<> {
  protected:
    // The base class goes first, as the stack area is handed to an interpreter that must already
    // be set up. The log is global and would otherwise carry over between tests.
    void SetUp() override {
        InterpreterTest::SetUp();
        ku_pystack_init(pystack, pystack + sizeof pystack);
        events.clear();
    }
    void TearDown() override {
        // A jump buffer still linked here would mean the loop left without popping its handler,
        // and a later raise would jump into a dead C frame.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        // One test ends with an interrupt still pending; without this it could surface in the next
        // test.
        KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
        InterpreterTest::TearDown();
    }
    // One buffer serves the tests in turn; SetUp() hands it over again, empty, each time.
    alignas(8) static inline uint8_t pystack[4096];
    size_t used_bytes() {
        gc_info_t info;
        gc_info(&info);
        return info.used;
    }
};

// Left unscoped so that the labels convert to the int that jump() and label() take.
enum : int { L0 = 0, L1, L2, L3, L4, L5 };

// ---------------------------------------------------------------------------
// Constants, stack and locals.

TEST_F(Vm, ConstantsAndStackManipulation) {
    Program p;
    // 5, 100, -1000 -> rot three -> (-1000, 5, 100) -> dup two -> rot two
    p.integer(5).integer(100).integer(-1000).op(KU_BC_ROT_THREE).op(KU_BC_DUP_TOP_TWO);
    p.op(KU_BC_ROT_TWO).name(KU_BC_LOAD_CONST_STRING, "word").op(KU_BC_LOAD_CONST_TRUE);
    p.op_uint(KU_BC_BUILD_TUPLE, 7).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(text_of(p.result(), PRINT_REPR), "(-1000, 5, 100, 100, 5, 'word', True)");
    // Seven values went into the tuple and one came out, so sp must rest on the first slot; a
    // higher sp would mean a leftover value.
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, SmallIntegerOperands) {
    // The values sit on the edges of the encoding: -16 and 47 are the last one-byte forms, 63 and
    // -64 the last with a single group, 64 and -65 need an extra sign group, and -8193 needs three
    // groups where 8191 needs two.
    const ku_int_t cases[] = {0, -16, 47, 48, -17, 63, 64, -64, -65, 8191, -8193, 1000000,
                              KU_SMALL_INT_MIN, KU_SMALL_INT_MAX};
    for (ku_int_t v : cases) {
        Program p;
        p.integer(v).op(KU_BC_RETURN_VALUE);
        ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
        EXPECT_EQ(ku_obj_small_int_value(p.result()), v);
    }
}

TEST_F(Vm, UnboundLocalsRaiseNameError) {
    Program load_unbound;
    load_unbound.load(2).op(KU_BC_RETURN_VALUE);
    Program delete_unbound;
    delete_unbound.op_uint(KU_BC_DELETE_FAST, 1).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    // 21 locals make number 20 valid, so this case also covers the operand forms of store, delete
    // and load. Deleting has to put the slot back to unbound.
    Program load_deleted(21);
    load_deleted.integer(3).store(20).op_uint(KU_BC_DELETE_FAST, 20).load(20);
    load_deleted.op(KU_BC_RETURN_VALUE);
    for (Program *p : {&load_unbound, &delete_unbound, &load_deleted}) {
        ASSERT_EQ(p->run(), KU_VM_RETURN_EXCEPTION);
        EXPECT_EQ(text_of(p->exception(), PRINT_EXC),
                  "NameError: local variable referenced before assignment");
    }
}

TEST_F(Vm, LocalsBeyondTheOneByteForms) {
    // Local 19 needs the operand form and local 0 the one-byte form; 7 - 5 = 2 also shows that the
    // two do not land in the same slot.
    Program p(20);
    p.integer(7).store(19).integer(5).store(0).load(19).load(0).binop(KU_BINARY_OP_SUBTRACT);
    p.op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 2);
    // local i is state[n_state - 1 - i]
    ku_code_state_t *cs = p.state();
    // With 20 locals and 12 stack slots this is state[12], the first slot above the stack. It can
    // be read after the return because the Program owns the frame.
    EXPECT_EQ(cs->state[cs->n_state - 1 - 19], ku_obj_new_small_int(7));
}

TEST_F(Vm, ClosedOverVariablesLiveInCells) {
    struct {
        std::function<void(Program &)> code;
        bool raises;
    } cases[] = {
        {[](Program &p) { p.op_uint(KU_BC_LOAD_DEREF, 0); }, true},
        {[](Program &p) { p.op_uint(KU_BC_DELETE_DEREF, 0).op(KU_BC_LOAD_CONST_NONE); }, true},
        {[](Program &p) { p.integer(9).op_uint(KU_BC_STORE_DEREF, 0).op_uint(KU_BC_LOAD_DEREF, 0); },
         false},
    };
    for (auto &c : cases) {
        Program p;
        c.code(p);
        p.op(KU_BC_RETURN_VALUE);
        ku_code_state_t *cs = p.build();
        ku_obj_t cell = ku_obj_new_cell(KU_OBJ_VOID);
        // The cell goes in between build() and run(). Since the frame exists by then, run() uses
        // it as it stands.
        cs->state[cs->n_state - 1] = cell; // local 0
        if (c.raises) {
            ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
            EXPECT_EQ(text_of(p.exception(), PRINT_EXC),
                      "NameError: local variable referenced before assignment");
        } else {
            ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
            EXPECT_EQ(p.result(), ku_obj_new_small_int(9));
            // Read through the cell itself, which shows that the store went into the cell and did
            // not replace it in the local slot.
            EXPECT_EQ(ku_obj_cell_get(cell), ku_obj_new_small_int(9));
        }
    }
}

TEST_F(Vm, NamesAttributesCallsAndUnpacking) {
    ku_obj_t m = new_native<manager_t>(&manager_type, {{&manager_type}, 3, false});
    ku_obj_t items[] = {ku_obj_new_small_int(20), ku_obj_new_small_int(30)};
    Program p;
    // x = 5; acc = x + x
    p.integer(5).name(KU_BC_STORE_GLOBAL, "x").name(KU_BC_LOAD_GLOBAL, "x");
    p.name(KU_BC_LOAD_NAME, "x").binop(KU_BINARY_OP_ADD);
    // + m.__enter__() as a method call, + m.__enter__ as a bound method
    p.obj(m).name(KU_BC_LOAD_METHOD, "__enter__").op_uint(KU_BC_CALL_METHOD, 0);
    p.binop(KU_BINARY_OP_ADD);
    p.obj(m).name(KU_BC_LOAD_ATTR, "__enter__").op_uint(KU_BC_CALL_FUNCTION, 0);
    p.binop(KU_BINARY_OP_ADD);
    // a, b = (20, 30); + (b - a): the first item ends on top
    p.obj(ku_obj_new_tuple(2, items)).op_uint(KU_BC_UNPACK_SEQUENCE, 2);
    // Unpacking leaves 20 on top of 30, so the subtraction gives 30 - 20 = 10. The opposite order
    // would give -10 and a different sum.
    p.binop(KU_BINARY_OP_SUBTRACT).binop(KU_BINARY_OP_ADD);
    // The running sum stays on the stack below the call and must survive it.
    p.call1(note_fun(), 4).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL) << text_of(p.exception(), PRINT_EXC);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 10 + 3 + 3 + 10);
    EXPECT_EQ(events, (std::vector<std::string>{"enter 3", "enter 3", "4"}));
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);

    Program gone;
    // Relies on the x that the program above stored: globals are shared by separate programs.
    gone.name(KU_BC_DELETE_GLOBAL, "x").name(KU_BC_LOAD_GLOBAL, "x").op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(gone.run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ku_obj_get_type(gone.exception()), &ku_type_NameError);
}

TEST_F(Vm, UnassignedOpcodeIsReportedAtOnce) {
    // Even inside a protected block: no handler runs, no traceback entry.
    Program p;
    // If the handler were entered the program would return 1 normally, so the exception result
    // alone proves that it was skipped.
    p.jump(KU_BC_SETUP_EXCEPT, L0).op(0x00).label(L0).integer(1).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(text_of(p.exception(), PRINT_EXC), "NotImplementedError: opcode");
    EXPECT_TRUE(traceback_of(p.exception()).empty());
}

// ---------------------------------------------------------------------------
// Control flow and loops.

TEST_F(Vm, ShortCircuitJumpsKeepOrPopTheValue) {
    struct {
        uint8_t opcode;
        ku_int_t a, b, expected;
    } cases[] = {
        {KU_BC_JUMP_IF_TRUE_OR_POP, 0, 7, 7},  // 0 or 7
        {KU_BC_JUMP_IF_TRUE_OR_POP, 3, 7, 3},  // 3 or 7
        {KU_BC_JUMP_IF_FALSE_OR_POP, 0, 7, 0}, // 0 and 7
        {KU_BC_JUMP_IF_FALSE_OR_POP, 3, 7, 7}, // 3 and 7
    };
    for (const auto &c : cases) {
        Program p;
        // A taken jump keeps the tested value as the result; otherwise it is popped before b is
        // pushed. Either way one value remains: for 0 or 7, the 0 goes and 7 is returned.
        p.integer(c.a).jump(c.opcode, L0).integer(c.b).label(L0).op(KU_BC_RETURN_VALUE);
        ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
        EXPECT_EQ(ku_obj_small_int_value(p.result()), c.expected);
        EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
    }
}

// x = 0; i = 0; while i < n: i += 1; x += i  (as do-while with the test at the end)
Program &sum_loop(Program &p, ku_int_t n) {
    // Local 0 is the sum and local 1 the counter. The first jump goes straight to the test, so n =
    // 0 returns 0 without entering the body.
    p.integer(0).store(0).integer(0).store(1).jump(KU_BC_JUMP, L1);
    p.label(L0).load(1).integer(1).binop(KU_BINARY_OP_INPLACE_ADD).store(1);
    p.load(0).load(1).binop(KU_BINARY_OP_INPLACE_ADD).store(0);
    // The jump back to L0 has a negative distance, which exercises the biased operand.
    p.label(L1).load(1).integer(n).binop(KU_BINARY_OP_LESS).jump(KU_BC_POP_JUMP_IF_TRUE, L0);
    return p.load(0).op(KU_BC_RETURN_VALUE);
}

TEST_F(Vm, WhileLoop) {
    // 300 does not fit the one-byte integer form, so the limit is loaded through an operand in
    // that round.
    for (ku_int_t n : {0, 1, 10, 300}) {
        Program p;
        ASSERT_EQ(sum_loop(p, n).run(), KU_VM_RETURN_NORMAL);
        EXPECT_EQ(ku_obj_small_int_value(p.result()), n * (n + 1) / 2);
    }
}

TEST_F(Vm, SmallIntArithmeticAndLocalsAllocateNothing) {
    Program p;
    // Building comes before the first reading so that only the run itself is measured. The sum,
    // 12502500, remains a small integer and so needs no heap object.
    sum_loop(p, 5000).build();
    size_t before = used_bytes();
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 5000 * 5001 / 2);
    EXPECT_EQ(used_bytes(), before);
}

TEST_F(Vm, ForLoopOverTupleKeepsItsIteratorOnTheStack) {
    ku_obj_t items[] = {ku_obj_new_small_int(3), ku_obj_new_small_int(4), ku_obj_new_small_int(5)};
    ku_obj_t tuple = ku_obj_new_tuple(3, items);
    Program p;
    p.integer(0).store(0).obj(tuple).op(KU_BC_GET_ITER_STACK);
    // FOR_ITER pushes the next item, or drops the iterator and jumps to L1. The item is added to
    // the sum and stored, so the stack is level again at the jump back.
    p.label(L0).jump(KU_BC_FOR_ITER, L1).load(0).binop(KU_BINARY_OP_INPLACE_ADD).store(0);
    p.jump(KU_BC_JUMP, L0).label(L1).load(0).op(KU_BC_RETURN_VALUE);
    p.build();
    size_t before = used_bytes();
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 12);
    EXPECT_EQ(used_bytes(), before);
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, StopIterationFromTheIteratorEndsTheLoop) {
    ku_obj_t it = new_native<counter_t>(&counter_type, {{&counter_type}, 1, 4});
    Program p;
    p.integer(0).store(0).obj(it).op(KU_BC_GET_ITER_STACK);
    // The exception raised inside the native iterator has to act like ordinary exhaustion and take
    // the jump to L1.
    p.label(L0).jump(KU_BC_FOR_ITER, L1).load(0).binop(KU_BINARY_OP_INPLACE_ADD).store(0);
    p.jump(KU_BC_JUMP, L0).label(L1).load(0).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1 + 2 + 3);
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, StopIterationRaisedInTheLoopBodyPropagates) {
    ku_obj_t it = new_native<counter_t>(&counter_type, {{&counter_type}, 1, 4});
    Program p;
    p.obj(it).op(KU_BC_GET_ITER_STACK).label(L0).jump(KU_BC_FOR_ITER, L1).op(KU_BC_POP_TOP);
    // This StopIteration comes from the body while the iterator still has items. Taking it for the
    // end of the loop would return None from L1.
    p.obj(type_obj(&ku_type_StopIteration)).op(KU_BC_RAISE_OBJ);
    p.label(L1).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ku_obj_get_type(p.exception()), &ku_type_StopIteration);
}

// ---------------------------------------------------------------------------
// Exception handlers.

// try: raise [raised]  except [caught]: return 1  (the compiler's layout)
Program &try_except(Program &p, const ku_obj_type_t *raised, const ku_obj_type_t *caught) {
    p.jump(KU_BC_SETUP_EXCEPT, L0).line(2).obj(type_obj(raised)).op(KU_BC_RAISE_OBJ);
    // The handler starts with the exception on the stack. The match uses up the copy, leaving the
    // original for a clause that binds it or for END_FINALLY to raise again.
    p.label(L0).line(3).op(KU_BC_DUP_TOP).obj(type_obj(caught));
    p.binop(KU_BINARY_OP_EXCEPTION_MATCH).jump(KU_BC_POP_JUMP_IF_FALSE, L1);
    // POP_EXCEPT_JUMP ends the handler and leaves for L2. The result travels in local 0, as the
    // stack is brought back to its level before the try.
    p.op(KU_BC_POP_TOP).integer(1).store(0).jump(KU_BC_POP_EXCEPT_JUMP, L2);
    p.label(L1).op(KU_BC_END_FINALLY).label(L2).load(0).op(KU_BC_RETURN_VALUE);
    return p;
}

TEST_F(Vm, ExceptClauseCatchesMatchingException) {
    Program p;
    // KeyError derives from LookupError, so this is a match by base class and not by identity.
    ASSERT_EQ(try_except(p, &ku_type_KeyError, &ku_type_LookupError).run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1);
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, UnmatchedExceptionLeavesWithOneTracebackLine) {
    // END_FINALLY passes it on without a second line.
    Program p;
    ASSERT_EQ(try_except(p, &ku_type_ValueError, &ku_type_KeyError).run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ku_obj_get_type(p.exception()), &ku_type_ValueError);
    std::vector<size_t> tb = traceback_of(p.exception());
    ASSERT_EQ(tb.size(), 3u);
    EXPECT_EQ(tb[0], qstr_from_str("prog.py"));
    EXPECT_EQ(tb[1], 2u);
    EXPECT_EQ(tb[2], qstr_from_str("fun"));
}

TEST_F(Vm, NestedHandlersInnerMissOuterCatches) {
    // try: (try: raise ValueError except KeyError: ...) except ValueError: return 2
    Program p;
    // Set up first, so this is the outer block; the END_FINALLY at L1 has to find it once the
    // inner one is used up.
    p.jump(KU_BC_SETUP_EXCEPT, L3);
    p.jump(KU_BC_SETUP_EXCEPT, L0).obj(type_obj(&ku_type_ValueError)).op(KU_BC_RAISE_OBJ);
    p.label(L0).op(KU_BC_DUP_TOP).obj(type_obj(&ku_type_KeyError));
    p.binop(KU_BINARY_OP_EXCEPTION_MATCH).jump(KU_BC_POP_JUMP_IF_FALSE, L1);
    p.op(KU_BC_POP_TOP).integer(1).op(KU_BC_RETURN_VALUE);
    p.label(L1).op(KU_BC_END_FINALLY);
    p.label(L3).op(KU_BC_DUP_TOP).obj(type_obj(&ku_type_ValueError));
    p.binop(KU_BINARY_OP_EXCEPTION_MATCH).jump(KU_BC_POP_JUMP_IF_FALSE, L4);
    // Stores the exception in local 1 instead of dropping it, so that the test can inspect it
    // after the return.
    p.store(1).integer(2).store(0).jump(KU_BC_POP_EXCEPT_JUMP, L5);
    p.label(L4).op(KU_BC_END_FINALLY).label(L5).load(0).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 2);
    // Local 1 is state[n_state - 2]. Its traceback still has one entry after the second trip
    // through a handler.
    EXPECT_EQ(traceback_of(p.state()->state[p.state()->n_state - 2]).size(), 3u);
    EXPECT_EQ(p.state()->exc_sp_idx, 0);
}

// try: raise KeyError  except: [handler body]
Program &in_handler(Program &p) {
    // The body that follows starts with the exception popped but the handler still active, which
    // is what lets a new raise find its context. There is no exit code, so the body has to leave
    // by itself.
    p.jump(KU_BC_SETUP_EXCEPT, L0).obj(type_obj(&ku_type_KeyError)).op(KU_BC_RAISE_OBJ);
    return p.label(L0).op(KU_BC_POP_TOP);
}

TEST_F(Vm, RaiseInsideExceptChainsTheContext) {
    Program p;
    in_handler(p).obj(type_obj(&ku_type_ValueError)).op(KU_BC_RAISE_OBJ);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    ku_obj_exception_t *exc = ku_obj_exception_get_native(p.exception());
    EXPECT_EQ(exc->base.type, &ku_type_ValueError);
    ASSERT_NE(exc->context, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc->context), &ku_type_KeyError);
    // The link is the implicit one; a cause is set only by an explicit raise from.
    EXPECT_EQ(exc->cause, KU_OBJ_VOID);
}

TEST_F(Vm, ErrorOfAnOperationInsideExceptAlsoChains) {
    Program p;
    // Here the error comes out of a runtime call and not from a raise opcode, so chaining must
    // happen where exceptions are caught in general.
    in_handler(p).name(KU_BC_LOAD_GLOBAL, "no_such_name").op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    ku_obj_exception_t *exc = ku_obj_exception_get_native(p.exception());
    EXPECT_EQ(exc->base.type, &ku_type_NameError);
    ASSERT_NE(exc->context, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc->context), &ku_type_KeyError);
}

TEST_F(Vm, RaiseFromNoneSetsTheCauseAndSuppressesTheContext) {
    Program p;
    in_handler(p).obj(type_obj(&ku_type_ValueError)).op(KU_BC_LOAD_CONST_NONE);
    p.op(KU_BC_RAISE_FROM);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    ku_obj_exception_t *exc = ku_obj_exception_get_native(p.exception());
    // None as the cause is stored as no cause plus the suppress flag. The KeyError is still kept
    // as context and is merely marked as not to be shown.
    EXPECT_EQ(exc->cause, KU_OBJ_VOID);
    EXPECT_TRUE(exc->suppress_context);
    EXPECT_NE(exc->context, KU_OBJ_VOID);
}

TEST_F(Vm, BareRaiseReraisesWithoutANewTracebackLine) {
    Program p;
    in_handler(p).op(KU_BC_RAISE_LAST);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ku_obj_get_type(p.exception()), &ku_type_KeyError);
    // Three values are one entry, the original raise; RAISE_LAST added none.
    EXPECT_EQ(traceback_of(p.exception()).size(), 3u);
}

TEST_F(Vm, BareRaiseOutsideAHandler) {
    Program p;
    p.line(4).op(KU_BC_RAISE_LAST);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(text_of(p.exception(), PRINT_EXC),
              "RuntimeError: no active exception to reraise");
    std::vector<size_t> tb = traceback_of(p.exception());
    ASSERT_EQ(tb.size(), 3u);
    EXPECT_EQ(tb[1], 4u);
}

TEST_F(Vm, TracebackLineComesFromTheLineTable) {
    // Segments on these lines; the one at [i] raises. The steps use both
    // entry forms of the table (small advances and two-byte ones).
    const size_t lines[] = {1, 2, 5, 40, 300, 301};
    for (size_t i = 0; i < std::size(lines); ++i) {
        Program p;
        for (size_t k = 0; k < std::size(lines); ++k) {
            // On the way from 1 to 301 the steps are 1, 3, 35, 260 and 1 lines. Steps of 1 and 3
            // fit one byte together with the 20 code bytes, while 35 and 260 need the two-byte
            // form after them.
            p.line(lines[k]);
            if (k == i) {
                // the next line starts right after the raising opcode
                p.obj(type_obj(&ku_type_ValueError)).op(KU_BC_RAISE_OBJ);
                p.line(lines[k] + 1).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
                break;
            }
            // 20 bytes of filler, more than one small table entry covers
            for (int j = 0; j < 10; ++j) {
                p.integer(0).op(KU_BC_POP_TOP);
            }
        }
        ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
        std::vector<size_t> tb = traceback_of(p.exception());
        ASSERT_EQ(tb.size(), 3u);
        EXPECT_EQ(tb[1], lines[i]) << "segment " << i;
    }
}

// ---------------------------------------------------------------------------
// finally and with.

TEST_F(Vm, ReturnInsideTryFinallyRunsTheFinally) {
    // try: return 1  finally: note(2)
    Program p;
    // The None after the return is what a try body that ends normally would push to tell
    // END_FINALLY that nothing is pending. The return does not reach it.
    p.jump(KU_BC_SETUP_FINALLY, L0).integer(1).op(KU_BC_RETURN_VALUE).op(KU_BC_LOAD_CONST_NONE);
    p.label(L0).call1(note_fun(), 2).op(KU_BC_END_FINALLY);
    p.op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    // The 1 must be held while the finally body makes a call of its own on the same stack.
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"2"}));
}

TEST_F(Vm, ReturnFromForLoopInsideTryFinallyDropsTheIterator) {
    // try: for x in (3, 4): return x  finally: note(9)
    ku_obj_t items[] = {ku_obj_new_small_int(3), ku_obj_new_small_int(4)};
    Program p;
    p.jump(KU_BC_SETUP_FINALLY, L2).obj(ku_obj_new_tuple(2, items)).op(KU_BC_GET_ITER_STACK);
    // The return happens with the iterator still below the value. Before the finally body runs,
    // the stack has to be cut back to the level of the try, keeping the 3.
    p.label(L0).jump(KU_BC_FOR_ITER, L1).op(KU_BC_RETURN_VALUE).label(L1);
    p.op(KU_BC_LOAD_CONST_NONE).label(L2).call1(note_fun(), 9).op(KU_BC_END_FINALLY);
    p.op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 3);
    EXPECT_EQ(events, (std::vector<std::string>{"9"}));
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, ReturnInsideFinallySilencesTheException) {
    // try: raise ValueError  finally: return 7
    Program p;
    p.jump(KU_BC_SETUP_FINALLY, L0).obj(type_obj(&ku_type_ValueError)).op(KU_BC_RAISE_OBJ);
    // The handler is entered with the exception on the stack and returns without reaching
    // END_FINALLY, so the return itself has to discard what is pending.
    p.label(L0).integer(7).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 7);
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, ReturnInsideFinallyReplacesAnEarlierReturn) {
    // try: return 1  finally: return 2
    Program p;
    p.jump(KU_BC_SETUP_FINALLY, L0).integer(1).op(KU_BC_RETURN_VALUE).op(KU_BC_LOAD_CONST_NONE);
    // The second return finds the first one pending and must drop it together with its value.
    p.label(L0).integer(2).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 2);
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, ExceptionPassesThroughFinally) {
    // try: raise KeyError  finally: note(5)
    Program p;
    p.jump(KU_BC_SETUP_FINALLY, L0).obj(type_obj(&ku_type_KeyError)).op(KU_BC_RAISE_OBJ);
    p.op(KU_BC_LOAD_CONST_NONE).label(L0).call1(note_fun(), 5).op(KU_BC_END_FINALLY);
    p.op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ku_obj_get_type(p.exception()), &ku_type_KeyError);
    EXPECT_EQ(traceback_of(p.exception()).size(), 3u);
    EXPECT_EQ(events, (std::vector<std::string>{"5"}));
}

TEST_F(Vm, ReturnRunsNestedFinallyBlocksInnermostFirst) {
    // try: (try: return 1 finally: note(1)) finally: note(2)
    Program p(4, 12, 2);
    // The outer block is pushed first. The return is intercepted by L0, and the END_FINALLY there
    // resumes it, only to be intercepted again by L1.
    p.jump(KU_BC_SETUP_FINALLY, L1).jump(KU_BC_SETUP_FINALLY, L0).integer(1).op(KU_BC_RETURN_VALUE);
    p.op(KU_BC_LOAD_CONST_NONE).label(L0).call1(note_fun(), 1).op(KU_BC_END_FINALLY);
    p.op(KU_BC_LOAD_CONST_NONE).label(L1).call1(note_fun(), 2).op(KU_BC_END_FINALLY);
    p.op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"1", "2"}));
}

TEST_F(Vm, BreakOutOfTryFinallyInsideForLoop) {
    // for x in (1, 2, 3): try: if x == 2: break  finally: note(x)
    // return x
    ku_obj_t items[] = {ku_obj_new_small_int(1), ku_obj_new_small_int(2), ku_obj_new_small_int(3)};
    Program p;
    p.obj(ku_obj_new_tuple(3, items)).op(KU_BC_GET_ITER_STACK);
    p.label(L0).jump(KU_BC_FOR_ITER, L1).store(0).jump(KU_BC_SETUP_FINALLY, L2);
    p.load(0).integer(2).binop(KU_BINARY_OP_EQUAL).jump(KU_BC_POP_JUMP_IF_FALSE, L3);
    // The low bits ask for one block to be unwound and the flag for the loop's iterator to be
    // dropped as well. Without the flag the iterator would still be on the stack at L4.
    p.unwind(L4, 1 | KU_BC_UNWIND_JUMP_FOR_LOOP);
    p.label(L3).op(KU_BC_LOAD_CONST_NONE).label(L2);
    p.obj(note_fun()).load(0).op_uint(KU_BC_CALL_FUNCTION, 1).op(KU_BC_POP_TOP);
    // For x = 1 the None from L3 lets control go on to the jump back; for x = 2 END_FINALLY
    // completes the break to L4 instead.
    p.op(KU_BC_END_FINALLY).jump(KU_BC_JUMP, L0);
    // Exhaustion and break can share this offset because the iterator is gone on both paths.
    p.label(L1).label(L4).load(0).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 2);
    EXPECT_EQ(events, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

// with [outer] as x: with [inner] as y: [body]   -- then note(100); return 5
Program &nested_with(Program &p, ku_obj_t outer, ku_obj_t inner,
                     const std::function<void(Program &)> &body) {
    // SETUP_WITH enters the manager and leaves the result of __enter__ on top; the store takes it
    // off, so the body starts on top of the with block's own state.
    p.obj(outer).jump(KU_BC_SETUP_WITH, L1).store(0);
    p.obj(inner).jump(KU_BC_SETUP_WITH, L0).store(1);
    body(p);
    // Falling out of the body pushes None, which the cleanup passes on as a normal exit. [body]
    // must therefore leave the stack level, or leave for good.
    p.op(KU_BC_LOAD_CONST_NONE).label(L0).op(KU_BC_WITH_CLEANUP).op(KU_BC_END_FINALLY);
    p.op(KU_BC_LOAD_CONST_NONE).label(L1).op(KU_BC_WITH_CLEANUP).op(KU_BC_END_FINALLY);
    p.label(L2).call1(note_fun(), 100).integer(5).op(KU_BC_RETURN_VALUE);
    return p;
}

TEST_F(Vm, BreakOutOfTwoWithBlocksExitsInnermostFirst) {
    ku_obj_t a = new_native<manager_t>(&manager_type, {{&manager_type}, 1, false});
    ku_obj_t b = new_native<manager_t>(&manager_type, {{&manager_type}, 2, false});
    Program p;
    // Two blocks are unwound and there is no loop, so the flag is absent. L2 lies after both
    // cleanups, and control arrives there once both have run.
    nested_with(p, a, b, [](Program &q) { q.unwind(L2, 2); });
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 5);
    EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "enter 2", "exit 2 None", "exit 1 None",
                                                "100"}));
    EXPECT_EQ(p.state()->sp, &p.state()->state[0]);
}

TEST_F(Vm, NormalExitAndReturnThroughWithBlocks) {
    ku_obj_t a = new_native<manager_t>(&manager_type, {{&manager_type}, 1, false});
    ku_obj_t b = new_native<manager_t>(&manager_type, {{&manager_type}, 2, false});
    Program normal;
    nested_with(normal, a, b, [](Program &) {});
    ASSERT_EQ(normal.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(normal.result()), 5);
    EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "enter 2", "exit 2 None", "exit 1 None",
                                                "100"}));
    events.clear();
    Program ret;
    // A return resumes after the two exits and skips the code at L2, so 100 is missing from the
    // log.
    nested_with(ret, a, b, [](Program &q) { q.integer(-3).op(KU_BC_RETURN_VALUE); });
    ASSERT_EQ(ret.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(ret.result()), -3);
    EXPECT_EQ(events,
              (std::vector<std::string>{"enter 1", "enter 2", "exit 2 None", "exit 1 None"}));
}

TEST_F(Vm, WithBodyRaisingPassesTheExceptionToExit) {
    // The inner manager swallows or not; the outer never does.
    for (bool swallow : {true, false}) {
        events.clear();
        ku_obj_t a = new_native<manager_t>(&manager_type, {{&manager_type}, 1, false});
        ku_obj_t b = new_native<manager_t>(&manager_type, {{&manager_type}, 2, swallow});
        Program p;
        nested_with(p, a, b, [](Program &q) {
            q.obj(type_obj(&ku_type_ValueError)).op(KU_BC_RAISE_OBJ);
        });
        // Once the inner manager swallows the error, control goes on after its with block and the
        // outer manager sees a normal exit. Otherwise the same exception reaches both.
        if (swallow) {
            ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
            EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "enter 2", "exit 2 ValueError",
                                                        "exit 1 None", "100"}));
        } else {
            ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
            EXPECT_EQ(ku_obj_get_type(p.exception()), &ku_type_ValueError);
            EXPECT_EQ(traceback_of(p.exception()).size(), 3u);
            EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "enter 2", "exit 2 ValueError",
                                                        "exit 1 ValueError"}));
        }
    }
}

// ---------------------------------------------------------------------------
// Pending work at jumps.

struct interrupter_t {
    // The queue links to this node, so it must outlive the call that adds it; that is why the
    // struct is a global and not a local of the test.
    background_callback_t cb;
    int runs;
    int interrupt_at;
} interrupter;

void interrupter_run(void *) {
    // Counts first, so interrupt_at = 5 means the fifth run. That run does not queue itself again,
    // which leaves nothing behind for later tests.
    if (++interrupter.runs == interrupter.interrupt_at) {
        ku_sched_keyboard_interrupt();
    } else {
        background_callback_add(&interrupter.cb, interrupter_run, nullptr);
    }
}

TEST_F(Vm, EndlessLoopIsInterruptedAtAJump) {
    // while True: pass, with a background callback that runs at every jump
    // and schedules the interrupt on its fifth run.
    interrupter = {};
    interrupter.interrupt_at = 5;
    background_callback_add(&interrupter.cb, interrupter_run, nullptr);
    Program p;
    // The loop is a single jump, so the pending check at jumps is the one place where the callback
    // can run and the exception can be noticed.
    p.integer(0).op(KU_BC_POP_TOP).line(3).label(L0).jump(KU_BC_JUMP, L0);
    ASSERT_EQ(p.run(), KU_VM_RETURN_EXCEPTION);
    // Identity is checked, not just the type: the interrupt is one exception object held in the
    // interpreter state.
    EXPECT_EQ(p.exception(), KU_STATE_VM(ku_kbd_exception));
    EXPECT_EQ(interrupter.runs, 5);
    // Raising it must also clear it, or the next jump would raise it again.
    EXPECT_EQ(KU_STATE_THREAD(ku_pending_exception), KU_OBJ_VOID);
    std::vector<size_t> tb = traceback_of(p.exception());
    ASSERT_EQ(tb.size(), 3u);
    EXPECT_EQ(tb[1], 3u);
}

TEST_F(Vm, InterruptIsCaughtByAnExceptClause) {
    interrupter = {};
    interrupter.interrupt_at = 2;
    background_callback_add(&interrupter.cb, interrupter_run, nullptr);
    Program p;
    // The block is set up outside the loop, so the interrupt raised at the jump is handled like an
    // exception from an ordinary opcode in the try body.
    p.jump(KU_BC_SETUP_EXCEPT, L1).label(L0).jump(KU_BC_JUMP, L0);
    p.label(L1).op(KU_BC_DUP_TOP).obj(type_obj(&ku_type_KeyboardInterrupt));
    p.binop(KU_BINARY_OP_EXCEPTION_MATCH).jump(KU_BC_POP_JUMP_IF_FALSE, L2);
    p.op(KU_BC_POP_TOP).integer(1).store(0).jump(KU_BC_POP_EXCEPT_JUMP, L3);
    p.label(L2).op(KU_BC_END_FINALLY).label(L3).load(0).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1);
}

TEST_F(Vm, StraightLineCodeIsNotInterrupted) {
    ku_sched_keyboard_interrupt();
    Program p;
    p.integer(1).integer(2).binop(KU_BINARY_OP_ADD).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 3);
    // With no jump in the program the interrupt is still waiting at the end; TearDown() clears it.
    EXPECT_EQ(KU_STATE_THREAD(ku_pending_exception), KU_STATE_VM(ku_kbd_exception));
}

// ---------------------------------------------------------------------------
// Generators.

TEST_F(Vm, YieldSuspendsAndResumesTheFrame) {
    // try: x = yield 10; yield x + 1  except ValueError: return 99
    Program p;
    // The store after the yield takes whatever value send() put in place of the yielded 10.
    p.jump(KU_BC_SETUP_EXCEPT, L0).integer(10).op(KU_BC_YIELD_VALUE).store(0);
    p.load(0).integer(1).binop(KU_BINARY_OP_ADD).op(KU_BC_YIELD_VALUE).op(KU_BC_POP_TOP);
    p.jump(KU_BC_POP_EXCEPT_JUMP, L1);
    p.label(L0).op(KU_BC_DUP_TOP).obj(type_obj(&ku_type_ValueError));
    p.binop(KU_BINARY_OP_EXCEPTION_MATCH).jump(KU_BC_POP_JUMP_IF_FALSE, L2);
    p.op(KU_BC_POP_TOP).integer(99).op(KU_BC_RETURN_VALUE);
    p.label(L2).op(KU_BC_END_FINALLY);
    p.label(L1).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);

    ASSERT_EQ(p.run(), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 10);
    // The try block is still recorded in the suspended frame, which is what allows a later throw
    // to find its handler.
    EXPECT_EQ(p.state()->exc_sp_idx, 1);
    ASSERT_EQ(p.send(ku_obj_new_small_int(5)), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 6);
    // throw() at the second yield: the handler in the frame catches it
    ASSERT_EQ(p.run(type_obj(&ku_type_ValueError)), KU_VM_RETURN_NORMAL);
    // The handler returns from inside the except clause, so 99 arrives as a normal return and not
    // as another yield.
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 99);
}

TEST_F(Vm, YieldFromANativeIterator) {
    ku_obj_t items[] = {ku_obj_new_small_int(1), ku_obj_new_small_int(2)};
    Program p;
    // The None on top of the iterator is the first value to send, as starting a sub-iterator
    // requires. After each yield, send() replaces the yielded item in the same slot.
    p.obj(ku_obj_new_tuple(2, items)).op(KU_BC_GET_ITER).op(KU_BC_LOAD_CONST_NONE);
    p.op(KU_BC_YIELD_FROM).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1);
    ASSERT_EQ(p.send(ku_const_none), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 2);
    ASSERT_EQ(p.send(ku_const_none), KU_VM_RETURN_NORMAL);
    // A native iterator that just runs out carries no value, so the yield from expression is None.
    EXPECT_EQ(p.result(), ku_const_none);
}

TEST_F(Vm, YieldFromTakesTheValueOfStopIteration) {
    ku_obj_t sub = new_native<delegate_t>(&delegate_type, {{&delegate_type}, 0});
    Program p;
    p.obj(sub).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_YIELD_FROM).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 0);
    ASSERT_EQ(p.send(ku_const_none), KU_VM_RETURN_YIELD);
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 1);
    ASSERT_EQ(p.send(ku_const_none), KU_VM_RETURN_NORMAL);
    // The third step raises StopIteration(7) inside the delegate; the 7 takes the place of the
    // sub-iterator on the stack and is returned.
    EXPECT_EQ(ku_obj_small_int_value(p.result()), 7);
}

TEST_F(Vm, GeneratorExitThrownIntoYieldFromStillClosesTheFrame) {
    ku_obj_t sub = new_native<delegate_t>(&delegate_type, {{&delegate_type}, 0});
    Program p;
    p.obj(sub).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_YIELD_FROM).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(p.run(), KU_VM_RETURN_YIELD);
    // the sub-iterator closes quietly, the frame raises GeneratorExit anyway
    ASSERT_EQ(p.run(type_obj(&ku_type_GeneratorExit)), KU_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ku_obj_get_type(p.exception()), &ku_type_GeneratorExit);
    // The close method was called once before the exception left the frame.
    EXPECT_EQ(events, (std::vector<std::string>{"close"}));
}

// ---------------------------------------------------------------------------
// Slices for immediate subscription.

TEST_F(Vm, SliceOfAStackSliceTypeIsBuiltInTheCFrame) {
    // The symbol is weak, so its address is null when nothing defines it. This has to be tested
    // before the type is used.
    if (&ku_type_slice == nullptr) {
        GTEST_SKIP() << "the slice type is not in the build yet";
    }
    ku_obj_t target = new_native<sliced_t>(&sliced_type, {{&sliced_type}});
    Program load;
    // The target lies below the three slice parts, pushed as start, stop and step, so BUILD_SLICE
    // leaves target and slice in the order that the load expects.
    load.obj(target).integer(1).integer(9).integer(2).op_uint(KU_BC_BUILD_SLICE, 3);
    load.op(KU_BC_LOAD_SUBSCR).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(load.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ku_obj_small_int_value(load.result()), 42);
    EXPECT_EQ(load.state()->sp, &load.state()->state[0]);
    // The slice must not have been allocated: a type with the stack-slice flag is given one that
    // lasts for the call alone.
    EXPECT_FALSE(slice_seen.on_heap);
    EXPECT_EQ(slice_seen.words[0], type_obj(&ku_type_slice));
    EXPECT_EQ(slice_seen.words[1], ku_obj_new_small_int(1));
    EXPECT_EQ(slice_seen.words[2], ku_obj_new_small_int(9));
    EXPECT_EQ(slice_seen.words[3], ku_obj_new_small_int(2));
    EXPECT_EQ(slice_seen.value, KU_OBJ_MARKER);

    // target[3:4] = 8, then return None
    Program store;
    // A store expects the value deepest, then the target, then the index, so 8 is pushed first.
    store.integer(8).obj(target).integer(3).integer(4).op_uint(KU_BC_BUILD_SLICE, 2);
    store.op(KU_BC_STORE_SUBSCR).op(KU_BC_LOAD_CONST_NONE).op(KU_BC_RETURN_VALUE);
    ASSERT_EQ(store.run(), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(store.state()->sp, &store.state()->state[0]);
    EXPECT_FALSE(slice_seen.on_heap);
    EXPECT_EQ(slice_seen.words[1], ku_obj_new_small_int(3));
    // With two parts there is no step, and the slice must say None there and not keep the 2 of the
    // earlier load.
    EXPECT_EQ(slice_seen.words[3], ku_const_none);
    EXPECT_EQ(slice_seen.value, ku_obj_new_small_int(8));
}

} // namespace
