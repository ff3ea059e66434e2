// Strings and bytes: one heap layout {type, hash, len, data} for both, and
// qstr words for interned texts. Every accessor here takes either form. A
// heap text is never turned into a qstr behind the caller's back, but a
// `str` result whose text is already interned is returned as its qstr word,
// so equal short names compare by word and cost no heap.
//
// The methods work on bytes. For `str` the only places where code points
// matter are the positions that methods take or return (start/end of
// find, count, startswith) and the operations that split the text between
// characters (strip with explicit characters, replace with an empty old
// text, center); everything else is correct on UTF-8 byte by byte because
// no multi-byte character contains an ASCII byte.
#include "py/objstr.h"

#include <cstdint>
#include <cstring>

#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/kuprint.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The default characters of strip and split.
static constexpr char whitespace_chars[] = " \t\n\r\v\f";

// ---------------------------------------------------------------------------
// Creation.

static ku_obj_str_t *str_alloc(const ku_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    // The data pointer is stored as given, without a copy, so a caller can hand over a buffer it
    // has just filled or share one that another immutable object already uses. The length leaves
    // out the ending zero byte.
    auto *o = ku_obj_malloc<ku_obj_str_t>(type);
    o->hash = hash;
    o->len = len;
    o->data = data;
    return o;
}

// The hash a new text starts with. A text too long to be interned is
// hashed only when something asks (ku_obj_str_get_hash keeps the result):
// long texts are built and cut far more often than they become keys.
static inline qstr_hash_t initial_hash(const uint8_t *data, size_t len) {
    // Zero stands for a hash not yet known; ku_obj_str_get_hash and ku_obj_str_equal both read it
    // that way, so it must not be taken for a real hash value.
    return len > QSTR_MAX_LEN ? 0 : qstr_compute_hash(data, len);
}

// A copy of [data] with its [hash] already known (0: compute it).
static ku_obj_t new_str_copy_hashed(const ku_obj_type_t *type, const uint8_t *data, size_t len,
                                    qstr_hash_t hash) {
    // The object first: the text buffer is not traced, so it must not be
    // allocated while nothing refers to it.
    ku_obj_str_t *o = str_alloc(type, nullptr, len, 0);
    // One byte more than the length, for the zero written after the text. ku_obj_str_get_str hands
    // out the bare pointer, and its readers have nothing else to stop at.
    auto *buf = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    if (data != nullptr && len > 0) {
        std::memcpy(buf, data, len);
    } else if (len > 0) {
        // Null data together with a length asks for zeros; ku_obj_new_bytes_of_zeros depends on
        // this branch. With a length of 0 neither branch runs and the result is the empty value.
        std::memset(buf, 0, len);
    }
    buf[len] = 0;
    o->data = buf;
    // The hash can be computed only once the bytes are in place. One passed in by a caller that
    // has already searched the qstr pool saves a second pass over the text.
    o->hash = hash != 0 ? hash : initial_hash(buf, len);
    return KU_OBJ_FROM_PTR(o);
}

// Makes a new heap object each time, even for a str whose text is interned, and does not check
// that the bytes are UTF-8. Where a str should come back as its qstr word, ku_obj_new_str_of_type
// is the one to call.
ku_obj_t ku_obj_new_str_copy(const ku_obj_type_t *type, const uint8_t *data, size_t len) {
    return new_str_copy_hashed(type, data, len, 0);
}

// For str the qstr pool is searched first and a hit costs no allocation. On a miss the hash found
// during the search is passed on to the copy; if the search left it at 0, the copy settles it.
// Bytes skip the search, since a qstr word would turn them into a str. The UTF-8 check is left to
// the caller.
ku_obj_t ku_obj_new_str_of_type(const ku_obj_type_t *type, const uint8_t *data, size_t len) {
    qstr_hash_t hash = 0;
    if (type == &ku_type_str) {
        qstr q = qstr_find_strn_hashed(reinterpret_cast<const char *>(data), len, &hash);
        if (q != KU_QSTRnull) {
            return ku_obj_new_qstr(q);
        }
    }
    return new_str_copy_hashed(type, data, len, hash);
}

// The checked way in for bytes of unknown origin: malformed UTF-8 raises UnicodeError before
// anything is allocated. The code point helpers used further down step by lead byte, so a str has
// to be well formed for positions to come out right.
ku_obj_t ku_obj_new_str(const char *data, size_t len) {
    if (!ku_utf8_check(reinterpret_cast<const uint8_t *>(data), len)) {
        ku_raise_msg(&ku_type_UnicodeError, nullptr);
    }
    return ku_obj_new_str_of_type(&ku_type_str, reinterpret_cast<const uint8_t *>(data), len);
}

// Interns the text if it is not interned yet, where ku_obj_new_str_of_type merely looks it up. It
// suits short texts that recur, such as the single characters made by str_it_iternext; the bytes
// are not checked.
ku_obj_t ku_obj_new_str_via_qstr(const char *data, size_t len) {
    return ku_obj_new_qstr(qstr_from_strn(data, len));
}

ku_obj_t ku_obj_new_bytes(const uint8_t *data, size_t len) {
    return ku_obj_new_str_copy(&ku_type_bytes, data, len);
}

ku_obj_t ku_obj_new_bytes_of_zeros(size_t len) {
    return ku_obj_new_str_copy(&ku_type_bytes, nullptr, len);
}

// Turns a finished vstr into an object and uses the vstr up: a growable buffer is either taken
// over by the object or released, so the caller must not count on its contents afterwards. A
// bytearray gets its own copy, a str with an interned text becomes the qstr word, and the rest
// keep the buffer. No UTF-8 check is made here.
ku_obj_t ku_obj_new_str_type_from_vstr(const ku_obj_type_t *type, vstr_t *vstr) {
    if (type == &ku_type_bytearray) {
        ku_obj_t ba = ku_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        return ba;
    }
    qstr_hash_t hash = 0;
    if (type == &ku_type_str) {
        qstr q = qstr_find_strn_hashed(vstr->buf, vstr->len, &hash);
        if (q != KU_QSTRnull) {
            vstr_clear(vstr);
            // The vstr is left describing an empty text, the same end state for length and
            // capacity as when the buffer is taken over below.
            vstr->alloc = 0;
            vstr->len = 0;
            return ku_obj_new_qstr(q);
        }
    }
    if (vstr->fixed_buf) {
        // Caller-owned storage cannot be taken over: copy it.
        return new_str_copy_hashed(type, reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len,
                                   hash);
    }
    // The object first: if that raises, the vstr still owns its buffer.
    ku_obj_str_t *o = str_alloc(type, nullptr, vstr->len, 0);
    size_t len = vstr->len;
    // Resizing to exactly len + 1 gives back the spare capacity left from growing and also makes
    // room for the ending zero when the buffer was full. The block may move, so the object gets
    // its data pointer only after this call.
    auto *buf = static_cast<uint8_t *>(m_realloc(vstr->buf, len + 1));
    buf[len] = 0;
    o->data = buf;
    o->hash = hash != 0 ? hash : initial_hash(buf, len);
    // Ownership has passed to the object. Without clearing these fields the vstr and the object
    // would both refer to one buffer, and clearing or growing the vstr would damage an immutable
    // value.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return KU_OBJ_FROM_PTR(o);
}

// The checked counterpart of ku_obj_new_str_type_from_vstr, for text put together from bytes that
// may not be valid UTF-8. Code here that joins or cuts whole, already valid texts calls the
// unchecked one and saves the pass.
ku_obj_t ku_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!ku_utf8_check(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len)) {
        ku_raise_msg(&ku_type_UnicodeError, nullptr);
    }
    return ku_obj_new_str_type_from_vstr(&ku_type_str, vstr);
}

ku_obj_t ku_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return ku_obj_new_str_type_from_vstr(&ku_type_bytes, vstr);
}

// ---------------------------------------------------------------------------
// Access and equality.

bool ku_obj_is_str(ku_const_obj_t o) {
    // The type is compared exactly, so an instance of a class derived from str does not count as a
    // str here. The qstr test comes first because a qstr is a tagged word with no object header to
    // read.
    return ku_obj_is_qstr(o) ||
           (ku_obj_is_obj(o) && o != nullptr && static_cast<const ku_obj_base_t *>(o)->type == &ku_type_str);
}

