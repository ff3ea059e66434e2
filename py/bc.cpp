// Encoders and decoders of the bytecode's number forms and prelude, and the
// binding of call arguments into a new code state.
//
// Binding relies on one layout invariant: parameter i is local i, stored at
// state[n_state - 1 - i], with the *args tuple and then the **kwargs dict in
// the locals right after the positional and keyword-only parameters. The
// parameter names in the prelude are in the same order, so a keyword
// argument finds its slot by its position in that list.
#include "py/bc.h"

#include "py/emitglue.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Numbers.

size_t ku_encode_uint_len(ku_uint_t value) {
    // Starts at one because zero still takes a byte. For 300 the first shift leaves 2 and the
    // second leaves 0, so the length is 2.
    size_t n = 1;
    while ((value >>= 7) != 0) {
        ++n;
    }
    return n;
}

// Sizes the number first, then fills the bytes backwards, so the group holding the lowest bits
// lands last with bit 7 clear. For 300 that gives 0x82 0x2C, which decodes as (2 << 7) + 44.
size_t ku_encode_uint_buf(uint8_t *buf, ku_uint_t value) {
    size_t n = ku_encode_uint_len(value);
    // Groups are written most significant first: fill from the end.
    uint8_t *p = buf + n;
    *--p = value & 0x7F;
    while ((value >>= 7) != 0) {
        *--p = 0x80 | (value & 0x7F);
    }
    return n;
}

void ku_encode_uint(void *env, ku_encode_uint_allocator_t allocator, ku_uint_t value) {
    // Encodes into a local buffer first, because the length has to be known before the allocator
    // can be asked for exactly that many bytes.
    uint8_t buf[KU_ENCODE_UINT_MAX_BYTES];
    size_t n = ku_encode_uint_buf(buf, value);
    uint8_t *out = allocator(env, n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = buf[i];
    }
}

