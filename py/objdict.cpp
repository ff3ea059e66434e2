// `dict`, `OrderedDict` and the live views of keys, values and items.
//
// A dict is a ku_map_t: the hash layout for plain dicts, the dense ordered
// layout (insertion order) for OrderedDicts. Iteration walks the table
// slots in index order and skips never-used and deleted slots; for the
// ordered layout that is insertion order. A fixed map (a built-in type's or
// module's attribute table in read-only memory) is never written: every
// modifying operation checks it first and raises TypeError.
//
// Equality is deliberately asymmetric: a plain dict equals only an exact
// plain dict, while an OrderedDict equals another OrderedDict entry by entry
// in order and a plain dict by content. Both types therefore take part in
// equality with any other type (KU_TYPEF_EQ_ANY_TYPE), so that whichever
// operand stands on the left gives the answer.
#include "py/objdict.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Gives programs the two mapping types and their views as a thin layer over ku_map_lookup, whose
// lookup kind decides whether a missing key is added or a found one removed. Functions resolve
// self to its native dict, and those that change an existing table pass through writable_map
// first. Walks over the entries share dict_iter_next, which keeps its place as a slot number.
// Views and iterators hold a pointer to the dict and no entries of their own, so later changes
// show through them. Both types use the same slot functions and method table; base.type and the
// map's is_ordered bit tell them apart.
static bool is_dict_type(const ku_obj_type_t *type) {
    return type == &ku_type_dict || type == &ku_type_ordereddict;
}

// The dict behind [o]: a dict or OrderedDict, or the dict part of an
// instance of a Python subclass; null for anything else.
static ku_obj_dict_t *as_dict(ku_obj_t o) {
    // Immediate values such as small ints have no dict behind them, so they are ruled out before
    // the type is looked at.
    if (!ku_obj_is_obj(o)) {
        return nullptr;
    }
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (is_dict_type(type)) {
        return ku_obj_to_ptr<ku_obj_dict_t>(o);
    }
    if (!(type->flags & KU_TYPEF_USER_CLASS)) {
        return nullptr;
    }
    // The two native types are tried in turn, because the cast is asked for one at a time and an
    // instance may rest on either.
    ku_obj_t native = ku_obj_cast_to_native_base(o, &ku_type_dict);
    if (native == KU_OBJ_VOID) {
        native = ku_obj_cast_to_native_base(o, &ku_type_ordereddict);
    }
    return native == KU_OBJ_VOID ? nullptr : ku_obj_to_ptr<ku_obj_dict_t>(native);
}

// Precondition: self_in has a dict behind it. Code that must cope with other operands calls
// as_dict and tests for null instead.
static ku_obj_dict_t *dict_self(ku_obj_t self_in) {
    ku_obj_dict_t *self = as_dict(self_in);
    KU_ASSERT(self != nullptr);
    return self;
}

// The map of a dict that is about to be changed.
static ku_map_t *writable_map(ku_obj_dict_t *self) {
    // Callers come through here before their first change, so a refused operation leaves the table
    // as it was.
    if (self->map.is_fixed) {
        ku_raise_type(&ku_type_TypeError);
    }
    return &self->map;
}