bool ku_obj_is_str_or_bytes(ku_const_obj_t o) {
    if (ku_obj_is_qstr(o)) {
        return true;
    }
    if (!ku_obj_is_obj(o) || o == nullptr) {
        return false;
    }
    const ku_obj_type_t *t = static_cast<const ku_obj_base_t *>(o)->type;
    // The kind is recognised by its operator function and not by naming the types. A type that
    // installs ku_obj_str_binary_op must therefore have the ku_obj_str_t layout, because
    // str_data_maybe casts to it on the strength of this test.
    return KU_TYPE_HAS_SLOT(t, binary_op) && KU_TYPE_GET_SLOT(t, binary_op) == ku_obj_str_binary_op;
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
    // The pointer leads into the object itself, so it is good only as long as that object is
    // alive.
    auto *s = ku_obj_to_ptr<ku_obj_str_t>(o);
    *data = s->data;
    *len = s->len;
    return true;
}

// Raises TypeError. The kind named as wanted is worked out from the argument alone: a str was
// offered where bytes were needed, and anything else is reported as not convertible to str.
void ku_obj_str_raise_bad_implicit_conversion(ku_obj_t arg) {
    qstr wanted = ku_obj_is_str(arg) ? static_cast<qstr>(KU_QSTR_bytes) : static_cast<qstr>(KU_QSTR_str);
    ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            ku_obj_get_type_qstr(arg), wanted);
}

// Accepts both kinds and raises TypeError for other values, so a caller that must have text and
// not bytes has to test with ku_obj_is_str first. The pointer is borrowed from the object or from
// the qstr pool.
const char *ku_obj_str_get_data(ku_obj_t self_in, size_t *len) {
    const uint8_t *data = nullptr;
    if (!str_data_maybe(self_in, &data, len)) {
        ku_obj_str_raise_bad_implicit_conversion(self_in);
    }
    return reinterpret_cast<const char *>(data);
}

// The length is lost here, so a reader that stops at the ending zero also stops early at a zero
// byte inside the text. Use ku_obj_str_get_data where such bytes can occur.
const char *ku_obj_str_get_str(ku_obj_t self_in) {
    size_t len = 0;
    return ku_obj_str_get_data(self_in, &len);
}

size_t ku_obj_str_get_len(ku_obj_t self_in) {
    size_t len = 0;
    ku_obj_str_get_data(self_in, &len);
    return len;
}

// The argument must already be known to be a str or bytes, as it is cast without a test. The first
// call on a long text computes the hash and stores it in the object; the content is immutable, so
// the stored value stays right.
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

qstr ku_obj_str_get_qstr(ku_obj_t o) {
    if (ku_obj_is_qstr(o)) {
        return ku_obj_qstr_value(o);
    }
    // Bytes have to be refused explicitly: they share the layout, so the cast below would work and
    // silently intern them as text.
    if (!ku_obj_is_str(o)) {
        ku_obj_str_raise_bad_implicit_conversion(o);
    }
    auto *s = ku_obj_to_ptr<ku_obj_str_t>(o);
    return qstr_from_strn(reinterpret_cast<const char *>(s->data), s->len);
}

qstr ku_obj_str_intern_checked(ku_obj_t o) {
    return ku_obj_str_get_qstr(o);
}

bool ku_obj_str_equal(ku_obj_t s1, ku_obj_t s2) {
    if (ku_obj_is_qstr(s1) && ku_obj_is_qstr(s2)) {
        // A text is interned once, so two qstr words are equal exactly when their texts are, and
        // no bytes need to be read.
        return s1 == s2;
    }
    const uint8_t *d1;
    const uint8_t *d2;
    size_t l1;
    size_t l2;
    if (!str_data_maybe(s1, &d1, &l1) || !str_data_maybe(s2, &d2, &l2)) {
        return false;
    }
    // The stored hashes are read directly and not through ku_obj_str_get_hash, since computing a
    // missing one would cost about as much as the comparison it is meant to save.
    size_t h1 = ku_obj_is_qstr(s1) ? qstr_hash(ku_obj_qstr_value(s1)) : ku_obj_to_ptr<ku_obj_str_t>(s1)->hash;
    size_t h2 = ku_obj_is_qstr(s2) ? qstr_hash(ku_obj_qstr_value(s2)) : ku_obj_to_ptr<ku_obj_str_t>(s2)->hash;
    // Hashes can only prove a difference, and only when both are known. Two equal hashes, or one
    // that is still 0, leave the decision to the length and the bytes.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    return l1 == l2 && (l1 == 0 || std::memcmp(d1, d2, l1) == 0);
}

