// Compiler tests. A source is parsed and compiled to raw codes, and the
// bytecode of one function is rendered as a line of instructions:
//   int 3          a small integer (folded or operand form)
//   load_fast 1    a fast local by number (the same for store_/delete_)
//   load_name x    a name, attribute, method or import by its text
//   str 'a'        an interned string constant; obj <repr> an object constant
//   binop +  unop not     an operator by its symbol
//   pop_jump_if_false L1  a jump to the label at the start of "L1:"
// Labels are numbered in code order over the targets of the function's
// jumps. The expectations follow from the code each construct produces
// (one handler per rule) and from where each name lives.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "tests/unit/support/interpreter.h"

namespace {

// Fixture for tests that compile a source and, in some cases, run the result. The base class is
// set up first, and then the value stack is installed, which the calls made by run_src() need.
class CompileTest : public InterpreterTest<256 * 1024> {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        ku_pystack_init(pystack, pystack + sizeof(pystack));
    }
    // One buffer serves the whole class of tests, because it is static; SetUp() points the value
    // stack at its start again, so tests do not depend on what an earlier one left there. The
    // alignment matters because the bytes are used to hold machine words.
    alignas(8) static inline uint8_t pystack[16 * 1024];
};

// Indexed by the distance of an opcode from KU_BC_BINARY_OP_MULTI, so the order must follow the
// operator numbering. The in-place forms run from 9 to 21 and their plain forms lie 13 further on:
// "+=" is 14 and "+" is 27. "not in" and "is not" have no entry, since they compile to "in" or
// "is" followed by a unary not.
const char *const binary_op_text[] = {
    "<",   ">",   "==", "<=", ">=", "!=", "in",  "is", "exc_match", "|=",  "^=", "&=",
    "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=",        "**=", "|",  "^",
    "&",   "<<",  ">>", "+",  "-",  "*",  "@",   "//", "/",         "%",   "**"};
// Catches an operator added to or dropped from the numbering, but it compares the count alone; a
// change of order has to be carried over to the table by hand.
static_assert(sizeof(binary_op_text) / sizeof(binary_op_text[0]) == KU_BC_BINARY_OP_MULTI_NUM);
const char *const unary_op_text[] = {"+", "-", "~", "not"};

// The outcome of one compilation. An empty error means success, and rc may then be used; after a
// failure rc is null, which is why callers test error before they look into the code.
struct compiled_t {
    ku_raw_code_t *rc = nullptr;
    ku_module_context_t *context = nullptr;
    std::string error; // "Type: message" when compiling (or parsing) raised
    // Stays 0, and error_block stays empty, when the exception carries no traceback entry.
    size_t error_line = 0;
    std::string error_block;
};

// Compiles a source and turns an exception into data, so that a test can compare it. With repl
// set, the input is parsed as a single interactive statement whatever kind says. The context
// receives the constant tables that the bytecode refers to by index, so it is returned together
// with the code.
compiled_t compile_src(const std::string &src, bool repl = false,
                       ku_parse_input_kind_t kind = KU_PARSE_FILE_INPUT) {
    compiled_t out;
    out.context = static_cast<ku_module_context_t *>(m_malloc0(sizeof(ku_module_context_t)));
    nlr_buf_t nlr;
    // nlr_push() returns 0 when the handler is installed, and a second time, with another value,
    // when something below raises. Hence the else branch is the catch block, and nlr_pop() belongs
    // to the path without an exception.
    if (nlr_push(&nlr) == 0) {
        ku_lexer_t *lex =
            ku_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        ku_parse_tree_t tree = ku_parse(lex, repl ? KU_PARSE_SINGLE_INPUT : kind);
        out.rc = ku_compile_to_raw_code(&tree, qstr_from_str("<test>"), repl, out.context);
        nlr_pop();
    } else {
        auto exc = static_cast<ku_obj_t>(nlr.ret_val);
        out.error = text_of(exc, PRINT_EXC);
        size_t n = 0;
        size_t *values = nullptr;
        ku_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            out.error_line = values[1];
            out.error_block = values[2] != 0 ? qstr_str(values[2]) : "";
        }
    }
    return out;
}

// Bytecode holds indices into the module's string table instead of the strings themselves. One
// table serves the module and the functions nested in it, so the same context works for every raw
// code of a compilation.
std::string qstr_at(const compiled_t &c, size_t index) {
    return qstr_str(c.context->constants.qstr_table[index]);
}

std::string rc_name(const compiled_t &c, const ku_raw_code_t *rc) {
    ku_bc_prelude_t prelude;
    // The name is not a member of the raw code but part of the prelude that precedes its
    // instructions, so the prelude has to be decoded first.
    ku_bc_prelude_decode(rc->fun_data, &prelude);
    return qstr_at(c, prelude.name_idx);
}

// Counts the children of a raw code: the C operands of its bytecode.
size_t child_count(const ku_raw_code_t *rc);

