// `set` and `frozenset` over the key-only hash table ku_set_t. Both types
// share one implementation; the methods that change a set are in set's
// table only, and the in-place operators change a set but build new
// objects for a frozenset. Operators take only sets and frozensets on the
// right; the methods take any iterable, turning it into a temporary set
// where the answer needs set semantics (subset tests, toggling).
#include "py/objset.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Matches the two native types themselves; an instance of a Python subclass gives false here and
// has to go through set_self to reach its set part.
static bool is_set_or_frozenset(ku_obj_t o) {
    return ku_obj_is_type(o, &ku_type_set) || ku_obj_is_type(o, &ku_type_frozenset);
}

// `self` of a method or slot: a set, a frozenset, or the set part of an
// instance of a Python subclass.
static ku_obj_set_t *set_self(ku_obj_t self_in) {
    // The common case, a native object, skips the base lookup. For a subclass instance the set
    // base is tried first, then frozenset.
    if (!is_set_or_frozenset(self_in)) {
        ku_obj_t native = ku_obj_cast_to_native_base(self_in, &ku_type_set);
        if (native == KU_OBJ_VOID) {
            native = ku_obj_cast_to_native_base(self_in, &ku_type_frozenset);
        }
        // The methods and slots here are attached only to the two set types, so self is expected
        // to have one of them as its native base.
        KU_ASSERT(native != KU_OBJ_VOID);
        self_in = native;
    }
    return ku_obj_to_ptr<ku_obj_set_t>(self_in);
}

// [type] becomes base.type, which later decides between set and frozenset behaviour, so callers
// pass one of those two native types and not a Python subclass. [n] is the initial table size and
// may be 0.
static ku_obj_set_t *set_new_of_type(const ku_obj_type_t *type, size_t n) {
    auto *o = ku_obj_malloc<ku_obj_set_t>(type);
    ku_set_init(&o->set, n);
    return o;
}

