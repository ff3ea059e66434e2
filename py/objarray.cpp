// The binary containers on the shared ku_obj_array_t layout. One routine
// each serves subscription, operators and iteration of the three types; a
// memoryview differs only by its offset, its writable bit and never owning
// or resizing the storage it views.
#include "py/objarray.h"

#include <cstdint>
#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Appends grow the storage by this many items at a time.
constexpr size_t ARRAY_APPEND_GROWTH = 8;

// In a memoryview the typecode field also carries KU_OBJ_ARRAY_TYPECODE_FLAG_RW, so the field goes
// through this mask before it is compared with a code or used to look up a size.
static char item_code(const ku_obj_array_t *o) {
    return static_cast<char>(o->typecode & 0x7F);
}

static size_t item_size(const ku_obj_array_t *o) {
    return ku_binary_get_size('@', item_code(o), nullptr);
}

static bool is_view(const ku_obj_array_t *o) {
    return o->base.type == &ku_type_memoryview;
}

// The free field has two meanings: spare item slots at the end of an array or bytearray, but the
// index of the first visible item in a memoryview. Code shared by the three types must go through
// here, or it would take spare room for an offset.
static size_t view_offset(const ku_obj_array_t *o) {
    return is_view(o) ? o->free : 0;
}

// Both the offset and i count items, not bytes. For a view of two-byte items with free 3, item 2
// lies at byte (3 + 2) * 2 = 10 of the storage.
static uint8_t *item_ptr(const ku_obj_array_t *o, size_t i) {
    return static_cast<uint8_t *>(o->items) + (view_offset(o) + i) * item_size(o);
}

// Finds the native object behind an instance of a subclass by trying array and then bytearray. A
// memoryview matches neither and arrives through the last fallback, which uses the word as it is,
// so callers must pass only one of the three types.
static ku_obj_array_t *array_self(ku_obj_t self_in) {
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &ku_type_array);
    if (native == KU_OBJ_VOID) {
        native = ku_obj_cast_to_native_base(self_in, &ku_type_bytearray);
    }
    if (native == KU_OBJ_VOID) {
        native = self_in;
    }
    return ku_obj_to_ptr<ku_obj_array_t>(native);
}

// Pad bytes exist only in struct formats.
static size_t container_item_size(char typecode) {
    if (typecode == 'x') {
        ku_raise_ValueError(KU_ERROR_TEXT("bad typecode"));
    }
    return ku_binary_get_size('@', typecode, nullptr);
}

static ku_obj_array_t *array_new(char typecode, size_t n) {
    size_t sz = container_item_size(typecode);
    auto *o = ku_obj_malloc<ku_obj_array_t>(typecode == KU_BYTEARRAY_TYPECODE ? &ku_type_bytearray
                                                                              : &ku_type_array);
    o->typecode = static_cast<uint8_t>(typecode);
    o->free = 0;
    o->len = n;
    // A byte size that wraps would hand out a tiny block for n items.
    if (n > SIZE_MAX / sz) {
        m_malloc_fail(SIZE_MAX);
    }
    o->items = m_malloc_without_collect(n * sz == 0 ? 1 : n * sz);
    return o;
}

ku_obj_t ku_obj_new_bytearray(size_t n, const void *items) {
    ku_obj_array_t *o = array_new(KU_BYTEARRAY_TYPECODE, n);
    memcpy(o->items, items, n);
    return KU_OBJ_FROM_PTR(o);
}

ku_obj_t ku_obj_new_bytearray_of_zeros(size_t n) {
    ku_obj_array_t *o = array_new(KU_BYTEARRAY_TYPECODE, n);
    memset(o->items, 0, n);
    return KU_OBJ_FROM_PTR(o);
}

// The bytes are not copied: the object points straight at the caller's memory, which must stay
// valid as long as it is used. With free at 0 the first append has to go through
// array_resize_storage, which copies memory that is not a heap block.
ku_obj_t ku_obj_new_bytearray_by_ref(size_t n, void *items) {
    auto *o = ku_obj_malloc<ku_obj_array_t>(&ku_type_bytearray);
    o->typecode = KU_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return KU_OBJ_FROM_PTR(o);
}