// The raw code whose simple name is [name], searched depth first.
const ku_raw_code_t *find_rc(const compiled_t &c, const ku_raw_code_t *rc,
                             const std::string &name) {
    // A raw code is tested before its children, so the outermost match wins, and of two siblings
    // with the same name the earlier one is found. The root itself answers to "<module>".
    if (rc_name(c, rc) == name) {
        return rc;
    }
    // The number of children is not read from the raw code; child_count() derives it from the
    // operands of the instructions, which keeps the index within the children the code really
    // refers to.
    for (size_t i = 0; i < child_count(rc); ++i) {
        const ku_raw_code_t *found = find_rc(c, rc->children[i], name);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// One decoded instruction.
struct insn_t {
    size_t offset;
    const ku_bc_opcode_info_t *info;
    uint8_t opcode;
    // Its meaning depends on the format: an index into the string table, the object table or the
    // children, or a plain number such as a count or a local.
    ku_uint_t uint_arg;
    // Filled for the SINT format and 0 otherwise; jump offsets go to jump_target instead, already
    // made absolute.
    ku_int_t sint_arg;
    size_t jump_target; // for jumps: the bytecode offset jumped to
    // The extra byte after the main operand: the number of closed-over variables for make_closure,
    // and the unwind information for unwind_jump.
    uint8_t byte_arg;
};

// Splits the bytecode of one function into instructions, taking the operand layout from the opcode
// table and not from a list of opcodes. This lets child_count() and code_text() work on finished
// records. Offsets count from the first opcode, after the prelude, as jump targets and the line
// table also do.
std::vector<insn_t> decode(const ku_raw_code_t *rc) {
    ku_bc_prelude_t prelude;
    ku_bc_prelude_decode(rc->fun_data, &prelude);
    const uint8_t *code = prelude.opcodes;
    // The block is zeroed past the code, and no opcode is 0.
    const uint8_t *end = rc->fun_data + gc_nbytes(rc->fun_data);
    std::vector<insn_t> out;
    for (const uint8_t *ip = code; ip < end && *ip != 0;) {
        // Value initialisation sets the operand fields to 0, so those that a format does not fill
        // have a defined value.
        insn_t in{};
        in.offset = static_cast<size_t>(ip - code);
        in.opcode = *ip;
        in.info = ku_bc_opcode_lookup(*ip);
        // Without a table entry the length of the instruction is unknown, so decoding cannot go on
        // behind it. ADD_FAILURE marks the test as failed but does not leave the function; the
        // caller gets the instructions read so far.
        if (in.info == nullptr) {
            ADD_FAILURE() << "invalid opcode " << int(*ip);
            break;
        }
        // A second pointer reads the operands, while ip stays on the opcode for the length check
        // after the switch.
        const uint8_t *p = ip + 1;
        switch (in.info->format) {
            case ku_bc_format_t::QSTR:
            case ku_bc_format_t::UINT:
            case ku_bc_format_t::OBJ:
            case ku_bc_format_t::CHILD:
                in.uint_arg = ku_decode_uint(&p);
                break;
            case ku_bc_format_t::CHILD_BYTE:
                in.uint_arg = ku_decode_uint(&p);
                in.byte_arg = *p++;
                break;
            case ku_bc_format_t::SINT:
                in.sint_arg = ku_decode_sint(&p);
                break;
            case ku_bc_format_t::JUMP:
            case ku_bc_format_t::JUMP_BYTE:
            case ku_bc_format_t::JUMP_FWD: {
                // The offset counts from the end of the jump operand (before
                // the extra byte of UNWIND_JUMP).
                ku_int_t off = ku_bc_decode_jump(&p, in.info->format != ku_bc_format_t::JUMP_FWD);
                // By now p stands behind the jump operand, so p - code is the base the offset
                // counts from. If the operand ends at offset 13 and the offset is -5, the target
                // is 8. This has to be computed before the extra byte is read, or the target would
                // be one too high.
                in.jump_target = static_cast<size_t>(p - code + off);
                if (in.info->format == ku_bc_format_t::JUMP_BYTE) {
                    in.byte_arg = *p++;
                }
                break;
            }
            case ku_bc_format_t::NONE:
                break;
        }
        // Compares the length consumed here with the one the library computes by itself. If an
        // operand format changed in only one of the two places, this would fail at the first
        // instruction concerned.
        EXPECT_EQ(static_cast<size_t>(p - ip), ku_bc_opcode_size(ip));
        ip = p;
        out.push_back(in);
    }
    return out;
}

// A child is reachable only through the instruction that makes a function or closure of it, so the
// highest child operand plus one is the length of the list. Operands 0 and 2 give 3; code that
// makes no function gives 0.
size_t child_count(const ku_raw_code_t *rc) {
    size_t n = 0;
    for (const insn_t &in : decode(rc)) {
        if (in.info->format == ku_bc_format_t::CHILD ||
            in.info->format == ku_bc_format_t::CHILD_BYTE) {
            n = std::max<size_t>(n, in.uint_arg + 1);
        }
    }
    return n;
}

std::string lower(const char *s) {
    std::string out;
    for (; *s != 0; ++s) {
        // std::tolower is defined for values of unsigned char and for EOF, so a plain char, which
        // may be negative, has to be converted first.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    }
    return out;
}

// Renders one function as a single line of text. Two passes are needed, because a forward jump
// names a label whose number depends on the targets further on: the first pass gathers the jump
// targets, the second writes the instructions. Short and long encodings of the same operation are
// given the same text, so expectations do not depend on which one the emitter chose.
std::string code_text(const compiled_t &c, const ku_raw_code_t *rc) {
    std::vector<insn_t> code = decode(rc);
    std::vector<size_t> targets;
    for (const insn_t &in : code) {
        if (in.info->format == ku_bc_format_t::JUMP ||
            in.info->format == ku_bc_format_t::JUMP_BYTE ||
            in.info->format == ku_bc_format_t::JUMP_FWD) {
            targets.push_back(in.jump_target);
        }
    }
    // Sorting and removing duplicates give label numbers in code order, with a single number for a
    // place that several jumps share. The two lookups below also need the sorted order, since they
    // search by halving.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    auto label = [&](size_t offset) {
        // The label number is the rank of the offset among the targets: with targets 4, 9 and 20,
        // offset 9 is L1. The offset must be one of the targets; any other would be given the
        // number of the next higher one.
        size_t k = std::lower_bound(targets.begin(), targets.end(), offset) - targets.begin();
        return "L" + std::to_string(k);
    };
    auto is_target = [&](size_t offset) {
        return std::binary_search(targets.begin(), targets.end(), offset);
    };

    std::string out;
    auto add = [&](const std::string &s) {
        if (!out.empty()) {
            out += ", ";
        }
        out += s;
    };
    // The place just behind the last instruction, taking that instruction to be a single byte, as
    // return_value is. A jump there has no instruction to carry its label, so the label is written
    // after the loop.
    size_t end_offset = code.empty() ? 0 : code.back().offset + 1;
    for (const insn_t &in : code) {
        // The label is an item of its own in front of the instruction, which is why expectations
        // read "L0:, load_name b".
        if (is_target(in.offset)) {
            add(label(in.offset) + ":");
        }
        std::string name = lower(in.info->name);
        uint8_t op = in.opcode;
        // These opcodes carry their operand in the opcode itself and have to be recognised by
        // range before the general switch, which would print their name and lose the number.
        if (op >= KU_BC_LOAD_CONST_SMALL_INT_MULTI &&
            op < KU_BC_LOAD_CONST_SMALL_INT_MULTI + KU_BC_LOAD_CONST_SMALL_INT_MULTI_NUM) {
            // Opcode 0x80 stands for 0 in this group, so 0x85 prints "int 5" and an opcode below
            // 0x80 prints a negative number. The form with a separate operand, handled next,
            // prints the same way.
            add("int " + std::to_string(int(op) - 0x80));
        } else if (op == KU_BC_LOAD_CONST_SMALL_INT) {
            add("int " + std::to_string(in.sint_arg));
        } else if (op >= KU_BC_LOAD_FAST_MULTI && op < KU_BC_LOAD_FAST_MULTI + 16) {
            add("load_fast " + std::to_string(op - KU_BC_LOAD_FAST_MULTI));
        } else if (op >= KU_BC_STORE_FAST_MULTI && op < KU_BC_STORE_FAST_MULTI + 16) {
            add("store_fast " + std::to_string(op - KU_BC_STORE_FAST_MULTI));
        } else if (op == KU_BC_LOAD_FAST_N || op == KU_BC_STORE_FAST_N) {
            // Cuts the "_n" off the name, so that local 16, which needs an operand, reads
            // "load_fast 16" just as local 15 reads "load_fast 15". ManyLocalsUseOperandForms
            // looks at the opcodes to tell the two apart.
            add(name.substr(0, name.size() - 2) + " " + std::to_string(in.uint_arg));
        } else if (op >= KU_BC_UNARY_OP_MULTI && op < KU_BC_UNARY_OP_MULTI + 4) {
            add(std::string("unop ") + unary_op_text[op - KU_BC_UNARY_OP_MULTI]);
        } else if (op >= KU_BC_BINARY_OP_MULTI &&
                   op < KU_BC_BINARY_OP_MULTI + KU_BC_BINARY_OP_MULTI_NUM) {
            add(std::string("binop ") + binary_op_text[op - KU_BC_BINARY_OP_MULTI]);
        } else if (op == KU_BC_LOAD_CONST_STRING) {
            // Interned strings are looked up in the string table and other constants, in the next
            // branch, in the object table; the operand alone does not show which table it indexes.
            add("str '" + qstr_at(c, in.uint_arg) + "'");
        } else if (op == KU_BC_LOAD_CONST_OBJ) {
            add("obj " + text_of(c.context->constants.obj_table[in.uint_arg], PRINT_REPR));
        } else if (op == KU_BC_CALL_FUNCTION || op == KU_BC_CALL_FUNCTION_VAR_KW ||
                   op == KU_BC_CALL_METHOD || op == KU_BC_CALL_METHOD_VAR_KW) {
            // The low byte counts positional arguments and the rest of the operand counts keyword
            // pairs. An operand of 0x0202 prints "2+2kw"; the second part is left out when it is
            // 0.
            std::string s = name + " " + std::to_string(in.uint_arg & 0xFF);
            if ((in.uint_arg >> 8) != 0) {
                s += "+" + std::to_string(in.uint_arg >> 8) + "kw";
            }
            add(s);
        } else if (op == KU_BC_UNPACK_EX) {
            // One operand packs the numbers of targets on the two sides of the starred one, with
            // the low byte printed first. Byte-sized fields are the reason for the limit of 255
            // tested in Errors.
            add(name + " " + std::to_string(in.uint_arg & 0xFF) + "," +
                std::to_string(in.uint_arg >> 8));
        } else {
            switch (in.info->format) {
                case ku_bc_format_t::QSTR:
                    add(name + " " + qstr_at(c, in.uint_arg));
                    break;
                case ku_bc_format_t::UINT:
                case ku_bc_format_t::CHILD:
                    add(name + " " + std::to_string(in.uint_arg));
                    break;
                case ku_bc_format_t::CHILD_BYTE:
                    // For make_closure this prints the child and then the number of cells taken
                    // from the stack, so "make_closure 0 2" closes child 0 over two variables.
                    add(name + " " + std::to_string(in.uint_arg) + " " +
                        std::to_string(in.byte_arg));
                    break;
                case ku_bc_format_t::JUMP:
                case ku_bc_format_t::JUMP_FWD:
                    add(name + " " + label(in.jump_target));
                    break;
                case ku_bc_format_t::JUMP_BYTE: {
                    char buf[8];
                    // Hexadecimal keeps the top bit apart from the rest of the byte: a break out
                    // of a for loop through one with block prints 0x81, a continue through one
                    // finally block 0x01. The longest text has four characters, so the buffer is
                    // large enough with its terminator.
                    std::snprintf(buf, sizeof buf, "0x%02x", in.byte_arg);
                    add(name + " " + label(in.jump_target) + " " + buf);
                    break;
                }
                default:
                    // Reached by instructions without an operand. The OBJ and SINT formats have no
                    // case in this switch, because their opcodes are handled above; a new opcode
                    // with one of these formats needs a branch there, or its operand will not
                    // appear.
                    add(name);
                    break;
            }
        }
    }
    if (is_target(end_offset)) {
        add(label(end_offset) + ":");
    }
    return out;
}

// The prelude of a raw code as "state=S exc=E flags=F pos=A kw=K def=D
// args=a,b cells=c,d".
std::string prelude_text(const compiled_t &c, const ku_raw_code_t *rc) {
    ku_bc_prelude_t prelude;
    ku_bc_prelude_decode(rc->fun_data, &prelude);
    const ku_bc_prelude_sig_t &sig = prelude.sig;
    std::string out =
        "state=" + std::to_string(sig.n_state) + " exc=" + std::to_string(sig.n_exc_stack) +
        " flags=" + std::to_string(sig.scope_flags) + " pos=" + std::to_string(sig.n_pos_args) +
        " kw=" + std::to_string(sig.n_kwonly_args) + " def=" + std::to_string(sig.n_def_pos_args) +
        " args=";
    // The names are stored as a run of variable-length numbers, so they can be read only from the
    // front, with p moving on at each step. The count covers positional and keyword-only
    // parameters; *args and **kwargs are visible in the flags but have no name here.
    const uint8_t *p = prelude.arg_names;
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; ++i) {
        out += (i > 0 ? "," : "") + qstr_at(c, ku_decode_uint(&p));
    }
    out += " cells=";
    // The cell list is one byte per cell, starting where the line information ends, and each byte
    // is the number of a local that is turned into a cell on entry.
    for (size_t i = 0; i < prelude.n_cell; ++i) {
        out += (i > 0 ? "," : "") + std::to_string(prelude.line_info_top[i]);
    }
    return out;
}

// The code of the function [name] ("<module>" for the module) in [src].
std::string code_of(const std::string &src, const std::string &name = "<module>",
                    bool repl = false) {
    // Failures come back as text in place of the code. The comparison in the test then fails and
    // shows the message, where using a null raw code would end the whole run. A misspelt function
    // name is reported the same way.
    compiled_t c = compile_src(src, repl);
    if (!c.error.empty()) {
        return "error: " + c.error;
    }
    const ku_raw_code_t *rc = find_rc(c, c.rc, name);
    if (rc == nullptr) {
        return "no function " + name;
    }
    return code_text(c, rc);
}

// The counterpart of code_of() for the prelude: stack size, argument counts, flags and cells,
// which the instruction text does not show.
std::string prelude_of(const std::string &src, const std::string &name) {
    compiled_t c = compile_src(src);
    if (!c.error.empty()) {
        return "error: " + c.error;
    }
    const ku_raw_code_t *rc = find_rc(c, c.rc, name);
    return rc == nullptr ? "no function " + name : prelude_text(c, rc);
}

struct code_case_t {
    const char *src;
    const char *function;
    const char *code;
};

// Each case is compiled on its own with a fresh context, so child and constant numbers start again
// from 0. A mismatch prints the source and does not stop the cases after it.
void check_code_cases(const std::vector<code_case_t> &cases) {
    for (const code_case_t &t : cases) {
        EXPECT_EQ(code_of(t.src, t.function), t.code) << "source:\n" << t.src;
    }
}

// ---------------------------------------------------------------------------
// Statements.

TEST_F(CompileTest, Assignments) {
    // In these functions the locals are numbered with the parameters first and the other names
    // after them in order of assignment: in "def f(x)" with "a, *b, c = x", x is 0 and a, b, c are
    // 1 to 3. The value of an assignment is evaluated before the object and index of its target,
    // so in "o[1][2] = v" v is loaded first. An augmented assignment duplicates object and index
    // instead of evaluating them twice, then rotates the result below them for the store.
    check_code_cases({
        {"x = 1", "<module>", "int 1, store_name x, load_const_none, return_value"},
        // a = b = c: one value, stored left to right.
        {"a = b = c", "<module>",
         "load_name c, dup_top, store_name a, store_name b, load_const_none, return_value"},
        {"a = b = c = 5", "<module>",
         "int 5, dup_top, store_name a, dup_top, store_name b, store_name c, load_const_none, "
         "return_value"},
        // a, b = b, a: a swap through the stack, no tuple.
        {"def f(a, b):\n a, b = b, a", "f",
         "load_fast 1, load_fast 0, rot_two, store_fast 0, store_fast 1, load_const_none, "
         "return_value"},
        // Three items build and unpack a tuple.
        {"def f(a, b, c):\n a, b, c = c, b, a", "f",
         "load_fast 2, load_fast 1, load_fast 0, build_tuple 3, unpack_sequence 3, store_fast 0, "
         "store_fast 1, store_fast 2, load_const_none, return_value"},
        {"def f(x):\n a, *b, c = x", "f",
         "load_fast 0, unpack_ex 1,1, store_fast 1, store_fast 2, store_fast 3, load_const_none, "
         "return_value"},
        {"def f(x):\n [a, (b, c)] = x", "f",
         "load_fast 0, unpack_sequence 2, store_fast 1, unpack_sequence 2, store_fast 2, "
         "store_fast 3, load_const_none, return_value"},
        {"def f(x):\n [a] = x\n [] = x", "f",
         "load_fast 0, unpack_sequence 1, store_fast 1, load_fast 0, unpack_sequence 0, "
         "load_const_none, return_value"},
        {"def f(o, v):\n o.a.b = v\n o[1][2] = v", "f",
         "load_fast 1, load_fast 0, load_attr a, store_attr b, load_fast 1, load_fast 0, int 1, "
         "load_subscr, int 2, store_subscr, load_const_none, return_value"},
        // Augmented assignment loads the target once and stores it back.
        {"def f(x):\n x += 1", "f",
         "load_fast 0, int 1, binop +=, store_fast 0, load_const_none, return_value"},
        {"def f(o):\n o.y //= 2", "f",
         "load_fast 0, dup_top, load_attr y, int 2, binop //=, rot_two, store_attr y, "
         "load_const_none, return_value"},
        {"def f(o, i):\n o[i] **= 3", "f",
         "load_fast 0, load_fast 1, dup_top_two, load_subscr, int 3, binop **=, rot_three, "
         "store_subscr, load_const_none, return_value"},
        {"def f(o):\n o.a.b -= 1", "f",
         "load_fast 0, load_attr a, dup_top, load_attr b, int 1, binop -=, rot_two, "
         "store_attr b, load_const_none, return_value"},
        // Annotations are never evaluated.
        {"x: T = 3\ny: U", "<module>", "int 3, store_name x, load_const_none, return_value"},
        {"def f():\n x: int\n return x", "f", "load_fast 0, return_value"},
        // := keeps its value.
        {"def f(g):\n return (y := g())", "f",
         "load_fast 0, call_function 0, dup_top, store_fast 1, return_value"},
    });
}

TEST_F(CompileTest, ExpressionStatementsAndRepl) {
    // A value that nobody uses must leave the stack, hence the pop_top after the call. Module code
    // ends by returning None, even when the source contributes no instruction at all.
    check_code_cases({
        {"f()", "<module>", "load_name f, call_function 0, pop_top, load_const_none, return_value"},
        // Lone constants are dropped (here by the compiler: an ellipsis).
        {"...\nx", "<module>", "load_name x, pop_top, load_const_none, return_value"},
        {"pass", "<module>", "load_const_none, return_value"},
    });
    // At the prompt the value of an expression statement is shown.
    EXPECT_EQ(code_of("x\n", "<module>", true),
              "load_name __repl_print__, load_name x, call_function 1, pop_top, load_const_none, "
              "return_value");
    // A lone constant is dropped in a file but has to survive at the prompt, where it is shown.
    // The print function is loaded before the expression because a call expects the callable below
    // its arguments.
    EXPECT_EQ(code_of("1\n", "<module>", true),
              "load_name __repl_print__, int 1, call_function 1, pop_top, load_const_none, "
              "return_value");
    // Only at module level.
    EXPECT_EQ(code_of("def f(): x\n", "f", true),
              "load_global x, pop_top, load_const_none, return_value");
    EXPECT_EQ(code_of("\n", "<module>", true), "load_const_none, return_value");
    EXPECT_EQ(code_of("if a:\n b\n\n", "<module>", true),
              "load_name a, pop_jump_if_false L0, load_name __repl_print__, load_name b, "
              "call_function 1, pop_top, L0:, load_const_none, return_value");

    // Eval input returns the value of its expression.
    compiled_t c = compile_src("1 + x", false, KU_PARSE_EVAL_INPUT);
    // Stops the test on an error, since c.rc would be null and the next line decodes it.
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(code_text(c, c.rc), "int 1, load_name x, binop +, return_value");
}

TEST_F(CompileTest, DelRaiseReturnAssert) {
    // Deleting an attribute or item is compiled as a store of the null value. After "load b,
    // load_null" the rotation puts the null under b, which is the order that a normal store
    // leaves; for d[1] rot_three moves it under both d and 1. The two names in "del (a, [b])" are
    // deleted one by one, so no tuple or list is built for a nested target.
    check_code_cases({
        {"del a, b.c, d[1]", "<module>",
         "delete_name a, load_name b, load_null, rot_two, store_attr c, load_name d, int 1, "
         "load_null, rot_three, store_subscr, load_const_none, return_value"},
        {"def f(a, b):\n del (a, [b])", "f",
         "delete_fast 0, delete_fast 1, load_const_none, return_value"},
        {"raise", "<module>", "raise_last"},
        {"raise E", "<module>", "load_name E, raise_obj"},
        {"raise E from C", "<module>", "load_name E, load_name C, raise_from"},
        {"def f():\n return", "f", "load_const_none, return_value"},
        {"def f(a, b):\n return a, b", "f",
         "load_fast 0, load_fast 1, build_tuple 2, return_value"},
        {"assert x, 'no'", "<module>",
         "load_name x, pop_jump_if_true L0, load_global AssertionError, str 'no', "
         "call_function 1, raise_obj, L0:, load_const_none, return_value"},
        // assert False raises AssertionError without arguments.
        {"assert False", "<module>",
         "load_global AssertionError, raise_obj, load_const_none, return_value"},
    });
}

TEST_F(CompileTest, AssertWithOptimisation) {
    // This setting is interpreter state and not an argument of the compiler, so it has to be put
    // back to 0 below. EXPECT_EQ does not leave the function on a mismatch, so the reset is
    // reached in that case too. With the value 1 the condition of the assert is not even
    // evaluated.
    KU_STATE_VM(ku_optimise_value) = 1;
    EXPECT_EQ(code_of("assert x\ny = 1"), "int 1, store_name y, load_const_none, return_value");
    KU_STATE_VM(ku_optimise_value) = 0;
}

TEST_F(CompileTest, Imports) {
    // import_name takes the relative level and the tuple of wanted names, or None, from the stack.
    // The level is the number of leading dots, however they are spaced: ".. . p.q" gives 3.
    // Importing a.b.c yields the outermost package, so the form with "as" has to walk down through
    // load_attr b and load_attr c before it binds d. After the from-imports a pop_top removes the
    // module that import_from left on the stack, while import_star consumes it.
    check_code_cases({
        {"import a", "<module>",
         "int 0, load_const_none, import_name a, store_name a, load_const_none, return_value"},
        // The whole dotted name is imported; the first component is bound.
        {"import a.b.c", "<module>",
         "int 0, load_const_none, import_name a.b.c, store_name a, load_const_none, "
         "return_value"},
        {"import a.b.c as d, e", "<module>",
         "int 0, load_const_none, import_name a.b.c, load_attr b, load_attr c, store_name d, "
         "int 0, load_const_none, import_name e, store_name e, load_const_none, return_value"},
        {"from m import a, b as c", "<module>",
         "int 0, str 'a', str 'b', build_tuple 2, import_name m, import_from a, store_name a, "
         "import_from b, store_name c, pop_top, load_const_none, return_value"},
        {"from . import x", "<module>",
         "int 1, str 'x', build_tuple 1, import_name , import_from x, store_name x, pop_top, "
         "load_const_none, return_value"},
        {"from ... import x", "<module>",
         "int 3, str 'x', build_tuple 1, import_name , import_from x, store_name x, pop_top, "
         "load_const_none, return_value"},
        {"from .. . p.q import (x,)", "<module>",
         "int 3, str 'x', build_tuple 1, import_name p.q, import_from x, store_name x, pop_top, "
         "load_const_none, return_value"},
        {"from m import *", "<module>",
         "int 0, str '*', build_tuple 1, import_name m, import_star, load_const_none, "
         "return_value"},
        {"def f():\n import a.b\n from m import x", "f",
         "int 0, load_const_none, import_name a.b, store_fast 0, int 0, str 'x', build_tuple 1, "
         "import_name m, import_from x, store_fast 1, pop_top, load_const_none, return_value"},
    });
}

TEST_F(CompileTest, IfAndConditions) {
    // Labels are numbered by their place in the code, not by the order in which the compiler makes
    // them: the common exit of the if/elif/else chain is L2 because it lies behind both L0 and L1.
    // In "a and not b" the two tests share one exit label, and the not costs no instruction, as it
    // merely swaps the sense of the jump.
    check_code_cases({
        {"if a:\n f()\nelif b:\n g()\nelse:\n h()", "<module>",
         "load_name a, pop_jump_if_false L0, load_name f, call_function 0, pop_top, jump L2, "
         "L0:, load_name b, pop_jump_if_false L1, load_name g, call_function 0, pop_top, "
         "jump L2, L1:, load_name h, call_function 0, pop_top, L2:, load_const_none, "
         "return_value"},
        // Constant conditions drop the dead branches.
        {"if 0:\n f()\nelse:\n g()", "<module>",
         "load_name g, call_function 0, pop_top, load_const_none, return_value"},
        {"if 1:\n f()\nelse:\n g()", "<module>",
         "load_name f, call_function 0, pop_top, load_const_none, return_value"},
        {"if a:\n pass\nelif True:\n f()\nelse:\n g()", "<module>",
         "load_name a, pop_jump_if_false L0, jump L1, L0:, load_name f, call_function 0, pop_top, "
         "L1:, load_const_none, return_value"},
        // and/or/not in a condition become jumps.
        {"if a and not b:\n f()", "<module>",
         "load_name a, pop_jump_if_false L0, load_name b, pop_jump_if_true L0, load_name f, "
         "call_function 0, pop_top, L0:, load_const_none, return_value"},
        {"if a or b:\n f()", "<module>",
         "load_name a, pop_jump_if_true L0, load_name b, pop_jump_if_false L1, L0:, load_name f, "
         "call_function 0, pop_top, L1:, load_const_none, return_value"},
    });
}

TEST_F(CompileTest, Loops) {
    // A while loop is entered by a jump to its test at the bottom, so each further round needs one
    // conditional jump. In a range loop the counter stays on the stack and the variable gets a
    // copy, so assigning to the variable in the body does not change the number of rounds. The
    // sign of a constant step picks the comparison: range(10, 0, -2) uses ">" and runs with 10, 8,
    // 6, 4 and 2, ending when 0 > 0 is false.
    check_code_cases({
        {"def f(n):\n while n:\n  n -= 1\n else:\n  g()", "f",
         "jump L1, L0:, load_fast 0, int 1, binop -=, store_fast 0, L1:, load_fast 0, "
         "pop_jump_if_true L0, load_global g, call_function 0, pop_top, load_const_none, "
         "return_value"},
        // while True does not test; while False only keeps the else part.
        {"def f():\n while True:\n  g()", "f",
         "L0:, load_global g, call_function 0, pop_top, jump L0, load_const_none, return_value"},
        {"def f():\n while 0:\n  g()\n else:\n  h()", "f",
         "load_global h, call_function 0, pop_top, load_const_none, return_value"},
        {"def f(n):\n while n:\n  if n: break\n  continue", "f",
         "jump L2, L0:, load_fast 0, pop_jump_if_false L1, jump L3, L1:, jump L2, L2:, "
         "load_fast 0, pop_jump_if_true L0, L3:, load_const_none, return_value"},
        {"def f(y):\n for x in y:\n  g(x)\n else:\n  h()", "f",
         "load_fast 0, get_iter_stack, L0:, for_iter L1, store_fast 1, load_global g, "
         "load_fast 1, call_function 1, pop_top, jump L0, L1:, load_global h, call_function 0, "
         "pop_top, load_const_none, return_value"},
        // break out of a for loop drops the four iterator slots.
        {"def f(y):\n for x in y:\n  break", "f",
         "load_fast 0, get_iter_stack, for_iter L0, store_fast 1, pop_top, pop_top, pop_top, "
         "pop_top, jump L0, L0:, load_const_none, return_value"},
        // for over range() counts on the stack; a constant end is compared directly.
        {"def f():\n for i in range(10, 0, -2):\n  g(i)", "f",
         "int 10, jump L1, L0:, dup_top, store_fast 0, load_global g, load_fast 0, "
         "call_function 1, pop_top, int -2, binop +=, L1:, dup_top, int 0, binop >, "
         "pop_jump_if_true L0, pop_top, load_const_none, return_value"},
        {"def f(n):\n for i in range(n):\n  pass\n else:\n  g()", "f",
         "load_fast 0, int 0, jump L1, L0:, dup_top, store_fast 1, int 1, binop +=, L1:, "
         "dup_top_two, rot_two, binop <, pop_jump_if_true L0, pop_top, pop_top, load_global g, "
         "call_function 0, pop_top, jump L2, pop_top, pop_top, L2:, load_const_none, "
         "return_value"},
        // A step that is not a non-zero constant uses the range object.
        {"def f(n, m, k):\n for i in range(n, m, k):\n  pass", "f",
         "load_global range, load_fast 0, load_fast 1, load_fast 2, call_function 3, "
         "get_iter_stack, L0:, for_iter L1, store_fast 3, jump L0, L1:, load_const_none, "
         "return_value"},
        {"def f(n):\n for i in range(0, n, 0):\n  pass", "f",
         "load_global range, int 0, load_fast 0, int 0, call_function 3, get_iter_stack, L0:, "
         "for_iter L1, store_fast 1, jump L0, L1:, load_const_none, return_value"},
        {"def f(a):\n for i in range(*a):\n  pass", "f",
         "load_global range, load_fast 0, int 1, call_function_var_kw 1, get_iter_stack, L0:, "
         "for_iter L1, store_fast 1, jump L0, L1:, load_const_none, return_value"},
        // break inside with inside for unwinds the with block and the iterator.
        {"def f(y, m):\n for x in y:\n  with m:\n   break", "f",
         "load_fast 0, get_iter_stack, L0:, for_iter L2, store_fast 2, load_fast 1, "
         "setup_with L1, pop_top, unwind_jump L2 0x81, L1:, with_cleanup, end_finally, jump L0, "
         "L2:, load_const_none, return_value"},
        {"def f(y):\n for x in y:\n  try:\n   continue\n  finally:\n   g()", "f",
         "load_fast 0, get_iter_stack, L0:, for_iter L2, store_fast 1, setup_finally L1, "
         "unwind_jump L0 0x01, L1:, load_global g, call_function 0, pop_top, end_finally, "
         "jump L0, L2:, load_const_none, return_value"},
    });
}

TEST_F(CompileTest, TryAndWith) {
    // The handler of "except E as e" runs inside a finally block that removes the name again. None
    // is stored into it first, so the deletion works even if the handler has already deleted e
    // itself. Where a finally body is reached without an exception, a None is pushed in front of
    // its label, taking the place that an exception would have. In a try with both except and
    // finally, the finally block is set up first and so covers the handlers too.
    check_code_cases({
        {"def f():\n try:\n  g()\n except E as e:\n  h(e)\n except:\n  pass\n else:\n  k()", "f",
         "setup_except L0, load_global g, call_function 0, pop_top, pop_except_jump L3, L0:, "
         "dup_top, load_global E, binop exc_match, pop_jump_if_false L2, store_fast 0, "
         "setup_finally L1, load_global h, load_fast 0, call_function 1, pop_top, "
         "load_const_none, L1:, load_const_none, store_fast 0, delete_fast 0, end_finally, "
         "pop_except_jump L4, L2:, pop_top, pop_except_jump L4, end_finally, L3:, "
         "load_global k, call_function 0, pop_top, L4:, load_const_none, return_value"},
        {"def f():\n try:\n  g()\n finally:\n  h()", "f",
         "setup_finally L0, load_global g, call_function 0, pop_top, load_const_none, L0:, "
         "load_global h, call_function 0, pop_top, end_finally, load_const_none, return_value"},
        {"def f():\n try:\n  g()\n except E:\n  pass\n finally:\n  h()", "f",
         "setup_finally L3, setup_except L0, load_global g, call_function 0, pop_top, "
         "pop_except_jump L2, L0:, dup_top, load_global E, binop exc_match, "
         "pop_jump_if_false L1, pop_top, pop_except_jump L2, L1:, end_finally, L2:, "
         "load_const_none, L3:, load_global h, call_function 0, pop_top, end_finally, "
         "load_const_none, return_value"},
        {"with a as x, b:\n pass", "<module>",
         "load_name a, setup_with L1, store_name x, load_name b, setup_with L0, pop_top, "
         "load_const_none, L0:, with_cleanup, end_finally, load_const_none, L1:, with_cleanup, "
         "end_finally, load_const_none, return_value"},
        {"def f(m):\n with m as (a, b):\n  return a", "f",
         "load_fast 0, setup_with L0, unpack_sequence 2, store_fast 1, store_fast 2, "
         "load_fast 1, return_value, L0:, with_cleanup, end_finally, load_const_none, "
         "return_value"},
    });
    // The deepest nesting of blocks is the exception-stack size.
    EXPECT_EQ(prelude_of("def f():\n try:\n  with a:\n   with b:\n    pass\n except:\n  pass", "f"),
              "state=7 exc=3 flags=0 pos=0 kw=0 def=0 args= cells=");
}

// ---------------------------------------------------------------------------
// Expressions.

TEST_F(CompileTest, Operators) {
    // The chain "a < b <= c" evaluates b once: dup_top and rot_three leave b, a, b on the stack,
    // so one copy of b survives the first comparison. If that comparison is false, its result
    // stays on top of the spare b, and rot_two with pop_top drops the b at L0. If it is true, c is
    // compared with the spare copy and the clean-up is jumped over.
    check_code_cases({
        {"def f(a, b, c):\n return a + b * c - -a", "f",
         "load_fast 0, load_fast 1, load_fast 2, binop *, binop +, load_fast 0, unop -, binop -, "
         "return_value"},
        {"def f(a, b):\n return a | b ^ b & ~a << 2 ** b", "f",
         "load_fast 0, load_fast 1, load_fast 1, load_fast 0, unop ~, int 2, load_fast 1, "
         "binop **, binop <<, binop &, binop ^, binop |, return_value"},
        {"def f(a, b):\n return a @ b, a // b, a / b, a % b, a >> b, +a", "f",
         "load_fast 0, load_fast 1, binop @, load_fast 0, load_fast 1, binop //, load_fast 0, "
         "load_fast 1, binop /, load_fast 0, load_fast 1, binop %, load_fast 0, load_fast 1, "
         "binop >>, load_fast 0, unop +, build_tuple 6, return_value"},
        {"def f(a, b):\n return a or b", "f",
         "load_fast 0, jump_if_true_or_pop L0, load_fast 1, L0:, return_value"},
        {"def f(a, b, c):\n return a and b and c", "f",
         "load_fast 0, jump_if_false_or_pop L0, load_fast 1, jump_if_false_or_pop L0, "
         "load_fast 2, L0:, return_value"},
        {"def f(a):\n return not a", "f", "load_fast 0, unop not, return_value"},
        {"def f(a, b, c):\n return a if c else b", "f",
         "load_fast 2, pop_jump_if_false L0, load_fast 0, jump L1, L0:, load_fast 1, L1:, "
         "return_value"},
        // Comparisons: a chain keeps each middle operand and short-circuits.
        {"def f(a, b, c):\n return a < b <= c", "f",
         "load_fast 0, load_fast 1, dup_top, rot_three, binop <, jump_if_false_or_pop L0, "
         "load_fast 2, binop <=, jump L1, L0:, rot_two, pop_top, L1:, return_value"},
        {"def f(a, b):\n return (a == b, a != b, a > b, a >= b, a in b, a not in b, a is b, "
         "a is not b)",
         "f",
         "load_fast 0, load_fast 1, binop ==, load_fast 0, load_fast 1, binop !=, load_fast 0, "
         "load_fast 1, binop >, load_fast 0, load_fast 1, binop >=, load_fast 0, load_fast 1, "
         "binop in, load_fast 0, load_fast 1, binop in, unop not, load_fast 0, load_fast 1, "
         "binop is, load_fast 0, load_fast 1, binop is, unop not, build_tuple 8, return_value"},
    });
}

TEST_F(CompileTest, Literals) {
    // Whether a tuple becomes a single constant depends on its items: one name among them, as y in
    // the last case, makes the compiler load the items one at a time and build the tuple at run
    // time. The operand of build_map is the number of pairs to expect, and "{}" is a dict, so an
    // empty display never gives build_set.
    check_code_cases({
        {"x = [1, y]\nz = [y]\nw = []", "<module>",
         "int 1, load_name y, build_list 2, store_name x, load_name y, build_list 1, "
         "store_name z, build_list 0, store_name w, load_const_none, return_value"},
        // A constant tuple is one object; others are built.
        {"x = (1, 2)\ny = (a,)\nz = ()", "<module>",
         "obj (1, 2), store_name x, load_name a, build_tuple 1, store_name y, build_tuple 0, "
         "store_name z, load_const_none, return_value"},
        // Dicts store value then key; sets are built from their items.
        {"d = {1: a, 'k': 2}\ns = {a, 1}\ne = {}\nt = {a}\nu = {a: 1}", "<module>",
         "build_map 2, load_name a, int 1, store_map, int 2, str 'k', store_map, store_name d, "
         "load_name a, int 1, build_set 2, store_name s, build_map 0, store_name e, load_name a, "
         "build_set 1, store_name t, build_map 1, int 1, load_name a, store_map, store_name u, "
         "load_const_none, return_value"},
        {"x = 'abc', b'x', 1.5, 10**20, ..., None, True, False", "<module>",
         "obj ('abc', b'x', 1.5, 100000000000000000000, Ellipsis, None, True, False), "
         "store_name x, load_const_none, return_value"},
        {"x = (y, ..., 'abc', b'x', 2.5, 10**20)", "<module>",
         "load_name y, obj Ellipsis, str 'abc', obj b'x', obj 2.5, obj 100000000000000000000, "
         "build_tuple 6, store_name x, load_const_none, return_value"},
    });
}

TEST_F(CompileTest, SubscriptsAndSlices) {
    // A missing bound is filled in as None, and the operand of build_slice tells whether a step
    // follows. A second colon without a step, as in "x[:b:]", still gives the two-part form. A
    // comma in the subscript makes a tuple index, not a second subscript.
    check_code_cases({
        {"def f(x, a, b):\n return x[a], x[a:b], x[:b], x[a:], x[:], x[::2], x[a:b:2], "
         "x[:b:], x[a, b]",
         "f",
         "load_fast 0, load_fast 1, load_subscr, "
         "load_fast 0, load_fast 1, load_fast 2, build_slice 2, load_subscr, "
         "load_fast 0, load_const_none, load_fast 2, build_slice 2, load_subscr, "
         "load_fast 0, load_fast 1, load_const_none, build_slice 2, load_subscr, "
         "load_fast 0, load_const_none, load_const_none, build_slice 2, load_subscr, "
         "load_fast 0, load_const_none, load_const_none, int 2, build_slice 3, load_subscr, "
         "load_fast 0, load_fast 1, load_fast 2, int 2, build_slice 3, load_subscr, "
         "load_fast 0, load_const_none, load_fast 2, build_slice 2, load_subscr, "
         "load_fast 0, load_fast 1, load_fast 2, build_tuple 2, load_subscr, build_tuple 9, "
         "return_value"},
    });
}

TEST_F(CompileTest, Calls) {
    // In "f(a, *b, c=1, **d)" the starred argument is in positional slot 1, so the mask is 1 << 1
    // = 2, and it counts as one positional argument whatever its length. The **d pair adds to the
    // keyword count, which makes "2+2kw". Keyword arguments do not shift the slots: in "f(c=1,
    // *b)" b is slot 0 and the mask is 1. A method call uses load_method and call_method, so no
    // bound method object is made on the way.
    check_code_cases({
        {"f(1, x=2)", "<module>",
         "load_name f, int 1, str 'x', int 2, call_function 1+1kw, pop_top, load_const_none, "
         "return_value"},
        // *args positions are a bit mask on top; ** is a pair with a null name.
        {"f(a, *b, c=1, **d)", "<module>",
         "load_name f, load_name a, load_name b, str 'c', int 1, load_null, load_name d, int 2, "
         "call_function_var_kw 2+2kw, pop_top, load_const_none, return_value"},
        {"f(c=1, *b)", "<module>",
         "load_name f, str 'c', int 1, load_name b, int 1, call_function_var_kw 1+1kw, pop_top, "
         "load_const_none, return_value"},
        {"o.m(1).n(*a)", "<module>",
         "load_name o, load_method m, int 1, call_method 1, load_method n, load_name a, int 1, "
         "call_method_var_kw 1, pop_top, load_const_none, return_value"},
        {"o.a.b", "<module>",
         "load_name o, load_attr a, load_attr b, pop_top, load_const_none, return_value"},
        {"f(x for x in y)", "<module>",
         "load_name f, make_function 0, load_name y, get_iter, call_function 1, call_function 1, "
         "pop_top, load_const_none, return_value"},
        // An f-string arrives from the lexer as a str.format call.
        {"f'{x}!'", "<module>",
         "str '{}!', load_method format, load_name x, call_method 1, pop_top, load_const_none, "
         "return_value"},
        {"f(y := 2)", "<module>",
         "load_name f, int 2, dup_top, store_name y, call_function 1, pop_top, load_const_none, "
         "return_value"},
        // OrderedDict({...}) stores the items straight into the new dict.
        {"d = OrderedDict({'a': 1, 'b': 2})", "<module>",
         "load_name OrderedDict, call_function 0, int 1, str 'a', store_map, int 2, str 'b', "
         "store_map, store_name d, load_const_none, return_value"},
        {"d = OrderedDict({a})", "<module>",
         "load_name OrderedDict, load_name a, build_set 1, call_function 1, store_name d, "
         "load_const_none, return_value"},
    });
    // The bit of a star argument is its positional slot, up to slot 29.
    std::string args;
    // Twenty-nine plain arguments fill slots 0 to 28, so the starred one is slot 29 and its mask
    // is 1 << 29 = 536870912. With the starred argument itself the call counts 30 positionals.
    for (int i = 0; i < 29; ++i) {
        args += "a, ";
    }
    std::string code = code_of("f(" + args + "*b)");
    EXPECT_NE(code.find("int 536870912, call_function_var_kw 30"), std::string::npos) << code;
}

TEST_F(CompileTest, FunctionsAndDefaults) {
    // make_function_defargs takes two values, the tuple of positional defaults and the dict of
    // keyword-only defaults, and a kind that is absent is passed as null. Defaults are evaluated
    // before the function is made, so a lambda used as a default is child 0 and the function
    // itself child 1. Stacked decorators leave their callables on the stack, and the calls after
    // make_function apply the one nearest to the def first.
    check_code_cases({
        {"def f(a, b=2):\n pass", "<module>",
         "int 2, build_tuple 1, load_null, make_function_defargs 0, store_name f, "
         "load_const_none, return_value"},
        {"def f(a, b=2, *, c=3, d):\n pass", "<module>",
         "int 2, build_tuple 1, build_map 0, int 3, str 'c', store_map, "
         "make_function_defargs 0, store_name f, load_const_none, return_value"},
        {"def f(*, c=3):\n pass", "<module>",
         "load_null, build_map 0, int 3, str 'c', store_map, make_function_defargs 0, "
         "store_name f, load_const_none, return_value"},
        {"f = lambda x, y=1: x", "<module>",
         "int 1, build_tuple 1, load_null, make_function_defargs 0, store_name f, "
         "load_const_none, return_value"},
        {"f = lambda x, y=1: x", "<lambda>", "load_fast 0, return_value"},
        {"def f(x=lambda: 1):\n pass", "<module>",
         "make_function 0, build_tuple 1, load_null, make_function_defargs 1, store_name f, "
         "load_const_none, return_value"},
        // Decorators are evaluated first and called after the definition.
        {"@d\n@e.f(1)\ndef g(): pass", "<module>",
         "load_name d, load_name e, load_attr f, int 1, call_function 1, make_function 0, "
         "call_function 1, call_function 1, store_name g, load_const_none, return_value"},
        {"@kuvio.bytecode\ndef g(): pass", "<module>",
         "make_function 0, store_name g, load_const_none, return_value"},
        {"def f(g):\n def h(): pass\n return h", "f",
         "make_function 0, store_fast 1, load_fast 1, return_value"},
    });
    EXPECT_EQ(prelude_of("def f(a, b=2, *, c=3, d): pass", "f"),
              "state=5 exc=0 flags=8 pos=2 kw=2 def=1 args=a,b,c,d cells=");
    // *args goes after every parameter except **kwargs.
    EXPECT_EQ(prelude_of("def f(a, *args, b, **kw): return args, kw", "f"),
              "state=6 exc=0 flags=6 pos=1 kw=1 def=0 args=a,b cells=");
    // The locals are a = 0, b = 1, args = 2 and kw = 3: the keyword-only b comes before args
    // although the source names it later. The state of 6 in the prelude is these four locals plus
    // two stack words for building the tuple.
    EXPECT_EQ(code_of("def f(a, *args, b, **kw): return args, kw", "f"),
              "load_fast 2, load_fast 3, build_tuple 2, return_value");
    // A function without locals or stack still has one state word.
    EXPECT_EQ(prelude_of("def f(): pass", "f"),
              "state=1 exc=0 flags=0 pos=0 kw=0 def=0 args= cells=");
}

TEST_F(CompileTest, Classes) {
    const char *src = "class A(B, metaclass=M):\n x = 1\n def m(self):\n  return x\n";
    // Three positional arguments go to the class builder: the body as a function, the name and the
    // base B. The metaclass is passed as an ordinary keyword argument, hence 3+1kw.
    EXPECT_EQ(code_of(src),
              "load_build_class, make_function 0, str 'A', load_name B, str 'metaclass', "
              "load_name M, call_function 3+1kw, store_name A, load_const_none, return_value");
    // The module and qualified names are stored before the first statement of the body, so the
    // body can read or replace them. Names in a class body are stored by name, not in fast locals,
    // because they become the attributes of the class.
    EXPECT_EQ(code_of(src, "A"),
              "load_name __name__, store_name __module__, str 'A', store_name __qualname__, int 1, "
              "store_name x, make_function 0, store_name m, load_const_none, return_value");
    // A class-level name is not visible in its methods.
    EXPECT_EQ(code_of(src, "m"), "load_global x, return_value");
    // The class body and the name are the leading positional arguments, so
    // a starred base is slot 2.
    EXPECT_EQ(code_of("class C(*b):\n pass"),
              "load_build_class, make_function 0, str 'C', load_name b, int 4, "
              "call_function_var_kw 3, store_name C, load_const_none, return_value");
    // Empty parentheses mean the same as none: the call carries the body and the name, and no base
    // is filled in here.
    EXPECT_EQ(code_of("class C():\n pass"),
              "load_build_class, make_function 0, str 'C', call_function 2, store_name C, "
              "load_const_none, return_value");
}

TEST_F(CompileTest, SuperMakesClassCell) {
    const char *src = "class A(B):\n def m(self, a):\n  super().m(a)\n  return super()\n";
    // super() in a method makes __class__ a cell of the class body, which
    // returns that cell instead of None.
    EXPECT_EQ(code_of(src, "A"),
              "load_name __name__, store_name __module__, str 'A', store_name __qualname__, "
              "load_fast 0, make_closure 0 1, store_name m, load_fast 0, return_value");
    EXPECT_EQ(prelude_of(src, "A"), "state=2 exc=0 flags=0 pos=0 kw=0 def=0 args= cells=0");
    // The captured __class__ is local 0, which shifts self to 1 and a to 2. Calling a method on
    // super() uses load_super_method on the pushed class and instance, whereas a bare super()
    // becomes a normal call with those two arguments.
    EXPECT_EQ(code_of(src, "m"),
              "load_global super, load_deref 0, load_fast 1, load_super_method m, load_fast 2, "
              "call_method 1, pop_top, load_global super, load_deref 0, load_fast 1, "
              "call_function 2, return_value");
    EXPECT_EQ(prelude_of(src, "m"), "state=6 exc=0 flags=0 pos=3 kw=0 def=0 args=*,self,a cells=");
}

TEST_F(CompileTest, Comprehensions) {
    // The first iterable is evaluated in the enclosing scope; the loop runs
    // in a function of its own.
    const char *src = "z = [x for x in y if x]";
    // The call happens at once with y as its argument, so an error in evaluating y arises in the
    // enclosing code and not inside the comprehension.
    EXPECT_EQ(code_of(src),
              "make_function 0, load_name y, call_function 1, store_name z, load_const_none, "
              "return_value");
    // The iterable arrives as parameter 0 and the loop variable is local 1 of this inner function,
    // so it cannot overwrite a variable of the same name outside. A false condition jumps straight
    // back to for_iter. The eight state words in the prelude are two locals, the list, four
    // iterator slots and the item.
    EXPECT_EQ(code_of(src, "<listcomp>"),
              "build_list 0, load_fast 0, get_iter_stack, L0:, for_iter L1, store_fast 1, "
              "load_fast 1, pop_jump_if_false L0, load_fast 1, store_comp 20, jump L0, L1:, "
              "return_value");
    EXPECT_EQ(prelude_of(src, "<listcomp>"), "state=8 exc=0 flags=0 pos=1 kw=0 def=0 args= cells=");
    // A generator expression differs from the others in being handed a ready iterator: the
    // enclosing code runs get_iter before the call. Its body therefore fills the four iterator
    // slots by hand, with the iterator and three nulls, where the other kinds use get_iter_stack.
    // In the last case the cell of a comes in as argument 0, which moves the iterable to local 1.
    check_code_cases({
        {"z = {k: v for k, v in y}", "<dictcomp>",
         "build_map 0, load_fast 0, get_iter_stack, L0:, for_iter L1, unpack_sequence 2, "
         "store_fast 1, store_fast 2, load_fast 2, load_fast 1, store_comp 25, jump L0, L1:, "
         "return_value"},
        {"z = {x for x in y for w in x}", "<setcomp>",
         "build_set 0, load_fast 0, get_iter_stack, L0:, for_iter L3, store_fast 1, load_fast 1, "
         "get_iter_stack, L1:, for_iter L2, store_fast 2, load_fast 1, store_comp 38, jump L1, "
         "L2:, jump L0, L3:, return_value"},
        {"z = (x * 2 for x in y)", "<genexpr>",
         "load_null, load_fast 0, load_null, load_null, L0:, for_iter L1, store_fast 1, "
         "load_fast 1, int 2, binop *, yield_value, pop_top, jump L0, L1:, load_const_none, "
         "return_value"},
        {"z = (x * 2 for x in y)", "<module>",
         "make_function 0, load_name y, get_iter, call_function 1, store_name z, "
         "load_const_none, return_value"},
        // A comprehension using a local of its function closes over it.
        {"def f(a, y):\n return [x + a for x in y]", "f",
         "load_fast 0, make_closure 0 1, load_fast 1, call_function 1, return_value"},
        {"def f(a, y):\n return [x + a for x in y]", "<listcomp>",
         "build_list 0, load_fast 1, get_iter_stack, L0:, for_iter L1, store_fast 2, "
         "load_fast 2, load_deref 0, binop +, store_comp 20, jump L0, L1:, return_value"},
    });
    EXPECT_EQ(prelude_of("def f(a, y):\n return [x + a for x in y]", "f"),
              "state=4 exc=0 flags=0 pos=2 kw=0 def=0 args=a,y cells=0");
}

TEST_F(CompileTest, AssignmentExpressionInComprehension) {
    // At module level the name becomes a global of the comprehension.
    EXPECT_EQ(code_of("z = [y := x for x in w]", "<listcomp>"),
              "build_list 0, load_fast 0, get_iter_stack, L0:, for_iter L1, store_fast 1, "
              "load_fast 1, dup_top, store_global y, store_comp 20, jump L0, L1:, return_value");
    // In a function it is a cell of the function.
    const char *src = "def f(w):\n z = [y := x for x in w]\n return y";
    // The walrus target y belongs to f and not to the comprehension, so the store goes through the
    // captured cell 0. The loop variable x remains an ordinary local of the comprehension, number
    // 2 behind the cell and the iterable.
    EXPECT_EQ(code_of(src, "<listcomp>"),
              "build_list 0, load_fast 1, get_iter_stack, L0:, for_iter L1, store_fast 2, "
              "load_fast 2, dup_top, store_deref 0, store_comp 20, jump L0, L1:, return_value");
    // In f the parameter w is 0 and z is 1; y, being a cell, is numbered after them as 2.
    // load_fast 2 passes the cell on, and load_deref 2 later reads the value that the
    // comprehension wrote into it.
    EXPECT_EQ(code_of(src, "f"),
              "load_fast 2, make_closure 0 1, load_fast 0, call_function 1, store_fast 1, "
              "load_deref 2, return_value");
}

TEST_F(CompileTest, Generators) {
    const char *src = "def g(x):\n yield\n y = yield x\n yield from x\n";
    // A yield is an expression whose value is what the caller sends in: as a statement it is
    // followed by pop_top, and in "y = yield x" it is stored. A bare yield hands out None. "yield
    // from" turns its operand into an iterator and pushes None as the first value to send.
    EXPECT_EQ(code_of(src, "g"),
              "load_const_none, yield_value, pop_top, load_fast 0, yield_value, store_fast 1, "
              "load_fast 0, get_iter, load_const_none, yield_from, pop_top, load_const_none, "
              "return_value");
    EXPECT_EQ(prelude_of(src, "g"), "state=4 exc=0 flags=1 pos=1 kw=0 def=0 args=x cells=");
    // A generator lambda returns None, not its body's value.
    EXPECT_EQ(code_of("f = lambda: (yield)", "<lambda>"),
              "load_const_none, yield_value, pop_top, load_const_none, return_value");
    // await is allowed in a lambda by the compiler.
    EXPECT_EQ(code_of("f = lambda x: await x", "<lambda>"),
              "load_fast 0, load_method __await__, call_method 0, load_const_none, yield_from, "
              "pop_top, load_const_none, return_value");
}

TEST_F(CompileTest, Async) {
    const char *src = "async def f(a):\n await a.b()\n";
    // An await is a call of __await__ followed by the same yield_from loop that "yield from" uses,
    // again starting with None. The awaited call a.b() is completed first, and its result is the
    // object asked for __await__.
    EXPECT_EQ(code_of(src, "f"),
              "load_fast 0, load_method b, call_method 0, load_method __await__, call_method 0, "
              "load_const_none, yield_from, pop_top, load_const_none, return_value");
    // The flags are the same for a coroutine that awaits nothing, as the next check shows: async
    // def alone decides them, not the contents of the body. They are also unaffected by a
    // decorator.
    EXPECT_EQ(prelude_of(src, "f"), "state=3 exc=0 flags=17 pos=1 kw=0 def=0 args=a cells=");
    EXPECT_EQ(prelude_of("@d\nasync def f(): pass", "f"),
              "state=1 exc=0 flags=17 pos=0 kw=0 def=0 args= cells=");

    // Only the call of __anext__ and its await are guarded, so a StopAsyncIteration raised by the
    // loop body is not mistaken for the end of the loop. Another exception from __anext__ fails
    // the match and is raised again by end_finally. The iterator stays on the stack for the whole
    // loop, duplicated for each round, and the second pop_top behind the else part removes it.
    EXPECT_EQ(code_of("async def f(y):\n async for x in y:\n  g(x)\n else:\n  h()", "f"),
              "load_fast 0, load_method __aiter__, call_method 0, L0:, setup_except L1, dup_top, "
              "load_method __anext__, call_method 0, load_const_none, yield_from, store_fast 1, "
              "pop_except_jump L3, L1:, dup_top, load_global StopAsyncIteration, binop exc_match, "
              "pop_jump_if_false L2, pop_top, pop_except_jump L4, L2:, end_finally, L3:, "
              "load_global g, load_fast 1, call_function 1, pop_top, jump L0, L4:, "
              "load_global h, call_function 0, pop_top, pop_top, load_const_none, return_value");

    // There are two ways into __aexit__. After an exception, L0 calls it with the class, the
    // exception and None, and a true result replaces the exception with None so that end_finally
    // raises nothing. Without an exception, and for unwinding that is not an exception (L1), it is
    // called from L2 with three Nones and its result is dropped.
    std::string with = code_of("async def f(m):\n async with m as x:\n  g(x)", "f");
    EXPECT_EQ(with,
              "load_fast 0, dup_top, load_method __aenter__, call_method 0, load_const_none, "
              "yield_from, store_fast 1, setup_finally L0, load_global g, load_fast 1, "
              "call_function 1, pop_top, load_const_none, rot_two, jump L2, L0:, dup_top, "
              "load_global BaseException, binop exc_match, pop_jump_if_false L1, dup_top, "
              "rot_three, rot_two, load_method __aexit__, rot_three, rot_three, dup_top, "
              "load_attr __class__, rot_two, load_const_none, call_method 3, load_const_none, "
              "yield_from, pop_jump_if_false L3, pop_top, load_const_none, jump L3, L1:, "
              "rot_three, rot_three, L2:, load_method __aexit__, load_const_none, dup_top, "
              "dup_top, call_method 3, load_const_none, yield_from, pop_top, L3:, end_finally, "
              "load_const_none, return_value");
}

// ---------------------------------------------------------------------------
// Where names live.

struct scope_case_t {
    const char *src;
    const char *function;
    // Null when a row checks the prelude alone, as the last one does.
    const char *code;
    const char *prelude; // null: not checked
};

// Checks for each kind of name how it is reached: by name, as a fast local, as a global or through
// a cell. Captured variables come in as leading arguments, printed as "*", so they push the
// function's own parameters up: in g(a) with one captured x, x is 0 and a is 1. In the owning
// function a captured local is numbered after the plain ones, as b = 2 after a = 0 and g = 1 in
// the del case, while a captured parameter keeps its place.
TEST_F(CompileTest, ScopeDecisions) {
    const scope_case_t cases[] = {
        // Module level: names by name.
        {"x = y", "<module>", "load_name y, store_name x, load_const_none, return_value", nullptr},
        // Function level: parameters and assigned names are fast locals,
        // others globals.
        {"def f(a):\n b = a\n return c", "f",
         "load_fast 0, store_fast 1, load_global c, return_value",
         "state=3 exc=0 flags=0 pos=1 kw=0 def=0 args=a cells="},
        // `global x` stores to the module global, also at module level.
        {"x = 1\ndef g():\n global x\n x = 2", "<module>",
         "int 1, store_global x, make_function 0, store_name g, load_const_none, return_value",
         nullptr},
        {"x = 1\ndef g():\n global x\n x = 2", "g",
         "int 2, store_global x, load_const_none, return_value", nullptr},
        {"global x\nx = 1", "<module>", "int 1, store_global x, load_const_none, return_value",
         nullptr},
        // A variable of the enclosing function is free, numbered before the
        // parameters, and a cell there (after its locals).
        {"def f(p):\n x = 1\n def g(a):\n  return a + x\n return g", "g",
         "load_fast 1, load_deref 0, binop +, return_value",
         "state=4 exc=0 flags=0 pos=2 kw=0 def=0 args=*,a cells="},
        {"def f(p):\n x = 1\n def g(a):\n  return a + x\n return g", "f",
         "int 1, store_deref 2, load_fast 2, make_closure 0 1, store_fast 1, load_fast 1, "
         "return_value",
         "state=4 exc=0 flags=0 pos=1 kw=0 def=0 args=p cells=2"},
        // A closed-over parameter keeps its number and is made a cell.
        {"def f(p):\n return lambda: p", "f", "load_fast 0, make_closure 0 1, return_value",
         "state=2 exc=0 flags=0 pos=1 kw=0 def=0 args=p cells=0"},
        {"def f(p):\n return lambda: p", "<lambda>", "load_deref 0, return_value",
         "state=2 exc=0 flags=0 pos=1 kw=0 def=0 args=* cells="},
        // Through an intermediate function: free there too.
        {"def f():\n x = 1\n def g():\n  def h():\n   return x\n  return h", "g",
         "load_fast 0, make_closure 0 1, store_fast 1, load_fast 1, return_value",
         "state=3 exc=0 flags=0 pos=1 kw=0 def=0 args=* cells="},
        {"def f():\n x = 1\n def g():\n  def h():\n   return x\n  return h", "h",
         "load_deref 0, return_value", nullptr},
        // Free variables arrive in the order the parent lists its cells.
        {"def f():\n a = 1\n b = 2\n def g():\n  return b, a", "f",
         "int 1, store_deref 1, int 2, store_deref 2, load_fast 1, load_fast 2, make_closure 0 2, "
         "store_fast 0, load_const_none, return_value",
         "state=5 exc=0 flags=0 pos=0 kw=0 def=0 args= cells=1,2"},
        {"def f():\n a = 1\n b = 2\n def g():\n  return b, a", "g",
         "load_deref 1, load_deref 0, build_tuple 2, return_value", nullptr},
        // nonlocal writes through the cell.
        {"def f():\n x = 1\n def g():\n  nonlocal x\n  x = 2\n return x", "g",
         "int 2, store_deref 0, load_const_none, return_value", nullptr},
        // A class-level name does not close over; a function-level one does
        // (also through the class).
        {"def f():\n y = 1\n class C:\n  def m(self):\n   return y", "m",
         "load_deref 0, return_value", nullptr},
        {"def f():\n y = 1\n class C:\n  def m(self):\n   return y", "C",
         "load_name __name__, store_name __module__, str 'C', store_name __qualname__, "
         "load_fast 0, make_closure 0 1, store_name m, load_const_none, return_value",
         nullptr},
        // del of a local and of a cell.
        {"def f(a):\n del a\n b = 1\n g = lambda: b\n del b", "f",
         "delete_fast 0, int 1, store_deref 2, load_fast 2, make_closure 0 1, store_fast 1, "
         "delete_deref 2, load_const_none, return_value",
         nullptr},
        // Exception names and loop variables are locals.
        {"def f(y):\n for i in y: pass\n try: pass\n except E as e: pass", "f", nullptr,
         "state=9 exc=2 flags=0 pos=1 kw=0 def=0 args=y cells="},
    };
    for (const scope_case_t &t : cases) {
        if (t.code != nullptr) {
            EXPECT_EQ(code_of(t.src, t.function), t.code) << "source:\n" << t.src;
        }
        if (t.prelude != nullptr) {
            EXPECT_EQ(prelude_of(t.src, t.function), t.prelude) << "source:\n" << t.src;
        }
    }
}

TEST_F(CompileTest, ManyLocalsUseOperandForms) {
    // Builds a function with the 17 parameters a0 to a16, one more than the 16 locals that have an
    // opcode of their own.
    std::string src = "def f(";
    for (int i = 0; i < 17; ++i) {
        src += "a" + std::to_string(i) + ", ";
    }
    src += "):\n return a15, a16";
    EXPECT_EQ(code_of(src, "f"), "load_fast 15, load_fast 16, build_tuple 2, return_value");
    compiled_t c = compile_src(src);
    const ku_raw_code_t *f = find_rc(c, c.rc, "f");
    ASSERT_NE(f, nullptr);
    std::vector<insn_t> code = decode(f);
    // The rendered text is alike for both encodings, so the opcodes themselves are compared: local
    // 15 is the last that fits into the opcode, and local 16 is the first that needs an operand.
    EXPECT_EQ(code[0].opcode, KU_BC_LOAD_FAST_MULTI + 15);
    EXPECT_EQ(code[1].opcode, KU_BC_LOAD_FAST_N);
}

// ---------------------------------------------------------------------------
// The module tables and line numbers.

TEST_F(CompileTest, ConstantTablesAndSharedChildren) {
    // One source fills both constant tables and a child function, so it shows what they share. The
    // first entry of the string table is the file name, so the strings used by the code start at
    // index 1 or later.
    compiled_t c = compile_src("a = 'xx'\nb = 1.5\nc = 1.5\ndef f(): return 1.5\n");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(qstr_at(c, 0), "<test>");
    // A float folded by the parser is one constant however often used.
    std::string mod = code_text(c, c.rc);
    EXPECT_EQ(mod, "str 'xx', store_name a, obj 1.5, store_name b, obj 1.5, store_name c, "
                   "make_function 0, store_name f, load_const_none, return_value");
    EXPECT_EQ(text_of(c.context->constants.obj_table[0], PRINT_REPR), "1.5");
    EXPECT_EQ(rc_name(c, c.rc->children[0]), "f");
    EXPECT_EQ(c.rc->kind, KU_CODE_BYTECODE);
    EXPECT_EQ(c.rc->children[0]->is_generator, 0);
}

TEST_F(CompileTest, LineNumbers) {
    compiled_t c = compile_src("x = 1\n\n\ny = 2\nif x:\n  z = 3\n");
    ASSERT_EQ(c.error, "");
    ku_bc_prelude_t prelude;
    ku_bc_prelude_decode(c.rc->fun_data, &prelude);
    std::vector<size_t> lines;
    for (const insn_t &in : decode(c.rc)) {
        lines.push_back(ku_bc_get_source_line(prelude.line_info, prelude.line_info_top, in.offset));
    }
    // int 1, store x | int 2, store y | load x, pop_jump | int 3, store z | None, return
    std::vector<size_t> expected = {1, 1, 4, 4, 5, 5, 6, 6, 6, 6};
    EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------------------
// Compile errors.

struct error_case_t {
    const char *src;
    const char *error;
    // Counted from 1 and taken from the traceback of the exception. It is the line of the
    // construct at fault: for a default except that is not the last handler, the line of that
    // except, not of the one following it.
    size_t line;
    // The scope being compiled when the error was found. A misplaced default in "def f(a, b=1, c)"
    // is reported for "<module>", since defaults are evaluated outside the function, while the
    // repeated name in "def f(a, a)" is reported for f.
    const char *block;
};

// Each row is a source with one error and must give the exact message, line and block. Rows that
// share a message differ in the path that leads to it: a break is refused at module level, in a
// function nested in a loop, and in the else part of a loop, which no longer counts as being
// inside it.
TEST_F(CompileTest, Errors) {
    const error_case_t cases[] = {
        {"def f(a, b=1, c): pass", "SyntaxError: non-default argument follows default argument", 1,
         "<module>"},
        {"def f(a, a): pass", "SyntaxError: argument name reused", 1, "f"},
        {"f = lambda a, *, a: 0", "SyntaxError: argument name reused", 1, "<lambda>"},
        {"def f(**k, a): pass", "SyntaxError: invalid syntax", 1, "f"},
        {"def f(*a, *b): pass", "SyntaxError: invalid syntax", 1, "f"},
        {"x = 1\nbreak", "SyntaxError: 'break'/'continue' outside loop", 2, "<module>"},
        {"while x:\n def f():\n  continue", "SyntaxError: 'break'/'continue' outside loop", 3, "f"},
        {"for x in y:\n pass\nelse:\n break", "SyntaxError: 'break'/'continue' outside loop", 4,
         "<module>"},
        {"return 1", "SyntaxError: 'return' outside function", 1, "<module>"},
        {"class C:\n return", "SyntaxError: 'return' outside function", 2, "C"},
        {"x = 1\nyield x", "SyntaxError: 'yield' outside function", 2, "<module>"},
        {"class C:\n yield", "SyntaxError: 'yield' outside function", 2, "C"},
        {"z = [(yield) for x in y]", "SyntaxError: 'yield' outside function", 1, "<listcomp>"},
        {"await x", "SyntaxError: 'await' outside function", 1, "<module>"},
        {"async def f():\n yield from x", "SyntaxError: 'yield from' inside async function", 2,
         "f"},
        {"def f():\n async with x: pass", "SyntaxError: async for/with outside async function", 2,
         "f"},
        {"def f():\n async for x in y: pass", "SyntaxError: async for/with outside async function",
         2, "f"},
        {"del 1", "SyntaxError: can't delete expression", 1, "<module>"},
        {"del f()", "SyntaxError: can't delete expression", 1, "<module>"},
        {"del (x for x in y)", "SyntaxError: can't delete expression", 1, "<module>"},
        {"f() = 1", "SyntaxError: can't assign to expression", 1, "<module>"},
        {"x = 1\n1 = x", "SyntaxError: can't assign to expression", 2, "<module>"},
        {"(a, b) += 1", "SyntaxError: can't assign to expression", 1, "<module>"},
        {"[a] += 1", "SyntaxError: can't assign to expression", 1, "<module>"},
        {"() = x", "SyntaxError: can't assign to expression", 1, "<module>"},
        {"(a.b := 1)", "SyntaxError: can't assign to expression", 1, "<module>"},
        {"a, *b, *c = d", "SyntaxError: multiple *x in assignment", 1, "<module>"},
        {"x = *a, b", "SyntaxError: *x must be assignment target", 1, "<module>"},
        {"f(**a, *b)", "SyntaxError: * arg after **", 1, "<module>"},
        {"f(**a, b)", "SyntaxError: positional arg after **", 1, "<module>"},
        {"f(a=1, b)", "SyntaxError: positional arg after keyword arg", 1, "<module>"},
        {"f(a=1, x for x in y)", "SyntaxError: positional arg after keyword arg", 1, "<module>"},
        {"f(1=2)", "SyntaxError: LHS of keyword arg must be an id", 1, "<module>"},
        {"x = {1: 2, 3}", "SyntaxError: expecting key:value for dict", 1, "<module>"},
        {"x = {1, 2: 3}", "SyntaxError: expecting just a value for set", 1, "<module>"},
        {"def f():\n from m import *", "SyntaxError: import * not at module level", 2, "f"},
        {"nonlocal x", "SyntaxError: can't declare nonlocal in outer code", 1, "<module>"},
        {"def f():\n nonlocal x", "SyntaxError: no binding for nonlocal found", 2, "f"},
        {"x = 1\ndef f():\n nonlocal x", "SyntaxError: no binding for nonlocal found", 3, "f"},
        {"def f():\n x = 1\n global x", "SyntaxError: identifier redefined as global", 3, "f"},
        {"def f():\n x = 1\n def g():\n  x = 2\n  nonlocal x",
         "SyntaxError: identifier redefined as nonlocal", 5, "g"},
        {"try:\n pass\nexcept:\n pass\nexcept E:\n pass",
         "SyntaxError: default 'except' must be last", 3, "<module>"},
        {"@kuvio.native\ndef f(): pass", "SyntaxError: invalid kuvio decorator", 1, "<module>"},
        {"@kuvio\ndef f(): pass", "SyntaxError: invalid kuvio decorator", 1, "<module>"},
        {"class C:\n def m():\n  super()", "SyntaxError: super() can't find self", 3, "m"},
    };
    for (const error_case_t &t : cases) {
        compiled_t c = compile_src(t.src);
        EXPECT_EQ(c.error, t.error) << "source:\n" << t.src;
        EXPECT_EQ(c.error_line, t.line) << "source:\n" << t.src;
        EXPECT_EQ(c.error_block, t.block) << "source:\n" << t.src;
    }
    // The star position limit: slot 29 is the last that fits the mask.
    std::string args;
    // Thirty plain arguments take slots 0 to 29 and push the star to slot 30. The test Calls
    // checks the other side of the border with 29 of them.
    for (int i = 0; i < 30; ++i) {
        args += "a, ";
    }
    EXPECT_EQ(compile_src("f(" + args + "*b)").error, "SyntaxError: too many args");

    // A call's argument counts and the items around a starred target are a
    // byte each: 255 fit, 256 do not.
    auto names = [](int n, const char *sep) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            // Yields "a0, a1, " and so on, or "a0=1, a1=1, " with the other separator. The names
            // differ from each other, so a repeated keyword cannot be the cause of an error, and
            // the separator left at the end is a trailing comma that the grammar accepts.
            out += "a" + std::to_string(i) + sep;
        }
        return out;
    };
    EXPECT_EQ(compile_src("f(" + names(255, ", ") + ")").error, "");
    EXPECT_EQ(compile_src("f(" + names(256, ", ") + ")").error, "SyntaxError: too many args");
    EXPECT_EQ(compile_src("f(" + names(255, "=1, ") + ")").error, "");
    EXPECT_EQ(compile_src("f(" + names(256, "=1, ") + ")").error, "SyntaxError: too many args");
    EXPECT_EQ(compile_src(names(255, ", ") + "*b = c").error, "");
    EXPECT_EQ(compile_src(names(256, ", ") + "*b = c").error, "SyntaxError: too many args");
    EXPECT_EQ(compile_src("*b, " + names(256, ", ") + " = c").error, "SyntaxError: too many args");
}

