// `list`. The item array grows by doubling on append and shrinks by halving
// when a pop leaves it less than half full; every slot beyond `len` is kept
// zero. While a list is sorted its items are held apart and the list has no
// array at all (null, alloc 0). Methods that mutate accept instances of
// Python subclasses through their native list. Iteration re-reads the length
// at every step, so a loop over a list that shrinks ends early instead of
// reading past the end; searches and comparisons re-read the array and the
// length after every call that may run Python code.
#include "py/objlist.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// The smallest item array a list has.
constexpr size_t LIST_MIN_ALLOC = 4;

// Copies [n] words; a list being sorted has no array, and the C library
// must not be handed its null pointer even for nothing.
static void copy_items(ku_obj_t *dest, const ku_obj_t *src, size_t n) {
    if (n > 0) {
        std::memcpy(dest, src, n * sizeof(ku_obj_t));
    }
}

// Returns a list whose length is already [n] while its slots still wait for values, so the caller
// must fill all n before the list is used. Short lists get spare room: n = 1 gives alloc 4 and len
// 1, while n = 9 gives alloc 9 and len 9, so the next append has to grow the array.
static ku_obj_list_t *list_new(size_t n) {
    // A byte count that wraps would allocate a tiny block.
    if (n > SIZE_MAX / sizeof(ku_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    auto *o = ku_obj_malloc<ku_obj_list_t>(&ku_type_list);
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new<ku_obj_t>(o->alloc);
    return o;
}

// Copies the words, not the objects behind them, so the new list shares its items with the source.
// list_copy and step-1 slices rely on this for their shallow copies.
ku_obj_t ku_obj_new_list(size_t n, const ku_obj_t *items) {
    ku_obj_list_t *o = list_new(n);
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items != nullptr ? items[i] : ku_const_none;
    }
    return KU_OBJ_FROM_PTR(o);
}

// The native list behind [o]: o itself, or the list part of an instance of
// a Python subclass of list; null for anything else.
static ku_obj_list_t *as_list(ku_obj_t o) {
    if (ku_obj_is_type(o, &ku_type_list)) {
        return ku_obj_to_ptr<ku_obj_list_t>(o);
    }
    // A small int has no type header to read, so the object test must come before the flags are
    // fetched.
    if (!ku_obj_is_obj(o) || !(ku_obj_get_type(o)->flags & KU_TYPEF_USER_CLASS)) {
        return nullptr;
    }
    // A user class that does not derive from list ends as null here. Callers choose what that
    // means: extend falls back to iteration, equality answers False, and `+` reports the operation
    // as unsupported.
    ku_obj_t native = ku_obj_cast_to_native_base(o, &ku_type_list);
    return native == KU_OBJ_VOID ? nullptr : ku_obj_to_ptr<ku_obj_list_t>(native);
}

// `self` of a list method: always a list or a subclass instance, since the
// method was found through list's own attribute table.
static ku_obj_list_t *list_self(ku_obj_t self_in) {
    ku_obj_list_t *self = as_list(self_in);
    KU_ASSERT(self != nullptr);
    return self;
}

// The list's array and length as searches and comparisons read them: again
// after every equality, which may change the list.
static ku_seq_live_t list_live(ku_obj_list_t *self) {
    return {&self->items, &self->len};
}

// The position of the item [index] names, checked against the length the
// conversion leaves.
static size_t list_item_pos(ku_obj_list_t *self, ku_obj_t index) {
    if (!ku_obj_is_small_int(index)) {
        index = ku_seq_plain_index(index);
    }
    return ku_get_index(self->base.type, self->len, index, false);
}

// [slice] resolved against the length its bounds' conversions leave (in the
// order slice.indices converts them), as for an item position.
static bool list_slice_bounds(ku_obj_list_t *self, ku_obj_t slice, ku_bound_slice_t *b) {
    const auto *given = ku_obj_to_ptr<ku_obj_slice_t>(slice);
    auto runs_nothing = [](ku_obj_t o) { return ku_obj_is_small_int(o) || o == ku_const_none; };
    if (runs_nothing(given->start) && runs_nothing(given->stop) && runs_nothing(given->step)) {
        return ku_seq_get_fast_slice_indexes(self->len, slice, b); // the common case
    }
    ku_obj_slice_t plain = {{&ku_type_slice}, KU_OBJ_VOID, KU_OBJ_VOID, KU_OBJ_VOID};
    plain.step = ku_seq_plain_index(given->step);
    plain.start = ku_seq_plain_index(given->start);
    plain.stop = ku_seq_plain_index(given->stop);
    return ku_seq_get_fast_slice_indexes(self->len, KU_OBJ_FROM_PTR(&plain), b);
}

// Casts directly instead of going through as_list, so [self_in] must be a native list and not a
// subclass instance. The pointer handed back is the list's own array, which goes stale once a
// later append, extend, pop or clear reallocates it.
void ku_obj_list_get(ku_obj_t self_in, size_t *len, ku_obj_t **items) {
    auto *self = ku_obj_to_ptr<ku_obj_list_t>(self_in);
    *len = self->len;
    *items = self->items;
}

// Reallocates the item array to exactly [new_alloc] slots, zeroing new ones.
static void list_realloc(ku_obj_list_t *self, size_t new_alloc) {
    // Nothing here adjusts the length, so [new_alloc] must be at least `len`. When shrinking, the
    // slots cut off are expected to be zero already.
    self->items = m_renew(self->items, new_alloc);
    if (new_alloc > self->alloc) {
        std::memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(ku_obj_t));
    }
    self->alloc = new_alloc;
}