size_t ku_encode_sint_buf(uint8_t *buf, ku_int_t value) {
    // Collect the 7-bit groups least significant first, stopping once the
    // rest is pure sign extension; then make sure bit 6 of the top group
    // carries the sign, adding a group when it does not.
    uint8_t groups[KU_ENCODE_SINT_MAX_BYTES + 1];
    size_t n = 0;
    ku_int_t v = value;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7; // arithmetic shift
    } while (v != 0 && v != -1);
    // The decoder sign-extends from bit 6 of the first byte, so 64 (lone group 0x40) would read
    // back as -64 and is written as 0x80 0x40 instead. In the same way -65 leaves the group 0x3F
    // and becomes 0xFF 0x3F, while -64 fits in the single byte 0x40.
    if (value >= 0 && (groups[n - 1] & 0x40) != 0) {
        groups[n++] = 0x00;
    } else if (value < 0 && (groups[n - 1] & 0x40) == 0) {
        groups[n++] = 0x7F;
    }
    for (size_t i = 0; i < n; ++i) {
        // The groups were collected lowest first, so they are reversed here, and every byte except
        // the last gets the continuation bit.
        buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

// Adds the bias that ku_bc_decode_jump subtracts, so a signed offset is stored as a non-negative
// value. In one byte, -3 becomes 61 (0x3D). The range is checked on the biased value, not on the
// offset.
bool ku_bc_encode_jump(uint8_t *out, size_t size, bool is_signed, ku_int_t offset) {
    if (size == 1) {
        ku_int_t v = is_signed ? offset + KU_BC_JUMP_BIAS_1 : offset;
        out[0] = static_cast<uint8_t>(v & 0x7F);
        return 0 <= v && v <= 0x7F;
    }
    // Unlike the variable-length numbers, the low 7 bits come first here, and bit 7 of that byte
    // marks the two-byte form. A signed offset of 200 becomes 16584, stored as 0xC8 0x81.
    ku_int_t v = is_signed ? offset + KU_BC_JUMP_BIAS_2 : offset;
    out[0] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    out[1] = static_cast<uint8_t>((v >> 7) & 0xFF);
    return 0 <= v && v <= static_cast<ku_int_t>(KU_BC_JUMP_MAX_VALUE);
}

// Finds the length from the operand format alone, without decoding values. An invalid opcode has
// format NONE and so counts as one byte, which keeps a caller stepping through the code moving
// forward.
size_t ku_bc_opcode_size(const uint8_t *ip) {
    const uint8_t *p = ip + 1;
    switch (ku_bc_opcode_format(*ip)) {
        case ku_bc_format_t::NONE:
            break;
        case ku_bc_format_t::QSTR:
        case ku_bc_format_t::UINT:
        case ku_bc_format_t::SINT:
        case ku_bc_format_t::OBJ:
        case ku_bc_format_t::CHILD:
            p = ku_decode_uint_skip(p);
            break;
        case ku_bc_format_t::CHILD_BYTE:
            p = ku_decode_uint_skip(p) + 1;
            break;
        case ku_bc_format_t::JUMP:
        case ku_bc_format_t::JUMP_FWD:
            // Bit 7 of the first operand byte tells the two jump forms apart, so the length must
            // be read from the code and not assumed from the opcode.
            p += (*p & 0x80) != 0 ? 2 : 1;
            break;
        case ku_bc_format_t::JUMP_BYTE:
            p += ((*p & 0x80) != 0 ? 2 : 1) + 1;
            break;
    }
    return static_cast<size_t>(p - ip);
}

// ---------------------------------------------------------------------------
// The prelude.

size_t ku_bc_encode_prelude_sig(uint8_t *buf, const ku_bc_prelude_sig_t &sig) {
    // The count is stored less one, so a zero here would wrap around to a huge value.
    KU_ASSERT(sig.n_state >= 1);
    size_t s = sig.n_state - 1;
    size_t e = sig.n_exc_stack;
    size_t f = sig.scope_flags & KU_BC_SCOPE_FLAGS_MASK;
    size_t a = sig.n_pos_args;
    size_t k = sig.n_kwonly_args;
    size_t d = sig.n_def_pos_args;
    size_t n = 0;
    // The first byte has no room for scope flags, keyword-only or default counts, so a nonzero
    // value in one of these forces a second byte. With 20 state words, 2 positional parameters and
    // 1 default, s is 19: its low four bits (3) go here and the remaining 1 goes into the next
    // byte, giving 0x9A 0x11.
    uint8_t z = static_cast<uint8_t>(((s & 0xF) << 3) | ((e & 1) << 2) | (a & 3));
    s >>= 4;
    e >>= 1;
    a >>= 2;
    while ((s | e | f | a | k | d) != 0) {
        // The extra one keeps space for the final byte, which is written after the loop.
        KU_ASSERT(n + 1 < KU_BC_PRELUDE_SIG_MAX_BYTES);
        buf[n++] = z | 0x80;
        z = static_cast<uint8_t>(((f & 1) << 6) | ((s & 3) << 4) | ((k & 1) << 3) |
                                 ((a & 1) << 2) | ((e & 1) << 1) | (d & 1));
        s >>= 2;
        e >>= 1;
        f >>= 1;
        a >>= 1;
        k >>= 1;
        d >>= 1;
    }
    buf[n++] = z;
    return n;
}

size_t ku_bc_encode_prelude_size(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    for (;;) {
        KU_ASSERT(n < KU_BC_PRELUDE_SIZE_MAX_BYTES);
        // Each byte carries six bits of the info size and one bit of the cell count. Sizes 70 and
        // 1 give 0x8D 0x02, and two cells need a second byte however short the info part is.
        uint8_t z = static_cast<uint8_t>(((n_info & 0x3F) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if ((n_info | n_cell) == 0) {
            buf[n++] = z;
            return n;
        }
        buf[n++] = z | 0x80;
    }
}

void ku_bc_prelude_decode(const uint8_t *fun_data, ku_bc_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    prelude->sig = ku_bc_decode_prelude_sig(&ip);
    ku_bc_prelude_size_t size = ku_bc_decode_prelude_size(&ip);
    // n_info counts from here, after both packed fields, so the end of the line table is measured
    // from this point and not from the start of the function.
    const uint8_t *info_start = ip;
    prelude->name_idx = ku_decode_uint(&ip);
    prelude->arg_names = ip;
    // The name indexes vary in length, so the line table can be found only by stepping over each
    // of them.
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        ip = ku_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = info_start + size.n_info;
    prelude->n_cell = size.n_cell;
    prelude->opcodes = prelude->line_info_top + size.n_cell;
}

size_t ku_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top,
                             size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        if ((line_info[0] & 0x80) == 0) {
            // 0LLBBBBB
            b = line_info[0] & 0x1F;
            l = (line_info[0] >> 5) & 3;
            line_info += 1;
        } else {
            // 1LLLBBBB LLLLLLLL
            b = line_info[0] & 0xF;
            l = (size_t(line_info[0] & 0x70) << 4) | line_info[1];
            line_info += 2;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

// ---------------------------------------------------------------------------
// Argument binding.

static ku_obj_t new_kw_dict(size_t n) {
    auto *dict = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
    ku_map_init(&dict->map, n);
    return KU_OBJ_FROM_PTR(dict);
}

// The expected count is the full parameter count when too many values are given, but the count
// without defaults when too few are.
[[noreturn]] static void raise_pos_args_mismatch(size_t expected, size_t given) {
    ku_raise_TypeError_varg(
        KU_ERROR_TEXT("function takes %d positional arguments but %d were given"),
        static_cast<int>(expected), static_cast<int>(given));
}

// Serves both a parameter that is already bound and a name repeated among the extra keywords
// collected for **kwargs.
[[noreturn]] static void raise_multiple_values(ku_obj_t name) {
    ku_raise_TypeError_varg(KU_ERROR_TEXT("function got multiple values for argument '%q'"),
                            ku_obj_qstr_value(name));
}

void ku_setup_code_state(ku_code_state_t *code_state, size_t n_args, size_t n_kw,
                         const ku_obj_t *args) {
    ku_obj_fun_bc_t *self = code_state->fun_bc;
    const qstr_short_t *qstr_table = self->context->constants.qstr_table;
    // Only the signature and the sizes are decoded on every call: the name
    // and argument names at the start of the info part are located only for
    // keyword binding.
    const uint8_t *ip = self->bytecode;
    const ku_bc_prelude_sig_t sig = ku_bc_decode_prelude_sig(&ip);
    const ku_bc_prelude_size_t size = ku_bc_decode_prelude_size(&ip);
    const uint8_t *info_start = ip;
    const uint8_t *cells = info_start + size.n_info;
    const size_t n_state = code_state->n_state;
    const size_t n_pos_args = sig.n_pos_args;
    const size_t n_kwonly_args = sig.n_kwonly_args;
    const size_t n_def_pos_args = sig.n_def_pos_args;
    const unsigned scope_flags = sig.scope_flags;
    ku_obj_t *state = code_state->state;
    // fastn[-i] is local i.
    ku_obj_t *fastn = &state[n_state - 1];

    code_state->sp = &state[0] - 1;
    code_state->exc_sp_idx = 0;

    // KU_OBJ_VOID marks a slot as not yet bound. The keyword path tests for it to detect
    // duplicates and missing arguments, so the clearing must come before any binding.
    for (size_t i = 0; i < n_state; ++i) {
        state[i] = KU_OBJ_VOID;
    }

    // Must be taken before n_args is cut down to the parameter count below, or it would point into
    // the surplus positional values.
    const ku_obj_t *kwargs = args + n_args;
    // The *args slot, then the **kwargs slot (the same slot without *args).
    ku_obj_t *var_pos_kw_args = &fastn[-static_cast<ptrdiff_t>(n_pos_args + n_kwonly_args)];

    if (n_args > n_pos_args) {
        if ((scope_flags & SCOPE_HAS_VARARGS) == 0) {
            raise_pos_args_mismatch(n_pos_args, n_args);
        }
        *var_pos_kw_args-- = ku_obj_new_tuple(n_args - n_pos_args, args + n_pos_args);
        n_args = n_pos_args;
    } else {
        // The empty tuple also moves the pointer on, so that **kwargs lands in its own slot
        // whether or not there were surplus values.
        if ((scope_flags & SCOPE_HAS_VARARGS) != 0) {
            *var_pos_kw_args-- = ku_const_empty_tuple;
        }
        // Without keywords the defaults can be applied by position right
        // away; the keyword path below does its own filling and checks.
        if (n_kw == 0 && (scope_flags & SCOPE_HAS_KWDEFAULTS) == 0) {
            // With 3 parameters, 2 defaults and 2 values given, parameter 2 takes extra_args[1].
            // The subtraction is unsigned, so the default count must not exceed the parameter
            // count.
            if (n_args >= n_pos_args - n_def_pos_args) {
                for (size_t i = n_args; i < n_pos_args; ++i) {
                    fastn[-static_cast<ptrdiff_t>(i)] =
                        self->extra_args[i - (n_pos_args - n_def_pos_args)];
                }
            } else {
                raise_pos_args_mismatch(n_pos_args - n_def_pos_args, n_args);
            }
        }
    }

    for (size_t i = 0; i < n_args; ++i) {
        fastn[-static_cast<ptrdiff_t>(i)] = args[i];
    }

    // Keyword-only defaults live in a dict and are looked up by name, so a function that has them
    // comes this way even when the call passes no keywords.
    if (n_kw != 0 || (scope_flags & SCOPE_HAS_KWDEFAULTS) != 0) {
        ku_obj_t dict = KU_OBJ_VOID;
        if ((scope_flags & SCOPE_HAS_VARKW) != 0) {
            dict = new_kw_dict(n_kw);
            *var_pos_kw_args = dict;
        }

        for (size_t i = 0; i < n_kw; ++i) {
            ku_obj_t wanted = kwargs[2 * i];
            const uint8_t *arg_names = ku_decode_uint_skip(info_start);
            bool found = false;
            for (size_t j = 0; j < n_pos_args + n_kwonly_args; ++j) {
                qstr arg_qstr = qstr_table[ku_decode_uint(&arg_names)];
                // Names are matched by comparing object words, not text, which relies on the keys
                // being qstr objects.
                if (wanted == KU_OBJ_NEW_QSTR(arg_qstr)) {
                    // Defaults have not been filled in yet, so an occupied slot means a positional
                    // value or an earlier keyword already supplied this parameter. Applying
                    // defaults before this loop would make valid calls fail here.
                    if (fastn[-static_cast<ptrdiff_t>(j)] != KU_OBJ_VOID) {
                        raise_multiple_values(wanted);
                    }
                    fastn[-static_cast<ptrdiff_t>(j)] = kwargs[2 * i + 1];
                    found = true;
                    break;
                }
            }
            if (found) {
                continue;
            }
            if ((scope_flags & SCOPE_HAS_VARKW) == 0) {
                ku_raise_TypeError_varg(KU_ERROR_TEXT("unexpected keyword argument '%q'"),
                                        ku_obj_qstr_value(wanted));
            }
            // The dict exists at this point, because a function without **kwargs has raised just
            // above. A value already present in the entry means the same keyword came earlier in
            // this call.
            ku_map_elem_t *elem = ku_map_lookup(&ku_obj_to_ptr<ku_obj_dict_t>(dict)->map, wanted,
                                                KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != KU_OBJ_VOID) {
                raise_multiple_values(wanted);
            }
            elem->value = kwargs[2 * i + 1];
        }

        // The last n_def_pos_args parameters take the defaults in order.
        for (size_t i = n_pos_args - n_def_pos_args; i < n_pos_args; ++i) {
            ku_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(i)];
            if (*slot == KU_OBJ_VOID) {
                *slot = self->extra_args[i - (n_pos_args - n_def_pos_args)];
            }
        }

        // Parameters without defaults, from the highest position down.
        for (size_t i = n_pos_args - n_def_pos_args; i-- > 0;) {
            if (fastn[-static_cast<ptrdiff_t>(i)] == KU_OBJ_VOID) {
                ku_raise_TypeError_varg(
                    KU_ERROR_TEXT("function missing required positional argument #%d"),
                    static_cast<int>(i));
            }
        }

        // Steps over the function name and the positional names, leaving the keyword-only names,
        // whose order matches the slots after the positional parameters.
        const uint8_t *arg_names = ku_decode_uint_skip(info_start);
        for (size_t i = 0; i < n_pos_args; ++i) {
            arg_names = ku_decode_uint_skip(arg_names);
        }
        for (size_t i = 0; i < n_kwonly_args; ++i) {
            qstr arg_qstr = qstr_table[ku_decode_uint(&arg_names)];
            ku_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(n_pos_args + i)];
            if (*slot != KU_OBJ_VOID) {
                continue;
            }
            ku_map_elem_t *elem = nullptr;
            if ((scope_flags & SCOPE_HAS_KWDEFAULTS) != 0) {
                // The dict of keyword-only defaults sits in extra_args right after the positional
                // defaults.
                ku_obj_t kw_defaults = self->extra_args[n_def_pos_args];
                elem = ku_map_lookup(&ku_obj_to_ptr<ku_obj_dict_t>(kw_defaults)->map,
                                     KU_OBJ_NEW_QSTR(arg_qstr), KU_MAP_LOOKUP);
            }
            // Reached with null either when the function has no keyword-only defaults or when its
            // dict lacks this name, and both mean a required argument is missing.
            if (elem == nullptr) {
                ku_raise_TypeError_varg(
                    KU_ERROR_TEXT("function missing required keyword argument '%q'"), arg_qstr);
            }
            *slot = elem->value;
        }
    } else {
        // No keywords were passed and there are no keyword defaults, so a keyword-only parameter
        // cannot have a value here.
        if (n_kwonly_args != 0) {
            ku_raise_TypeError(KU_ERROR_TEXT("function missing keyword-only argument"));
        }
        if ((scope_flags & SCOPE_HAS_VARKW) != 0) {
            *var_pos_kw_args = new_kw_dict(0);
        }
    }

    // Captured locals start as cells holding what was bound above.
    for (size_t i = 0; i < size.n_cell; ++i) {
        // Wrapping comes last because a cell in a slot would look like a bound value to the checks
        // above. A captured local that is not a parameter gets a cell holding KU_OBJ_VOID.
        ku_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(cells[i])];
        *slot = ku_obj_new_cell(*slot);
    }

    code_state->ip = cells + size.n_cell;
}