TEST_F(CompileTest, FirstErrorWins) {
    compiled_t c = compile_src("def f():\n return 1\nbreak\nreturn 2\n");
    EXPECT_EQ(c.error, "SyntaxError: 'break'/'continue' outside loop");
    EXPECT_EQ(c.error_line, 3u);
}

// The parse tree is freed whether compiling succeeds, reports a compile
// error or is interrupted by an exception.
TEST_F(CompileTest, ParseTreeIsAlwaysFreed) {
    std::string name = "a";
    // Starts at 1 character and adds 9 at a time, ending at 307, which is past the length that the
    // compiler accepts for a dotted name.
    while (name.size() < 300) {
        name += ".abcdefgh";
    }
    // One source for each way out: a normal return, a syntax error that the compiler reports, and
    // an exception that breaks off the compilation while the import name is put together.
    const std::string sources[] = {"x = 1", "break", "import " + name};
    for (const std::string &src : sources) {
        ku_lexer_t *lex =
            ku_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        ku_parse_tree_t tree = ku_parse(lex, KU_PARSE_FILE_INPUT);
        // Without this check the test below for a null chunk could pass on a tree that never had
        // one.
        ASSERT_NE(tree.chunk, nullptr);
        auto *context = static_cast<ku_module_context_t *>(m_malloc0(sizeof(ku_module_context_t)));
        // raised_text() catches the exception, so the checks after it run for the failing sources
        // too. The tree is passed by address, and the compiler clears its fields as it frees it.
        std::string error = raised_text(
            [&] { ku_compile_to_raw_code(&tree, qstr_from_str("<test>"), false, context); });
        EXPECT_EQ(tree.chunk, nullptr) << src << " " << error;
        EXPECT_EQ(tree.root, KU_PARSE_NODE_NULL);
    }
}