ku_obj_t ku_obj_list_append(ku_obj_t self_in, ku_obj_t arg) {
    ku_obj_list_t *self = list_self(self_in);
    if (self->len >= self->alloc) {
        // Doubling keeps the average cost of an append constant: alloc goes 4, 8, 16 and so on.
        // Zero is handled apart because doubling it would give no room.
        list_realloc(self, self->alloc == 0 ? LIST_MIN_ALLOC : self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return ku_const_none;
}

void ku_obj_list_set_len(ku_obj_t self_in, size_t len) {
    auto *self = ku_obj_to_ptr<ku_obj_list_t>(self_in);
    KU_ASSERT(len <= self->len);
    if (len < self->len) {
        std::memset(self->items + len, 0, (self->len - len) * sizeof(ku_obj_t));
    }
    self->len = len;
}

void ku_obj_list_store(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    ku_obj_list_t *self = list_self(self_in);
    self->items[list_item_pos(self, index)] = value;
}

// Appends one item at a time because the number of items is not known beforehand. If the iterator
// raises partway, the items taken so far stay in the list.
static ku_obj_t list_extend_from_iter(ku_obj_list_t *self, ku_obj_t iterable) {
    // Gives the iterator a place on the stack, so iterating over a list here needs no heap object.
    // The iterator must not outlive this call.
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(iterable, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_obj_list_append(KU_OBJ_FROM_PTR(self), item);
    }
    return ku_const_none;
}

static void list_extend(ku_obj_list_t *self, ku_obj_t arg) {
    ku_obj_list_t *other = as_list(arg);
    if (other == nullptr) {
        list_extend_from_iter(self, arg);
        return;
    }
    // Read the other length first: extending a list by itself doubles it.
    size_t n = other->len;
    list_realloc(self, self->len + n + LIST_MIN_ALLOC);
    copy_items(self->items + self->len, other->items, n);
    self->len += n;
}

// ---------------------------------------------------------------------------
// Construction, printing and operators.

static ku_obj_t list_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 1, false);
    // The type argument is ignored and a plain native list is built. Filling goes through the
    // iterator even when the argument is itself a list.
    ku_obj_t list = ku_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend_from_iter(ku_obj_to_ptr<ku_obj_list_t>(list), args[0]);
    }
    return list;
}

static void list_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind) {
    ku_obj_list_t *self = list_self(self_in);
    const char *sep = ", ";
    // The subclass bit is masked off so that it cannot hide a JSON request. In JSON mode [print]
    // must really be a ku_print_ext_t, because the separator is read from the extended part.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON) {
        sep = reinterpret_cast<const ku_print_ext_t *>(print)->item_separator;
    } else {
        // Items inside a list print in repr form even under str(), so str(['a']) shows the quotes.
        kind = PRINT_REPR;
    }
    ku_print_str(print, "[");
    // Re-read the length: printing an item may run Python code.
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            ku_print_str(print, sep);
        }
        ku_obj_print_helper(print, self->items[i], kind);
    }
    ku_print_str(print, "]");
}

static ku_obj_t list_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    ku_obj_list_t *self = list_self(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(self->len != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(self->len));
        default:
            return KU_OBJ_VOID; // hashing included: a list is unhashable
    }
}