// The next live entry at or after slot *cur, or null at the end.
static ku_map_elem_t *dict_iter_next(ku_obj_dict_t *dict, size_t *cur) {
    ku_map_t *map = &dict->map;
    for (size_t i = *cur; i < map->alloc; i++) {
        // *cur moves past the returned slot so that the next call resumes after it. With slots 1
        // and 4 filled in a table of 6, calls starting from 0 return slot 1 with *cur 2, slot 4
        // with *cur 5, then null with *cur 6.
        if (ku_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            // This points into the live table and may go stale once the map changes, so callers
            // that run Python code in between copy what they need first.
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// Sets up a plain dict in storage the caller provides; ku_obj_new_dict uses it on a fresh heap
// object.
void ku_obj_dict_init(ku_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ku_type_dict;
    ku_map_init(&dict->map, n_args);
}

ku_obj_t ku_obj_new_dict(size_t n_args) {
    auto *o = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
    ku_obj_dict_init(o, n_args);
    return KU_OBJ_FROM_PTR(o);
}

size_t ku_obj_dict_len(ku_obj_t self_in) {
    return dict_self(self_in)->map.used;
}

ku_map_t *ku_obj_dict_get_map(ku_obj_t self_in) {
    return &dict_self(self_in)->map;
}

// The map is only searched, so a fixed table serves too. A missing key raises KeyError carrying
// the key itself, while dict_get returns a default instead.
ku_obj_t ku_obj_dict_get(ku_obj_t self_in, ku_obj_t key) {
    ku_map_elem_t *elem = ku_map_lookup(&dict_self(self_in)->map, key, KU_MAP_LOOKUP);
    if (elem == nullptr) {
        ku_raise_type_arg(&ku_type_KeyError, key);
    }
    return elem->value;
}

ku_obj_t ku_obj_dict_store(ku_obj_t self_in, ku_obj_t key, ku_obj_t value) {
    ku_map_t *map = writable_map(dict_self(self_in));
    // One lookup either finds the entry or makes it, so storing under a key already present
    // replaces its value.
    ku_map_lookup(map, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

ku_obj_t ku_obj_dict_delete(ku_obj_t self_in, ku_obj_t key) {
    // The writable check comes first, so a fixed dict raises TypeError even for a key it does not
    // hold.
    ku_map_t *map = writable_map(dict_self(self_in));
    if (ku_map_lookup(map, key, KU_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ku_raise_type_arg(&ku_type_KeyError, key);
    }
    return self_in;
}

// [type] must be one of the two native types and not a subclass, since only an exact match with
// OrderedDict sets the ordered bit. The bit is set while the map is still empty, because the
// layout must be settled before the first entry goes in.
static ku_obj_dict_t *dict_new_of_type(const ku_obj_type_t *type, size_t n) {
    auto *o = ku_obj_malloc<ku_obj_dict_t>(type);
    ku_map_init(&o->map, n);
    if (type == &ku_type_ordereddict) {
        o->map.is_ordered = 1;
    }
    return o;
}

// Copies the table slot for slot without rehashing: the new map is requested with the same slot
// count, so entries stay where a lookup expects them. Keys and values are copied as words, which
// makes the copy shallow. For an instance of a Python subclass, only the native dict part is
// copied, under its native type.
ku_obj_t ku_obj_dict_copy(ku_obj_t self_in) {
    ku_obj_dict_t *self = dict_self(self_in);
    ku_obj_dict_t *copy = dict_new_of_type(self->base.type, self->map.alloc);
    copy->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    copy->map.is_ordered = self->map.is_ordered;
    copy->map.used = self->map.used;
    // memcpy requires valid pointers even for a length of zero, and a map without slots may have
    // no table.
    if (self->map.alloc > 0) {
        std::memcpy(copy->map.table, self->map.table, self->map.alloc * sizeof(ku_map_elem_t));
    }
    return KU_OBJ_FROM_PTR(copy);
}

// The two values of one item of an update sequence.
static void update_pair(ku_obj_t item, ku_obj_t *key, ku_obj_t *value) {
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(item, &iter_buf);
    *key = ku_iternext(iter);
    *value = *key == KU_OBJ_VOID ? KU_OBJ_VOID : ku_iternext(iter);
    // Exactly two values are accepted from whatever iterable the item is, so the string "ab" gives
    // key a and value b. An item that ends early stops the reads, and the third read makes sure
    // nothing follows the value.
    if (*value == KU_OBJ_VOID || ku_iternext(iter) != KU_OBJ_VOID) {
        ku_raise_ValueError(KU_ERROR_TEXT("dict update sequence has wrong length"));
    }
}

// Merges a dict or an iterable of pairs, as_dict deciding which. Entries are stored one at a time,
// so an error partway, such as a pair of the wrong length, leaves the earlier ones in place.
static void dict_update_from(ku_obj_dict_t *self, ku_obj_t other_in) {
    ku_map_t *map = writable_map(self);
    ku_obj_dict_t *other = as_dict(other_in);
    if (other != nullptr) {
        // Updating a dict from itself changes nothing, and returning here avoids storing into the
        // table being walked. The writable check has already run, so a fixed dict still raises.
        if (other == self) {
            return;
        }
        size_t cur = 0;
        ku_map_elem_t *elem;
        while ((elem = dict_iter_next(other, &cur)) != nullptr) {
            // Read before the lookup, whose key comparisons may run Python code that changes the
            // other table and leaves elem stale.
            ku_obj_t value = elem->value;
            ku_map_lookup(map, elem->key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        }
        return;
    }
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(other_in, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_obj_t key, value;
        update_pair(item, &key, &value);
        ku_map_lookup(map, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

static void dict_update_kw(ku_obj_dict_t *self, const ku_map_t *kwargs) {
    // Returning here skips the writable check, so a caller that must refuse a fixed dict even
    // without keywords checks for itself, as dict_update does.
    if (kwargs == nullptr || kwargs->used == 0) {
        return;
    }
    ku_map_t *map = writable_map(self);
    for (size_t i = 0; i < kwargs->alloc; i++) {
        if (ku_map_slot_is_filled(kwargs, i)) {
            ku_map_lookup(map, kwargs->table[i].key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                kwargs->table[i].value;
        }
    }
}

// ---------------------------------------------------------------------------
// Slots.

static ku_obj_t dict_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 1, true);
    // A Python subclass gets a native object of the type it derives from, not of [type], because
    // dict_new_of_type chooses the layout by exact type.
    ku_obj_dict_t *self =
        dict_new_of_type(ku_obj_is_subclass_fast(type, &ku_type_ordereddict) ? &ku_type_ordereddict : &ku_type_dict, 0);
    if (n_args == 1) {
        dict_update_from(self, args[0]);
    }
    // Keyword arguments follow the positional ones as key, value, key, value, which is the layout
    // of map entries, so a fixed map can view them in place. They are stored last and win over the
    // positional source: dict([("a", 1)], a=2) maps a to 2.
    if (n_kw > 0) {
        ku_map_t kwargs;
        ku_map_init_fixed_table(&kwargs, n_kw, reinterpret_cast<const ku_rom_map_elem_t *>(args + n_args));
        dict_update_kw(self, &kwargs);
    }
    return KU_OBJ_FROM_PTR(self);
}

// Called for keys that are not strings. Types are compared exactly, so a tuple key, for example,
// raises TypeError; output already printed for earlier entries is not taken back.
static void json_check_key(ku_obj_t key) {
    const ku_obj_type_t *type = ku_obj_get_type(key);
    if (type != &ku_type_int && type != &ku_type_bool && type != &ku_type_float && type != &ku_type_NoneType) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("keys must be str, int, float, bool or None, not %q"),
                                static_cast<qstr>(type->name));
    }
}

static void dict_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind) {
    ku_obj_dict_t *self = dict_self(self_in);
    // PRINT_EXC_SUBCLASS is a modifier bit that may accompany the kind, so it is masked off before
    // the comparison.
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    if (json) {
        // In JSON mode the caller must pass a ku_print_ext_t, since the separators are read
        // through that larger struct.
        auto *ext = reinterpret_cast<const ku_print_ext_t *>(print);
        item_sep = ext->item_separator;
        key_sep = ext->key_separator;
    } else {
        // Keys and values print in repr form even when the dict itself is printed with str, so
        // strings inside keep their quotes.
        kind = PRINT_REPR;
    }
    // An OrderedDict prints with its name around the braces, as in OrderedDict({'a': 1}). JSON has
    // no such form, so the wrapper is left out there.
    bool named = !json && self->base.type != &ku_type_dict;
    if (named) {
        ku_printf(print, "%q(", static_cast<qstr>(self->base.type->name));
    }
    ku_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    ku_map_elem_t *elem;
    while ((elem = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            ku_print_str(print, item_sep);
        }
        first = false;
        // Printing the key may run Python code that changes the table.
        ku_map_elem_t entry = *elem;
        // JSON object keys are strings: scalar keys are printed in their
        // JSON form between quotes, anything else has no key form.
        bool quote_key = json && !ku_obj_is_str(entry.key);
        // String keys bring their own quotes in JSON, so only other keys get a pair added here:
        // the key 1 comes out as "1".
        if (quote_key) {
            json_check_key(entry.key);
            ku_print_str(print, "\"");
        }
        ku_obj_print_helper(print, entry.key, kind);
        if (quote_key) {
            ku_print_str(print, "\"");
        }
        ku_print_str(print, key_sep);
        ku_obj_print_helper(print, entry.value, kind);
    }
    ku_print_str(print, "}");
    if (named) {
        ku_print_str(print, ")");
    }
}

static ku_obj_t dict_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    ku_obj_dict_t *self = dict_self(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(self->map.used != 0);
        case KU_UNARY_OP_LEN:
            // used counts live entries and not slots, so deleted slots do not inflate the length.
            return ku_obj_new_small_int(static_cast<ku_int_t>(self->map.used));
        default:
            return KU_OBJ_VOID; // a dict is unhashable
    }
}

// Precondition: rhs_in is exactly a dict or an OrderedDict, which dict_binary_op checks before
// calling; the cast below depends on it.
static bool dict_equal(ku_obj_dict_t *lhs, ku_obj_t rhs_in) {
    if (!ku_obj_is_obj(rhs_in)) {
        return false;
    }
    auto *rhs = ku_obj_to_ptr<ku_obj_dict_t>(rhs_in);
    if (lhs->base.type == &ku_type_ordereddict && rhs->base.type == &ku_type_ordereddict) {
        // Different counts settle the answer without running a key or value comparison.
        if (lhs->map.used != rhs->map.used) {
            return false;
        }
        // Entries are copied out before an equality runs: it may change
        // either table. A side that runs out first makes them unequal.
        size_t c1 = 0, c2 = 0;
        for (;;) {
            ku_map_elem_t *e1 = dict_iter_next(lhs, &c1);
            ku_map_elem_t *e2 = dict_iter_next(rhs, &c2);
            if (e1 == nullptr || e2 == nullptr) {
                // Two nulls compare equal, so this is true only when both sides end together.
                return e1 == e2;
            }
            ku_map_elem_t a = *e1;
            ku_map_elem_t b = *e2;
            if (!ku_obj_equal(a.key, b.key) || !ku_obj_equal(a.value, b.value)) {
                return false;
            }
        }
    }
    // At least one side is a plain dict here. A plain dict on the left of an OrderedDict fails
    // this test, while the reverse goes on to compare by content. Keys are unique and the counts
    // match, so finding each left entry on the right is enough and no search the other way is
    // needed.
    if (rhs->base.type != &ku_type_dict || lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    ku_map_elem_t *elem;
    while ((elem = dict_iter_next(lhs, &cur)) != nullptr) {
        // The lookup's equalities may change either dict: the entry is read
        // before them.
        ku_obj_t value = elem->value;
        ku_map_elem_t *other = ku_map_lookup(&rhs->map, elem->key, KU_MAP_LOOKUP);
        if (other == nullptr || !ku_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static ku_obj_t dict_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_obj_dict_t *lhs = dict_self(lhs_in);
    switch (op) {
        case KU_BINARY_OP_CONTAINS:
            // Membership asks about keys alone; values are not looked at.
            return ku_obj_new_bool(ku_map_lookup(&lhs->map, rhs_in, KU_MAP_LOOKUP) != nullptr);
        case KU_BINARY_OP_EQUAL:
            // Anything outside the dict family (a user object included)
            // gets its own say; within the family the rules above decide.
            if (!ku_obj_is_obj(rhs_in) || !is_dict_type(ku_obj_get_type(rhs_in))) {
                return KU_OBJ_VOID;
            }
            return ku_obj_new_bool(dict_equal(lhs, rhs_in));
        case KU_BINARY_OP_OR: {
            // Unlike the in-place form, this takes only dicts, so a list of pairs is declined
            // before a copy is made.
            if (as_dict(rhs_in) == nullptr) {
                return KU_OBJ_VOID;
            }
            // The right side is merged over a copy of the left, so its values win: {'a': 1} |
            // {'a': 2} gives {'a': 2}, and neither operand changes. The result has the left side's
            // native type.
            ku_obj_t res = ku_obj_dict_copy(KU_OBJ_FROM_PTR(lhs));
            dict_update_from(ku_obj_to_ptr<ku_obj_dict_t>(res), rhs_in);
            return res;
        }
        case KU_BINARY_OP_INPLACE_OR:
            dict_update_from(lhs, rhs_in);
            // Returning lhs_in and not lhs keeps an instance of a Python subclass itself after the
            // operation.
            return lhs_in;
        default:
            return KU_OBJ_VOID;
    }
}

// The value argument selects the action: KU_OBJ_VOID deletes, KU_OBJ_MARKER loads, and anything
// else is stored. Loading or deleting a missing key raises KeyError from the helper.
static ku_obj_t dict_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    if (value == KU_OBJ_VOID) {
        ku_obj_dict_delete(self_in, index);
        return ku_const_none;
    }
    if (value == KU_OBJ_MARKER) {
        return ku_obj_dict_get(self_in, index);
    }
    ku_obj_dict_store(self_in, index, value);
    return ku_const_none;
}

// Iterators over a dict's table: {base, iternext, dict, slot}; the
// iternext function says what each entry yields.
struct dict_it_t {
    ku_obj_base_t base;
    ku_fun_1_t iternext;
    ku_obj_dict_t *dict;
    // A slot number, neither a pointer nor a count of entries given, so the iterator holds no
    // address that a reallocated table would make stale.
    size_t cur;
};
// Iterators are built in place inside the caller's buffer, so they must fit there.
static_assert(sizeof(dict_it_t) <= sizeof(ku_obj_iter_buf_t));

// The step shared by the three iternext functions; each turns its null into KU_OBJ_VOID, the end
// of the iteration.
static ku_map_elem_t *dict_it_step(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<dict_it_t>(self_in);
    return dict_iter_next(self->dict, &self->cur);
}

static ku_obj_t dict_it_keys(ku_obj_t self_in) {
    ku_map_elem_t *elem = dict_it_step(self_in);
    return elem == nullptr ? KU_OBJ_VOID : elem->key;
}

static ku_obj_t dict_it_values(ku_obj_t self_in) {
    ku_map_elem_t *elem = dict_it_step(self_in);
    return elem == nullptr ? KU_OBJ_VOID : elem->value;
}

static ku_obj_t dict_it_items(ku_obj_t self_in) {
    ku_map_elem_t *elem = dict_it_step(self_in);
    if (elem == nullptr) {
        return KU_OBJ_VOID;
    }
    ku_obj_t pair[2] = {elem->key, elem->value};
    return ku_obj_new_tuple(2, pair);
}

// A caller that passes a buffer must keep it as long as the iterator is in use; with null, one
// comes from the heap. The iterator type is the same for keys, values and items, and iternext
// carries the difference.
static ku_obj_t dict_new_iter(ku_obj_dict_t *dict, ku_fun_1_t iternext, ku_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = m_new<ku_obj_iter_buf_t>(1);
    }
    auto *it = reinterpret_cast<dict_it_t *>(iter_buf);
    it->base.type = &ku_type_polymorph_iter;
    it->iternext = iternext;
    it->dict = dict;
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

static ku_obj_t dict_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    return dict_new_iter(dict_self(self_in), dict_it_keys, iter_buf);
}

// ---------------------------------------------------------------------------
// Views.

enum dict_view_kind_t : uint8_t { DICT_VIEW_ITEMS = 0, DICT_VIEW_KEYS = 1, DICT_VIEW_VALUES = 2 };

struct dict_view_t {
    ku_obj_base_t base;
    ku_obj_dict_t *dict;
    dict_view_kind_t kind;
};

// Both arrays are indexed by dict_view_kind_t, so their order must follow the enum: items, keys,
// values.
static constexpr qstr_short_t dict_view_names[] = {KU_QSTR_dict_items, KU_QSTR_dict_keys, KU_QSTR_dict_values};
static constexpr ku_fun_1_t dict_view_iternext[] = {dict_it_items, dict_it_keys, dict_it_values};

static ku_obj_t dict_view_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    auto *self = ku_obj_to_ptr<dict_view_t>(self_in);
    return dict_new_iter(self->dict, dict_view_iternext[self->kind], iter_buf);
}

static void dict_view_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<dict_view_t>(self_in);
    ku_printf(print, "%q([", static_cast<qstr>(dict_view_names[self->kind]));
    ku_obj_iter_buf_t iter_buf;
    // Going through the view's own iterator makes each kind print what it yields, so an items view
    // shows tuples, as in dict_items([('a', 1)]).
    ku_obj_t iter = dict_view_getiter(self_in, &iter_buf);
    ku_obj_t item;
    bool first = true;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        if (!first) {
            ku_print_str(print, ", ");
        }
        first = false;
        ku_obj_print_helper(print, item, PRINT_REPR);
    }
    ku_print_str(print, "])");
}

static ku_obj_t dict_view_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<dict_view_t>(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            // Truth and length read the dict's own count, so they follow changes made after the
            // view was created.
            return ku_obj_new_bool(self->dict->map.used != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(self->dict->map.used));
        case KU_UNARY_OP_HASH:
            if (self->kind == DICT_VIEW_VALUES) {
                // By identity: the address as a small int, top bit dropped.
                return ku_obj_from_word(ku_obj_word(self_in) << 1 | 1);
            }
            return KU_OBJ_VOID;
        default:
            return KU_OBJ_VOID;
    }
}

static ku_obj_t dict_view_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    auto *lhs = ku_obj_to_ptr<dict_view_t>(lhs_in);
    // Only a keys view answers membership here, with a single lookup instead of a walk; for items
    // and values the operation is declined.
    if (op != KU_BINARY_OP_CONTAINS || lhs->kind != DICT_VIEW_KEYS) {
        return KU_OBJ_VOID;
    }
    return ku_obj_new_bool(ku_map_lookup(&lhs->dict->map, rhs_in, KU_MAP_LOOKUP) != nullptr);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_dict_view, KU_QSTR_dict_view, 0, print, dict_view_print, unary_op,
                         dict_view_unary_op, binary_op, dict_view_binary_op, getiter, dict_view_getiter);

static ku_obj_t dict_new_view(ku_obj_t self_in, dict_view_kind_t kind) {
    auto *o = ku_obj_malloc<dict_view_t>(&ku_type_dict_view);
    // A subclass instance is resolved to its native part once, here, so the view functions can use
    // the pointer directly.
    o->dict = dict_self(self_in);
    o->kind = kind;
    return KU_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Methods.

static ku_obj_t dict_clear(ku_obj_t self_in) {
    ku_map_clear(writable_map(dict_self(self_in)));
    return ku_const_none;
}

static ku_obj_t dict_fromkeys(size_t n_args, const ku_obj_t *args) {
    // args[0] is the class the method was called on.
    const ku_obj_type_t *type = ku_obj_to_ptr<ku_obj_type_t>(args[0]);
    // The same object is stored under each key without being copied, so a list given as the value
    // is shared by the entries.
    ku_obj_t value = n_args > 2 ? args[2] : ku_const_none;
    ku_obj_t len = ku_obj_len_maybe(args[1]);
    // The length only sizes the table in advance; an iterable that cannot tell its length starts
    // from 0. Repeated keys fold into one entry, so the hint may be too high.
    size_t hint = len == KU_OBJ_VOID ? 0 : static_cast<size_t>(ku_obj_small_int_value(len));
    ku_obj_dict_t *self =
        dict_new_of_type(ku_obj_is_subclass_fast(type, &ku_type_ordereddict) ? &ku_type_ordereddict : &ku_type_dict, hint);
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(args[1], &iter_buf);
    ku_obj_t key;
    while ((key = ku_iternext(iter)) != KU_OBJ_VOID) {
        ku_map_lookup(&self->map, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return KU_OBJ_FROM_PTR(self);
}

static ku_obj_t dict_get(size_t n_args, const ku_obj_t *args) {
    ku_map_elem_t *elem = ku_map_lookup(&dict_self(args[0])->map, args[1], KU_MAP_LOOKUP);
    // Absence is judged by the missing entry and not by the value, so a stored None is returned
    // even when a default was given.
    if (elem != nullptr) {
        return elem->value;
    }
    return n_args > 2 ? args[2] : ku_const_none;
}

static ku_obj_t dict_items(ku_obj_t self_in) {
    return dict_new_view(self_in, DICT_VIEW_ITEMS);
}

static ku_obj_t dict_keys(ku_obj_t self_in) {
    return dict_new_view(self_in, DICT_VIEW_KEYS);
}

static ku_obj_t dict_values(ku_obj_t self_in) {
    return dict_new_view(self_in, DICT_VIEW_VALUES);
}

static ku_obj_t dict_move_to_end(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs) {
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_key, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_last, KU_ARG_BOOL, {.u_bool = true}},
    };
    // Plain dicts use the same method table and can reach this method, but in their hash layout a
    // slot's position is not an order. The check refuses them before the table is touched.
    ku_arg_validate_type(args[0], &ku_type_ordereddict, KU_QSTR_self);
    ku_arg_val_t vals[2];
    // args[0] is self, so parsing starts one argument later; vals[0] is the key and vals[1] is
    // last.
    ku_arg_parse_all(n_args - 1, args + 1, kwargs, 2, allowed_args, vals);
    ku_obj_dict_t *self = ku_obj_to_ptr<ku_obj_dict_t>(args[0]);
    ku_map_t *map = writable_map(self);
    ku_map_elem_t *elem = ku_map_lookup(map, vals[0].u_obj, KU_MAP_LOOKUP);
    if (elem == nullptr) {
        ku_raise_type_arg(&ku_type_KeyError, vals[0].u_obj);
    }
    // The dense table: shift the entries between the old and new places.
    size_t i = static_cast<size_t>(elem - map->table);
    // Copied out first, because either shift below overwrites the entry's old slot.
    ku_map_elem_t moved = *elem;
    // With 4 entries and i = 1, moving to the end shifts entries 2 and 3 down to 1 and 2 and fills
    // slot 3. With last false and i = 2, entries 0 and 1 shift up to 1 and 2 and slot 0 is filled.
    // An entry already in its place shifts nothing and is written back.
    if (vals[1].u_bool) {
        std::memmove(&map->table[i], &map->table[i + 1], (map->used - i - 1) * sizeof(ku_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        std::memmove(&map->table[1], &map->table[0], i * sizeof(ku_map_elem_t));
        map->table[0] = moved;
    }
    return ku_const_none;
}

// pop(key[, default]) and setdefault(key[, default]) share the lookup.
static ku_obj_t dict_get_helper(size_t n_args, const ku_obj_t *args, ku_map_lookup_kind_t kind) {
    ku_obj_dict_t *self = dict_self(args[0]);
    ku_map_t *map = kind == KU_MAP_LOOKUP ? &self->map : writable_map(self);
    ku_map_elem_t *elem = ku_map_lookup(map, args[1], kind);
    if (kind == KU_MAP_LOOKUP_REMOVE_IF_FOUND) {
        if (elem != nullptr) {
            // Read after the removal, so this relies on the map leaving the value readable in the
            // entry it returns.
            return elem->value;
        }
        // n_args counts self and the key, so 3 means that a default was given.
        if (n_args < 3) {
            ku_raise_type_arg(&ku_type_KeyError, args[1]);
        }
        return args[2];
    }
    // Added or found: a new entry has no value yet.
    if (elem->value == KU_OBJ_VOID) {
        // The default is stored as well as returned, and None stands in when there is none. An
        // entry that already had a value keeps it.
        elem->value = n_args > 2 ? args[2] : ku_const_none;
    }
    return elem->value;
}

static ku_obj_t dict_pop(size_t n_args, const ku_obj_t *args) {
    return dict_get_helper(n_args, args, KU_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static ku_obj_t dict_setdefault(size_t n_args, const ku_obj_t *args) {
    return dict_get_helper(n_args, args, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static ku_obj_t dict_popitem(ku_obj_t self_in) {
    ku_obj_dict_t *self = dict_self(self_in);
    ku_map_t *map = writable_map(self);
    if (map->used == 0) {
        ku_raise_msg_varg(&ku_type_KeyError, KU_ERROR_TEXT("pop from empty %q"), static_cast<qstr>(KU_QSTR_dict));
    }
    ku_map_elem_t *elem;
    if (map->is_ordered) {
        // The dense layout keeps the last entry in slot used - 1, so an OrderedDict gives its
        // entries back from the end.
        elem = &map->table[map->used - 1];
    } else {
        size_t cur = 0;
        // used is not zero here, so the walk finds a filled slot and elem is not null.
        elem = dict_iter_next(self, &cur);
    }
    // Key and value are copied out before the removal changes the table. Removing by key leaves
    // the bookkeeping to the map.
    ku_obj_t pair[2] = {elem->key, elem->value};
    ku_map_lookup(map, pair[0], KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ku_obj_new_tuple(2, pair);
}

static ku_obj_t dict_update(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs) {
    ku_arg_check_num(n_args, nullptr, 1, 2, true);
    ku_obj_dict_t *self = dict_self(args[0]);
    // Called for its check alone: with neither an argument nor keywords, the steps below would
    // pass over a fixed dict without raising.
    writable_map(self);
    if (n_args == 2) {
        dict_update_from(self, args[1]);
    }
    // Keywords are stored after the positional source, so they win for a key given in both.
    dict_update_kw(self, kwargs);
    return ku_const_none;
}

static ku_obj_t dict_getitem(ku_obj_t self_in, ku_obj_t key) {
    return ku_obj_dict_get(self_in, key);
}

static ku_obj_t dict_setitem(ku_obj_t self_in, ku_obj_t key, ku_obj_t value) {
    // The helper returns the dict for C++ callers; a program calling the method gets None instead.
    ku_obj_dict_store(self_in, key, value);
    return ku_const_none;
}

static ku_obj_t dict_delitem(ku_obj_t self_in, ku_obj_t key) {
    ku_obj_dict_delete(self_in, key);
    return ku_const_none;
}

static KU_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static KU_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, ku_obj_dict_copy);
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// The classmethod wrapper makes the class args[0], and the bounds 2 and 3 above count it.
static const ku_obj_static_class_method_t dict_fromkeys_obj = {{&ku_type_classmethod},
                                                               KU_OBJ_FROM_PTR(&dict_fromkeys_fun_obj)};
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
static KU_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static KU_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static KU_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
static KU_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
static KU_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);
static KU_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);
static KU_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);
static KU_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);
static KU_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

// Both dict types use this table, so a method that suits only one of them must check self, as
// move_to_end does.
static const ku_rom_map_elem_t dict_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_clear), KU_ROM_PTR(&dict_clear_obj)},
    {KU_ROM_QSTR(KU_QSTR_copy), KU_ROM_PTR(&dict_copy_obj)},
    {KU_ROM_QSTR(KU_QSTR_fromkeys), KU_ROM_PTR(&dict_fromkeys_obj)},
    {KU_ROM_QSTR(KU_QSTR_get), KU_ROM_PTR(&dict_get_obj)},
    {KU_ROM_QSTR(KU_QSTR_items), KU_ROM_PTR(&dict_items_obj)},
    {KU_ROM_QSTR(KU_QSTR_keys), KU_ROM_PTR(&dict_keys_obj)},
    {KU_ROM_QSTR(KU_QSTR_move_to_end), KU_ROM_PTR(&dict_move_to_end_obj)},
    {KU_ROM_QSTR(KU_QSTR_pop), KU_ROM_PTR(&dict_pop_obj)},
    {KU_ROM_QSTR(KU_QSTR_popitem), KU_ROM_PTR(&dict_popitem_obj)},
    {KU_ROM_QSTR(KU_QSTR_setdefault), KU_ROM_PTR(&dict_setdefault_obj)},
    {KU_ROM_QSTR(KU_QSTR_update), KU_ROM_PTR(&dict_update_obj)},
    {KU_ROM_QSTR(KU_QSTR_values), KU_ROM_PTR(&dict_values_obj)},
    {KU_ROM_QSTR(KU_QSTR___getitem__), KU_ROM_PTR(&dict_getitem_obj)},
    {KU_ROM_QSTR(KU_QSTR___setitem__), KU_ROM_PTR(&dict_setitem_obj)},
    {KU_ROM_QSTR(KU_QSTR___delitem__), KU_ROM_PTR(&dict_delitem_obj)},
};
static KU_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

constexpr uint16_t DICT_FLAGS = KU_TYPEF_JSON | KU_TYPEF_EQ_ANY_TYPE;

KU_DEFINE_CONST_OBJ_TYPE(ku_type_dict, KU_QSTR_dict, DICT_FLAGS, make_new, dict_make_new, print, dict_print,
                         unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr, getiter,
                         dict_getiter, locals_dict, &dict_locals_dict);

// Having dict as parent makes an OrderedDict count as a dict in subclass tests, so code that must
// tell the two apart compares type pointers or tests for OrderedDict.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_ordereddict, KU_QSTR_OrderedDict, DICT_FLAGS, make_new, dict_make_new, print,
                         dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr,
                         getiter, dict_getiter, parent, &ku_type_dict, locals_dict, &dict_locals_dict);