// Returns 0 when the buffer is filled in and 1 when it is refused. Writing is refused because the
// bytes may be shared by a str and a bytes object, or belong to the qstr pool. The const_cast
// merely fits the field's type; the data stays read-only.
int ku_obj_str_get_buffer(ku_obj_t self_in, ku_buffer_info_t *bufinfo, ku_uint_t flags) {
    if (flags & KU_BUF_WRITE) {
        return 1;
    }
    const uint8_t *data = nullptr;
    size_t len = 0;
    str_data_maybe(self_in, &data, &len);
    bufinfo->buf = const_cast<uint8_t *>(data);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---------------------------------------------------------------------------
// Helpers of the methods.

static bool type_is_str(const ku_obj_type_t *type) {
    return type == &ku_type_str;
}

// The bytes of a method's self: a str or bytes value, or (for the bytes
// methods that bytearray shares) any readable buffer.
static const uint8_t *self_data(ku_obj_t self, size_t *len) {
    const uint8_t *data = nullptr;
    // The direct route serves str and bytes without asking for a buffer. Whatever else arrives,
    // such as a bytearray, must offer a readable buffer or the call raises.
    if (str_data_maybe(self, &data, len)) {
        return data;
    }
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(self, &bufinfo, KU_BUF_READ);
    *len = bufinfo.len;
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// The bytes of an argument that must be of self's kind: a str for a str
// self; for the bytes-like types anything with readable bytes but a str.
static const uint8_t *arg_data(const ku_obj_type_t *self_type, ku_obj_t arg, size_t *len) {
    if (type_is_str(self_type)) {
        // A str self takes a str argument and nothing else, so 'abc'.find(b'a') raises TypeError
        // instead of comparing raw bytes.
        if (!ku_obj_is_str(arg)) {
            ku_obj_str_raise_bad_implicit_conversion(arg);
        }
        const uint8_t *data = nullptr;
        str_data_maybe(arg, &data, len);
        return data;
    }
    ku_buffer_info_t bufinfo;
    // The str test has to come first: ku_obj_str_get_buffer reads texts and bytes alike, so having
    // a readable buffer does not tell the two kinds apart.
    if (ku_obj_is_str(arg) || !ku_get_buffer(arg, &bufinfo, KU_BUF_READ)) {
        ku_obj_str_raise_bad_implicit_conversion(arg);
    }
    *len = bufinfo.len;
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// The type of the results made from a self of [self_type]. A bytearray self
// gives bytes results: the bytearray type owns its own constructors.
static const ku_obj_type_t *result_type(const ku_obj_type_t *self_type) {
    return type_is_str(self_type) ? &ku_type_str : &ku_type_bytes;
}

// Cuts a result out of a larger text. The bytes are copied, so the piece does not keep the
// original alive, and for str the cut must fall between characters because no check follows.
static ku_obj_t new_result(const ku_obj_type_t *self_type, const uint8_t *data, size_t len) {
    return ku_obj_new_str_of_type(result_type(self_type), data, len);
}

// The empty str is a qstr word and costs nothing, while an empty bytes value is a fresh heap
// object on each call.
static ku_obj_t empty_of_type(const ku_obj_type_t *self_type) {
    if (type_is_str(self_type)) {
        return ku_obj_new_qstr(KU_QSTR_);
    }
    return ku_obj_new_str_copy(&ku_type_bytes, nullptr, 0);
}

// Items of a self (code points for str, bytes otherwise).
static size_t units_of(const ku_obj_type_t *type, const uint8_t *data, size_t len) {
    return type_is_str(type) ? utf8_charlen(data, len) : len;
}

// The range [start, end) given by the optional arguments args[first] and
// args[first + 1] (None meaning the ends). False when it selects nothing at
// all: a start beyond the end of the text, or after the end of the range.
static bool str_range(const ku_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args,
                      const ku_obj_t *args, size_t first, const uint8_t **start, const uint8_t **end) {
    *start = data;
    *end = data + len;
    // Positions count items, so for a str str_index_to_ptr has to turn a code point index into a
    // byte address. The flag true asks for slice rules, under which an index outside the text is
    // clamped and does not raise.
    if (n_args > first && args[first] != ku_const_none) {
        *start = str_index_to_ptr(type, data, len, args[first], true);
        // The clamped pointer cannot tell a start at the end from one beyond it, so the number
        // itself is checked. For 'abc', start 3 passes and find('', 3) gives 3; start 4 is more
        // than the 3 items, so find('', 4) gives -1. Counting the items is put off to this rare
        // case.
        if (*start == data + len) {
            // Clamped to the end: a start beyond it selects nothing, not
            // even the empty text there.
            ku_int_t i = ku_obj_get_int(args[first]);
            if (i > 0 && static_cast<size_t>(i) > units_of(type, data, len)) {
                return false;
            }
        }
    }
    if (n_args > first + 1 && args[first + 1] != ku_const_none) {
        *end = str_index_to_ptr(type, data, len, args[first + 1], true);
    }
    // An end before the start selects nothing, which differs from an empty range: the empty text
    // is found in an empty range but not in a reversed one. It also keeps end - start from going
    // negative in the callers, which cast it to size_t.
    return *start <= *end;
}

// The first (direction > 0) or last occurrence of [needle] in [haystack];
// null when absent. An empty needle is found at the start (or the end).
static const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                                    int direction) {
    // This test must precede the subtraction below: with unsigned lengths, hlen - nlen would wrap
    // to a huge value and the scan would run off the haystack.
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    // The last offset where the needle still fits. With 5 bytes and a needle of 2 it is 3, so
    // offsets 0 to 3 are tried and memcmp stays inside the haystack.
    size_t last = hlen - nlen;
    if (direction > 0) {
        for (size_t i = 0; i <= last; i++) {
            // Comparing the first byte here spares a memcmp call at offsets that cannot match. It
            // needs a needle of at least one byte, which the early return for the empty needle
            // ensures.
            if (haystack[i] == needle[0] && std::memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    } else {
        // Counts down from last to 0 inclusive. The decrement sits in the condition because an
        // unsigned i is always >= 0, so the usual downward loop would not end.
        for (size_t i = last + 1; i-- > 0;) {
            if (haystack[i] == needle[0] && std::memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

static ku_obj_t new_tuple3(ku_obj_t a, ku_obj_t b, ku_obj_t c) {
    ku_obj_t items[3] = {a, b, c};
    return ku_obj_new_tuple(3, items);
}

// ---------------------------------------------------------------------------
// Constructors.

ku_obj_t ku_obj_str_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    // Keywords are turned away first with their own error, which is why the count check that
    // follows is given 0 for them.
    if (n_kw != 0) {
        ku_arg_error_unimpl_kw();
    }
    ku_arg_check_num_kw_array(n_args, 0, 0, 3, false);
    if (n_args == 0) {
        return ku_obj_new_qstr(KU_QSTR_);
    }
    if (n_args == 1) {
        // A str is immutable, so str(s) can return the very same object.
        if (ku_obj_is_str(args[0])) {
            return args[0];
        }
        vstr_t vstr;
        ku_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // Any other single argument is printed as print() would show it, and the output becomes
        // the text. This covers bytes too: str(b'a') gives the text b'a' with its prefix and
        // quotes, and decoding needs the form with an encoding.
        ku_obj_print_helper(&print, args[0], PRINT_STR);
        return ku_obj_new_str_type_from_vstr(&ku_type_str, &vstr);
    }
    // str(b, encoding[, errors]): the encoding and errors are not examined.
    if (ku_obj_is_type(args[0], &ku_type_bytes)) {
        auto *b = ku_obj_to_ptr<ku_obj_str_t>(args[0]);
        // The check comes before the bytes are looked up or shared, since sharing makes a str out
        // of them without looking at them again.
        if (!ku_utf8_check(b->data, b->len)) {
            ku_raise_msg(&ku_type_UnicodeError, nullptr);
        }
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(b->data), b->len);
        if (q != KU_QSTRnull) {
            return ku_obj_new_qstr(q);
        }
        // Immutable both ways, so the text can share the bytes.
        return KU_OBJ_FROM_PTR(str_alloc(&ku_type_str, b->data, b->len, ku_obj_str_get_hash(args[0])));
    }
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(args[0], &bufinfo, KU_BUF_READ);
    // A buffer that is not a bytes object may change later, so its content is checked and copied,
    // never shared.
    return ku_obj_new_str(static_cast<const char *>(bufinfo.buf), bufinfo.len);
}

// bytes(iterable): each item an integer 0..255.
static ku_obj_t bytes_from_iterable(ku_obj_t src) {
    ku_obj_t len_in = ku_obj_len_maybe(src);
    vstr_t vstr;
    // The extra 1 leaves room for the ending zero when the length is known and correct. It is
    // merely a starting size: the vstr grows if the iterator yields more items than announced.
    vstr_init(&vstr, len_in == KU_OBJ_VOID ? 16 : static_cast<size_t>(ku_obj_small_int_value(len_in)) + 1);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(src, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_int_t v = ku_obj_get_int(item);
        if (v < 0 || v > 255) {
            ku_raise_ValueError(KU_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, static_cast<uint8_t>(v));
    }
    // The vstr's buffer becomes the bytes object, so the collected data is not copied again.
    return ku_obj_new_bytes_from_vstr(&vstr);
}

// The order of the cases matters. A str must bring an encoding and an integer is taken as a size;
// only then are __bytes__, a readable buffer and finally iteration tried. So bytes(3) is three
// zero bytes, while bytes([3]) is the single byte 3.
ku_obj_t ku_obj_bytes_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return ku_obj_new_str_copy(&ku_type_bytes, nullptr, 0);
    }
    ku_obj_t src = args[0];
    if (ku_obj_is_str(src)) {
        if (n_args < 2) {
            ku_raise_TypeError(KU_ERROR_TEXT("string argument without an encoding"));
        }
        // The encoding is always UTF-8, the text's own form: share it.
        const uint8_t *data = nullptr;
        size_t len = 0;
        str_data_maybe(src, &data, &len);
        // The new object points at the data of the text without copying it, which is possible
        // because neither kind can be modified. The hash carries over as well, both kinds being
        // hashed by the same function over the same bytes.
        return KU_OBJ_FROM_PTR(str_alloc(&ku_type_bytes, data, len, ku_obj_str_get_hash(src)));
    }
    // With anything but a str the encoding has no meaning, so extra arguments are an error and not
    // ignored.
    if (n_args > 1) {
        ku_raise_TypeError(KU_ERROR_TEXT("wrong number of arguments"));
    }
    if (ku_obj_is_type(src, &ku_type_bytes)) {
        // Exactly bytes, hence immutable: the same object serves as the copy.
        return src;
    }
    if (ku_obj_is_small_int(src) || ku_obj_is_type(src, &ku_type_int)) {
        ku_int_t n = ku_obj_get_int(src);
        if (n < 0) {
            ku_raise_msg(&ku_type_ValueError, nullptr);
        }
        return ku_obj_new_bytes_of_zeros(static_cast<size_t>(n));
    }
    ku_obj_t dest[2];
    // The lookup leaves dest[0] void when there is no such method, so a missing __bytes__ falls
    // through quietly to the next case.
    ku_load_method_maybe(src, KU_QSTR___bytes__, dest);
    if (dest[0] != KU_OBJ_VOID) {
        return ku_call_method_n_kw(0, 0, dest);
    }
    ku_buffer_info_t bufinfo;
    // A buffer is copied in one go. It is tried before iteration, which would read the items one
    // by one and reject values outside 0 to 255.
    if (ku_get_buffer(src, &bufinfo, KU_BUF_READ)) {
        return ku_obj_new_bytes(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    }
    return bytes_from_iterable(src);
}

// ---------------------------------------------------------------------------
// Operators.

// The items of a tuple-layout value (tuples, the native types built on
// them, the tuple part of a Python subclass), or false.
static bool tuple_items(ku_obj_t o, size_t *len, ku_obj_t **items) {
    if (!ku_obj_is_obj(o)) {
        return false;
    }
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (type->flags & KU_TYPEF_USER_CLASS) {
        // An instance of a Python class does not have the tuple layout itself; its native part
        // does, if the class is derived from tuple. From here on both the value and its type are
        // those of the native part.
        o = ku_obj_cast_to_native_base(o, &ku_type_tuple);
        if (o == KU_OBJ_VOID) {
            return false;
        }
        type = ku_obj_get_type(o);
    }
    // The layout is recognised by the tuple iterator in the iter slot, which also admits native
    // types built on tuples without listing them. A type with one of the iter flags set is
    // refused.
    if (ku_type_get_slot(type, ku_slot::iter) != reinterpret_cast<const void *>(&ku_obj_tuple_getiter) ||
        (type->flags & KU_TYPEF_ITER_MASK)) {
        return false;
    }
    // The items are borrowed from the tuple, not copied, so the tuple must stay alive while they
    // are in use.
    ku_obj_tuple_get(o, len, items);
    return true;
}

// Returns void when the count is not an integer, leaving the operator unsupported for that
// operand. Zero, a negative count or an empty text give the empty value early. For 'ab' * 3 the
// total is 6 bytes, filled in one buffer that then becomes the object.
static ku_obj_t str_repeat(const ku_obj_type_t *type, const uint8_t *data, size_t len, ku_obj_t count) {
    ku_int_t n;
    if (!ku_obj_get_int_maybe(count, &n)) {
        return KU_OBJ_VOID;
    }
    if (n <= 0 || len == 0) {
        return empty_of_type(type);
    }
    size_t total = ku_seq_multiply_len(static_cast<size_t>(n), len);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    ku_seq_multiply(data, 1, len, static_cast<size_t>(n), vstr.buf);
    return ku_obj_new_str_type_from_vstr(type, &vstr);
}

// Serves both str and bytes, with the text as the left operand, also for the reversed product 3 *
// 'ab'. Formatting and repetition are settled first because their right operand is not a text of
// the same kind; the other operators need the bytes of both sides. A void result means that the
// operator does not support the operands.
ku_obj_t ku_obj_str_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    const ku_obj_type_t *lhs_type = ku_obj_get_type(lhs_in);
    const uint8_t *lhs_data = nullptr;
    size_t lhs_len = 0;
    str_data_maybe(lhs_in, &lhs_data, &lhs_len);

    if (op == KU_BINARY_OP_MODULO) {
        size_t n_args = 1;
        // To start with the right operand is the single argument: '%d' % 5 has one argument, 5. A
        // tuple replaces that with its items, so '%d %d' % (1, 2) has two. A dict stays the single
        // argument and is passed separately as well, for lookups by name.
        ku_obj_t *args = &rhs_in;
        ku_obj_t dict = KU_OBJ_VOID;
        if (!tuple_items(rhs_in, &n_args, &args) && ku_obj_is_type(rhs_in, &ku_type_dict)) {
            dict = rhs_in;
        }
        return ku_obj_str_modulo_format(lhs_in, n_args, args, dict);
    }
    if (op == KU_BINARY_OP_MULTIPLY || op == KU_BINARY_OP_INPLACE_MULTIPLY ||
        op == KU_BINARY_OP_REVERSE_MULTIPLY) {
        return str_repeat(lhs_type, lhs_data, lhs_len, rhs_in);
    }

    // The other operand must be of the same kind: a str for a str; for
    // bytes anything with readable bytes.
    const uint8_t *rhs_data = nullptr;
    size_t rhs_len = 0;
    if (lhs_type == &ku_type_str) {
        if (!ku_obj_is_str(rhs_in)) {
            // A membership test with the wrong kind raises TypeError at once. The other operators
            // return void instead, so 'a' + 1 or 'a' == 1 is left for the caller of the operator
            // to settle.
            if (op == KU_BINARY_OP_CONTAINS) {
                ku_obj_str_raise_bad_implicit_conversion(rhs_in);
            }
            return KU_OBJ_VOID;
        }
        str_data_maybe(rhs_in, &rhs_data, &rhs_len);
    } else {
        ku_buffer_info_t bufinfo;
        if (!ku_get_buffer(rhs_in, &bufinfo, KU_BUF_READ)) {
            return KU_OBJ_VOID;
        }
        rhs_data = static_cast<const uint8_t *>(bufinfo.buf);
        rhs_len = bufinfo.len;
    }

    switch (op) {
        case KU_BINARY_OP_ADD:
        case KU_BINARY_OP_INPLACE_ADD: {
            // Adding nothing returns the other operand as it is, with no allocation.
            if (rhs_len == 0) {
                return lhs_in;
            }
            // The types must match here: b'' + bytearray(b'x') has to give bytes, so the right
            // operand cannot simply be returned when its type differs.
            if (lhs_len == 0 && ku_obj_get_type(rhs_in) == lhs_type) {
                return rhs_in;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, lhs_len + rhs_len);
            std::memcpy(vstr.buf, lhs_data, lhs_len);
            std::memcpy(vstr.buf + lhs_len, rhs_data, rhs_len);
            return ku_obj_new_str_type_from_vstr(lhs_type, &vstr);
        }
        case KU_BINARY_OP_CONTAINS:
            return ku_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case KU_BINARY_OP_EQUAL:
            // The lengths are compared first, so memcmp does not read past the shorter operand.
            return ku_obj_new_bool(lhs_len == rhs_len && std::memcmp(lhs_data, rhs_data, lhs_len) == 0);
        case KU_BINARY_OP_LESS:
        case KU_BINARY_OP_LESS_EQUAL:
        case KU_BINARY_OP_MORE:
        case KU_BINARY_OP_MORE_EQUAL:
            return ku_obj_new_bool(ku_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return KU_OBJ_VOID;
    }
}

// ---------------------------------------------------------------------------
// Subscription and iteration of bytes.

static ku_obj_t bytes_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    // The marker as value means that the item is being read. Storing or deleting passes something
    // else and is unsupported.
    if (value != KU_OBJ_MARKER) {
        return KU_OBJ_VOID; // immutable
    }
    auto *self = ku_obj_to_ptr<ku_obj_str_t>(self_in);
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_bound_slice_t slice;
        // Only a plain run of bytes can be copied as one block, so slices that need another step
        // are refused.
        if (!ku_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            ku_raise_NotImplementedError(KU_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        return ku_obj_new_str_copy(&ku_type_bytes, self->data + slice.start,
                                   static_cast<size_t>(slice.stop - slice.start));
    }
    // The index is checked against the length and a negative one counts from the end; false asks
    // for an error, not for clamping, when it is out of range.
    size_t i = ku_get_index(self->base.type, self->len, index, false);
    // Indexing bytes gives an integer, b'a'[0] being 97, whereas a slice of one byte is again a
    // bytes object.
    return ku_obj_new_small_int(self->data[i]);
}

// Iterators over str and bytes: the position is a byte offset.
struct str_it_t {
    ku_obj_base_t base;
    // ku_type_polymorph_iter is shared by different iterators, so this pointer is what separates
    // the walk over characters from the walk over bytes.
    ku_fun_1_t iternext;
    // Keeps the text referenced for as long as the iteration lasts.
    ku_obj_t str;
    size_t cur;
};
// str_it_new may place the iterator in the caller's buffer, so a field added to str_it_t must not
// make it outgrow that buffer.
static_assert(sizeof(str_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t bytes_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<str_it_t>(self_in);
    auto *s = ku_obj_to_ptr<ku_obj_str_t>(self->str);
    if (self->cur >= s->len) {
        return KU_OBJ_VOID;
    }
    // Post-increment: the byte at the old position is returned. Once the end is reached the
    // position stays put, and further calls keep returning void.
    return ku_obj_new_small_int(s->data[self->cur++]);
}

static ku_obj_t str_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<str_it_t>(self_in);
    const uint8_t *data = nullptr;
    size_t len = 0;
    str_data_maybe(self->str, &data, &len);
    if (self->cur >= len) {
        return KU_OBJ_VOID;
    }
    const uint8_t *p = data + self->cur;
    // The offset moves by whole characters, so it is always at a character start. In 'é!' the
    // first step takes 2 bytes, C3 A9, and the second takes 1.
    size_t n = static_cast<size_t>(utf8_next_char(p, data + len) - p);
    self->cur += n;
    // Characters are returned as interned words, so walking a long text makes no heap object per
    // character.
    return ku_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), n);
}

static ku_obj_t str_it_new(ku_obj_t str, ku_obj_iter_buf_t *iter_buf, ku_fun_1_t iternext) {
    // With a buffer from the caller the iterator costs no heap, but it must not outlive that
    // buffer. Without one it is allocated.
    str_it_t *it = iter_buf != nullptr ? reinterpret_cast<str_it_t *>(iter_buf)
                                       : ku_obj_malloc<str_it_t>(&ku_type_polymorph_iter);
    // Needed for the caller's buffer, which is raw storage without a type; for an allocated
    // iterator it repeats what is already set.
    it->base.type = &ku_type_polymorph_iter;
    it->iternext = iternext;
    it->str = str;
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

ku_obj_t ku_obj_str_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    return str_it_new(self_in, iter_buf, str_it_iternext);
}

static ku_obj_t bytes_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    return str_it_new(self_in, iter_buf, bytes_it_iternext);
}

// ---------------------------------------------------------------------------
// Searching: find, rfind, index, rindex, count, startswith, endswith.

enum class find_kind : uint8_t { find, index };

// Shared by the four search methods: the direction picks the first or last match and the kind
// decides what absence means. The needle is checked before the range, so a wrong type raises
// TypeError even if the range selects nothing.
static ku_obj_t str_finder(size_t n_args, const ku_obj_t *args, int direction, find_kind kind) {
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t hlen;
    const uint8_t *haystack = self_data(args[0], &hlen);
    size_t nlen;
    const uint8_t *needle = arg_data(type, args[1], &nlen);
    const uint8_t *start;
    const uint8_t *end;
    const uint8_t *p = nullptr;
    if (str_range(type, haystack, hlen, n_args, args, 2, &start, &end)) {
        // Only the selected range is searched, so a match has to lie wholly inside it. The
        // position below is still measured from the start of the whole text.
        p = find_subbytes(start, static_cast<size_t>(end - start), needle, nlen, direction);
    }
    if (p == nullptr) {
        if (kind == find_kind::index) {
            ku_raise_ValueError(KU_ERROR_TEXT("substring not found"));
        }
        return ku_obj_new_small_int(-1);
    }
    // The match is a byte address and the caller expects items. In 'héllo' the first 'l' is at
    // byte 3, because é takes two bytes; the 3 bytes before it hold 2 characters, so the result is
    // 2.
    size_t pos = units_of(type, haystack, static_cast<size_t>(p - haystack));
    return ku_obj_new_small_int(static_cast<ku_int_t>(pos));
}

static ku_obj_t str_find(size_t n_args, const ku_obj_t *args) {
    return str_finder(n_args, args, 1, find_kind::find);
}
static ku_obj_t str_rfind(size_t n_args, const ku_obj_t *args) {
    return str_finder(n_args, args, -1, find_kind::find);
}
static ku_obj_t str_index(size_t n_args, const ku_obj_t *args) {
    return str_finder(n_args, args, 1, find_kind::index);
}
static ku_obj_t str_rindex(size_t n_args, const ku_obj_t *args) {
    return str_finder(n_args, args, -1, find_kind::index);
}
// The limits include self: 2 is self and the needle, 4 adds start and end.
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_find_obj, 2, 4, str_find);
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_rfind_obj, 2, 4, str_rfind);
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_index_obj, 2, 4, str_index);
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_rindex_obj, 2, 4, str_rindex);