TEST_F(CompileTest, LongDottedImportName) {
    std::string name = "a";
    while (name.size() < 300) {
        name += ".abcdefgh";
    }
    // A name that is too long is a RuntimeError, not a SyntaxError: the source is valid and merely
    // exceeds a limit of the implementation.
    EXPECT_EQ(compile_src("import " + name).error, "RuntimeError: name too long");
}

// ---------------------------------------------------------------------------
// Compiled code run by the interpreter.

// Compiles [src] as a module of the current globals, runs it and returns
// the repr of the global r (or the exception it raised).
std::string run_src(const std::string &src) {
    // Parsing, compiling and running happen under a single handler, so an error of the compiler
    // and one raised by the program come back in the same "Type: message" form.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_lexer_t *lex =
            ku_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        ku_parse_tree_t tree = ku_parse(lex, KU_PARSE_FILE_INPUT);
        // The result is a callable for the module body; nothing of the program runs until the call
        // on the next line, which leaves its names in the current globals.
        ku_obj_t fun = ku_compile(&tree, qstr_from_str("<test>"), false);
        ku_call_function_0(fun);
        nlr_pop();
    } else {
        return text_of(static_cast<ku_obj_t>(nlr.ret_val), PRINT_EXC);
    }
    // A plain lookup does not add the key, so null means that no program has bound r yet. The
    // globals last for the whole test, so each program has to assign r itself or raise.
    ku_map_elem_t *elem =
        ku_map_lookup(&ku_globals_get()->map, ku_obj_new_qstr(qstr_from_str("r")), KU_MAP_LOOKUP);
    return elem == nullptr ? "no r" : text_of(elem->value, PRINT_REPR);
}

