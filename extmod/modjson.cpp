// The json module. Output is the PRINT_JSON form of the built-in types
// printed straight to the destination; input is pulled one byte at a time
// from a stream (or a readinto method through a 64-byte buffer), so nothing
// of the input is held beyond the current character and the token being
// built. Open containers live on a heap list; commas and colons are
// skipped, a dict takes alternate values as key and value.
#include <cmath>
#include <cstring>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objstringio.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"

// Bytes fetched per readinto call from objects without the stream protocol.
constexpr size_t JSON_READINTO_CHUNK = 64;

// ---------------------------------------------------------------------------
// Output.

static void json_separators(ku_obj_t separators, ku_print_ext_t *ext) {
    // The defaults go in first, so a separators argument of None returns with ", " and ": "
    // already in place.
    ext->item_separator = ", ";
    ext->key_separator = ": ";
    if (separators == ku_const_none) {
        return;
    }
    ku_obj_t *items;
    // The two elements are taken by position: the text between items first, the text between key
    // and value second. Only pointers are stored in ext, so the separator strings must stay alive
    // until printing is done.
    ku_obj_get_array_fixed_n(separators, 2, &items);
    ext->item_separator = ku_obj_str_get_str(items[0]);
    ext->key_separator = ku_obj_str_get_str(items[1]);
}

static ku_obj_t json_dump(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_separators };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_obj, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_stream, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_separators, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    };
    ku_arg_val_t args[3];
    ku_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    // The returned protocol is not used; the call is made for its check, so an object that cannot
    // be written to is refused before any output is produced.
    ku_get_stream_raise(args[ARG_stream].u_obj, KU_STREAM_OP_WRITE);
    ku_print_ext_t ext;
    ext.base = {const_cast<void *>(static_cast<const void *>(args[ARG_stream].u_obj)), ku_stream_write_adaptor};
    json_separators(args[ARG_separators].u_obj, &ext);
    // Only the base part is handed over, while the separators lie beside it in ext. The print code
    // can reach them only by going back from base to the enclosing ku_print_ext_t, so a plain
    // printer must not be passed with PRINT_JSON here.
    ku_obj_print_helper(&ext.base, args[ARG_obj].u_obj, PRINT_JSON);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

static ku_obj_t json_dumps(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_obj, ARG_separators };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_obj, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_separators, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    };
    ku_arg_val_t args[2];
    ku_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    vstr_t vstr;
    vstr_init(&vstr, 8);
    ku_print_ext_t ext;
    ext.base = {&vstr, vstr_print_strn};
    json_separators(args[ARG_separators].u_obj, &ext);
    ku_obj_print_helper(&ext.base, args[ARG_obj].u_obj, PRINT_JSON);
    return ku_obj_new_str_from_vstr(&vstr);
}
static KU_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// ---------------------------------------------------------------------------
// Input.

struct json_stream_t {
    ku_obj_t stream_obj;
    // When null, bytes come from python_readinto instead; json_next_char chooses its source by
    // this field alone.
    ku_uint_t (*read)(ku_obj_t obj, void *buf, ku_uint_t size, int *errcode);
    int errcode;
    ku_obj_t python_readinto[3]; // method, self, buffer
    ku_obj_t bytearray_obj;
    // Index of the next unread byte in the readinto buffer, with end as the number of bytes the
    // last call delivered. Equal values mean the buffer is used up, and both start at zero, so the
    // first read fetches.
    size_t start;
    size_t end;
    uint8_t cur; // 0 at end of input
};

static uint8_t json_next_char(json_stream_t *s) {
    if (s->read != nullptr) {
        uint8_t c;
        // One byte per call keeps the stream's own position directly after cur, which lets a
        // caller go on reading from the stream after the value.
        ku_uint_t n = s->read(s->stream_obj, &c, 1, &s->errcode);
        if (n == KU_STREAM_ERROR) {
            ku_raise_OSError(s->errcode);
        }
        s->cur = n == 0 ? 0 : c;
        return s->cur;
    }
    if (s->start == s->end) {
        ku_obj_t r = ku_call_method_n_kw(1, 0, s->python_readinto);
        // None means that no data is ready yet, which is different from a count of 0 for the end
        // of input, so it is raised as an error and not taken as a finished text.
        if (r == ku_const_none) {
            ku_raise_OSError(KU_EAGAIN);
        }
        s->start = 0;
        s->end = static_cast<size_t>(ku_obj_get_int(r));
        // start and end are both 0 here, so a further call asks the object again and does not read
        // stale bytes.
        if (s->end == 0) {
            s->cur = 0;
            return 0;
        }
    }
    const auto *arr = ku_obj_to_ptr<ku_obj_array_t>(s->bytearray_obj);
    s->cur = static_cast<const uint8_t *>(arr->items)[s->start++];
    return s->cur;
}

[[noreturn]] static void json_fail() {
    ku_raise_ValueError(KU_ERROR_TEXT("syntax error in JSON"));
}

