// Strings and bytes: one heap layout {type, hash, len, data} for both, and
// qstr words for interned texts. Every accessor here takes either form. A
// heap text is never turned into a qstr behind the caller's back, but a text
// that is already interned is returned as its qstr word, so equal short
// names compare by word. Methods, operators and formatting arrive with the
// string types; this file holds creation, access, equality and printing.
#include "py/objstr.h"

#include "py/kuprint.h"
#include "py/misc.h"
#include "py/runtime.h"

bool ku_utf8_check(const uint8_t *data, size_t len) {
    size_t i = 0;
    while (i < len) {
        uint8_t c = data[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false; // a continuation byte, an overlong lead or beyond U+10FFFF
        }
        if (len - i <= n) {
            return false;
        }
        for (size_t k = 1; k <= n; k++) {
            uint8_t cc = data[i + k];
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

static ku_obj_str_t *str_new_heap(const ku_obj_type_t *type, const char *data, size_t len) {
    auto *o = ku_obj_malloc<ku_obj_str_t>(type);
    auto *buf = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    if (len > 0) {
        std::memcpy(buf, data, len);
    }
    buf[len] = 0;
    o->len = len;
    o->data = buf;
    o->hash = qstr_compute_hash(buf, len);
    return o;
}

ku_obj_t ku_obj_new_str(const char *data, size_t len) {
    if (!ku_utf8_check(reinterpret_cast<const uint8_t *>(data), len)) {
        ku_raise_msg(&ku_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(data, len);
    if (q != KU_QSTRnull) {
        return ku_obj_new_qstr(q);
    }
    return KU_OBJ_FROM_PTR(str_new_heap(&ku_type_str, data, len));
}

ku_obj_t ku_obj_new_bytes(const uint8_t *data, size_t len) {
    return KU_OBJ_FROM_PTR(str_new_heap(&ku_type_bytes, reinterpret_cast<const char *>(data), len));
}

ku_obj_t ku_obj_new_str_from_vstr(vstr_t *vstr) {
    qstr q = qstr_find_strn(vstr->buf, vstr->len);
    if (q != KU_QSTRnull) {
        vstr_clear(vstr);
        return ku_obj_new_qstr(q);
    }
    if (vstr->fixed_buf) {
        // Caller-owned storage cannot be taken over: copy it.
        return KU_OBJ_FROM_PTR(str_new_heap(&ku_type_str, vstr->buf, vstr->len));
    }
    // The object first: if that raises, the vstr still owns its buffer.
    auto *o = ku_obj_malloc<ku_obj_str_t>(&ku_type_str);
    size_t len = vstr->len;
    auto *buf = static_cast<uint8_t *>(m_realloc(vstr->buf, len + 1));
    buf[len] = 0;
    o->len = len;
    o->data = buf;
    o->hash = qstr_compute_hash(buf, len);
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return KU_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Access and equality.

bool ku_obj_is_str(ku_const_obj_t o) {
    return ku_obj_is_qstr(o) ||
           (ku_obj_is_obj(o) && o != nullptr && static_cast<const ku_obj_base_t *>(o)->type == &ku_type_str);
}

// Until the string operators arrive, the two types of this layout themselves.
bool ku_obj_is_str_or_bytes(ku_const_obj_t o) {
    if (ku_obj_is_qstr(o)) {
        return true;
    }
    if (!ku_obj_is_obj(o) || o == nullptr) {
        return false;
    }
    const ku_obj_type_t *t = static_cast<const ku_obj_base_t *>(o)->type;
    return t == &ku_type_str || t == &ku_type_bytes;
}

// Data of either form without raising; false for other values.
static bool str_data_maybe(ku_obj_t o, const uint8_t **data, size_t *len) {
    if (ku_obj_is_qstr(o)) {
        *data = qstr_data(ku_obj_qstr_value(o), len);
        return true;
    }
    if (!ku_obj_is_str_or_bytes(o)) {
        return false;
    }
    auto *s = ku_obj_to_ptr<ku_obj_str_t>(o);
    *data = s->data;
    *len = s->len;
    return true;
}

const char *ku_obj_str_get_data(ku_obj_t self_in, size_t *len) {
    const uint8_t *data;
    if (!str_data_maybe(self_in, &data, len)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                ku_obj_get_type_qstr(self_in), static_cast<qstr>(KU_QSTR_str));
    }
    return reinterpret_cast<const char *>(data);
}

size_t ku_obj_str_get_hash(ku_obj_t self_in) {
    if (ku_obj_is_qstr(self_in)) {
        return qstr_hash(ku_obj_qstr_value(self_in));
    }
    auto *s = ku_obj_to_ptr<ku_obj_str_t>(self_in);
    if (s->hash == 0) {
        s->hash = qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

bool ku_obj_str_equal(ku_obj_t s1, ku_obj_t s2) {
    if (ku_obj_is_qstr(s1) && ku_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    const uint8_t *d1;
    const uint8_t *d2;
    size_t l1;
    size_t l2;
    if (!str_data_maybe(s1, &d1, &l1) || !str_data_maybe(s2, &d2, &l2)) {
        return false;
    }
    size_t h1 = ku_obj_is_qstr(s1) ? qstr_hash(ku_obj_qstr_value(s1)) : ku_obj_to_ptr<ku_obj_str_t>(s1)->hash;
    size_t h2 = ku_obj_is_qstr(s2) ? qstr_hash(ku_obj_qstr_value(s2)) : ku_obj_to_ptr<ku_obj_str_t>(s2)->hash;
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    return l1 == l2 && (l1 == 0 || std::memcmp(d1, d2, l1) == 0);
}

// ---------------------------------------------------------------------------
// Printing.

// Decodes one code point of well-formed UTF-8 at [p] and advances it. A
// stray byte is taken as itself, so a damaged text still prints.
static unichar utf8_next(const uint8_t **p, const uint8_t *end) {
    const uint8_t *s = *p;
    unichar c = *s++;
    size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (n > 0 && static_cast<size_t>(end - s) >= n) {
        c &= 0x3F >> n;
        for (size_t k = 0; k < n; k++) {
            c = (c << 6) | (*s++ & 0x3F);
        }
    }
    *p = s;
    return c;
}

void ku_str_print_quoted(const ku_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // The apostrophe, unless only the double quote keeps the text readable.
    bool has_single = std::memchr(data, '\'', len) != nullptr;
    bool has_double = std::memchr(data, '"', len) != nullptr;
    char quote = has_single && !has_double ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const uint8_t *p = data;
    const uint8_t *end = data + len;
    while (p < end) {
        const uint8_t *start = p;
        unichar c = is_bytes ? *p++ : utf8_next(&p, end);
        if (c == static_cast<unichar>(quote) || c == '\\') {
            char esc[2] = {'\\', static_cast<char>(c)};
            print->print_strn(print->data, esc, 2);
        } else if (c == '\n') {
            ku_print_str(print, "\\n");
        } else if (c == '\r') {
            ku_print_str(print, "\\r");
        } else if (c == '\t') {
            ku_print_str(print, "\\t");
        } else if (c < 0x20 || c == 0x7F || (is_bytes && c >= 0x80) ||
                   (!is_bytes && ((c >= 0x7F && c <= 0xA0) || c == 0xAD))) {
            ku_printf(print, "\\x%02x", static_cast<unsigned>(c));
        } else if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF) {
            ku_printf(print, "\\u%04x", static_cast<unsigned>(c));
        } else if (c == 0x1FFFF) {
            ku_printf(print, "\\U%08x", static_cast<unsigned>(c));
        } else {
            print->print_strn(print->data, reinterpret_cast<const char *>(start),
                              static_cast<size_t>(p - start));
        }
    }
    print->print_strn(print->data, &quote, 1);
}

void ku_str_print_json(const ku_print_t *print, const uint8_t *data, size_t len) {
    ku_print_str(print, "\"");
    const uint8_t *run = data; // bytes passed through unchanged, written in one go
    for (size_t i = 0; i < len; i++) {
        uint8_t c = data[i];
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        print->print_strn(print->data, reinterpret_cast<const char *>(run),
                          static_cast<size_t>(data + i - run));
        run = data + i + 1;
        if (c == '"' || c == '\\') {
            char esc[2] = {'\\', static_cast<char>(c)};
            print->print_strn(print->data, esc, 2);
        } else if (c == '\n') {
            ku_print_str(print, "\\n");
        } else if (c == '\r') {
            ku_print_str(print, "\\r");
        } else if (c == '\t') {
            ku_print_str(print, "\\t");
        } else {
            ku_printf(print, "\\u%04x", static_cast<unsigned>(c));
        }
    }
    print->print_strn(print->data, reinterpret_cast<const char *>(run),
                      static_cast<size_t>(data + len - run));
    ku_print_str(print, "\"");
}

void ku_obj_str_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind) {
    const uint8_t *data = nullptr;
    size_t len = 0;
    str_data_maybe(self_in, &data, &len);
    bool is_bytes = ku_obj_is_obj(self_in) && ku_obj_to_ptr<ku_obj_base_t>(self_in)->type == &ku_type_bytes;
    if (is_bytes) {
        if (kind == PRINT_RAW) {
            print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
        } else {
            ku_print_str(print, "b");
            ku_str_print_quoted(print, data, len, true);
        }
    } else if (kind == PRINT_JSON) {
        ku_str_print_json(print, data, len);
    } else if (kind == PRINT_STR || kind == PRINT_RAW) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else {
        ku_str_print_quoted(print, data, len, false);
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_str, KU_QSTR_str, KU_TYPEF_JSON, print, ku_obj_str_print);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_bytes, KU_QSTR_bytes, 0, print, ku_obj_str_print);
