// Tuples: header {type, len} followed by len object words. The items of a
// tuple never change after it is handed out; the empty tuple is a shared
// constant, and `tuple(t)` of an exact tuple is t itself. Only step-1 slices
// are supported, since they copy one block.
#include "py/objtuple.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The allocation size below is the header size plus the items, which is right only if the items
// start exactly where the header ends.
static_assert(offsetof(ku_obj_tuple_t, items) == sizeof(ku_obj_tuple_t));

// Copies n items into a new tuple. With a null items pointer the slots are set to None for the
// caller to fill before handing the tuple out. A caller that fills it must first check for n == 0,
// since the result is then the shared constant, which must not be written.
ku_obj_t ku_obj_new_tuple(size_t n, const ku_obj_t *items) {
    if (n == 0) {
        return ku_const_empty_tuple;
    }
    // A byte count that wraps would allocate a tiny block.
    if (n > (SIZE_MAX - sizeof(ku_obj_tuple_t)) / sizeof(ku_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    auto *o = static_cast<ku_obj_tuple_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_tuple_t) + n * sizeof(ku_obj_t), &ku_type_tuple));
    o->len = n;
    // Every slot gets a valid object, so the collector never meets uninitialised words in a tuple
    // that is still being filled.
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items != nullptr ? items[i] : ku_const_none;
    }
    return KU_OBJ_FROM_PTR(o);
}

// Lends out the tuple's own storage without a copy or a type check. The caller must pass an object
// laid out as a tuple, not an instance of a Python subclass, and must not change the items.
void ku_obj_tuple_get(ku_obj_t o, size_t *len, ku_obj_t **items) {
    auto *self = ku_obj_to_ptr<ku_obj_tuple_t>(o);
    *len = self->len;
    *items = self->items;
}

// The tuple behind [o]: a tuple or natively derived tuple, or the tuple part
// of an instance of a Python subclass; null for anything else.
static ku_obj_tuple_t *as_tuple(ku_obj_t o) {
    // Values that are not heap or static objects have no header to inspect and cannot be tuples.
    if (!ku_obj_is_obj(o)) {
        return nullptr;
    }
    const ku_obj_type_t *type = ku_obj_get_type(o);
    // A native type counts as a tuple when its iter slot holds ku_obj_tuple_getiter, so a derived
    // native type must keep that function there to be recognised. The flags must be clear because
    // they give the slot another meaning.
    if (ku_type_get_slot(type, ku_slot::iter) == reinterpret_cast<const void *>(&ku_obj_tuple_getiter) &&
        !(type->flags & KU_TYPEF_ITER_MASK)) {
        return ku_obj_to_ptr<ku_obj_tuple_t>(o);
    }
    if (!(type->flags & KU_TYPEF_USER_CLASS)) {
        return nullptr;
    }
    // An instance of a Python class has its own layout, so the tuple has to be fetched from inside
    // it.
    ku_obj_t native = ku_obj_cast_to_native_base(o, &ku_type_tuple);
    return native == KU_OBJ_VOID ? nullptr : ku_obj_to_ptr<ku_obj_tuple_t>(native);
}

// For functions whose receiver is already known to be a tuple; operands of unknown type go through
// as_tuple and its null result instead.
static ku_obj_tuple_t *tuple_self(ku_obj_t self_in) {
    ku_obj_tuple_t *self = as_tuple(self_in);
    KU_ASSERT(self != nullptr);
    return self;
}