static ku_obj_t str_count(size_t n_args, const ku_obj_t *args) {
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t hlen;
    const uint8_t *haystack = self_data(args[0], &hlen);
    size_t nlen;
    const uint8_t *needle = arg_data(type, args[1], &nlen);
    const uint8_t *start;
    const uint8_t *end;
    // A range that selects nothing counts 0 even for the empty text, so 'abc'.count('', 4) is 0
    // while 'abc'.count('', 3) is 1.
    if (!str_range(type, haystack, hlen, n_args, args, 2, &start, &end)) {
        return ku_obj_new_small_int(0);
    }
    size_t range_len = static_cast<size_t>(end - start);
    if (nlen == 0) {
        // The empty text occurs between every two items and at both ends.
        return ku_obj_new_small_int(static_cast<ku_int_t>(units_of(type, start, range_len) + 1));
    }
    ku_int_t n = 0;
    const uint8_t *p = start;
    while (const uint8_t *q = find_subbytes(p, static_cast<size_t>(end - p), needle, nlen, 1)) {
        ++n;
        // Continuing after the whole match keeps occurrences from overlapping: 'aaaa'.count('aa')
        // finds offsets 0 and 2 and gives 2. The loop ends by itself, since a needle longer than
        // the rest is reported as absent.
        p = q + nlen;
    }
    return ku_obj_new_small_int(n);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_count_obj, 2, 4, str_count);