// n counts items, not bytes. The view starts at offset 0 and is read-only unless the writable flag
// is in typecode or is set afterwards, as memoryview_make_new, slicing and cast do.
ku_obj_t ku_obj_new_memoryview(char typecode, size_t n, void *items) {
    auto *o = ku_obj_malloc<ku_obj_array_t>(&ku_type_memoryview);
    o->typecode = static_cast<uint8_t>(typecode);
    o->free = 0;
    o->len = n;
    o->items = items;
    return KU_OBJ_FROM_PTR(o);
}

// Gives [o] room for [n_items] items, keeping the first len. Storage that is
// not a heap block of its own (a bytearray by reference) is never resized or
// freed; and an old block that must move is left to the collector rather
// than freed, so a memoryview still pointing at it stays within live memory
// (it shows the old contents) instead of reaching whatever reuses the block.
static void array_resize_storage(ku_obj_array_t *o, size_t n_items) {
    size_t sz = item_size(o);
    size_t n_bytes = n_items * sz == 0 ? 1 : n_items * sz;
    // A size of 0 marks storage that is not a heap block, which skips the resize and is copied
    // below.
    if (gc_nbytes(o->items) != 0) {
        void *p = m_realloc_maybe(o->items, n_bytes, false);
        if (p != nullptr) {
            o->items = p;
            return;
        }
    }
    void *fresh = m_malloc_without_collect(n_bytes);
    // Copies len items whatever n_items is, so callers must never ask for fewer than len. They
    // must also update free themselves, since it is left untouched here.
    memcpy(fresh, o->items, o->len * sz);
    o->items = fresh;
}

static ku_obj_t array_append(ku_obj_t self_in, ku_obj_t arg) {
    ku_obj_array_t *self = array_self(self_in);
    size_t sz = item_size(self);
    if (self->free == 0) {
        size_t new_len = self->len + ARRAY_APPEND_GROWTH;
        array_resize_storage(self, new_len);
        // Clears the new slots except the first, which the store below fills. With len 5 the
        // storage grows to 13 items, 6 to 12 are zeroed and item 5 receives the value.
        memset(static_cast<uint8_t *>(self->items) + (self->len + 1) * sz, 0, (ARRAY_APPEND_GROWTH - 1) * sz);
        self->free = ARRAY_APPEND_GROWTH;
    }
    ku_binary_set_val_array(item_code(self), self->items, self->len, arg);
    // The counts change only after the value is stored, so a value that raises during conversion
    // leaves the length as it was.
    self->len += 1;
    self->free -= 1;
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(array_append_obj, array_append);

// An argument with a buffer is appended as raw memory, without converting items between codes;
// anything else is iterated and appended one value at a time. In the second case, items added
// before an error stay in the array.
static ku_obj_t array_extend(ku_obj_t self_in, ku_obj_t arg) {
    ku_obj_array_t *self = array_self(self_in);
    ku_buffer_info_t bufinfo;
    if (!ku_get_buffer(arg, &bufinfo, KU_BUF_READ)) {
        ku_obj_iter_buf_t iter_buf;
        ku_obj_t iter = ku_getiter(arg, &iter_buf);
        ku_obj_t item;
        while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
            array_append(self_in, item);
        }
        return ku_const_none;
    }
    size_t sz = item_size(self);
    // Counts whole items and drops a remainder: 5 bytes added to an array of two-byte items append
    // 2 items.
    size_t n = bufinfo.len / sz;
    if (self->free < n) {
        // Grows to exactly the needed size, unlike append, so no spare room is left.
        array_resize_storage(self, self->len + n);
        self->free = 0;
        if (arg == self_in) {
            // Extending by itself: its storage just moved.
            ku_get_buffer_raise(arg, &bufinfo, KU_BUF_READ);
        }
    } else {
        self->free -= n;
    }
    memmove(static_cast<uint8_t *>(self->items) + self->len * sz, bufinfo.buf, n * sz);
    self->len += n;
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, array_extend);