static ku_obj_t list_repeat(ku_obj_list_t *self, ku_obj_t count_in) {
    ku_int_t count;
    if (!ku_obj_get_int_maybe(count_in, &count)) {
        return KU_OBJ_VOID;
    }
    if (count < 0) {
        count = 0;
    }
    size_t n = ku_seq_multiply_len(static_cast<size_t>(count), self->len);
    ku_obj_list_t *res = list_new(n);
    if (n == 0) {
        return KU_OBJ_FROM_PTR(res); // (a list being sorted has no array)
    }
    ku_seq_multiply(self->items, sizeof(ku_obj_t), self->len, static_cast<size_t>(count), res->items);
    return KU_OBJ_FROM_PTR(res);
}

static ku_obj_t list_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_obj_list_t *lhs = list_self(lhs_in);
    switch (op) {
        case KU_BINARY_OP_ADD: {
            ku_obj_list_t *rhs = as_list(rhs_in);
            if (rhs == nullptr) {
                return KU_OBJ_VOID;
            }
            ku_obj_list_t *res = list_new(lhs->len + rhs->len);
            copy_items(res->items, lhs->items, lhs->len);
            copy_items(res->items + lhs->len, rhs->items, rhs->len);
            return KU_OBJ_FROM_PTR(res);
        }
        case KU_BINARY_OP_INPLACE_ADD:
            list_extend(lhs, rhs_in);
            return lhs_in;
        case KU_BINARY_OP_MULTIPLY:
        case KU_BINARY_OP_REVERSE_MULTIPLY:
            return list_repeat(lhs, rhs_in);
        case KU_BINARY_OP_EQUAL:
        case KU_BINARY_OP_LESS:
        case KU_BINARY_OP_LESS_EQUAL:
        case KU_BINARY_OP_MORE:
        case KU_BINARY_OP_MORE_EQUAL: {
            ku_obj_list_t *rhs = as_list(rhs_in);
            if (rhs == nullptr) {
                return op == KU_BINARY_OP_EQUAL ? ku_const_false : KU_OBJ_VOID;
            }
            return ku_obj_new_bool(ku_seq_cmp_live(op, list_live(lhs), list_live(rhs)));
        }
        default:
            return KU_OBJ_VOID;
    }
}

// Replaces items [start, stop) by the [n] words at [src] (which must not
// lie inside the list), moving the tail and growing the array as needed.
static void list_replace_range(ku_obj_list_t *self, size_t start, size_t stop, size_t n, const ku_obj_t *src) {
    size_t old_len = self->len;
    size_t new_len = old_len - (stop - start) + n;
    if (new_len > self->alloc) {
        list_realloc(self, new_len);
    }
    if (old_len > stop) {
        std::memmove(self->items + start + n, self->items + stop, (old_len - stop) * sizeof(ku_obj_t));
    }
    if (n > 0) {
        std::memcpy(self->items + start, src, n * sizeof(ku_obj_t));
    }
    if (new_len < old_len) {
        std::memset(self->items + new_len, 0, (old_len - new_len) * sizeof(ku_obj_t));
    }
    self->len = new_len;
}

// Takes out item [i] and closes the gap; the caller must already have checked i < len. Shared by
// pop, remove and `del lst[i]`, so all three shrink the array in the same way.
static ku_obj_t list_pop_at(ku_obj_list_t *self, size_t i) {
    ku_obj_t item = self->items[i];
    self->len -= 1;
    std::memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(ku_obj_t));
    self->items[self->len] = KU_OBJ_VOID;
    // Example: alloc 8 with 4 items loses one, 2 * 3 < 8 holds, and alloc becomes 4. Rounding down
    // still leaves enough room: alloc 9 with 4 items left becomes 4.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        list_realloc(self, self->alloc / 2);
    }
    return item;
}