// startswith (at_end false) and endswith: the affix may be a tuple of
// alternatives.
static ku_obj_t str_starts_ends_with(size_t n_args, const ku_obj_t *args, bool at_end) {
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t len = 0;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *start;
    const uint8_t *end;
    bool in_range = str_range(type, data, len, n_args, args, 2, &start, &end);
    size_t n_affixes = 1;
    ku_obj_t *affixes = const_cast<ku_obj_t *>(&args[1]);
    // On failure both variables are set again below, so a single affix is handled as a list of
    // one. An empty tuple has no alternatives and gives False.
    if (!tuple_items(args[1], &n_affixes, &affixes)) {
        n_affixes = 1;
        affixes = const_cast<ku_obj_t *>(&args[1]);
    }
    for (size_t i = 0; i < n_affixes; i++) {
        size_t alen;
        // The type is checked before the range, so a wrong alternative raises even when nothing
        // could match. Alternatives after a successful one are not looked at.
        const uint8_t *affix = arg_data(type, affixes[i], &alen);
        if (!in_range || alen > static_cast<size_t>(end - start)) {
            continue;
        }
        // The length test above keeps end - alen from pointing before start. An empty affix passes
        // it and matches whenever the range is valid.
        const uint8_t *at = at_end ? end - alen : start;
        if (std::memcmp(at, affix, alen) == 0) {
            return ku_const_true;
        }
    }
    return ku_const_false;
}

static ku_obj_t str_startswith(size_t n_args, const ku_obj_t *args) {
    return str_starts_ends_with(n_args, args, false);
}
static ku_obj_t str_endswith(size_t n_args, const ku_obj_t *args) {
    return str_starts_ends_with(n_args, args, true);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_startswith_obj, 2, 4, str_startswith);
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_endswith_obj, 2, 4, str_endswith);

// ---------------------------------------------------------------------------
// Splitting and joining.

static void list_append_piece(ku_obj_t list, const ku_obj_type_t *type, const uint8_t *data, size_t len) {
    // Each piece goes through new_result, so a piece of a str whose text is already interned takes
    // only its slot in the list.
    ku_obj_list_append(list, new_result(type, data, len));
}

// Splits on runs of whitespace, leading whitespace ignored; once [maxsplit]
// pieces are cut, the remainder is the last item as it stands.
static ku_obj_t split_whitespace(const ku_obj_type_t *type, const uint8_t *s, const uint8_t *top,
                                 ku_int_t maxsplit) {
    ku_obj_t res = ku_obj_new_list(0, nullptr);
    while (s < top && unichar_isspace(*s)) {
        ++s;
    }
    // At the top of each round s is at the first byte of a word, as whitespace was skipped before
    // the loop and after each word. Hence no empty pieces arise, and a blank text gives an empty
    // list.
    while (s < top) {
        if (maxsplit == 0) {
            // The rest keeps its trailing whitespace: ' a b  ' with a limit of 1 gives 'a' and 'b
            // '. A negative limit only moves further from 0, so it means no limit.
            list_append_piece(res, type, s, static_cast<size_t>(top - s));
            break;
        }
        const uint8_t *word = s;
        while (s < top && !unichar_isspace(*s)) {
            ++s;
        }
        list_append_piece(res, type, word, static_cast<size_t>(s - word));
        --maxsplit;
        while (s < top && unichar_isspace(*s)) {
            ++s;
        }
    }
    return res;
}

static const uint8_t *separator(const ku_obj_type_t *type, ku_obj_t sep_in, size_t *sep_len) {
    const uint8_t *sep = arg_data(type, sep_in, sep_len);
    // The loops in str_split and str_rsplit depend on this. An empty separator would be found at
    // the current position each time, and they would add pieces without advancing.
    if (*sep_len == 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("empty separator"));
    }
    return sep;
}