static ku_obj_t tuple_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ku_const_empty_tuple;
    }
    // Only an exact tuple is returned as it is; an instance of a subclass is iterated and copied
    // like any other iterable.
    if (ku_obj_is_type(args[0], &ku_type_tuple)) {
        return args[0];
    }
    // Collect into a temporary array that doubles, then copy it once.
    size_t alloc = 4;
    size_t len = 0;
    ku_obj_t *items = m_new<ku_obj_t>(alloc);
    ku_obj_iter_buf_t iter_buf;
    // The iterator may live in iter_buf on this stack frame, so it must not be used after the
    // function returns.
    ku_obj_t iter = ku_getiter(args[0], &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // With 5 items, the fifth finds len 4 equal to alloc 4 and the array grows to 8; the final
        // tuple still gets exactly 5 slots.
        if (len >= alloc) {
            items = m_renew(items, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    ku_obj_t tuple = ku_obj_new_tuple(len, items);
    // The tuple holds its own copy of the items by now, so the temporary array can be released
    // early instead of waiting for the collector.
    m_del(items);
    return tuple;
}

// "(a, b)", with the trailing comma that marks a one-item tuple: "(a,)".
// The JSON kind prints it as a list.
void ku_obj_tuple_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t kind) {
    ku_obj_tuple_t *o = tuple_self(o_in);
    const char *sep = ", ";
    // The flag bit is masked off so that it cannot hide the JSON kind.
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    if (json) {
        // Printing as JSON requires that print is really a ku_print_ext_t, since the separator is
        // read from the extended part.
        sep = reinterpret_cast<const ku_print_ext_t *>(print)->item_separator;
    } else {
        // Items are shown in repr form even when the tuple itself is printed with str, so a string
        // inside keeps its quotes: ('a',).
        kind = PRINT_REPR;
    }
    ku_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ku_print_str(print, sep);
        }
        ku_obj_print_helper(print, o->items[i], kind);
    }
    if (json) {
        ku_print_str(print, "]");
        return;
    }
    if (o->len == 1) {
        ku_print_str(print, ",");
    }
    ku_print_str(print, ")");
}

ku_obj_t ku_obj_tuple_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    ku_obj_tuple_t *self = tuple_self(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(self->len != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(self->len));
        // Adds the items' hashes to a seed, wrapping on overflow. Equal tuples get equal hashes;
        // order does not affect the sum, so (1, 2) and (2, 1) collide and are told apart by
        // comparison.
        case KU_UNARY_OP_HASH: {
            ku_uint_t hash = KU_CONTAINER_HASH_SEED;
            for (size_t i = 0; i < self->len; i++) {
                hash += static_cast<ku_uint_t>(
                    ku_obj_small_int_value(ku_unary_op(KU_UNARY_OP_HASH, self->items[i])));
            }
            return ku_obj_new_small_int(static_cast<ku_int_t>(hash));
        }
        default:
            return KU_OBJ_VOID;
    }
}