static ku_obj_t list_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    ku_obj_list_t *self = list_self(self_in);
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_bound_slice_t b;
        bool step_1 = list_slice_bounds(self, index, &b);
        if (value == KU_OBJ_MARKER) {
            if (!step_1) {
                return ku_seq_extract_slice(self->items, &b);
            }
            return ku_obj_new_list(static_cast<size_t>(b.stop - b.start), self->items + b.start);
        }
        if (!step_1) {
            ku_raise_type(&ku_type_NotImplementedError);
        }
        size_t n = 0;
        ku_obj_t *src = nullptr;
        if (value != KU_OBJ_VOID) {
            ku_obj_get_array(value, &n, &src);
            if (src == self->items && n > 0) {
                // lst[a:b] = lst: take a copy before the array moves.
                ku_obj_t copy = ku_obj_new_list(n, src);
                src = ku_obj_to_ptr<ku_obj_list_t>(copy)->items;
            }
        }
        list_replace_range(self, static_cast<size_t>(b.start), static_cast<size_t>(b.stop), n, src);
        return ku_const_none;
    }
    size_t i = list_item_pos(self, index);
    if (value == KU_OBJ_MARKER) {
        return self->items[i];
    }
    if (value == KU_OBJ_VOID) {
        list_pop_at(self, i);
    } else {
        self->items[i] = value;
    }
    return ku_const_none;
}

// The iterator lives in the caller's iterator buffer when one is given.
struct list_it_t {
    // The type is a shared one that knows nothing of lists, so the object carries its own step
    // function. `list` is the native list, even when iterating over a subclass instance, and `cur`
    // is the index of the next item.
    ku_obj_base_t base;
    ku_fun_1_t iternext;
    ku_obj_list_t *list;
    size_t cur;
};
// list_getiter builds the iterator inside the caller's buffer, so a larger struct would write past
// its end.
static_assert(sizeof(list_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t list_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<list_it_t>(self_in);
    // Void marks the end of iteration. Because the length is read afresh, items appended during a
    // loop are visited too.
    if (self->cur >= self->list->len) {
        return KU_OBJ_VOID;
    }
    return self->list->items[self->cur++];
}

static ku_obj_t list_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    // Without a buffer the iterator goes on the heap. Callers that keep it beyond their own call
    // need this, as map does when it stores its iterators.
    if (iter_buf == nullptr) {
        iter_buf = m_new<ku_obj_iter_buf_t>(1);
    }
    auto *it = reinterpret_cast<list_it_t *>(iter_buf);
    it->base.type = &ku_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = list_self(self_in);
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------
// Methods.

static ku_obj_t list_clear(ku_obj_t self_in) {
    ku_obj_list_t *self = list_self(self_in);
    if (self->alloc == 0) {
        return ku_const_none; // being sorted: already empty, and no change
    }
    self->len = 0;
    self->items = m_renew(self->items, LIST_MIN_ALLOC);
    self->alloc = LIST_MIN_ALLOC;
    std::memset(self->items, 0, LIST_MIN_ALLOC * sizeof(ku_obj_t));
    return ku_const_none;
}

static ku_obj_t list_copy(ku_obj_t self_in) {
    ku_obj_list_t *self = list_self(self_in);
    return ku_obj_new_list(self->len, self->items);
}

static ku_obj_t list_count(ku_obj_t self_in, ku_obj_t value) {
    ku_obj_list_t *self = list_self(self_in);
    return ku_seq_count_obj(list_live(self), value);
}

static ku_obj_t list_extend_meth(ku_obj_t self_in, ku_obj_t arg) {
    list_extend(list_self(self_in), arg);
    return ku_const_none;
}

static ku_obj_t list_index(size_t n_args, const ku_obj_t *args) {
    ku_obj_list_t *self = list_self(args[0]);
    return ku_seq_index_obj(self->base.type, list_live(self), n_args, args);
}

static ku_obj_t list_insert(ku_obj_t self_in, ku_obj_t index_in, ku_obj_t value) {
    ku_obj_list_t *self = list_self(self_in);
    ku_int_t index = ku_obj_get_int(index_in);
    // Read after the conversion, which may run Python code.
    ku_int_t len = static_cast<ku_int_t>(self->len);
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    }
    if (index > len) {
        index = len;
    }
    ku_obj_list_append(KU_OBJ_FROM_PTR(self), ku_const_none);
    std::memmove(self->items + index + 1, self->items + index,
                 static_cast<size_t>(len - index) * sizeof(ku_obj_t));
    self->items[index] = value;
    return ku_const_none;
}

static ku_obj_t list_pop(size_t n_args, const ku_obj_t *args) {
    ku_obj_list_t *self = list_self(args[0]);
    ku_obj_t index = n_args > 1 ? ku_seq_plain_index(args[1]) : ku_obj_new_small_int(-1);
    if (self->len == 0) {
        ku_raise_IndexError_varg(KU_ERROR_TEXT("pop from empty %q"), static_cast<qstr>(KU_QSTR_list));
    }
    return list_pop_at(self, ku_get_index(self->base.type, self->len, index, false));
}