// Shared by split and rsplit. The default of -1 means no limit, since the loops stop cutting only
// when the count is exactly 0.
static const ku_arg_t split_allowed_args[] = {
    {KU_QSTR_sep, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    {KU_QSTR_maxsplit, KU_ARG_INT, {.u_int = -1}},
};

static ku_obj_t str_split(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    ku_arg_val_t vals[2];
    ku_arg_parse_all(n_args - 1, args + 1, kw_args, 2, split_allowed_args, vals);
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t len = 0;
    const uint8_t *s = self_data(args[0], &len);
    const uint8_t *top = s + len;
    ku_int_t maxsplit = vals[1].u_int;
    if (vals[0].u_obj == ku_const_none) {
        return split_whitespace(type, s, top, maxsplit);
    }
    size_t sep_len;
    const uint8_t *sep = separator(type, vals[0].u_obj, &sep_len);
    ku_obj_t res = ku_obj_new_list(0, nullptr);
    for (;;) {
        // Once the limit is used up the search is skipped and the rest becomes the last piece:
        // 'a,b,c' with a limit of 1 gives 'a' and 'b,c'.
        const uint8_t *at =
            maxsplit == 0 ? nullptr : find_subbytes(s, static_cast<size_t>(top - s), sep, sep_len, 1);
        if (at == nullptr) {
            // The last piece is added even when empty, so 'a,' gives 'a' and '', and an empty text
            // gives one empty piece. Splitting on whitespace does not do this.
            list_append_piece(res, type, s, static_cast<size_t>(top - s));
            return res;
        }
        list_append_piece(res, type, s, static_cast<size_t>(at - s));
        s = at + sep_len;
        --maxsplit;
    }
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_str_split_obj, 1, str_split);

static ku_obj_t str_rsplit(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    ku_arg_val_t vals[2];
    ku_arg_parse_all(n_args - 1, args + 1, kw_args, 2, split_allowed_args, vals);
    ku_int_t maxsplit = vals[1].u_int;
    if (maxsplit < 0) {
        // Without a limit the cuts are the same from either side for whitespace and for separators
        // that cannot overlap themselves, and str_split needs no reversal. It is given the
        // original arguments and parses them afresh.
        return str_split(n_args, args, kw_args);
    }
    if (vals[0].u_obj == ku_const_none) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("rsplit(None,n)"));
    }
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t len = 0;
    const uint8_t *s = self_data(args[0], &len);
    size_t sep_len;
    const uint8_t *sep = separator(type, vals[0].u_obj, &sep_len);
    // Pieces are cut from the right and the list is reversed at the end.
    ku_obj_t res = ku_obj_new_list(0, nullptr);
    const uint8_t *top = s + len;
    for (;;) {
        const uint8_t *at =
            maxsplit == 0 ? nullptr : find_subbytes(s, static_cast<size_t>(top - s), sep, sep_len, -1);
        if (at == nullptr) {
            list_append_piece(res, type, s, static_cast<size_t>(top - s));
            break;
        }
        // The piece is what follows the separator; then top moves back to the separator's start.
        // 'a,b,c' with a limit of 1 cuts 'c', then takes 'a,b' as the rest, and the reversal gives
        // 'a,b', 'c'.
        list_append_piece(res, type, at + sep_len, static_cast<size_t>(top - (at + sep_len)));
        top = at;
        --maxsplit;
    }
    size_t n;
    ku_obj_t *items;
    ku_obj_list_get(res, &n, &items);
    // The loop above always adds the rest, so n is at least 1 and n - 1 cannot wrap. The pieces
    // are swapped in place from both ends.
    for (size_t i = 0, j = n - 1; i < j; i++, j--) {
        ku_obj_t t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
    return res;
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_str_rsplit_obj, 1, str_rsplit);

static ku_obj_t str_splitlines(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_keepends, KU_ARG_BOOL, {.u_bool = false}},
    };
    ku_arg_val_t vals[1];
    ku_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed_args, vals);
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t len = 0;
    const uint8_t *s = self_data(args[0], &len);
    const uint8_t *top = s + len;
    ku_obj_t res = ku_obj_new_list(0, nullptr);
    while (s < top) {
        const uint8_t *eol = s;
        while (eol < top && *eol != '\n' && *eol != '\r') {
            ++eol;
        }
        size_t nl_len = 0;
        if (eol < top) {
            // A carriage return followed by a newline is one line end of 2 bytes; either of them
            // alone is 1. Testing eol + 1 < top first keeps the look-ahead inside the text.
            nl_len = (*eol == '\r' && eol + 1 < top && eol[1] == '\n') ? 2 : 1;
        }
        size_t piece_len = static_cast<size_t>(eol - s) + (vals[0].u_bool ? nl_len : 0);
        list_append_piece(res, type, s, piece_len);
        // Lines are added only while text remains, so a final line end makes no empty last piece:
        // 'a\r\nb\n' gives 'a' and 'b'. An empty line in the middle is kept.
        s = eol + nl_len;
    }
    return res;
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_str_splitlines_obj, 1, str_splitlines);

[[noreturn]] static void raise_join_type() {
    ku_raise_TypeError(KU_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
}

// The bytes of a join item, which must be of the separator's kind.
static const uint8_t *join_item_data(const ku_obj_type_t *type, ku_obj_t item, size_t *len) {
    // Both directions of a mismatch are caught: bytes among text, and text among bytes.
    if (type_is_str(type) != ku_obj_is_str(item)) {
        raise_join_type();
    }
    const uint8_t *data = nullptr;
    if (str_data_maybe(item, &data, len)) {
        return data;
    }
    ku_buffer_info_t bufinfo;
    if (!ku_get_buffer(item, &bufinfo, KU_BUF_READ)) {
        raise_join_type();
    }
    *len = bufinfo.len;
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// Works in two passes over the items: the first checks the types and adds up the lengths, the
// second copies into a buffer of exactly that size. Type errors and an excessive length are thus
// reported before the buffer is allocated.
static ku_obj_t str_join(ku_obj_t self_in, ku_obj_t arg) {
    const ku_obj_type_t *type = ku_obj_get_type(self_in);
    size_t sep_len;
    const uint8_t *sep = self_data(self_in, &sep_len);
    size_t n;
    ku_obj_t *items;
    if (!tuple_items(arg, &n, &items)) {
        if (!ku_obj_is_type(arg, &ku_type_list)) {
            // The items are needed twice and an iterator can be walked only once, so anything that
            // is neither a tuple nor a list is first collected into a list.
            ku_obj_t list = ku_obj_new_list(0, nullptr);
            ku_obj_iter_buf_t iter_buf;
            ku_obj_t iter = ku_getiter(arg, &iter_buf);
            ku_obj_t item;
            while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
                ku_obj_list_append(list, item);
            }
            arg = list;
        }
        ku_obj_list_get(arg, &n, &items);
    }
    // Has to come before the separators are counted, where n - 1 would wrap for no items.
    if (n == 0) {
        return empty_of_type(type);
    }
    // One object may appear many times, so the total can pass the address
    // space even though every item fits in memory.
    size_t total;
    // One separator fewer than items: for ', ' and three items of one byte, 2 * 2 = 4 bytes of
    // separators and then 3 of text make 7.
    bool too_long = __builtin_mul_overflow(sep_len, n - 1, &total);
    for (size_t i = 0; i < n; i++) {
        size_t len = 0;
        join_item_data(type, items[i], &len);
        // The addition stands first in the expression so that it is carried out even after an
        // earlier overflow, and the flag, once set, stays set.
        too_long = __builtin_add_overflow(total, len, &total) || too_long;
    }
    if (too_long || total > PTRDIFF_MAX) {
        ku_raise_msg(&ku_type_OverflowError, KU_ERROR_TEXT("join() result is too long for a Python string"));
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i++) {
        // The separator goes before each item but the first, which matches the n - 1 counted
        // above.
        if (i > 0) {
            std::memcpy(out, sep, sep_len);
            out += sep_len;
        }
        size_t len = 0;
        const uint8_t *data = join_item_data(type, items[i], &len);
        std::memcpy(out, data, len);
        out += len;
    }
    return ku_obj_new_str_type_from_vstr(result_type(type), &vstr);
}
KU_DEFINE_CONST_FUN_OBJ_2(ku_str_join_obj, str_join);

// The three parts always add up to the original text. When the separator is absent, the whole text
// goes first for partition and last for rpartition, beside two empty values.
static ku_obj_t str_partitioner(ku_obj_t self_in, ku_obj_t arg, int direction) {
    const ku_obj_type_t *type = ku_obj_get_type(self_in);
    size_t len = 0;
    const uint8_t *data = self_data(self_in, &len);
    size_t sep_len;
    const uint8_t *sep = separator(type, arg, &sep_len);
    const uint8_t *at = find_subbytes(data, len, sep, sep_len, direction);
    ku_obj_t empty = empty_of_type(type);
    if (at == nullptr) {
        return direction > 0 ? new_tuple3(self_in, empty, empty) : new_tuple3(empty, empty, self_in);
    }
    // For 'a=b=c' from the right the match is at byte 3: the parts are the first 3 bytes 'a=b',
    // the separator, and from byte 4 the remaining 5 - 3 - 1 = 1 byte, 'c'.
    size_t before = static_cast<size_t>(at - data);
    return new_tuple3(new_result(type, data, before), new_result(type, sep, sep_len),
                      new_result(type, at + sep_len, len - before - sep_len));
}

static ku_obj_t str_partition(ku_obj_t self_in, ku_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}
static ku_obj_t str_rpartition(ku_obj_t self_in, ku_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}
KU_DEFINE_CONST_FUN_OBJ_2(ku_str_partition_obj, str_partition);
KU_DEFINE_CONST_FUN_OBJ_2(ku_str_rpartition_obj, str_rpartition);

// ---------------------------------------------------------------------------
// Strip, replace, center.

enum class strip_side : uint8_t { left = 1, right = 2, both = 3 };

// Whether the character [c] (of [n] bytes) occurs in [chars]. For text the
// character is matched whole, so stripping never splits a multi-byte
// character; a complete UTF-8 sequence can only match at a character start.
static bool chars_contain(const uint8_t *chars, size_t chars_len, const uint8_t *c, size_t n) {
    // The set is a plain run of characters, not a prefix: stripping with 'ab' removes any mix of a
    // and b at the ends.
    return find_subbytes(chars, chars_len, c, n, 1) != nullptr;
}

static ku_obj_t str_strip_side(size_t n_args, const ku_obj_t *args, strip_side side) {
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    bool is_str = type_is_str(type);
    size_t len = 0;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *chars = reinterpret_cast<const uint8_t *>(whitespace_chars);
    // The array's terminating zero is left out; counted in, it would make zero bytes at the ends
    // count as whitespace.
    size_t chars_len = sizeof(whitespace_chars) - 1;
    if (n_args > 1 && args[1] != ku_const_none) {
        chars = arg_data(type, args[1], &chars_len);
    }
    const uint8_t *first = data;
    const uint8_t *last = data + len;
    // The enum values are bits, with both being left and right together, so each side is tested by
    // itself.
    if (static_cast<uint8_t>(side) & static_cast<uint8_t>(strip_side::left)) {
        while (first < last) {
            const uint8_t *next = is_str ? utf8_next_char(first, last) : first + 1;
            if (!chars_contain(chars, chars_len, first, static_cast<size_t>(next - first))) {
                break;
            }
            first = next;
        }
    }
    if (static_cast<uint8_t>(side) & static_cast<uint8_t>(strip_side::right)) {
        // The left side has already moved first, and this loop stops there. A text made up only of
        // stripped characters ends in the left loop with first == last and is not scanned again.
        while (last > first) {
            // For a str the step back goes to the start of the previous character, so the whole
            // character is compared and not just its last byte.
            const uint8_t *prev = is_str ? utf8_prev_char(last, first) : last - 1;
            if (!chars_contain(chars, chars_len, prev, static_cast<size_t>(last - prev))) {
                break;
            }
            last = prev;
        }
    }
    if (first == data && last == data + len) {
        return args[0];
    }
    if (first == last) {
        return empty_of_type(type);
    }
    return new_result(type, first, static_cast<size_t>(last - first));
}

static ku_obj_t str_strip(size_t n_args, const ku_obj_t *args) {
    return str_strip_side(n_args, args, strip_side::both);
}
static ku_obj_t str_lstrip(size_t n_args, const ku_obj_t *args) {
    return str_strip_side(n_args, args, strip_side::left);
}
static ku_obj_t str_rstrip(size_t n_args, const ku_obj_t *args) {
    return str_strip_side(n_args, args, strip_side::right);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_strip_obj, 1, 2, str_strip);
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_lstrip_obj, 1, 2, str_lstrip);
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_rstrip_obj, 1, 2, str_rstrip);