// Bytes and bytearrays give their raw memory to an array of any code, and a bytearray takes the
// raw memory of any non-string buffer. Other initializers go item by item, so making an array from
// an array with another code converts values instead of reinterpreting bits.
static ku_obj_t array_construct(char typecode, ku_obj_t initializer) {
    ku_buffer_info_t bufinfo;
    if ((ku_obj_is_type(initializer, &ku_type_bytes) || ku_obj_is_type(initializer, &ku_type_bytearray) ||
         (typecode == KU_BYTEARRAY_TYPECODE && !ku_obj_is_str(initializer))) &&
        ku_get_buffer(initializer, &bufinfo, KU_BUF_READ)) {
        size_t sz = ku_binary_get_size('@', typecode, nullptr);
        // Unlike extend, construction refuses a partial item: 5 bytes cannot become two-byte
        // items.
        if (bufinfo.len % sz != 0) {
            ku_raise_ValueError(KU_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        ku_obj_array_t *o = array_new(typecode, bufinfo.len / sz);
        memcpy(o->items, bufinfo.buf, bufinfo.len);
        return KU_OBJ_FROM_PTR(o);
    }
    ku_obj_t len_in = ku_obj_len_maybe(initializer);
    // Without a length, as for a generator, the size cannot be fixed in advance, so the array
    // starts empty and grows through extend.
    if (len_in == KU_OBJ_VOID) {
        ku_obj_array_t *o = array_new(typecode, 0);
        array_extend(KU_OBJ_FROM_PTR(o), initializer);
        return KU_OBJ_FROM_PTR(o);
    }
    size_t len = static_cast<size_t>(ku_obj_small_int_value(len_in));
    ku_obj_array_t *o = array_new(typecode, len);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(initializer, &iter_buf);
    ku_obj_t item;
    size_t i = 0;
    // The bound is tested before the next item is fetched, so an iterator that yields more than
    // its reported length neither writes past the storage nor loses an extra item.
    while (i < len && (item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_binary_set_val_array(typecode, o->items, i++, item);
    }
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t array_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 2, false);
    size_t l;
    const char *code = ku_obj_str_get_data(args[0], &l);
    // An empty code string becomes a zero code rather than reading a character that is not there.
    char typecode = l > 0 ? code[0] : '\0';
    // array_new picks the bytearray type for this code, so letting it through would make the array
    // constructor return a bytearray.
    if (typecode == KU_BYTEARRAY_TYPECODE) {
        ku_raise_ValueError(KU_ERROR_TEXT("bad typecode"));
    }
    if (n_args == 1) {
        return KU_OBJ_FROM_PTR(array_new(typecode, 0));
    }
    return array_construct(typecode, args[1]);
}

// The first argument chooses the meaning: an integer is a count of zero bytes, a string needs an
// encoding argument and gives its stored bytes, and anything else is a buffer or iterable of
// items. The value of the encoding is not looked at.
static ku_obj_t bytearray_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return KU_OBJ_FROM_PTR(array_new(KU_BYTEARRAY_TYPECODE, 0));
    }
    if (ku_obj_is_small_int(args[0]) || ku_obj_is_type(args[0], &ku_type_int)) {
        if (n_args > 1) {
            ku_raise_TypeError(KU_ERROR_TEXT("wrong number of arguments"));
        }
        ku_int_t n = ku_obj_get_int(args[0]);
        if (n < 0) {
            ku_raise_ValueError(KU_ERROR_TEXT("negative count"));
        }
        return ku_obj_new_bytearray_of_zeros(static_cast<size_t>(n));
    }
    if (ku_obj_is_str(args[0])) {
        if (n_args == 1) {
            ku_raise_TypeError(KU_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = ku_obj_str_get_data(args[0], &len);
        return ku_obj_new_bytearray(len, data);
    }
    return array_construct(KU_BYTEARRAY_TYPECODE, args[0]);
}

static ku_obj_t memoryview_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(args[0], &bufinfo, KU_BUF_READ);
    char code = static_cast<char>(bufinfo.typecode);
    size_t sz = ku_binary_get_size('@', code, nullptr);
    auto *o = ku_obj_to_ptr<ku_obj_array_t>(ku_obj_new_memoryview(code, bufinfo.len / sz, bufinfo.buf));
    // The buffer address of a view already includes its offset. Taking over items and free instead
    // keeps items at the base of the storage, the same form that slicing a view produces.
    if (ku_obj_is_type(args[0], &ku_type_memoryview)) {
        const auto *other = ku_obj_to_ptr<ku_obj_array_t>(args[0]);
        o->free = other->free;
        o->items = other->items;
    }
    // Asks a second time, now for write access, only to learn whether the source permits it; a
    // refusal leaves the new view read-only.
    if (ku_get_buffer(args[0], &bufinfo, KU_BUF_RW)) {
        o->typecode |= KU_OBJ_ARRAY_TYPECODE_FLAG_RW;
    }
    return KU_OBJ_FROM_PTR(o);
}

// An empty array prints only its code, as array('h'), while one with items prints array('h', [1,
// 2]). The memoryview type has no print slot, so items can be read here without an offset.
static void array_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_obj_array_t *o = array_self(self_in);
    if (item_code(o) == KU_BYTEARRAY_TYPECODE) {
        ku_print_str(print, "bytearray(b");
        ku_str_print_quoted(print, static_cast<const uint8_t *>(o->items), o->len, true);
        ku_print_str(print, ")");
        return;
    }
    ku_printf(print, "array('%c'", item_code(o));
    if (o->len > 0) {
        ku_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i > 0) {
                ku_print_str(print, ", ");
            }
            ku_obj_print_helper(print, ku_binary_get_val_array(item_code(o), o->items, i), PRINT_REPR);
        }
        ku_print_str(print, "]");
    }
    ku_print_str(print, ")");
}

