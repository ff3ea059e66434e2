// Hash maps and sets.
//
// Hash layout: open addressing with linear probing. A slot is never-used
// (key KU_OBJ_VOID), a tombstone (KU_OBJ_MARKER) or live. The invariant that
// makes lookups stop early: between a live key's start slot and its slot
// there is no never-used slot. Deleting therefore leaves a tombstone, except
// when the next slot is never-used (no probe can pass through then). The
// table grows only when every slot has been probed and none was free.
//
// Ordered layout: the first `used` elements are live, in insertion order,
// and searched linearly; fixed tables in read-only memory use it.
//
// A map whose keys are all qstrs compares keys as words, so attribute lookup
// costs a probe start from the 8-bit qstr hash and word compares.
#include "py/map.h"

#include <cstring>
#include <iterator>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"

// Table sizes of the hash layouts, roughly growing by half, mostly primes.
static constexpr uint16_t hash_allocation_sizes[] = {
    0,    2,    4,    6,    8,     10,    12,    17,    23,    29,    37,    47,
    59,   73,   97,   127,  167,   223,   293,   389,   521,   691,   919,   1223,
    1627, 2161, 3229, 4831, 7243,  10861, 16273, 24407, 36607, 54907,
};
static_assert(std::size(hash_allocation_sizes) == 34);

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Past the table: grow by half, odd so that it is less often a multiple
    // of the hash's regularities.
    return (x + x / 2) | 1;
}

// ---------------------------------------------------------------------------
// Maps