static ku_obj_t list_remove(ku_obj_t self_in, ku_obj_t value) {
    ku_obj_list_t *self = list_self(self_in);
    ku_obj_t args[2] = {self_in, value};
    size_t i = static_cast<size_t>(ku_obj_small_int_value(ku_seq_index_obj(self->base.type, list_live(self), 2, args)));
    // The equality that found the item may have shortened the list.
    if (i < self->len) {
        list_pop_at(self, i);
    }
    return ku_const_none;
}

static ku_obj_t list_reverse(ku_obj_t self_in) {
    ku_obj_list_t *self = list_self(self_in);
    // `j` is one past the right-hand item, so an empty list stops at once without computing 0 - 1.
    // With 5 items, slots 0 and 4 swap, then 1 and 3; the middle one stays.
    for (size_t i = 0, j = self->len; i + 1 < j; i++, j--) {
        ku_obj_t t = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = t;
    }
    return ku_const_none;
}

// The key function, resolved once per partition: its call slot, or null
// to call through ku_call_function_1, which raises for an object that is
// not callable.
struct sort_key_t {
    ku_obj_t fn;
    ku_call_slot_t call;
};

static sort_key_t sort_key_resolve(ku_obj_t key_fn) {
    sort_key_t key = {key_fn, nullptr};
    // None means no key function, and a small int has no type to look in; both leave the call slot
    // null.
    if (key_fn != ku_const_none && ku_obj_is_obj(key_fn)) {
        const ku_obj_type_t *type = static_cast<const ku_obj_base_t *>(key_fn)->type;
        key.call = KU_TYPE_GET_SLOT_OR_NULL(type, call);
    }
    return key;
}

// The key is worked out afresh at every comparison: a key function sees
// each item as often as the comparisons need it.
static inline ku_obj_t sort_key(const sort_key_t &key, ku_obj_t item) {
    if (key.fn == ku_const_none) {
        return item;
    }
    if (key.call != nullptr) {
        // One positional argument and no keywords; the argument array is the local copy of the
        // item.
        return key.call(key.fn, 1, 0, &item);
    }
    return ku_call_function_1(key.fn, item);
}

// a < b as the sort sees it: two small ints compare by their tagged words
// (the tag is the same low bit in both), everything else by the operator.
static inline ku_obj_t sort_less(ku_obj_t a, ku_obj_t b) {
    if (ku_obj_is_small_int(a) && ku_obj_is_small_int(b)) {
        return ku_obj_new_bool(static_cast<ku_int_t>(ku_obj_word(a)) <
                               static_cast<ku_int_t>(ku_obj_word(b)));
    }
    return ku_binary_op(KU_BINARY_OP_LESS, a, b);
}

void ku_quicksort(ku_obj_t *head, ku_obj_t *tail, ku_obj_t key_fn, ku_obj_t less_result) {
    // Each level may call key functions and comparisons that run Python code, so the stack is
    // checked on every entry, recursive ones included.
    ku_stack_check_inline();
    const sort_key_t key = sort_key_resolve(key_fn);
    while (head < tail) {
        ku_obj_t *h = head - 1;
        ku_obj_t *t = tail;
        // The last item is the pivot. Its key is worked out once per partition and stays in `v`,
        // while the pivot itself waits in the tail slot until the scans have met.
        ku_obj_t v = sort_key(key, tail[0]);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less(sort_key(key, h[0]), v) == less_result);
            do {
                --t;
            } while (h < t && sort_less(v, sort_key(key, t[0])) == less_result);
            if (h >= t) {
                break;
            }
            ku_obj_t x = h[0];
            h[0] = t[0];
            t[0] = x;
        }
        // Puts the pivot in its final place, between the two sides. For [3, 1, 2] the pivot is 2:
        // 3 and 1 swap to give [1, 3, 2], the scans meet at slot 1, and this swap gives [1, 2, 3].
        ku_obj_t x = h[0];
        h[0] = tail[0];
        tail[0] = x;
        // Recurse into the smaller side and loop on the larger one, so the
        // recursion depth stays logarithmic in the length.
        if (h - head < tail - h) {
            // A side can be empty, for example when h equals head. The range then ends before it
            // starts, and the loop condition ends that call at once.
            ku_quicksort(head, h - 1, key_fn, less_result);
            head = h + 1;
        } else {
            ku_quicksort(h + 1, tail, key_fn, less_result);
            tail = h - 1;
        }
    }
}