// Length and truth both count items, not bytes. Other operators answer KU_OBJ_VOID, meaning not
// handled.
static ku_obj_t array_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    ku_obj_array_t *o = array_self(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(o->len != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(o->len));
        default:
            return KU_OBJ_VOID;
    }
}

// Folds an item code for comparison: bytearray counts as 'b', uppercase
// codes become lowercase; *is_unsigned tells which the original was.
static char fold_code(int code, bool *is_unsigned) {
    if (code == KU_BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    if (code >= 'A' && code <= 'Z') {
        *is_unsigned = true;
        return static_cast<char>(code - 'A' + 'a');
    }
    *is_unsigned = false;
    return static_cast<char>(code);
}

static ku_obj_t array_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_obj_array_t *lhs = array_self(lhs_in);
    switch (op) {
        case KU_BINARY_OP_ADD: {
            if (is_view(lhs)) {
                return KU_OBJ_VOID;
            }
            ku_buffer_info_t rhs_buf;
            ku_get_buffer_raise(rhs_in, &rhs_buf, KU_BUF_READ);
            size_t sz = item_size(lhs);
            // The right side counts in whole items of the left side's size, so trailing bytes that
            // do not fill an item are dropped. The result takes its code, and thus its type, from
            // the left side.
            ku_obj_array_t *res = array_new(item_code(lhs), lhs->len + rhs_buf.len / sz);
            memcpy(res->items, lhs->items, lhs->len * sz);
            memcpy(static_cast<uint8_t *>(res->items) + lhs->len * sz, rhs_buf.buf, (rhs_buf.len / sz) * sz);
            return KU_OBJ_FROM_PTR(res);
        }
        case KU_BINARY_OP_INPLACE_ADD:
            if (is_view(lhs)) {
                return KU_OBJ_VOID;
            }
            array_extend(lhs_in, rhs_in);
            // Returns the word that came in, not the native object, so a subclass instance remains
            // itself after the in-place operator.
            return lhs_in;
        case KU_BINARY_OP_MULTIPLY:
        case KU_BINARY_OP_INPLACE_MULTIPLY: {
            if (!ku_obj_is_small_int(rhs_in) && !ku_obj_is_type(rhs_in, &ku_type_int)) {
                return KU_OBJ_VOID;
            }
            // A view cannot take new storage, so only the plain form is open to it; that one
            // copies the visible items into a new array or bytearray.
            if (op == KU_BINARY_OP_INPLACE_MULTIPLY && is_view(lhs)) {
                return KU_OBJ_VOID;
            }
            ku_int_t n = ku_obj_get_int(rhs_in);
            // A negative count acts as zero and gives an empty result.
            size_t times = n < 0 ? 0 : static_cast<size_t>(n);
            size_t sz = item_size(lhs);
            size_t new_len = ku_seq_multiply_len(times, lhs->len);
            // The product is dropped; the call matters only for what it does when the byte count
            // is out of range, since new_len * sz is computed plainly below.
            ku_seq_multiply_len(new_len, sz);
            if (op == KU_BINARY_OP_INPLACE_MULTIPLY) {
                // The repeated items are built in new storage before the object changes, so the
                // old items remain readable as the source. This also gives a bytearray by
                // reference storage of its own.
                void *items = m_malloc_without_collect(new_len * sz == 0 ? 1 : new_len * sz);
                ku_seq_multiply(lhs->items, sz, lhs->len, times, items);
                // The old storage is left to the collector (see
                // array_resize_storage).
                lhs->items = items;
                lhs->len = new_len;
                lhs->free = 0;
                return lhs_in;
            }
            ku_obj_array_t *res = array_new(item_code(lhs), new_len);
            ku_seq_multiply(item_ptr(lhs, 0), sz, lhs->len, times, res->items);
            return KU_OBJ_FROM_PTR(res);
        }
        case KU_BINARY_OP_CONTAINS: {
            ku_buffer_info_t rhs_buf;
            if (ku_get_buffer(rhs_in, &rhs_buf, KU_BUF_READ)) {
                if (item_code(lhs) != KU_BYTEARRAY_TYPECODE) {
                    return ku_const_false;
                }
                const auto *hay = static_cast<const uint8_t *>(lhs->items);
                const auto *needle = static_cast<const uint8_t *>(rhs_buf.buf);
                if (rhs_buf.len == 0) {
                    return ku_const_true;
                }
                // Adding to i instead of subtracting from the length keeps the unsigned test right
                // when the needle is longer: with 2 bytes held and 3 sought, 0 + 3 <= 2 fails at
                // once.
                for (size_t i = 0; i + rhs_buf.len <= lhs->len; ++i) {
                    if (memcmp(hay + i, needle, rhs_buf.len) == 0) {
                        return ku_const_true;
                    }
                }
                return ku_const_false;
            }
            // Looking for a single number is not offered, so it raises instead of giving a
            // misleading False.
            if (ku_obj_is_small_int(rhs_in) || ku_obj_is_type(rhs_in, &ku_type_int) || ku_obj_is_float(rhs_in)) {
                ku_raise_type(&ku_type_NotImplementedError);
            }
            return ku_const_false;
        }
        case KU_BINARY_OP_EQUAL:
        case KU_BINARY_OP_LESS:
        case KU_BINARY_OP_LESS_EQUAL:
        case KU_BINARY_OP_MORE:
        case KU_BINARY_OP_MORE_EQUAL: {
            ku_buffer_info_t lhs_buf, rhs_buf;
            ku_get_buffer_raise(lhs_in, &lhs_buf, KU_BUF_READ);
            if (!ku_get_buffer(rhs_in, &rhs_buf, KU_BUF_READ)) {
                return ku_const_false;
            }
            bool lu, ru;
            char lc = fold_code(lhs_buf.typecode & 0x7F, &lu);
            char rc = fold_code(rhs_buf.typecode & 0x7F, &ru);
            // The comparison works on raw bytes, which floats do not allow: 0.0 and -0.0 are equal
            // but have different bits. Ordering two signed arrays is refused as well, because -1
            // is stored as 0xFF and would sort above 1.
            if (lc != rc || lc == 'f' || lc == 'd' || (op != KU_BINARY_OP_EQUAL && !lu && !ru)) {
                ku_raise_type(&ku_type_NotImplementedError);
            }
            return ku_obj_new_bool(ku_seq_cmp_bytes(op, static_cast<const uint8_t *>(lhs_buf.buf), lhs_buf.len,
                                                    static_cast<const uint8_t *>(rhs_buf.buf), rhs_buf.len));
        }
        default:
            return KU_OBJ_VOID;
    }
}