ku_obj_t ku_obj_tuple_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_obj_tuple_t *lhs = tuple_self(lhs_in);
    switch (op) {
        case KU_BINARY_OP_ADD:
        case KU_BINARY_OP_INPLACE_ADD: {
            ku_obj_tuple_t *rhs = as_tuple(rhs_in);
            // KU_OBJ_VOID reports that the operation is not supported for these operands; only
            // another tuple can be added.
            if (rhs == nullptr) {
                return KU_OBJ_VOID;
            }
            ku_obj_t res = ku_obj_new_tuple(lhs->len + rhs->len, nullptr);
            // Both operands were empty, so this is the shared constant and there is nothing to
            // copy.
            if (res == ku_const_empty_tuple) {
                return res;
            }
            auto *t = ku_obj_to_ptr<ku_obj_tuple_t>(res);
            // For (1, 2) + (3,), two words go to slot 0 and one to slot 2. The in-place form also
            // builds a new tuple, as the left operand may be referenced elsewhere.
            std::memcpy(t->items, lhs->items, lhs->len * sizeof(ku_obj_t));
            std::memcpy(t->items + lhs->len, rhs->items, rhs->len * sizeof(ku_obj_t));
            return res;
        }
        case KU_BINARY_OP_MULTIPLY:
        case KU_BINARY_OP_INPLACE_MULTIPLY:
        case KU_BINARY_OP_REVERSE_MULTIPLY: {
            ku_int_t count;
            if (!ku_obj_get_int_maybe(rhs_in, &count)) {
                return KU_OBJ_VOID;
            }
            // Must be tested while the count is still signed; a negative count cast to size_t
            // would become a huge one.
            if (count <= 0) {
                return ku_const_empty_tuple;
            }
            size_t n = ku_seq_multiply_len(static_cast<size_t>(count), lhs->len);
            ku_obj_t res = ku_obj_new_tuple(n, nullptr);
            // Repeating an empty tuple gives length 0 and hence the shared constant, which must
            // not be written to.
            if (res != ku_const_empty_tuple) {
                ku_seq_multiply(lhs->items, sizeof(ku_obj_t), lhs->len, static_cast<size_t>(count),
                                ku_obj_to_ptr<ku_obj_tuple_t>(res)->items);
            }
            return res;
        }
        case KU_BINARY_OP_EQUAL:
        case KU_BINARY_OP_LESS:
        case KU_BINARY_OP_LESS_EQUAL:
        case KU_BINARY_OP_MORE:
        case KU_BINARY_OP_MORE_EQUAL: {
            ku_obj_tuple_t *rhs = as_tuple(rhs_in);
            if (rhs == nullptr) {
                return KU_OBJ_VOID;
            }
            return ku_obj_new_bool(ku_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        default:
            return KU_OBJ_VOID;
    }
}

ku_obj_t ku_obj_tuple_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    if (value != KU_OBJ_MARKER) {
        return KU_OBJ_VOID; // immutable
    }
    ku_obj_tuple_t *self = tuple_self(self_in);
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_bound_slice_t b;
        if (!ku_seq_get_fast_slice_indexes(self->len, index, &b)) {
            ku_raise_NotImplementedError(KU_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // Copies the range into a tuple of its own: (1, 2, 3)[1:3] takes 2 items starting at items
        // + 1. An empty range yields the shared empty tuple.
        return ku_obj_new_tuple(static_cast<size_t>(b.stop - b.start), self->items + b.start);
    }
    return self->items[ku_get_index(self->base.type, self->len, index, false)];
}

// The iterator fits in a caller's iterator buffer, so `for x in t` needs no
// heap; without a buffer it takes one from the heap.
struct tuple_it_t {
    ku_obj_base_t base;
    // ku_type_polymorph_iter finds the step function in this field, so it has to stay directly
    // after base.
    ku_fun_1_t iternext;
    ku_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(tuple_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t tuple_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<tuple_it_t>(self_in);
    // The cursor stops at len, so calling again after the end keeps reporting the end.
    if (self->cur >= self->tuple->len) {
        return KU_OBJ_VOID; // the end
    }
    return self->tuple->items[self->cur++];
}

ku_obj_t ku_obj_tuple_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf) {
    tuple_it_t *it;
    if (iter_buf != nullptr) {
        it = reinterpret_cast<tuple_it_t *>(iter_buf);
        // The caller's buffer is raw memory, so the type is set by hand here; ku_obj_malloc does
        // it in the other branch.
        it->base.type = &ku_type_polymorph_iter;
    } else {
        it = ku_obj_malloc<tuple_it_t>(&ku_type_polymorph_iter);
    }
    it->iternext = tuple_it_iternext;
    // Stores the native tuple rather than o, so that stepping works for instances of Python
    // subclasses too. The pointer also keeps the tuple reachable during the loop.
    it->tuple = tuple_self(o);
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

static ku_obj_t tuple_count(ku_obj_t self_in, ku_obj_t value) {
    ku_obj_tuple_t *self = tuple_self(self_in);
    ku_obj_t *items = self->items;
    return ku_seq_count_obj({&items, &self->len}, value);
}
static KU_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static ku_obj_t tuple_index(size_t n_args, const ku_obj_t *args) {
    ku_obj_tuple_t *self = tuple_self(args[0]);
    ku_obj_t *items = self->items;
    return ku_seq_index_obj(self->base.type, {&items, &self->len}, n_args, args);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const ku_rom_map_elem_t tuple_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_count), KU_ROM_PTR(&tuple_count_obj)},
    {KU_ROM_QSTR(KU_QSTR_index), KU_ROM_PTR(&tuple_index_obj)},
};
static KU_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_tuple, KU_QSTR_tuple, KU_TYPEF_JSON, make_new, tuple_make_new, print,
                         ku_obj_tuple_print, unary_op, ku_obj_tuple_unary_op, binary_op, ku_obj_tuple_binary_op,
                         subscr, ku_obj_tuple_subscr, getiter, ku_obj_tuple_getiter, locals_dict,
                         &tuple_locals_dict);

// ku_obj_new_tuple returns this one object for each zero length, which is why the operators above
// can detect an empty result by comparing object words.
const ku_obj_tuple_t ku_const_empty_tuple_obj = {{&ku_type_tuple}, 0};