static ku_obj_t str_replace(size_t n_args, const ku_obj_t *args) {
    // A negative limit means that all occurrences are replaced, which is also the default.
    ku_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = ku_obj_get_int(args[3]);
        if (max_rep == 0) {
            return args[0];
        }
    }
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    bool is_str = type_is_str(type);
    size_t len = 0;
    const uint8_t *data = self_data(args[0], &len);
    size_t old_len;
    const uint8_t *old = arg_data(type, args[1], &old_len);
    size_t new_len;
    const uint8_t *repl = arg_data(type, args[2], &new_len);
    const uint8_t *top = data + len;

    vstr_t vstr;
    // Sized for the case that the text does not grow; a longer replacement makes the vstr grow as
    // it is filled.
    vstr_init(&vstr, len + 1);
    ku_int_t n_rep = 0;
    const uint8_t *s = data;
    if (old_len == 0) {
        // The new text goes before every item and at the end; items of a
        // str are whole characters.
        for (;;) {
            // The limit is tested before each insertion, and what has not been copied yet is added
            // after the loop. 'ab' with '-' gives '-a-b-' without a limit and '-ab' with a limit
            // of 1.
            if (max_rep >= 0 && n_rep == max_rep) {
                break;
            }
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(repl), new_len);
            ++n_rep;
            // The exit comes after the insertion so that the end gets its copy of the new text
            // too; an empty text thus becomes the new text once.
            if (s == top) {
                break;
            }
            const uint8_t *next = is_str ? utf8_next_char(s, top) : s + 1;
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(s), static_cast<size_t>(next - s));
            s = next;
        }
    } else {
        while (max_rep < 0 || n_rep < max_rep) {
            const uint8_t *at = find_subbytes(s, static_cast<size_t>(top - s), old, old_len, 1);
            if (at == nullptr) {
                break;
            }
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(s), static_cast<size_t>(at - s));
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(repl), new_len);
            // Continues in the source after the old text, so the inserted text is not searched and
            // replacing 'a' with 'aa' ends.
            s = at + old_len;
            ++n_rep;
        }
        // Nothing was found, so the buffer is dropped and no equal copy of self is made.
        if (n_rep == 0) {
            vstr_clear(&vstr);
            return args[0];
        }
    }
    vstr_add_strn(&vstr, reinterpret_cast<const char *>(s), static_cast<size_t>(top - s));
    return ku_obj_new_str_type_from_vstr(result_type(type), &vstr);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_replace_obj, 3, 4, str_replace);

static ku_obj_t str_center(size_t, const ku_obj_t *args) {
    const ku_obj_type_t *type = ku_obj_get_type(args[0]);
    size_t len = 0;
    const uint8_t *data = self_data(args[0], &len);
    ku_int_t width = ku_obj_get_int(args[1]);
    // The field is measured in items, so a text keeps its look.
    size_t units = units_of(type, data, len);
    // Negative widths must be ruled out before the cast, which would turn them into huge ones.
    if (width <= 0 || static_cast<size_t>(width) <= units) {
        return args[0];
    }
    size_t pad = static_cast<size_t>(width) - units;
    // An odd padding puts the extra space on the right: 'abc' in a width of 6 has a padding of 3,
    // one space before and two after.
    size_t left = pad / 2;
    vstr_t vstr;
    // The size is in bytes: the text's own bytes plus one per space. Using the width instead would
    // be too small for a text with multi-byte characters.
    vstr_init_len(&vstr, len + pad);
    std::memset(vstr.buf, ' ', left);
    std::memcpy(vstr.buf + left, data, len);
    std::memset(vstr.buf + left + len, ' ', pad - left);
    return ku_obj_new_str_type_from_vstr(result_type(type), &vstr);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_center_obj, 2, 2, str_center);

// ---------------------------------------------------------------------------
// Case and classes: ASCII only, byte by byte.

static ku_obj_t str_caseconv(ku_obj_t self_in, unichar (*op)(unichar)) {
    const ku_obj_type_t *type = ku_obj_get_type(self_in);
    size_t len = 0;
    const uint8_t *data = self_data(self_in, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; i++) {
        // The function must map a byte to a byte and leave values from 0x80 up alone. Changing one
        // would break a multi-byte character, and the result is made without another UTF-8 check.
        vstr.buf[i] = static_cast<char>(op(data[i]));
    }
    return ku_obj_new_str_type_from_vstr(result_type(type), &vstr);
}

static ku_obj_t str_lower(ku_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}
static ku_obj_t str_upper(ku_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_lower_obj, str_lower);
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_upper_obj, str_upper);

// True when the text is not empty and every byte is in the class.
static ku_obj_t str_all_in_class(ku_obj_t self_in, bool (*in_class)(unichar)) {
    size_t len = 0;
    const uint8_t *data = self_data(self_in, &len);
    // The loop alone would answer True for an empty text.
    if (len == 0) {
        return ku_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!in_class(data[i])) {
            return ku_const_false;
        }
    }
    return ku_const_true;
}

// Every letter of the case and at least one letter.
static ku_obj_t str_letters_of_case(ku_obj_t self_in, bool (*of_case)(unichar)) {
    size_t len = 0;
    const uint8_t *data = self_data(self_in, &len);
    bool any_letter = false;
    for (size_t i = 0; i < len; i++) {
        // Bytes that are not letters are passed over, so 'A1' is upper case while '12', with no
        // letter at all, is neither upper nor lower.
        if (unichar_isalpha(data[i])) {
            if (!of_case(data[i])) {
                return ku_const_false;
            }
            any_letter = true;
        }
    }
    return ku_obj_new_bool(any_letter);
}

static ku_obj_t str_isspace(ku_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
static ku_obj_t str_isalpha(ku_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
static ku_obj_t str_isdigit(ku_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}
static ku_obj_t str_isupper(ku_obj_t self_in) {
    return str_letters_of_case(self_in, unichar_isupper);
}
static ku_obj_t str_islower(ku_obj_t self_in) {
    return str_letters_of_case(self_in, unichar_islower);
}
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_isspace_obj, str_isspace);
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_isalpha_obj, str_isalpha);
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_isdigit_obj, str_isdigit);
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_isupper_obj, str_isupper);
KU_DEFINE_CONST_FUN_OBJ_1(ku_str_islower_obj, str_islower);