TEST_F(CompileTest, RunsCompiledCode) {
    // The tests above compare instructions; these rows check that such instructions compute the
    // right values. In the first function case the digits show which argument came from where:
    // f(1) is 100 + 100 + 5 = 205, f(1, 2) is 100 + 20 + 5 = 125 and f(1, c=3) is 100 + 100 + 3 =
    // 203. The log of the with case shows that a break leaves both context managers, each one
    // once, and ends the loop in its first round.
    const struct {
        const char *src;
        const char *r;
    } cases[] = {
        {"r = 6 * 7", "42"},
        {"def f(a, b=10, *, c=5):\n return a * 100 + b * 10 + c\nr = f(1), f(1, 2), f(1, c=3)",
         "(205, 125, 203)"},
        {"def mk(n):\n def add(x):\n  return x + n\n return add\nr = mk(3)(4)", "7"},
        {"def c():\n n = 0\n def inc():\n  nonlocal n\n  n += 1\n  return n\n inc()\n inc()\n"
         " return inc()\nr = c()",
         "3"},
        {"t = 0\nfor i in range(10, 0, -2):\n t += i\nr = t", "30"},
        {"t = 0\nfor i in range(5):\n if i == 3:\n  break\n t += i\nelse:\n t = -1\nr = t", "3"},
        {"t = 0\nfor i in (1, 2, 3):\n if i == 2:\n  continue\n t += i\nelse:\n t += 10\nr = t",
         "14"},
        {"i = 0\nwhile i < 5:\n i += 1\nelse:\n i *= 2\nr = i", "10"},
        {"r = (1 < 2 < 3, 1 < 3 < 2, 2 == 2 != 3, 1 if 0 else 2, 0 or 5, 3 and 0)",
         "(True, False, True, 2, 5, 0)"},
        {"a, *b, c = (1, 2, 3, 4)\nr = (a, b, c)", "(1, [2, 3], 4)"},
        {"a, b = 1, 2\na, b = b, a\nr = (a, b)", "(2, 1)"},
        {"r = [x * x for x in (1, 2, 3) if x != 2]", "[1, 9]"},
        {"r = {k: k + 1 for k in (1,)}", "{1: 2}"},
        {"def f(*a, **k):\n return a, k\nr = f(1, *(2, 3), x=4)", "((1, 2, 3), {'x': 4})"},
        {"x = [1, 2, 3]\nx[1] += 10\nx[0], x[2] = x[2], x[0]\nr = x", "[3, 12, 1]"},
        {"r = 0\ntry:\n r = 1 // 0\nexcept ZeroDivisionError as e:\n r = 7\nelse:\n r = 8", "7"},
        {"def f():\n for i in (1, 2, 3):\n  try:\n   if i == 2:\n    return i * 10\n  finally:\n"
         "   pass\nr = f()",
         "20"},
        {"class A:\n def f(self):\n  return 1\nclass B(A):\n def f(self):\n  return super().f() + 1\n"
         "r = B().f()",
         "2"},
        {"log = []\nclass M:\n def __enter__(self):\n  log.append('in')\n  return 5\n"
         " def __exit__(self, t, v, tb):\n  log.append('out')\n"
         "for i in (1, 2):\n with M() as x, M():\n  log.append(x)\n  break\nr = log",
         "['in', 'in', 5, 'out', 'out']"},
        {"def g(n):\n i = 0\n while i < n:\n  yield i\n  i += 1\nr = [v for v in g(3)]",
         "[0, 1, 2]"},
        {"assert 1 == 2, 'no'", "AssertionError: no"},
        {"def f():\n return undefined_name\nf()", "NameError: name 'undefined_name' isn't defined"},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(run_src(t.src), t.r) << "source:\n" << t.src;
    }
}