void ku_map_init(ku_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : m_new<ku_map_elem_t>(n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void ku_map_init_fixed_table(ku_map_t *map, size_t n, const ku_rom_map_elem_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    // Never written through: the fixed bit forbids every modifying lookup.
    map->table = reinterpret_cast<ku_map_elem_t *>(const_cast<ku_rom_map_elem_t *>(table));
}

void ku_map_deinit(ku_map_t *map) {
    if (!map->is_fixed) {
        m_del(map->table);
        map->table = nullptr;
    }
    map->used = 0;
    map->alloc = 0;
}

void ku_map_clear(ku_map_t *map) {
    if (!map->is_fixed) {
        m_del(map->table);
    }
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

// Moves every entry of [old_table] into the map's new table through lookups;
// a key's hash or equality may change the map meanwhile, and each lookup
// works on the map as it then is.
static void map_refill(ku_map_t *map, const ku_map_elem_t *old_table, size_t old_alloc) {
    for (size_t i = 0; i < old_alloc; ++i) {
        ku_obj_t key = old_table[i].key;
        if (key != KU_OBJ_VOID && key != KU_OBJ_MARKER) {
            ku_map_lookup(map, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
}

// Keys whose hash and equality never run Python code: nothing can stop a
// rehash of a table that holds only these.
static inline bool key_is_plain(ku_obj_t key);

// A rehash that a key's __hash__ or __eq__ ends with an exception puts the
// old table back, which still holds every entry: the new table has only
// the ones moved so far.
struct map_rehash_frame_t {
    nlr_jump_callback_node_t callback;
    ku_map_t *map;
    ku_map_elem_t *old_table;
    size_t old_alloc;
    size_t old_used;
    bool old_all_qstrs;
};

static void map_rehash_unwind(nlr_jump_callback_node_t *node) {
    auto *f = reinterpret_cast<map_rehash_frame_t *>(node);
    f->map->table = f->old_table;
    f->map->alloc = f->old_alloc;
    f->map->used = f->old_used;
    f->map->all_keys_are_qstrs = f->old_all_qstrs;
}

// Out of line: the guard's record stays out of the frame of the usual
// rehash, whose dead words the collector's stack scan would see.
__attribute__((noinline)) static void map_refill_guarded(ku_map_t *map, ku_map_elem_t *old_table,
                                                         size_t old_alloc, size_t old_used,
                                                         bool old_all_qstrs) {
    map_rehash_frame_t frame{{nullptr, nullptr}, map, old_table, old_alloc, old_used,
                             old_all_qstrs};
    nlr_push_jump_callback(&frame.callback, map_rehash_unwind);
    map_refill(map, old_table, old_alloc);
    nlr_pop_jump_callback(false);
}

void ku_map_rehash(ku_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t old_used = map->used;
    bool old_all_qstrs = map->all_keys_are_qstrs != 0;
    ku_map_elem_t *old_table = map->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    // Raises before anything changes when there is no memory.
    ku_map_elem_t *new_table = m_new<ku_map_elem_t>(new_alloc);
    bool plain = true;
    for (size_t i = 0; i < old_alloc && plain; ++i) {
        ku_obj_t key = old_table[i].key;
        plain = key == KU_OBJ_VOID || key == KU_OBJ_MARKER || key_is_plain(key);
    }
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    if (plain) {
        map_refill(map, old_table, old_alloc);
    } else {
        map_refill_guarded(map, old_table, old_alloc, old_used, old_all_qstrs);
    }
    m_del(old_table);
}

static bool is_exact_str(ku_obj_t o) {
    return ku_obj_is_obj(o) && ku_obj_to_ptr<ku_obj_base_t>(o)->type == &ku_type_str;
}

// The stored hash of a str key (interned or on the heap), 0 for other keys
// and for a heap str whose hash is not known.
static inline ku_uint_t str_key_hash(ku_obj_t o) {
    if (ku_obj_is_qstr(o)) {
        return qstr_hash(ku_obj_qstr_value(o));
    }
    if (is_exact_str(o)) {
        return ku_obj_to_ptr<ku_obj_str_t>(o)->hash;
    }
    return 0;
}

// How a stored key compares with the index without running Python code:
// they differ, they are equal, or only the equality protocol can tell (a
// user __eq__ may run, and change the table).
enum class key_match : uint8_t { differ, equal, ask };

static inline bool is_plain_str(ku_obj_t o) {
    return ku_obj_is_qstr(o) || is_exact_str(o);
}

static inline bool key_is_plain(ku_obj_t key) {
    return ku_obj_is_small_int(key) || is_plain_str(key);
}

// Two strs with different stored hashes differ without a call through the
// equality protocol. A str index (its hash known) meets mostly other strs
// while probing: two qstrs that are different words are different texts,
// and a str never equals a value held in the word itself. Two strs, and
// two small ints, are decided here as the protocol would; only other
// objects go through it. The caller has compared the words already.
static inline key_match keys_match(ku_obj_t key, ku_obj_t index, ku_uint_t index_str_hash) {
    if (index_str_hash != 0) {
        if (ku_obj_is_qstr(key)) {
            bool eq = !ku_obj_is_qstr(index) && qstr_hash(ku_obj_qstr_value(key)) == index_str_hash &&
                      ku_obj_str_equal(key, index);
            return eq ? key_match::equal : key_match::differ;
        }
        if (ku_obj_is_obj(key) && ku_obj_to_ptr<ku_obj_base_t>(key)->type == &ku_type_str) {
            ku_uint_t h = ku_obj_to_ptr<ku_obj_str_t>(key)->hash;
            if (h != 0) {
                return h == index_str_hash && ku_obj_str_equal(key, index) ? key_match::equal : key_match::differ;
            }
        } else if (!ku_obj_is_obj(key)) {
            return key_match::differ; // a small int, float or constant
        }
    }
    if (is_plain_str(key) && is_plain_str(index)) {
        return ku_obj_str_equal(key, index) ? key_match::equal : key_match::differ;
    }
    if (ku_obj_is_small_int(key) && ku_obj_is_small_int(index)) {
        return key_match::differ;
    }
    return key_match::ask;
}

// The runtime hash, as an unsigned word (its small-int value reinterpreted).
static ku_uint_t runtime_hash(ku_obj_t key) {
    ku_obj_t h = ku_unary_op(KU_UNARY_OP_HASH, key);
    KU_ASSERT(ku_obj_is_small_int(h));
    return static_cast<ku_uint_t>(ku_obj_small_int_value(h));
}

// The hash a table places [key] by: a str's stored one, else the runtime's.
static ku_uint_t key_hash(ku_obj_t key) {
    ku_uint_t known = str_key_hash(key);
    return known != 0 ? known : runtime_hash(key);
}

// The equality protocol for the key at [pos], which the rules above cannot
// decide: it may run Python code that changes the map. The probe may go on
// only if the map still has the same table of the same size and the same
// key at [pos]: then the slot pointer and the position stay good (keys
// added elsewhere meanwhile are met further on, as in a fresh probe).
// Otherwise the answer is `changed`, and the search starts again on the map
// as it now is; a free slot seen earlier is checked again before a key goes
// in. Kept out of line, so that the lookup's own frame stays small: the
// collector scans it whole whenever a lookup allocates.
enum class probe_answer : uint8_t { differ, equal, changed };

// [key_at](table, pos) reads the key of a slot of a map's or a set's table.
template <typename Table, typename KeyAt>
__attribute__((noinline)) static probe_answer ask_equal(const Table *t, size_t pos, ku_obj_t index, KeyAt key_at) {
    const auto *table = t->table;
    size_t alloc = t->alloc;
    ku_obj_t key = key_at(table, pos);
    bool eq = ku_obj_equal(key, index);
    if (t->table != table || t->alloc != alloc || key_at(t->table, pos) != key) {
        return probe_answer::changed;
    }
    return eq ? probe_answer::equal : probe_answer::differ;
}

static probe_answer map_ask_equal(const ku_map_t *map, size_t pos, ku_obj_t index) {
    return ask_equal(map, pos, index, [](const ku_map_elem_t *table, size_t i) { return table[i].key; });
}

static probe_answer set_ask_equal(const ku_set_t *set, size_t pos, ku_obj_t index) {
    return ask_equal(set, pos, index, [](const ku_obj_t *table, size_t i) { return table[i]; });
}

static ku_map_elem_t *ordered_lookup(ku_map_t *map, ku_obj_t index, ku_map_lookup_kind_t kind,
                                     bool compare_only_ptrs) {
    for (size_t i = 0; i < map->used;) {
        ku_obj_t key = map->table[i].key;
        bool found = key == index;
        if (!found && !compare_only_ptrs) {
            key_match m = keys_match(key, index, 0);
            if (m == key_match::ask) {
                probe_answer a = map_ask_equal(map, i, index);
                if (a == probe_answer::changed) {
                    i = 0;
                    continue;
                }
                m = a == probe_answer::equal ? key_match::equal : key_match::differ;
            }
            found = m == key_match::equal;
        }
        if (found) {
            ku_map_elem_t *elem = &map->table[i];
            if (kind == KU_MAP_LOOKUP_REMOVE_IF_FOUND) {
                // Close the gap; the element past the new end hands the
                // removed value back to the caller.
                ku_map_elem_t *top = map->table + map->used;
                ku_obj_t value = elem->value;
                map->used -= 1;
                std::memmove(elem, elem + 1, (top - elem - 1) * sizeof(ku_map_elem_t));
                elem = top - 1;
                elem->key = KU_OBJ_VOID;
                elem->value = value;
            }
            return elem;
        }
        ++i;
    }
    if (kind != KU_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        // Ordered maps grow by a few elements at a time: they are short.
        constexpr size_t ORDERED_GROWTH = 4;
        size_t new_alloc = map->alloc + ORDERED_GROWTH;
        map->table = m_renew(map->table, new_alloc);
        std::memset(map->table + map->alloc, 0, ORDERED_GROWTH * sizeof(ku_map_elem_t));
        map->alloc = new_alloc;
    }
    ku_map_elem_t *elem = map->table + map->used;
    map->used += 1;
    elem->key = index;
    elem->value = KU_OBJ_VOID;
    if (!ku_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

ku_map_elem_t *ku_map_lookup(ku_map_t *map, ku_obj_t index, ku_map_lookup_kind_t lookup_kind) {
    KU_ASSERT(!map->is_fixed || lookup_kind == KU_MAP_LOOKUP);
    const bool add = lookup_kind == KU_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    const bool remove = lookup_kind == KU_MAP_LOOKUP_REMOVE_IF_FOUND;

    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs) {
        if (ku_obj_is_qstr(index)) {
            // Words decide.
        } else if (is_exact_str(index)) {
            // A heap str may equal a stored qstr; it is not interned for this.
            compare_only_ptrs = false;
        } else if (!add) {
            // No key of another kind can be in an all-qstr map.
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, index, lookup_kind, compare_only_ptrs);
    }

    if (map->alloc == 0 && !add) {
        return nullptr;
    }
    // Hashed before the table is touched, so an unhashable key changes nothing.
    ku_uint_t hash = key_hash(index);
    // Only needed when keys are compared by value: a str's runtime hash is
    // the one it stores.
    const ku_uint_t index_str_hash = !compare_only_ptrs && is_plain_str(index) ? hash : 0;

    // The hash and an equality may run Python code that changes the map
    // (even empties it): every pass starts from the map as it then is.
    for (;;) {
        if (map->alloc == 0) {
            if (!add) {
                return nullptr;
            }
            ku_map_rehash(map);
        }
        const size_t start = hash % map->alloc;
        size_t pos = start;
        ku_map_elem_t *avail = nullptr;
        bool restart = false;
        for (;;) {
            ku_map_elem_t *slot = &map->table[pos];
            if (slot->key == KU_OBJ_VOID) {
                if (!add) {
                    return nullptr;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (slot->key == KU_OBJ_MARKER) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool found = slot->key == index;
                if (!found && !compare_only_ptrs) {
                    key_match m = keys_match(slot->key, index, index_str_hash);
                    if (m == key_match::ask) {
                        probe_answer a = map_ask_equal(map, pos, index);
                        if (a == probe_answer::changed) {
                            restart = true;
                            break;
                        }
                        m = a == probe_answer::equal ? key_match::equal : key_match::differ;
                    }
                    found = m == key_match::equal;
                }
                if (found) {
                    if (remove) {
                        map->used -= 1;
                        size_t next = (pos + 1) % map->alloc;
                        slot->key = map->table[next].key == KU_OBJ_VOID ? KU_OBJ_VOID : KU_OBJ_MARKER;
                        // The value stays for the caller to read.
                    }
                    return slot;
                }
            }
            pos = pos + 1 == map->alloc ? 0 : pos + 1; // no division per probe
            if (pos == start) {
                // Every slot probed.
                if (!add) {
                    return nullptr;
                }
                break;
            }
        }
        if (restart) {
            continue;
        }
        if (avail != nullptr && avail->key != KU_OBJ_VOID && avail->key != KU_OBJ_MARKER) {
            // Taken by a key that an equality added after it was seen free.
            continue;
        }
        if (avail != nullptr) {
            map->used += 1;
            avail->key = index;
            avail->value = KU_OBJ_VOID;
            if (!ku_obj_is_qstr(index)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail;
        }
        // Full, without even a tombstone: grow and probe the new table.
        ku_map_rehash(map);
    }
}

// ---------------------------------------------------------------------------
// Sets: the hash layout with keys only.

void ku_set_init(ku_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new<ku_obj_t>(n);
}

static void set_refill(ku_set_t *set, const ku_obj_t *old_table, size_t old_alloc) {
    for (size_t i = 0; i < old_alloc; ++i) {
        ku_obj_t key = old_table[i];
        if (key != KU_OBJ_VOID && key != KU_OBJ_MARKER) {
            ku_set_lookup(set, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
}

// As for maps: a rehash ended by an exception puts the old table back.
struct set_rehash_frame_t {
    nlr_jump_callback_node_t callback;
    ku_set_t *set;
    ku_obj_t *old_table;
    size_t old_alloc;
    size_t old_used;
};

static void set_rehash_unwind(nlr_jump_callback_node_t *node) {
    auto *f = reinterpret_cast<set_rehash_frame_t *>(node);
    f->set->table = f->old_table;
    f->set->alloc = f->old_alloc;
    f->set->used = f->old_used;
}

__attribute__((noinline)) static void set_refill_guarded(ku_set_t *set, ku_obj_t *old_table,
                                                         size_t old_alloc, size_t old_used) {
    set_rehash_frame_t frame{{nullptr, nullptr}, set, old_table, old_alloc, old_used};
    nlr_push_jump_callback(&frame.callback, set_rehash_unwind);
    set_refill(set, old_table, old_alloc);
    nlr_pop_jump_callback(false);
}

void ku_set_rehash(ku_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t old_used = set->used;
    ku_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    ku_obj_t *new_table = m_new<ku_obj_t>(new_alloc);
    bool plain = true;
    for (size_t i = 0; i < old_alloc && plain; ++i) {
        ku_obj_t key = old_table[i];
        plain = key == KU_OBJ_VOID || key == KU_OBJ_MARKER || key_is_plain(key);
    }
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    // As for maps: each lookup works on the set as it then is.
    if (plain) {
        set_refill(set, old_table, old_alloc);
    } else {
        set_refill_guarded(set, old_table, old_alloc, old_used);
    }
    m_del(old_table);
}

// The kind is two bits: bit 0 adds a missing key, bit 1 removes a present
// one, so both together toggle membership.
ku_obj_t ku_set_lookup(ku_set_t *set, ku_obj_t index, ku_map_lookup_kind_t lookup_kind) {
    const bool add = (lookup_kind & KU_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    const bool remove = (lookup_kind & KU_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0 && !add) {
        return KU_OBJ_VOID;
    }
    // A qstr key's runtime hash is its qstr hash, so the two forms of one
    // string meet in the same slot; a str's stored hash is its runtime hash.
    ku_uint_t hash = key_hash(index);
    ku_uint_t index_str_hash = is_plain_str(index) ? hash : 0;

    // As for maps, an equality that changes the set restarts the search on
    // the set as it then is.
    for (;;) {
        if (set->alloc == 0) {
            if (!add) {
                return KU_OBJ_VOID;
            }
            ku_set_rehash(set);
        }
        const size_t start = hash % set->alloc;
        size_t pos = start;
        ku_obj_t *avail = nullptr;
        bool restart = false;
        for (;;) {
            ku_obj_t *slot = &set->table[pos];
            if (*slot == KU_OBJ_VOID) {
                if (!add) {
                    return KU_OBJ_VOID;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (*slot == KU_OBJ_MARKER) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                // The identity test first: a member is found by itself even
                // when its type says it does not equal itself (a NaN).
                bool found = *slot == index;
                if (!found) {
                    key_match m = keys_match(*slot, index, index_str_hash);
                    if (m == key_match::ask) {
                        probe_answer a = set_ask_equal(set, pos, index);
                        if (a == probe_answer::changed) {
                            restart = true;
                            break;
                        }
                        m = a == probe_answer::equal ? key_match::equal : key_match::differ;
                    }
                    found = m == key_match::equal;
                }
                if (found) {
                    ku_obj_t member = *slot;
                    if (remove) {
                        set->used -= 1;
                        size_t next = (pos + 1) % set->alloc;
                        *slot = set->table[next] == KU_OBJ_VOID ? KU_OBJ_VOID : KU_OBJ_MARKER;
                    }
                    return member;
                }
            }
            pos = pos + 1 == set->alloc ? 0 : pos + 1; // no division per probe
            if (pos == start) {
                if (!add) {
                    return KU_OBJ_VOID;
                }
                break;
            }
        }
        if (restart || (avail != nullptr && *avail != KU_OBJ_VOID && *avail != KU_OBJ_MARKER)) {
            continue;
        }
        if (avail != nullptr) {
            set->used += 1;
            *avail = index;
            return index;
        }
        ku_set_rehash(set);
    }
}

ku_obj_t ku_set_remove_first(ku_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (ku_set_slot_is_filled(set, pos)) {
            ku_obj_t elem = set->table[pos];
            set->used -= 1;
            size_t next = (pos + 1) % set->alloc;
            set->table[pos] = set->table[next] == KU_OBJ_VOID ? KU_OBJ_VOID : KU_OBJ_MARKER;
            return elem;
        }
    }
    return KU_OBJ_VOID;
}

void ku_set_clear(ku_set_t *set) {
    m_del(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