static bool json_is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Separators count as blanks and their placement is not checked: [1 2] and [1,,2] both give a list
// of 1 and 2.
static void json_skip(json_stream_t *s) {
    while (json_is_space(s->cur) || s->cur == ',' || s->cur == ':') {
        json_next_char(s);
    }
}

static unsigned hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 folds capitals to small letters: 'A' is 0x41, becomes 0x61, and gives 10.
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Expects the opening quote as the current character and returns with the closing quote current.
// The vstr is scratch space shared with json_read_number, so its earlier content is dropped.
static ku_obj_t json_read_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    // An escaped quote is consumed inside the body, so the loop condition sees only a bare one. A
    // zero here means that the input ended before the string was closed.
    for (uint8_t c = json_next_char(s); c != '"'; c = json_next_char(s)) {
        if (c == 0) {
            json_fail();
        }
        if (c == '\\') {
            c = json_next_char(s);
            switch (c) {
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        // Four bits are shifted in per digit, highest first: 0041 gives 0, 0, 4
                        // and then 0x41, the letter A. The mask keeps a digit from touching those
                        // already collected.
                        cp = (cp << 4) | (hex_digit(json_next_char(s)) & 0xF);
                    }
                    vstr_add_char(vstr, cp);
                    // Continues the outer loop, skipping the byte append below because the
                    // character has already been added.
                    continue;
                }
                case 0:
                    json_fail();
                // A quote, a backslash, a slash or another character without a special meaning
                // stands for itself.
                default:
                    break;
            }
        }
        vstr_add_byte(vstr, c);
    }
    return ku_obj_new_str(vstr->buf, vstr->len);
}

// A number from the current character on; [negative] when a '-' was taken
// before it.
static ku_obj_t json_read_number(json_stream_t *s, vstr_t *vstr, bool negative) {
    vstr_reset(vstr);
    if (negative) {
        vstr_add_byte(vstr, '-');
    }
    bool is_float = false;
    uint8_t c = s->cur;
    // The scan only collects characters that can occur in a number, in whatever order; judging
    // their form is left to the parse functions. A point or an exponent selects the float parser,
    // so 25 becomes an integer and 25.0 or 25e0 a float.
    while ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
        is_float = is_float || c == '.' || c == 'e' || c == 'E';
        vstr_add_byte(vstr, c);
        c = json_next_char(s);
    }
    if (is_float) {
        return ku_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return ku_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

// The rest of a literal after its first letter; the last letter stays the
// current character.
static void json_expect_word(json_stream_t *s, const char *rest) {
    for (; *rest; ++rest) {
        if (json_next_char(s) != static_cast<uint8_t>(*rest)) {
            json_fail();
        }
    }
}

// Tokens that end on a known last character (strings, literals, brackets)
// leave it current, so a top-level value read from a stream consumes nothing
// after itself; [advance] moves past it before the next token.
static ku_obj_t json_load_stream(json_stream_t *s, bool whole_text) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    // Holds the containers around stack_top, never stack_top itself. The list is created only at
    // the second level of nesting, so flat input does not need it.
    ku_obj_t stack = KU_OBJ_VOID;     // enclosing open containers
    ku_obj_t stack_top = KU_OBJ_VOID; // innermost open container
    bool top_is_list = false;
    ku_obj_t stack_key = KU_OBJ_VOID; // a dict key waiting for its value
    ku_obj_t result;
    bool advance = true;
    for (;;) {
        if (advance) {
            json_next_char(s);
        }
        advance = true;
        json_skip(s);
        ku_obj_t next;
        // Set when next is a newly opened container, which must be linked to its parent and then
        // become stack_top.
        bool enter = false;
        uint8_t c = s->cur;
        switch (c) {
            case '"':
                next = json_read_string(s, &vstr);
                break;
            case 't':
                json_expect_word(s, "rue");
                next = ku_const_true;
                break;
            case 'f':
                json_expect_word(s, "alse");
                next = ku_const_false;
                break;
            case 'n':
                json_expect_word(s, "ull");
                next = ku_const_none;
                break;
            case '[':
            case '{':
                next = c == '[' ? ku_obj_new_list(0, nullptr) : ku_obj_new_dict(0);
                enter = true;
                break;
            case ']':
            case '}':
                if (stack_top == KU_OBJ_VOID) {
                    json_fail();
                }
                // With nothing around it, the container being closed is the outermost one and
                // therefore the result.
                if (stack == KU_OBJ_VOID || ku_obj_to_ptr<ku_obj_list_t>(stack)->len == 0) {
                    result = stack_top;
                    goto done;
                }
                {
                    auto *l = ku_obj_to_ptr<ku_obj_list_t>(stack);
                    stack_top = l->items[--l->len];
                    // Clears the vacated slot so that the list's spare storage holds no leftover
                    // reference.
                    l->items[l->len] = KU_OBJ_VOID;
                }
                top_is_list = ku_obj_get_type(stack_top) == &ku_type_list;
                // The outer container has no key waiting: its key was used when the inner one was
                // stored, at the opening bracket. For the same reason the closed container needs
                // no linking now.
                stack_key = KU_OBJ_VOID;
                continue;
            // The names of the values that are not finite, as written by
            // json.dumps and by other common writers.
            case 'N':
                json_expect_word(s, "aN");
                next = ku_obj_new_float(NAN);
                break;
            case 'I':
                json_expect_word(s, "nfinity");
                next = ku_obj_new_float(INFINITY);
                break;
            default: {
                bool negative = c == '-';
                if (negative) {
                    // The minus has to be consumed to tell -Infinity from a number, so
                    // json_read_number is told about it and puts it back in front.
                    json_next_char(s);
                    if (s->cur == 'I') {
                        json_expect_word(s, "nfinity");
                        next = ku_obj_new_float(-INFINITY);
                        break;
                    }
                } else if (c < '0' || c > '9') {
                    // The end of input arrives here as 0, so an empty text or an unclosed "[1" is
                    // a syntax error.
                    json_fail();
                }
                next = json_read_number(s, &vstr, negative);
                // In "[12]" the bracket that ended the number is already current; advancing would
                // lose it and leave the list open.
                advance = false; // already past the number
                break;
            }
        }
        if (stack_top == KU_OBJ_VOID) {
            if (!enter) {
                result = next;
                goto done;
            }
            stack_top = next;
            top_is_list = c == '[';
            continue;
        }
        if (top_is_list) {
            // A nested container is linked while still empty and filled afterwards through
            // stack_top.
            ku_obj_list_append(stack_top, next);
        } else if (stack_key == KU_OBJ_VOID) {
            if (enter) {
                json_fail(); // an open container cannot be a pending key
            }
            stack_key = next;
            continue;
        } else {
            ku_obj_dict_store(stack_top, stack_key, next);
            stack_key = KU_OBJ_VOID;
        }
        if (enter) {
            if (stack == KU_OBJ_VOID) {
                stack = ku_obj_new_list(0, nullptr);
            }
            // Descends one level. For [[1]], the second bracket puts the outer list on the stack
            // and makes the inner one stack_top; the first closing bracket takes the outer list
            // back, and the second finds the stack empty and finishes.
            ku_obj_list_append(stack, stack_top);
            stack_top = next;
            top_is_list = c == '[';
        }
    }
done:
    vstr_clear(&vstr);
    if (whole_text) {
        // After a number the current character is the first one behind it and must still be
        // examined; after other values it belongs to the value and is passed over.
        if (advance) {
            json_next_char(s);
        }
        // Only white space may follow, so "1 " is accepted while "1," fails, unlike between
        // tokens, where json_skip accepts commas.
        while (json_is_space(s->cur)) {
            json_next_char(s);
        }
        if (s->cur != 0) {
            json_fail();
        }
    }
    return result;
}