// The value word selects the action: KU_OBJ_VOID deletes, KU_OBJ_MARKER reads and anything else is
// stored. Reading a slice of an array or bytearray copies it, while a slice of a memoryview shares
// the storage.
static ku_obj_t array_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    if (value == KU_OBJ_VOID) {
        return KU_OBJ_VOID; // no deletion
    }
    ku_obj_array_t *o = array_self(self_in);
    bool writable = !is_view(o) || (o->typecode & KU_OBJ_ARRAY_TYPECODE_FLAG_RW);
    if (!ku_obj_is_type(index, &ku_type_slice)) {
        size_t i = ku_get_index(o->base.type, o->len, index, false);
        if (value == KU_OBJ_MARKER) {
            return ku_binary_get_val_array(item_code(o), o->items, view_offset(o) + i);
        }
        if (!writable) {
            return KU_OBJ_VOID;
        }
        ku_binary_set_val_array(item_code(o), o->items, view_offset(o) + i, value);
        return ku_const_none;
    }
    ku_bound_slice_t slice;
    if (!ku_seq_get_fast_slice_indexes(o->len, index, &slice)) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    size_t start = static_cast<size_t>(slice.start);
    size_t stop = static_cast<size_t>(slice.stop);
    // Reversed bounds become an empty slice at start, so [5:2] reads nothing and an assignment to
    // it inserts at 5. It also keeps stop - start from wrapping around.
    if (stop < start) {
        stop = start;
    }
    size_t sz = item_size(o);
    if (value == KU_OBJ_MARKER) {
        if (is_view(o)) {
            // Offsets add up across nested slices: a view with free 4 sliced as [2:5] gets free 6
            // and length 3 over the same items pointer. The sum must fit the free field, hence the
            // limit.
            size_t off = o->free + start;
            if (off > KU_OBJ_ARRAY_MAX_OFFSET) {
                ku_raise_msg(&ku_type_OverflowError, KU_ERROR_TEXT("memoryview offset too large"));
            }
            auto *res = ku_obj_to_ptr<ku_obj_array_t>(ku_obj_new_memoryview(item_code(o), stop - start, o->items));
            // Copies the whole field, so the slice is writable exactly when the view it came from
            // is.
            res->typecode = o->typecode;
            res->free = off;
            return KU_OBJ_FROM_PTR(res);
        }
        ku_obj_array_t *res = array_new(item_code(o), stop - start);
        memcpy(res->items, item_ptr(o, start), (stop - start) * sz);
        return KU_OBJ_FROM_PTR(res);
    }
    // Slice assignment.
    const uint8_t *src;
    size_t src_len;
    if (ku_obj_is_type(value, &ku_type_array) || ku_obj_is_type(value, &ku_type_bytearray) ||
        ku_obj_is_type(value, &ku_type_memoryview)) {
        const auto *v = ku_obj_to_ptr<ku_obj_array_t>(value);
        // Only the item sizes must agree, not the codes, since the items are copied bit for bit.
        if (item_size(v) != sz) {
            ku_raise_ValueError(KU_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = item_ptr(v, 0);
        src_len = v->len;
    } else if (ku_obj_is_type(value, &ku_type_bytes)) {
        if (sz != 1) {
            ku_raise_ValueError(KU_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = reinterpret_cast<const uint8_t *>(ku_obj_str_get_data(value, &src_len));
    } else {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t slice_len = stop - start;
    if (is_view(o)) {
        if (!writable) {
            return KU_OBJ_VOID;
        }
        // A view cannot resize what it looks at, so the replacement must have exactly as many
        // items as the slice.
        if (src_len != slice_len) {
            ku_raise_ValueError(KU_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // Source and target may be overlapping parts of one storage, which memcpy does not allow.
        memmove(item_ptr(o, start), src, src_len * sz);
        return ku_const_none;
    }
    auto *items = static_cast<uint8_t *>(o->items);
    if (src_len > slice_len) {
        // Growing case. Assigning 5 items to [2:4] of a 10-item array gives d = 3: the 6 items
        // from 4 on move to 7, the new ones go in at 2, and the length becomes 13.
        size_t d = src_len - slice_len;
        if (o->free < d) {
            // Whether the source lies in this storage, and where, has to be worked out before the
            // resize, because items may point to another block afterwards.
            bool own = src >= items && src < items + (o->len + o->free) * sz;
            size_t src_off = static_cast<size_t>(src - items);
            array_resize_storage(o, o->len + d);
            items = static_cast<uint8_t *>(o->items);
            // The resize made exactly d spare slots, which the subtraction below uses up again.
            o->free = d;
            if (own) {
                src = items + src_off; // the source was our own storage
            }
        }
        // The tail must move before the source is written, or the longer replacement would
        // overwrite its first items.
        memmove(items + (stop + d) * sz, items + stop * sz, (o->len - stop) * sz);
        // A source in our own tail moved up with it.
        if (src >= items + stop * sz && src < items + (o->len + d) * sz) {
            src += d * sz;
        }
        memmove(items + start * sz, src, src_len * sz);
        o->free -= d;
        o->len += d;
    } else {
        size_t d = slice_len - src_len;
        // Here the source is written first. It is no longer than the slice, so it ends at or
        // before stop and leaves the tail intact, whereas closing the gap first could overwrite a
        // source in this same storage.
        memmove(items + start * sz, src, src_len * sz);
        memmove(items + (start + src_len) * sz, items + stop * sz, (o->len - stop) * sz);
        // The storage is not reduced; the removed slots become spare room. Putting 1 item into
        // [2:6] of 10 moves the 4 tail items from 6 to 3, leaves length 7 and adds 3 to free.
        o->free += d;
        o->len -= d;
    }
    return ku_const_none;
}

// Lives in the caller's iterator buffer; its type holds the iternext.
struct array_it_t {
    ku_obj_base_t base;
    // Refers to the object and not to its items, so iteration continues correctly when the storage
    // is replaced.
    ku_obj_array_t *array;
    size_t offset;
    size_t cur;
};
// array_getiter lays this struct over the caller's buffer. Both take four 32-bit words, so another
// field would no longer fit.
static_assert(sizeof(array_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t array_it_iternext(ku_obj_t self_in) {
    auto *it = ku_obj_to_ptr<array_it_t>(self_in);
    // The length is read anew on each step: items appended during iteration are visited too, and
    // shrinking the array ends it early.
    if (it->cur >= it->array->len) {
        return KU_OBJ_VOID;
    }
    return ku_binary_get_val_array(item_code(it->array), it->array->items, it->offset + it->cur++);
}

static KU_DEFINE_CONST_OBJ_TYPE(array_it_type, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext,
                                array_it_iternext);

// Without a caller's buffer the iterator is allocated on the heap. With one, the returned object
// is that buffer, so it is valid only as long as the buffer is.
static ku_obj_t array_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = m_new<ku_obj_iter_buf_t>(1);
    }
    auto *it = reinterpret_cast<array_it_t *>(iter_buf);
    it->base.type = &array_it_type;
    it->array = array_self(self_in);
    it->offset = view_offset(it->array);
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

// Returns 0 on success and 1 when write access to a read-only view is asked for; arrays and
// bytearrays do not refuse. The address already includes a view's offset, the length is in bytes,
// and the address can go stale once the storage is resized.
static int array_get_buffer(ku_obj_t self_in, ku_buffer_info_t *bufinfo, ku_uint_t flags) {
    ku_obj_array_t *o = array_self(self_in);
    if (is_view(o) && (flags & KU_BUF_WRITE) && !(o->typecode & KU_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return 1;
    }
    bufinfo->buf = item_ptr(o, 0);
    bufinfo->len = o->len * item_size(o);
    bufinfo->typecode = item_code(o);
    return 0;
}

// Makes a new view of the same storage under another code, without converting anything: 8 one-byte
// items seen as two-byte items become 4.
static ku_obj_t memoryview_cast(ku_obj_t self_in, ku_obj_t code_in) {
    const auto *self = ku_obj_to_ptr<ku_obj_array_t>(self_in);
    size_t l;
    const char *code = ku_obj_str_get_data(code_in, &l);
    char typecode = l > 0 ? code[0] : '\0';
    size_t old_sz = item_size(self);
    size_t new_sz = container_item_size(typecode);
    // The visible bytes must divide evenly into new items, so that none is cut off at the end.
    if ((self->len * old_sz) % new_sz != 0) {
        ku_raise_TypeError(KU_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    auto *res = ku_obj_to_ptr<ku_obj_array_t>(
        ku_obj_new_memoryview(typecode, self->len * old_sz / new_sz, self->items));
    res->free = self->free * old_sz / new_sz;
    // A new view begins read-only, so write permission has to be carried over.
    res->typecode |= self->typecode & KU_OBJ_ARRAY_TYPECODE_FLAG_RW;
    return KU_OBJ_FROM_PTR(res);
}
static KU_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

static const ku_rom_map_elem_t array_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_append), KU_ROM_PTR(&array_append_obj)},
    {KU_ROM_QSTR(KU_QSTR_extend), KU_ROM_PTR(&array_extend_obj)},
};
static KU_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

static const ku_rom_map_elem_t bytearray_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_append), KU_ROM_PTR(&array_append_obj)},
    {KU_ROM_QSTR(KU_QSTR_extend), KU_ROM_PTR(&array_extend_obj)},
    KU_OBJ_BYTES_METHODS,
};
static KU_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

// There is no append or extend here: both take free for spare room, while in a view it is the
// offset.
static const ku_rom_map_elem_t memoryview_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_cast), KU_ROM_PTR(&memoryview_cast_obj)},
    {KU_ROM_QSTR(KU_QSTR_hex), KU_ROM_PTR(&ku_bytes_hex_obj)},
};
static KU_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_array, KU_QSTR_array, 0, make_new, array_make_new, print, array_print,
                         unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, getiter,
                         array_getiter, buffer, array_get_buffer, locals_dict, &array_locals_dict);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_bytearray, KU_QSTR_bytearray, KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_STACK_SLICE,
                         make_new, bytearray_make_new, print, array_print, unary_op, array_unary_op, binary_op,
                         array_binary_op, subscr, array_subscr, getiter, array_getiter, buffer, array_get_buffer,
                         locals_dict, &bytearray_locals_dict);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_memoryview, KU_QSTR_memoryview, KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_STACK_SLICE,
                         make_new, memoryview_make_new, unary_op, array_unary_op, binary_op, array_binary_op,
                         subscr, array_subscr, getiter, array_getiter, buffer, array_get_buffer, locals_dict,
                         &memoryview_locals_dict);

static const ku_rom_map_elem_t array_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_array)},
    {KU_ROM_QSTR(KU_QSTR_array), KU_ROM_PTR(&ku_type_array)},
};
static KU_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

// The globals field is a pointer to a non-const dict, so the constness is cast away to fill it.
// The dict itself is a constant and must not be written through this pointer.
const ku_obj_module_t ku_module_array = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&array_module_globals)};