// A scope has at most 0x7FFF labels (numbers below the for-loop flag, and
// the last one with the flag still below "no loop"). `while 0:` takes two
// labels and `if 0:` one, and neither produces code.
class CompileLimitTest : public InterpreterTest<2 * 1024 * 1024> {};

TEST_F(CompileLimitTest, LabelLimit) {
    std::string src;
    // Half of 0x7FFF, rounded down, is 16383 loops, which use 32766 labels. The single if after
    // them takes the last one, 32767, and must still compile.
    for (int i = 0; i < 0x7FFF / 2; ++i) {
        src += "while 0: pass\n";
    }
    src += "if 0: pass\n";
    EXPECT_EQ(compile_src(src).error, "");
    // One label more than the limit. The error shows that the count is checked when a label is
    // taken, since these statements emit no code that could grow too large.
    src += "if 0: pass\n";
    EXPECT_EQ(compile_src(src).error, "RuntimeError: bytecode overflow");
}

// Compilation with collections at every opportunity: everything the
// compiler allocates must stay reachable from its own records.
class CompileCollectTest : public InterpreterTest<64 * 1024, true> {};

TEST_F(CompileCollectTest, SurvivesCollections) {
    std::string src;
    // Each function brings several kinds of allocation: a float and a string default, a
    // comprehension, a dict comprehension with a lambda that closes over x, and an exception
    // handler. The number in the names and defaults makes new strings and constants each time, so
    // the tables have to grow while collections are running.
    for (int i = 0; i < 30; ++i) {
        std::string n = std::to_string(i);
        src += "def f" + n + "(a, b=" + n + ".5, *c, d='" + n +
               "x', **e):\n"
               "    x = [y * a for y in c if y]\n"
               "    try:\n        return {k: (lambda: x) for k in e}\n"
               "    except E as err:\n        raise\n";
    }
    compiled_t c = compile_src(src);
    ASSERT_EQ(c.error, "");
    // One more collection after the compiler has finished, when its working records are no longer
    // needed. From here on the code must be kept alive by the result alone.
    gc_collect();
    // Children are numbered in source order, so the last of the 30 functions is child 29. Reading
    // its name goes through its bytecode and the module's string table, and so touches both after
    // the collection.
    EXPECT_EQ(rc_name(c, c.rc->children[29]), "f29");
    EXPECT_EQ(code_of("def f(a, b=2.5): return a", "f"), "load_fast 0, return_value");
}

} // namespace