// Items already present are left alone, so repeats in the iterable have no effect, and adding a
// set to itself finds every item in place.
static void set_add_all(ku_obj_set_t *self, ku_obj_t iterable) {
    // The iterator may be built inside this buffer, so the buffer has to live as long as the loop.
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(iterable, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_set_lookup(&self->set, item, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// n_args sizes the table for the case where all items differ; equal items share one entry, so the
// set may end up with fewer members.
ku_obj_t ku_obj_new_set(size_t n_args, const ku_obj_t *items) {
    ku_obj_set_t *o = set_new_of_type(&ku_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        ku_set_lookup(&o->set, items[i], KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return KU_OBJ_FROM_PTR(o);
}

void ku_obj_set_store(ku_obj_t self_in, ku_obj_t item) {
    ku_set_lookup(&set_self(self_in)->set, item, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Copies the table slot for slot without hashing any member again. Positions in a hash table
// depend on its size, so the copy is created with the same alloc. The result keeps the type of
// self, which is how the operators and methods built on it return a frozenset for a frozenset.
static ku_obj_set_t *set_copy_of(ku_obj_set_t *self) {
    ku_obj_set_t *o = set_new_of_type(self->base.type, self->set.alloc);
    o->set.used = self->set.used;
    // An empty set may have no table at all, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (self->set.alloc > 0) {
        std::memcpy(o->set.table, self->set.table, self->set.alloc * sizeof(ku_obj_t));
    }
    return o;
}

// The lookup returns the stored member, or KU_OBJ_VOID when there is none.
static bool set_contains(ku_obj_set_t *self, ku_obj_t item) {
    return ku_set_lookup(&self->set, item, KU_MAP_LOOKUP) != KU_OBJ_VOID;
}

// A set or frozenset argument as it is, anything else as a new temporary
// set of its items (*made tells which; the caller clears a temporary).
static ku_obj_set_t *as_set(ku_obj_t other, bool *made) {
    // A subclass instance is not recognised here and is copied into a temporary by iterating over
    // it, like any other iterable.
    if (is_set_or_frozenset(other)) {
        *made = false;
        return ku_obj_to_ptr<ku_obj_set_t>(other);
    }
    *made = true;
    ku_obj_set_t *tmp = set_new_of_type(&ku_type_set, 0);
    set_add_all(tmp, other);
    return tmp;
}

// Whether every member of [a] is in [b]; with [proper], b must have more.
static bool set_is_subset(ku_obj_set_t *a, ku_obj_set_t *b, bool proper) {
    // Counts settle many cases without a lookup: a larger set cannot be a subset, and a proper
    // subset must be smaller. {1, 2} < {1, 2} ends here, with both counts at 2.
    if (a->set.used > b->set.used || (proper && a->set.used == b->set.used)) {
        return false;
    }
    // alloc counts slots and used counts members, so a walk over the table has to pass over the
    // slots that hold no member.
    for (size_t i = 0; i < a->set.alloc; i++) {
        if (ku_set_slot_is_filled(&a->set, i) && !set_contains(b, a->set.table[i])) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Operations shared by the methods and the operators.

static void set_difference_update(ku_obj_set_t *self, ku_obj_t other) {
    // Removing members while iterating over the same table would disturb the iteration, and the
    // answer is known to be empty. The test compares native objects, so callers holding a subclass
    // instance must first replace it with its set part.
    if (other == KU_OBJ_FROM_PTR(self)) {
        ku_set_clear(&self->set);
        return;
    }
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(other, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // Items that are not members are ignored, so [other] may hold anything hashable.
        ku_set_lookup(&self->set, item, KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// The members of self that are also in [other], in a new object of self's
// type; with [update] self adopts the new table instead.
static ku_obj_t set_intersect(ku_obj_set_t *self, ku_obj_t other, bool update) {
    // A set intersected with itself is unchanged, so an update has nothing to do and the other
    // form returns a copy.
    if (other == KU_OBJ_FROM_PTR(self)) {
        return update ? ku_const_none : KU_OBJ_FROM_PTR(set_copy_of(self));
    }
    // Results are collected in a separate set even for an update. self stays whole while [other]
    // is iterated, so an exception raised by the iteration leaves it as it was.
    ku_obj_set_t *out = set_new_of_type(self->base.type, 0);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(other, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        if (set_contains(self, item)) {
            // The object stored is the one that came from [other], which may be equal to self's
            // member without being the same object. Repeated items are added once.
            ku_set_lookup(&out->set, item, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (!update) {
        return KU_OBJ_FROM_PTR(out);
    }
    // self gives up its old table and takes over the new one. out is then emptied, so that two set
    // objects never refer to the same table.
    m_del(self->set.table);
    self->set = out->set;
    out->set = {0, 0, nullptr};
    return ku_const_none;
}

static void set_symmetric_difference_update(ku_obj_set_t *self, ku_obj_t other_in) {
    // Every member would be toggled off, and the loop below would be changing the table it walks,
    // so this case is handled apart.
    if (other_in == KU_OBJ_FROM_PTR(self)) {
        ku_set_clear(&self->set);
        return;
    }
    // Toggle each distinct member once: an iterable may repeat items.
    bool made;
    // For {1, 2} and the list [2, 2, 3], the temporary set is {2, 3}: 2 is removed and 3 added,
    // giving {1, 3}. Toggling straight from the list would remove 2 and then put it back.
    ku_obj_set_t *other = as_set(other_in, &made);
    for (size_t i = 0; i < other->set.alloc; i++) {
        if (ku_set_slot_is_filled(&other->set, i)) {
            ku_set_lookup(&self->set, other->set.table[i], KU_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        }
    }
    // Only a temporary may be emptied; otherwise `other` is the caller's own set.
    if (made) {
        ku_set_clear(&other->set);
    }
}

// ---------------------------------------------------------------------------
// Slots.

static ku_obj_t set_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 1, false);
    // [type] may be a Python subclass, but the object made here carries the native type. The
    // pointer comparisons on base.type in the slots below depend on that.
    const ku_obj_type_t *native = ku_obj_is_subclass_fast(type, &ku_type_frozenset) ? &ku_type_frozenset : &ku_type_set;
    ku_obj_set_t *o = set_new_of_type(native, 0);
    if (n_args == 1) {
        set_add_all(o, args[0]);
    }
    return KU_OBJ_FROM_PTR(o);
}

// Members appear in table order, not in the order they were added, and as their repr. A subclass
// instance prints like its native set part.
static void set_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_obj_set_t *self = set_self(self_in);
    bool frozen = self->base.type == &ku_type_frozenset;
    // An empty set needs its own form, since "{}" is how Python writes an empty dict.
    if (self->set.used == 0) {
        ku_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    ku_print_str(print, frozen ? "frozenset({" : "{");
    bool first = true;
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (ku_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                ku_print_str(print, ", ");
            }
            first = false;
            ku_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    ku_print_str(print, frozen ? "})" : "}");
}

static ku_obj_t set_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    ku_obj_set_t *self = set_self(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(self->set.used != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(self->set.used));
        case KU_UNARY_OP_HASH: {
            if (self->base.type != &ku_type_frozenset) {
                return KU_OBJ_VOID; // a set is unhashable
            }
            // Adding the member hashes makes the result independent of order. Equal frozensets can
            // hold their members in different slots, yet they must hash alike. The sum is
            // unsigned, so overflow simply wraps.
            ku_uint_t hash = KU_CONTAINER_HASH_SEED;
            for (size_t i = 0; i < self->set.alloc; i++) {
                if (ku_set_slot_is_filled(&self->set, i)) {
                    hash += static_cast<ku_uint_t>(
                        ku_obj_small_int_value(ku_unary_op(KU_UNARY_OP_HASH, self->set.table[i])));
                }
            }
            return ku_obj_new_small_int(static_cast<ku_int_t>(hash));
        }
        default:
            return KU_OBJ_VOID;
    }
}

static ku_obj_t set_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_obj_set_t *lhs = set_self(lhs_in);
    // Handled before the check of the right operand, because here that operand is the item sought
    // and can be any object.
    if (op == KU_BINARY_OP_CONTAINS) {
        return ku_obj_new_bool(set_contains(lhs, rhs_in));
    }
    // KU_OBJ_VOID tells the runtime that the operation is not supported here, so {1} | [2] fails
    // where {1}.union([2]) works.
    if (!is_set_or_frozenset(rhs_in)) {
        return KU_OBJ_VOID;
    }
    auto *rhs = ku_obj_to_ptr<ku_obj_set_t>(rhs_in);
    // In-place operators change a set; on a frozenset they decline, so the
    // runtime falls back to the plain operator and a new object.
    bool in_place = lhs->base.type == &ku_type_set;
    switch (op) {
        case KU_BINARY_OP_LESS:
            return ku_obj_new_bool(set_is_subset(lhs, rhs, true));
        case KU_BINARY_OP_MORE:
            // a > b is answered as b < a, with the operands swapped.
            return ku_obj_new_bool(set_is_subset(rhs, lhs, true));
        case KU_BINARY_OP_EQUAL:
            // Members are distinct, so with equal counts a one-way subset test proves equality.
            // {1, 2} and {1, 3} pass the count test and fail at 2. The types are not compared, so
            // a set can equal a frozenset.
            return ku_obj_new_bool(lhs->set.used == rhs->set.used && set_is_subset(lhs, rhs, false));
        case KU_BINARY_OP_LESS_EQUAL:
            return ku_obj_new_bool(set_is_subset(lhs, rhs, false));
        case KU_BINARY_OP_MORE_EQUAL:
            return ku_obj_new_bool(set_is_subset(rhs, lhs, false));
        case KU_BINARY_OP_OR: {
            // The result starts as a copy of the left operand and so takes its type: set |
            // frozenset gives a set, frozenset | set a frozenset.
            ku_obj_set_t *res = set_copy_of(lhs);
            set_add_all(res, rhs_in);
            return KU_OBJ_FROM_PTR(res);
        }
        case KU_BINARY_OP_XOR: {
            ku_obj_set_t *res = set_copy_of(lhs);
            set_symmetric_difference_update(res, rhs_in);
            return KU_OBJ_FROM_PTR(res);
        }
        case KU_BINARY_OP_AND:
            return set_intersect(lhs, rhs_in, false);
        case KU_BINARY_OP_SUBTRACT: {
            ku_obj_set_t *res = set_copy_of(lhs);
            // For s - s the copy is passed as its own operand, which takes the shortcut that
            // clears it.
            set_difference_update(res, rhs_in == lhs_in ? KU_OBJ_FROM_PTR(res) : rhs_in);
            return KU_OBJ_FROM_PTR(res);
        }
        case KU_BINARY_OP_INPLACE_OR:
            if (!in_place) {
                return KU_OBJ_VOID;
            }
            set_add_all(lhs, rhs_in);
            // Returns the original left operand rather than its set part, so a subclass instance
            // stays bound to the same name after the operator.
            return lhs_in;
        case KU_BINARY_OP_INPLACE_XOR:
            if (!in_place) {
                return KU_OBJ_VOID;
            }
            set_symmetric_difference_update(lhs, rhs_in);
            return lhs_in;
        case KU_BINARY_OP_INPLACE_AND:
            if (!in_place) {
                return KU_OBJ_VOID;
            }
            // The None returned by an update is dropped; the operator's result is the left
            // operand.
            set_intersect(lhs, rhs_in, true);
            return lhs_in;
        case KU_BINARY_OP_INPLACE_SUBTRACT:
            if (!in_place) {
                return KU_OBJ_VOID;
            }
            set_difference_update(lhs, rhs_in);
            return lhs_in;
        default:
            return KU_OBJ_VOID;
    }
}

// The iterator lives in the caller's iterator buffer when one is given; it
// walks the table slots in order.
struct set_it_t {
    // The first two fields follow the layout of ku_obj_polymorph_iter_t, because that type's
    // iternext slot finds the function to call through them.
    ku_obj_base_t base;
    ku_fun_1_t iternext;
    // Refers to the set object and not to its table, since the table can be replaced when the set
    // changes.
    ku_obj_set_t *set;
    // The next slot to examine, not the number of members already returned.
    size_t cur;
};
// set_getiter writes this struct into a buffer of the other type, so it must not be larger.
static_assert(sizeof(set_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t set_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<set_it_t>(self_in);
    ku_set_t *set = &self->set->set;
    // alloc and table are read again at each call, so after a change to the set the walk goes on
    // in the current table. Changes are not reported, and members that move to other slots may be
    // missed or seen twice.
    while (self->cur < set->alloc) {
        // cur moves on before the return, so the next call starts after this slot. With members in
        // slots 1 and 3 of 4, cur is 2 after the first, 4 after the second, and the third call
        // ends.
        size_t i = self->cur++;
        if (ku_set_slot_is_filled(set, i)) {
            return set->table[i];
        }
    }
    return KU_OBJ_VOID;
}

static ku_obj_t set_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    // Without a caller's buffer the iterator must outlive this call, so it goes on the heap.
    if (iter_buf == nullptr) {
        iter_buf = m_new<ku_obj_iter_buf_t>(1);
    }
    auto *it = reinterpret_cast<set_it_t *>(iter_buf);
    it->base.type = &ku_type_polymorph_iter;
    it->iternext = set_it_iternext;
    it->set = set_self(self_in);
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------
// Methods.

static ku_obj_t set_add(ku_obj_t self_in, ku_obj_t item) {
    ku_obj_set_store(self_in, item);
    return ku_const_none;
}

static ku_obj_t set_clear(ku_obj_t self_in) {
    ku_set_clear(&set_self(self_in)->set);
    return ku_const_none;
}

static ku_obj_t set_copy(ku_obj_t self_in) {
    return KU_OBJ_FROM_PTR(set_copy_of(set_self(self_in)));
}

// Unlike remove, says nothing when the item is absent.
static ku_obj_t set_discard(ku_obj_t self_in, ku_obj_t item) {
    ku_set_lookup(&set_self(self_in)->set, item, KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ku_const_none;
}

static ku_obj_t set_difference_update_meth(size_t n_args, const ku_obj_t *args) {
    ku_obj_set_t *self = set_self(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        // If an argument is the same object as args[0], the native self is passed for it. For a
        // subclass instance the two pointers differ, and the shortcut in set_difference_update
        // would otherwise not be taken.
        set_difference_update(self, args[i] == args[0] ? KU_OBJ_FROM_PTR(self) : args[i]);
    }
    return ku_const_none;
}

// All removals happen in one copy, so self is untouched; called without arguments it returns a
// plain copy.
static ku_obj_t set_difference(size_t n_args, const ku_obj_t *args) {
    ku_obj_set_t *self = set_self(args[0]);
    ku_obj_set_t *res = set_copy_of(self);
    for (size_t i = 1; i < n_args; i++) {
        set_difference_update(res, args[i] == args[0] ? KU_OBJ_FROM_PTR(res) : args[i]);
    }
    return KU_OBJ_FROM_PTR(res);
}

static ku_obj_t set_intersection(ku_obj_t self_in, ku_obj_t other) {
    ku_obj_set_t *self = set_self(self_in);
    // The same replacement of a subclass instance by its set part as in
    // set_difference_update_meth, so that s.intersection(s) is recognised.
    return set_intersect(self, other == self_in ? KU_OBJ_FROM_PTR(self) : other, false);
}

static ku_obj_t set_intersection_update(ku_obj_t self_in, ku_obj_t other) {
    ku_obj_set_t *self = set_self(self_in);
    return set_intersect(self, other == self_in ? KU_OBJ_FROM_PTR(self) : other, true);
}

// Stops at the first common item, so the rest of the iterable may be left unread. An empty
// iterable gives True.
static ku_obj_t set_isdisjoint(ku_obj_t self_in, ku_obj_t other) {
    ku_obj_set_t *self = set_self(self_in);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(other, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        if (set_contains(self, item)) {
            return ku_const_false;
        }
    }
    return ku_const_true;
}

// issubset (self <= other) and issuperset (other <= self).
static ku_obj_t set_subset_test(ku_obj_t self_in, ku_obj_t other_in, bool superset) {
    ku_obj_set_t *self = set_self(self_in);
    bool made;
    // An iterable cannot be tested for membership or counted directly, so it becomes a set first:
    // {1}.issubset([1, 1, 2]) compares {1} with {1, 2}.
    ku_obj_set_t *other = as_set(other_in, &made);
    bool res = superset ? set_is_subset(other, self, false) : set_is_subset(self, other, false);
    if (made) {
        ku_set_clear(&other->set);
    }
    return ku_obj_new_bool(res);
}

static ku_obj_t set_issubset(ku_obj_t self_in, ku_obj_t other) {
    return set_subset_test(self_in, other, false);
}

static ku_obj_t set_issuperset(ku_obj_t self_in, ku_obj_t other) {
    return set_subset_test(self_in, other, true);
}

// Takes whichever member the table yields first, so callers cannot rely on the order.
static ku_obj_t set_pop(ku_obj_t self_in) {
    ku_obj_t item = ku_set_remove_first(&set_self(self_in)->set);
    if (item == KU_OBJ_VOID) {
        ku_raise_msg_varg(&ku_type_KeyError, KU_ERROR_TEXT("pop from empty %q"), static_cast<qstr>(KU_QSTR_set));
    }
    return item;
}

static ku_obj_t set_remove(ku_obj_t self_in, ku_obj_t item) {
    // The lookup both tests and removes; KU_OBJ_VOID means nothing was removed, and the KeyError
    // then carries the missing item.
    if (ku_set_lookup(&set_self(self_in)->set, item, KU_MAP_LOOKUP_REMOVE_IF_FOUND) == KU_OBJ_VOID) {
        ku_raise_type_arg(&ku_type_KeyError, item);
    }
    return ku_const_none;
}

static ku_obj_t set_symmetric_difference(ku_obj_t self_in, ku_obj_t other) {
    ku_obj_set_t *res = set_copy_of(set_self(self_in));
    // When both arguments are the same object, the copy is passed as its own operand and is simply
    // cleared.
    set_symmetric_difference_update(res, other == self_in ? KU_OBJ_FROM_PTR(res) : other);
    return KU_OBJ_FROM_PTR(res);
}

static ku_obj_t set_symmetric_difference_update_meth(ku_obj_t self_in, ku_obj_t other) {
    ku_obj_set_t *self = set_self(self_in);
    set_symmetric_difference_update(self, other == self_in ? KU_OBJ_FROM_PTR(self) : other);
    return ku_const_none;
}

// Only the copy receives the items, so this serves frozensets too.
static ku_obj_t set_union(ku_obj_t self_in, ku_obj_t other) {
    ku_obj_set_t *res = set_copy_of(set_self(self_in));
    set_add_all(res, other);
    return KU_OBJ_FROM_PTR(res);
}

static ku_obj_t set_update(size_t n_args, const ku_obj_t *args) {
    ku_obj_set_t *self = set_self(args[0]);
    // Arguments are added one after another, so if a later one raises, the items added before it
    // stay.
    for (size_t i = 1; i < n_args; i++) {
        set_add_all(self, args[i]);
    }
    return ku_const_none;
}

static ku_obj_t set_contains_meth(ku_obj_t self_in, ku_obj_t item) {
    return ku_obj_new_bool(set_contains(set_self(self_in), item));
}

static KU_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
static KU_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
static KU_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
static KU_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
// The variadic methods read args[0] without checking, so self has to be the one argument that is
// required.
static KU_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
static KU_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update_meth);
static KU_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);
static KU_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);
static KU_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
static KU_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
static KU_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
static KU_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
static KU_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
static KU_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
static KU_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update_meth);
static KU_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);
static KU_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);
static KU_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains_meth);

static const ku_rom_map_elem_t set_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_add), KU_ROM_PTR(&set_add_obj)},
    {KU_ROM_QSTR(KU_QSTR_clear), KU_ROM_PTR(&set_clear_obj)},
    {KU_ROM_QSTR(KU_QSTR_copy), KU_ROM_PTR(&set_copy_obj)},
    {KU_ROM_QSTR(KU_QSTR_discard), KU_ROM_PTR(&set_discard_obj)},
    {KU_ROM_QSTR(KU_QSTR_difference), KU_ROM_PTR(&set_difference_obj)},
    {KU_ROM_QSTR(KU_QSTR_difference_update), KU_ROM_PTR(&set_difference_update_obj)},
    {KU_ROM_QSTR(KU_QSTR_intersection), KU_ROM_PTR(&set_intersection_obj)},
    {KU_ROM_QSTR(KU_QSTR_intersection_update), KU_ROM_PTR(&set_intersection_update_obj)},
    {KU_ROM_QSTR(KU_QSTR_isdisjoint), KU_ROM_PTR(&set_isdisjoint_obj)},
    {KU_ROM_QSTR(KU_QSTR_issubset), KU_ROM_PTR(&set_issubset_obj)},
    {KU_ROM_QSTR(KU_QSTR_issuperset), KU_ROM_PTR(&set_issuperset_obj)},
    {KU_ROM_QSTR(KU_QSTR_pop), KU_ROM_PTR(&set_pop_obj)},
    {KU_ROM_QSTR(KU_QSTR_remove), KU_ROM_PTR(&set_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_symmetric_difference), KU_ROM_PTR(&set_symmetric_difference_obj)},
    {KU_ROM_QSTR(KU_QSTR_symmetric_difference_update), KU_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KU_ROM_QSTR(KU_QSTR_union), KU_ROM_PTR(&set_union_obj)},
    {KU_ROM_QSTR(KU_QSTR_update), KU_ROM_PTR(&set_update_obj)},
    {KU_ROM_QSTR(KU_QSTR___contains__), KU_ROM_PTR(&set_contains_obj)},
};
static KU_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Leaves out every method that changes its set. The functions themselves do not check for this:
// set_self accepts a frozenset, so listing add or clear here would make frozensets mutable and
// their hashes unstable.
static const ku_rom_map_elem_t frozenset_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_copy), KU_ROM_PTR(&set_copy_obj)},
    {KU_ROM_QSTR(KU_QSTR_difference), KU_ROM_PTR(&set_difference_obj)},
    {KU_ROM_QSTR(KU_QSTR_intersection), KU_ROM_PTR(&set_intersection_obj)},
    {KU_ROM_QSTR(KU_QSTR_isdisjoint), KU_ROM_PTR(&set_isdisjoint_obj)},
    {KU_ROM_QSTR(KU_QSTR_issubset), KU_ROM_PTR(&set_issubset_obj)},
    {KU_ROM_QSTR(KU_QSTR_issuperset), KU_ROM_PTR(&set_issuperset_obj)},
    {KU_ROM_QSTR(KU_QSTR_symmetric_difference), KU_ROM_PTR(&set_symmetric_difference_obj)},
    {KU_ROM_QSTR(KU_QSTR_union), KU_ROM_PTR(&set_union_obj)},
    {KU_ROM_QSTR(KU_QSTR___contains__), KU_ROM_PTR(&set_contains_obj)},
};
static KU_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// Both types share their slot functions, which tell a set from a frozenset at run time by
// base.type.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_set, KU_QSTR_set, 0, make_new, set_make_new, print, set_print, unary_op,
                         set_unary_op, binary_op, set_binary_op, getiter, set_getiter, locals_dict,
                         &set_locals_dict);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_frozenset, KU_QSTR_frozenset, KU_TYPEF_EQ_ANY_TYPE, make_new, set_make_new,
                         print, set_print, unary_op, set_unary_op, binary_op, set_binary_op, getiter,
                         set_getiter, locals_dict, &frozenset_locals_dict);