static ku_obj_t json_load(ku_obj_t stream_obj) {
    json_stream_t s = {};
    s.stream_obj = stream_obj;
    const ku_stream_p_t *p = ku_get_stream(stream_obj);
    uint8_t chunk[JSON_READINTO_CHUNK];
    if (p != nullptr) {
        s.read = ku_get_stream_raise(stream_obj, KU_STREAM_OP_READ)->read;
    } else {
        ku_load_method(stream_obj, KU_QSTR_readinto, s.python_readinto);
        // The bytearray refers to chunk directly, so readinto fills this stack buffer, which must
        // stay in scope until json_load_stream returns. Whole chunks are fetched, so up to 63
        // bytes beyond the value may have been taken from the object.
        s.bytearray_obj = ku_obj_new_bytearray_by_ref(sizeof(chunk), chunk);
        // Slot 2 is the single argument after method and self; the same prepared call is repeated
        // for each refill.
        s.python_readinto[2] = s.bytearray_obj;
    }
    return json_load_stream(&s, false);
}
static KU_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static ku_obj_t json_loads(ku_obj_t text) {
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(text, &bufinfo, KU_BUF_READ);
    // A StringIO record on the stack over the text's bytes.
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, bufinfo.len, static_cast<char *>(bufinfo.buf));
    // Marks all of the text as present, so the StringIO reads up to its real end.
    vstr.len = bufinfo.len;
    ku_obj_stringio_t sio = {{&ku_type_stringio}, &vstr, 0, text};
    json_stream_t s = {};
    s.stream_obj = KU_OBJ_FROM_PTR(&sio);
    s.read = ku_get_stream(s.stream_obj)->read;
    return json_load_stream(&s, true);
}
static KU_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static const ku_rom_map_elem_t json_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_json)},
    {KU_ROM_QSTR(KU_QSTR_dump), KU_ROM_PTR(&json_dump_obj)},
    {KU_ROM_QSTR(KU_QSTR_dumps), KU_ROM_PTR(&json_dumps_obj)},
    {KU_ROM_QSTR(KU_QSTR_load), KU_ROM_PTR(&json_load_obj)},
    {KU_ROM_QSTR(KU_QSTR_loads), KU_ROM_PTR(&json_loads_obj)},
};
static KU_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

// The cast only fits the field's type; the globals table is constant and must not be written
// through it.
const ku_obj_module_t ku_module_json = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&json_module_globals)};