// A list whose items are being sorted: the array that holds them, apart
// from the list, which has no array meanwhile (null, with alloc 0).
struct list_sort_frame_t {
    nlr_jump_callback_node_t callback; // first, so the node is the frame
    ku_obj_list_t *list;
    ku_obj_t *items;
    size_t len;
    size_t alloc;
};

// Gives the list its sorted items back, dropping whatever was put in it
// meanwhile (its new array is left to the collector); false when it was
// changed during the sort.
static bool list_sort_restore(list_sort_frame_t *frame) {
    ku_obj_list_t *self = frame->list;
    bool unchanged = self->items == nullptr && self->alloc == 0 && self->len == 0;
    self->items = frame->items;
    self->len = frame->len;
    self->alloc = frame->alloc;
    return unchanged;
}

static void list_sort_unwind(nlr_jump_callback_node_t *node) {
    list_sort_restore(reinterpret_cast<list_sort_frame_t *>(node));
}

ku_obj_t ku_obj_list_sort(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs) {
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_key, KU_ARG_KW_ONLY | KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_reverse, KU_ARG_KW_ONLY | KU_ARG_BOOL, {.u_bool = false}},
    };
    ku_arg_val_t vals[2];
    ku_arg_parse_all(n_args - 1, args + 1, kwargs, 2, allowed_args, vals);
    ku_obj_list_t *self = list_self(args[0]);
    if (self->len < 2) {
        return ku_const_none;
    }
    // The items are sorted apart from the list, which stays empty meanwhile:
    // a key function or a comparison may change the list, and must not
    // reach the array under the sort. The frame record holds the array's
    // start, so the collector keeps it. With no array and alloc 0, any
    // growth of the list allocates, so a change shows; and the sort itself
    // allocates nothing.
    list_sort_frame_t frame;
    frame.list = self;
    frame.items = self->items;
    frame.len = self->len;
    frame.alloc = self->alloc;
    self->items = nullptr;
    self->alloc = 0;
    self->len = 0;
    nlr_push_jump_callback(&frame.callback, list_sort_unwind);
    ku_quicksort(frame.items, frame.items + frame.len - 1, vals[0].u_obj,
                 vals[1].u_bool ? ku_const_false : ku_const_true);
    nlr_pop_jump_callback(false);
    if (!list_sort_restore(&frame)) {
        ku_raise_ValueError(KU_ERROR_TEXT("list modified during sort"));
    }
    return ku_const_none;
}

static KU_DEFINE_CONST_FUN_OBJ_2(list_append_obj, ku_obj_list_append);
static KU_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);
static KU_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static KU_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static KU_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_meth);
// The limits count self: value is required, start and stop are optional.
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static KU_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
static KU_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);
static KU_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static KU_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, ku_obj_list_sort);

static const ku_rom_map_elem_t list_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_append), KU_ROM_PTR(&list_append_obj)},
    {KU_ROM_QSTR(KU_QSTR_clear), KU_ROM_PTR(&list_clear_obj)},
    {KU_ROM_QSTR(KU_QSTR_copy), KU_ROM_PTR(&list_copy_obj)},
    {KU_ROM_QSTR(KU_QSTR_count), KU_ROM_PTR(&list_count_obj)},
    {KU_ROM_QSTR(KU_QSTR_extend), KU_ROM_PTR(&list_extend_obj)},
    {KU_ROM_QSTR(KU_QSTR_index), KU_ROM_PTR(&list_index_obj)},
    {KU_ROM_QSTR(KU_QSTR_insert), KU_ROM_PTR(&list_insert_obj)},
    {KU_ROM_QSTR(KU_QSTR_pop), KU_ROM_PTR(&list_pop_obj)},
    {KU_ROM_QSTR(KU_QSTR_remove), KU_ROM_PTR(&list_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_reverse), KU_ROM_PTR(&list_reverse_obj)},
    {KU_ROM_QSTR(KU_QSTR_sort), KU_ROM_PTR(&list_sort_obj)},
};
static KU_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// There is a getiter slot but no iternext: a list is iterable without being an iterator, so each
// loop gets its own position.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_list, KU_QSTR_list, KU_TYPEF_JSON, make_new, list_make_new, print, list_print,
                         unary_op, list_unary_op, binary_op, list_binary_op, subscr, list_subscr, getiter,
                         list_getiter, locals_dict, &list_locals_dict);