// ---------------------------------------------------------------------------
// Conversions: format, encode, decode, hex, fromhex.

static ku_obj_t str_format_method(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    return ku_obj_str_format(n_args, args, kw_args);
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_str_format_obj, 1, str_format_method);

// s.encode([encoding[, errors]]) is bytes(s, encoding or 'utf-8').
static ku_obj_t str_encode(size_t n_args, const ku_obj_t *args) {
    ku_obj_t new_args[3] = {args[0], ku_obj_new_qstr(KU_QSTR_utf_0x2d_8), ku_const_none};
    for (size_t i = 1; i < n_args; i++) {
        // Given arguments overwrite the defaults in place. The registered limit of 3 arguments
        // keeps the index inside new_args.
        new_args[i] = args[i];
    }
    // The count is raised to 2 so that the default encoding is passed on; with a count of 1
    // ku_obj_bytes_make_new would refuse a str for want of an encoding.
    return ku_obj_bytes_make_new(&ku_type_bytes, n_args < 2 ? 2 : n_args, 0, new_args);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_str_encode_obj, 1, 3, str_encode);

// b.decode([encoding[, errors]]) is str(b, encoding or 'utf-8').
static ku_obj_t bytes_decode(size_t n_args, const ku_obj_t *args) {
    ku_obj_t new_args[3] = {args[0], ku_obj_new_qstr(KU_QSTR_utf_0x2d_8), ku_const_none};
    for (size_t i = 1; i < n_args; i++) {
        new_args[i] = args[i];
    }
    // Here too at least 2 are passed: with a single argument ku_obj_str_make_new would return the
    // printed form of the bytes instead of decoding them.
    return ku_obj_str_make_new(&ku_type_str, n_args < 2 ? 2 : n_args, 0, new_args);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_bytes_decode_obj, 1, 3, bytes_decode);

static ku_obj_t bytes_hex(size_t n_args, const ku_obj_t *args) {
    size_t len = 0;
    const uint8_t *data = self_data(args[0], &len);
    char sep = 0;
    if (n_args > 1) {
        size_t sep_len;
        const char *sep_data = ku_obj_str_get_data(args[1], &sep_len);
        if (sep_len > 0) {
            // Only the first byte of the separator is used, and an empty one means no separator.
            sep = sep_data[0];
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    vstr_t vstr;
    // Enough for two digits and one separator per byte, so the vstr does not have to grow.
    vstr_init(&vstr, len * 3 + 1);
    for (size_t i = 0; i < len; i++) {
        if (sep != 0 && i > 0) {
            vstr_add_byte(&vstr, static_cast<uint8_t>(sep));
        }
        // The high half of the byte comes first: 0x2F gives '2' and then 'f'.
        vstr_add_byte(&vstr, static_cast<uint8_t>(digits[data[i] >> 4]));
        vstr_add_byte(&vstr, static_cast<uint8_t>(digits[data[i] & 0x0F]));
    }
    return ku_obj_new_str_type_from_vstr(&ku_type_str, &vstr);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_bytes_hex_obj, 1, 2, bytes_hex);

// bytes.fromhex(text), a class method: another class (a bytes-like type
// sharing the method, or a subclass) is called with the bytes made here.
static ku_obj_t bytes_fromhex(ku_obj_t cls, ku_obj_t arg) {
    size_t len = 0;
    // Passing the str type as self's kind makes the helper accept a str argument only.
    const uint8_t *s = arg_data(&ku_type_str, arg, &len);
    const uint8_t *top = s + len;
    vstr_t vstr;
    vstr_init(&vstr, len / 2 + 1);
    while (s < top) {
        // Whitespace is skipped between pairs but not within one: '0a 0b' gives two bytes, while
        // '0 a' raises at the first digit.
        if (unichar_isspace(*s)) {
            ++s;
            continue;
        }
        // The length is tested first, so a lone digit at the end raises without reading past the
        // text.
        if (top - s < 2 || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            ku_raise_ValueError(KU_ERROR_TEXT("non-hex digit"));
        }
        unsigned byte = unichar_xdigit_value(s[0]) << 4 | unichar_xdigit_value(s[1]);
        vstr_add_byte(&vstr, static_cast<uint8_t>(byte));
        s += 2;
    }
    ku_obj_t result = ku_obj_new_bytes_from_vstr(&vstr);
    if (cls != KU_OBJ_FROM_PTR(&ku_type_bytes)) {
        result = ku_call_function_1(cls, result);
    }
    return result;
}
static KU_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
const ku_obj_static_class_method_t ku_bytes_fromhex_obj = {{&ku_type_classmethod},
                                                           KU_OBJ_FROM_PTR(&bytes_fromhex_fun_obj)};

// ---------------------------------------------------------------------------
// Printing.

// Decodes one code point of well-formed UTF-8 at [p] and advances it. A
// stray byte is taken as itself, so a damaged text still prints.
static unichar utf8_next(const uint8_t **p, const uint8_t *end) {
    const uint8_t *s = *p;
    unichar c = *s++;
    // The number of bytes that follow, read from the lead byte: C3 gives 1, E2 gives 2, F0 gives
    // 3. ASCII and stray continuation bytes give 0 and stand for themselves.
    size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end is not decoded; its lead byte is returned alone, so the reader
    // stays within the data.
    if (n > 0 && static_cast<size_t>(end - s) >= n) {
        // Keeps the value bits of the lead byte, 5, 4 or 3 of them for n of 1, 2 or 3. For C3 A9,
        // C3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9, é.
        c &= 0x3F >> n;
        for (size_t k = 0; k < n; k++) {
            c = (c << 6) | (*s++ & 0x3F);
        }
    }
    *p = s;
    return c;
}

// Writes the text as a literal with its quotes; the b prefix of bytes is left to the caller. Bytes
// are handled one at a time and text one code point at a time, so a printable é appears as itself
// in a str but as two \x escapes in bytes.
void ku_str_print_quoted(const ku_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // The apostrophe, unless only the double quote keeps the text readable.
    bool has_single = std::memchr(data, '\'', len) != nullptr;
    bool has_double = std::memchr(data, '"', len) != nullptr;
    // The double quote is chosen only when the text has an apostrophe and no double quote. With
    // both present the apostrophe is used and the ones inside are escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const uint8_t *p = data;
    const uint8_t *end = data + len;
    while (p < end) {
        const uint8_t *start = p;
        unichar c = is_bytes ? *p++ : utf8_next(&p, end);
        // Only the quote in use needs the backslash; the other kind is printed plainly.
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
            // A printable character is written from its source bytes, so it need not be encoded
            // again.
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
        // Only control characters, the double quote and the backslash need escaping in JSON. Bytes
        // of multi-byte characters are 0x80 or more and pass through, so the text needs no
        // decoding.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Writes out the plain bytes collected before this one, after which the run starts again
        // behind it. For a"b this writes a, then the escaped quote, and the b is left for the
        // write after the loop.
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
    // The object test guards the cast, as a qstr has no header to read the type from.
    bool is_bytes = ku_obj_is_obj(self_in) && ku_obj_to_ptr<ku_obj_base_t>(self_in)->type == &ku_type_bytes;
    if (is_bytes) {
        // Bytes are written unquoted only in raw mode. The other kinds, PRINT_STR and PRINT_JSON
        // included, show the literal form b'...'.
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

// ---------------------------------------------------------------------------
// The types.

static const ku_rom_map_elem_t str_locals_dict_table[] = {
    KU_OBJ_STR_METHODS_COMMON,
    {KU_ROM_QSTR(KU_QSTR_encode), KU_ROM_PTR(&ku_str_encode_obj)},
};
// The table for str has the common methods and, of its own, encode, which would make no sense on
// bytes.
KU_DEFINE_CONST_DICT(ku_obj_str_locals_dict, str_locals_dict_table);

static const ku_rom_map_elem_t bytes_locals_dict_table[] = {
    KU_OBJ_BYTES_METHODS,
};
static KU_DEFINE_CONST_DICT(bytes_locals_dict, bytes_locals_dict_table);

// Printing, operators and the read buffer are the functions that also understand str. Subscription
// and iteration are separate, because items of bytes are integers and are found by byte offset.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_bytes, KU_QSTR_bytes, 0, make_new, ku_obj_bytes_make_new, print,
                         ku_obj_str_print, binary_op, ku_obj_str_binary_op, subscr, bytes_subscr,
                         getiter, bytes_getiter, buffer, ku_obj_str_get_buffer, locals_dict,
                         &bytes_locals_dict);
