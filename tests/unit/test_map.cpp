// Hash maps and sets: both map layouts, the lookup kinds, the all-qstr fast
// path, tombstones, growth, and long random runs against a reference.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

#include "tests/unit/support/interpreter.h"

namespace {

// Drives the map and set lookup functions through small scripted cases, then through long random
// runs checked against standard containers. One lookup call finds, adds or removes depending on
// its kind argument; a map answers with a pointer to the element and a set with the stored key, so
// the tests check that answer first and then the table, alloc and used fields. Keys are small
// ints, interned strings or probe objects whose hash the test picks. Small ints are used where the
// slot matters, since key k starts probing at slot k modulo alloc. The probe objects share one
// hash counter, which a test must zero before measuring.
class Map : public InterpreterTest<2 * 1024 * 1024> {};

ku_obj_t I(ku_int_t v) {
    return ku_obj_new_small_int(v);
}
ku_obj_t Q(qstr q) {
    return ku_obj_new_qstr(q);
}
// The text depends only on i, so a repeated call gives the same qstr and therefore the same object
// word; the random runs can rebuild their pools without creating new keys.
ku_obj_t fresh_qstr(int i) {
    std::string s = "t_map_key_" + std::to_string(i);
    return Q(qstr_from_strn(s.data(), s.size()));
}

// Runs f under a non-local-return buffer and hands back the exception it raised, or KU_OBJ_VOID if
// it returned normally. A raise comes back out of nlr_push with a non-zero result, which is why
// the exception is read after the if block.
template <typename F> ku_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // Reached only when f returned normally. The buffer lives in this stack frame, so it has
        // to be unlinked before the return, or a later raise would jump into a dead frame.
        nlr_pop();
        return KU_OBJ_VOID;
    }
    return static_cast<ku_obj_t>(nlr.ret_val);
}

// A key type with a chosen hash that counts how often it is hashed; its
// hash slot fails (unhashable) when [hash] is negative.
struct probe_obj_t {
    // Must stay the first member: the object pointer is the address of the struct, and the type is
    // read from this header.
    ku_obj_base_t base;
    // Also serves as the key's identity, because probe_binary_op calls two probes equal exactly
    // when their hashes match.
    ku_int_t hash;
};
// Counts successful hashes only; a probe with a negative hash leaves it alone. It carries over
// between tests.
int hash_calls;

// Returning KU_OBJ_VOID reports the operation as unsupported. That covers operators other than
// hash as well as a negative hash, which the lookup is then expected to turn into a TypeError.
ku_obj_t probe_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<probe_obj_t>(self_in);
    if (op == KU_UNARY_OP_HASH && self->hash >= 0) {
        ++hash_calls;
        return I(self->hash);
    }
    return KU_OBJ_VOID;
}
// The types are compared before rhs is cast, since the other key in a probed slot may be a small
// int or a qstr with no probe struct behind it.
ku_obj_t probe_binary_op(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs) {
    if (op == KU_BINARY_OP_EQUAL && ku_obj_get_type(rhs) == ku_obj_get_type(lhs)) {
        return ku_obj_new_bool(ku_obj_to_ptr<probe_obj_t>(lhs)->hash ==
                               ku_obj_to_ptr<probe_obj_t>(rhs)->hash);
    }
    return KU_OBJ_VOID;
}
KU_DEFINE_CONST_OBJ_TYPE(probe_type, KU_QSTR_object, 0, unary_op, probe_unary_op, binary_op,
                         probe_binary_op);

// Returns a plain struct by value. The map stores the address of a key, so callers keep the result
// in a named local that outlives its use in the map.
probe_obj_t probe(ku_int_t hash) {
    return {{&probe_type}, hash};
}

// Counts entries from the table itself, as an independent check on the used field. It walks alloc
// rather than used because in the hash layout live entries may sit in any slot, with never-used
// slots and tombstones between them.
size_t live_slots(const ku_map_t &m) {
    size_t n = 0;
    for (size_t i = 0; i < m.alloc; ++i) {
        n += ku_map_slot_is_filled(&m, i);
    }
    return n;
}

TEST_F(Map, InitSetsFlagsAndTable) {
    ku_map_t m;
    ku_map_init(&m, 0);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_FALSE(m.is_fixed);
    EXPECT_FALSE(m.is_ordered);
    // With no slots there is no start slot to compute, so lookup and removal must both answer
    // "absent" before probing, and neither may allocate a table.
    EXPECT_EQ(ku_map_lookup(&m, I(3), KU_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.alloc, 0u);

    // Initialising again without a deinit leaks nothing here, since the map still has no table.
    ku_map_init(&m, 5);
    ASSERT_NE(m.table, nullptr);
    EXPECT_EQ(m.alloc, 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.table[i].key, KU_OBJ_VOID);
        EXPECT_EQ(m.table[i].value, KU_OBJ_VOID);
    }
    ku_map_deinit(&m);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
}

TEST_F(Map, AddFindRemoveInTheHashLayout) {
    ku_map_t m;
    ku_map_init(&m, 0);
    // The first insertion allocates the table, going from 0 to 2 slots. The lookup stores just the
    // key; filling in the value is left to the caller.
    ku_map_elem_t *e = ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(e->key, Q(KU_QSTR_len));
    // A void value is how a caller can tell a new element from one that already existed.
    EXPECT_EQ(e->value, KU_OBJ_VOID);
    e->value = I(10);
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), e);
    EXPECT_EQ(m.used, 1u);
    EXPECT_TRUE(m.all_keys_are_qstrs);

    // Kind 3 is a plain lookup for a map.
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND),
              e);
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_abs), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND),
              nullptr);
    EXPECT_EQ(m.used, 1u);

    // The 7 takes the second of the two slots, so the table does not grow, but a single non-qstr
    // key is enough to end the all-qstr state.
    ku_map_lookup(&m, I(7), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(70);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    EXPECT_EQ(ku_map_lookup(&m, I(7), KU_MAP_LOOKUP)->value, I(70));

    // The returned element has already left the map, yet its value can still be read. Callers that
    // pop an entry depend on this.
    ku_map_elem_t *removed = ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->value, I(10));
    EXPECT_EQ(m.used, 1u);
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    ku_map_clear(&m);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_TRUE(m.all_keys_are_qstrs);
}

// While a map holds only qstrs, a key that is not a string cannot equal any of them, so a lookup
// or removal can report a miss without calling the key's hash slot.
TEST_F(Map, OtherKeyInAllQstrMapIsNotHashed) {
    ku_map_t m;
    ku_map_init(&m, 0);
    ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    ku_map_lookup(&m, Q(KU_QSTR_abs), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    probe_obj_t key = probe(3);
    hash_calls = 0;
    EXPECT_EQ(ku_map_lookup(&m, KU_OBJ_FROM_PTR(&key), KU_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ku_map_lookup(&m, KU_OBJ_FROM_PTR(&key), KU_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(ku_map_lookup(&m, I(5), KU_MAP_LOOKUP), nullptr);
    EXPECT_EQ(hash_calls, 0);
    EXPECT_EQ(m.used, 2u);

    // Adding it hashes it and ends the fast path; then it is found by equality.
    ku_map_lookup(&m, KU_OBJ_FROM_PTR(&key), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
    // The two qstrs already filled the 2-slot table, so this insertion also grew it. A count of 1
    // shows that the new key is not hashed a second time after the growth.
    EXPECT_EQ(hash_calls, 1);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    // Same hash at a different address, so only the equality slot can match it. The element found
    // still holds the address of the first key.
    probe_obj_t equal_key = probe(3);
    ku_map_elem_t *e = ku_map_lookup(&m, KU_OBJ_FROM_PTR(&equal_key), KU_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, KU_OBJ_FROM_PTR(&key));
    EXPECT_EQ(e->value, I(3));
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP)->value, I(1));
}

TEST_F(Map, HeapStrAndEqualQstrFindEachOther) {
    // Made before the text is interned, so it stays a heap object.
    ku_obj_t heap_str = ku_obj_new_str("t_map_shared", 12);
    // Guards the premise of the test: if the string came back as a qstr, everything below would
    // compare a qstr with itself.
    ASSERT_TRUE(ku_obj_is_obj(heap_str));
    ku_obj_t q = Q(qstr_from_str("t_map_shared"));
    ku_obj_t other_str = ku_obj_new_str("t_map_unshared", 14);

    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered);
        ku_map_t m;
        ku_map_init(&m, 0);
        // Set while the table is still empty, because the flag decides where each insertion puts
        // its element and how a lookup searches.
        m.is_ordered = ordered;
        ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
        ku_map_lookup(&m, q, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
        ku_map_elem_t *e = ku_map_lookup(&m, heap_str, KU_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, q);
        EXPECT_EQ(e->value, I(2));
        // Adding an equal key returns the existing element and keeps the stored qstr. Were the key
        // replaced by the heap string, the all-qstr flag checked below would no longer hold.
        EXPECT_EQ(ku_map_lookup(&m, heap_str, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), e);
        EXPECT_EQ(ku_map_lookup(&m, other_str, KU_MAP_LOOKUP), nullptr);
        EXPECT_EQ(m.used, 2u);
        EXPECT_TRUE(m.all_keys_are_qstrs);
        ku_map_lookup(&m, heap_str, KU_MAP_LOOKUP_REMOVE_IF_FOUND);
        EXPECT_EQ(ku_map_lookup(&m, q, KU_MAP_LOOKUP), nullptr);
        EXPECT_EQ(m.used, 1u);

        // The other way round: stored as a heap str, found by the qstr.
        ku_map_lookup(&m, heap_str, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
        // The flag follows the kind of object stored, not its text: the text is interned, but the
        // key in the table is a heap string.
        EXPECT_FALSE(m.all_keys_are_qstrs);
        e = ku_map_lookup(&m, q, KU_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, heap_str);
        EXPECT_EQ(e->value, I(3));
        EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP)->value, I(1));
    }

    ku_set_t s;
    ku_set_init(&s, 0);
    ku_set_lookup(&s, heap_str, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A set returns the object it stores, so asking with the qstr yields the heap string.
    EXPECT_EQ(ku_set_lookup(&s, q, KU_MAP_LOOKUP), heap_str);
    EXPECT_EQ(ku_set_lookup(&s, q, KU_MAP_LOOKUP_REMOVE_IF_FOUND), heap_str);
    EXPECT_EQ(s.used, 0u);
}

// The key has to be hashed before a table is allocated or a flag is changed. Otherwise the raise
// would leave a half-made insertion behind, which alloc, used and the qstr flag would show.
TEST_F(Map, UnhashableKeyRaisesBeforeTheMapChanges) {
    ku_map_t m;
    ku_map_init(&m, 0);
    probe_obj_t key = probe(-1);
    ku_obj_t exc = raised_by(
        [&] { ku_map_lookup(&m, KU_OBJ_FROM_PTR(&key), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    // Fatal on purpose: a void result has no type for the next line to read.
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc), &ku_type_TypeError);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_TRUE(m.all_keys_are_qstrs);

    ku_set_t s;
    ku_set_init(&s, 0);
    exc = raised_by(
        [&] { ku_set_lookup(&s, KU_OBJ_FROM_PTR(&key), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc), &ku_type_TypeError);
    EXPECT_EQ(s.alloc, 0u);
}

TEST_F(Map, GrowthSequence) {
    struct Case {
        size_t alloc, next;
    };
    // Each row gives a table size and the size expected when one more slot is requested, which is
    // how a full table grows: 12 slots ask for 13 and get 17.
    const Case cases[] = {{0, 2}, {2, 4}, {12, 17}, {36607, 54907}, {54907, 82363}};
    for (const Case &c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.alloc + 1), c.next) << c.alloc;
    }
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(13), 17u);
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(17), 17u);
    // Past the table: half again, odd.
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(82364), 123547u);
    // The two sides of the boundary: 82364 plus its half is 123546, made odd 123547, while 54908
    // is still covered by the listed size 82363.
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(54908), 82363u);
}

// A map of [alloc] slots filled with the keys 0 .. alloc-1 (each in its own
// slot), then one more key: the table is full, so it grows.
void fill_and_overflow(size_t alloc, size_t expected_alloc) {
    ku_map_t m;
    ku_map_init(&m, alloc);
    for (size_t k = 0; k < alloc; ++k) {
        ku_map_lookup(&m, I(k), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k + 1);
    }
    // Nothing may grow while free slots remain. A fatal assertion returns from this helper alone,
    // so the calling test goes on with its next size.
    ASSERT_EQ(m.alloc, alloc);
    ASSERT_EQ(m.used, alloc);
    // Every slot is live, so this key finds no place until the table has been rebuilt at the
    // larger size.
    ku_map_lookup(&m, I(alloc), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(alloc + 1);
    EXPECT_EQ(m.alloc, expected_alloc);
    EXPECT_EQ(m.used, alloc + 1);
    EXPECT_EQ(live_slots(m), alloc + 1);
    // The upper bound is inclusive so that the overflowing key is checked along with those moved
    // by the rehash.
    for (size_t k = 0; k <= alloc; ++k) {
        ku_map_elem_t *e = ku_map_lookup(&m, I(k), KU_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << k;
        ASSERT_EQ(e->value, I(k + 1)) << k;
    }
    ku_map_deinit(&m);
}

TEST_F(Map, FullTableGrows) {
    fill_and_overflow(2, 4);
    fill_and_overflow(12, 17);
    fill_and_overflow(54907, 82363);
}

TEST_F(Map, TableWithFreeSlotsDoesNotGrow) {
    ku_map_t m;
    ku_map_init(&m, 4);
    for (ku_int_t k : {0, 4, 8}) { // all start at slot 0
        // 0, 4 and 8 are all 0 modulo 4, so the second and third are pushed on to slots 1 and 2 by
        // linear probing.
        ku_map_lookup(&m, I(k), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
    }
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.table[0].key, I(0));
    EXPECT_EQ(m.table[1].key, I(4));
    EXPECT_EQ(m.table[2].key, I(8));
    // The last slot, then the probe wraps.
    ku_map_lookup(&m, I(12), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(m.table[3].key, I(12));
    EXPECT_EQ(m.alloc, 4u);
    // 3 starts at slot 3, which 12 has taken, wraps through 0, 1 and 2 and arrives back at its
    // start. Only then does the table grow, from 4 slots to 6.
    ku_map_lookup(&m, I(3), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(m.alloc, 6u);
}

TEST_F(Map, DeleteLeavesNeverUsedOrTombstone) {
    ku_map_t m;
    ku_map_init(&m, 4);
    // 1 and 5 both start at slot 1.
    ku_map_lookup(&m, I(1), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(10);
    ku_map_lookup(&m, I(5), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(50);
    ASSERT_EQ(m.table[1].key, I(1));
    ASSERT_EQ(m.table[2].key, I(5));

    // Slot 3 is never-used: slot 2 becomes never-used too.
    ku_map_elem_t *e = ku_map_lookup(&m, I(5), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    // The probe chain ends at slot 2, as slot 3 was never used. No other key can lie beyond it, so
    // the slot needs no tombstone.
    EXPECT_EQ(e, &m.table[2]);
    EXPECT_EQ(m.table[2].key, KU_OBJ_VOID);
    EXPECT_EQ(e->value, I(50)); // left for the caller

    // Slot 2 is live: slot 1 becomes a tombstone that probes pass over.
    ku_map_lookup(&m, I(5), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(51);
    // If slot 1 became never-used here, a search for 5, which starts at slot 1, would stop there
    // and miss the key in slot 2.
    ku_map_lookup(&m, I(1), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.table[1].key, KU_OBJ_MARKER);
    EXPECT_EQ(m.used, 1u);
    EXPECT_EQ(ku_map_lookup(&m, I(5), KU_MAP_LOOKUP)->value, I(51));
    EXPECT_EQ(ku_map_lookup(&m, I(1), KU_MAP_LOOKUP), nullptr);

    // The next insertion probing through slot 1 takes the tombstone, and an
    // existing key past it is found rather than added twice.
    EXPECT_EQ(ku_map_lookup(&m, I(5), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), &m.table[2]);
    // 9 also starts at slot 1. The probe remembers the tombstone, passes 5 in slot 2, and meets
    // the never-used slot 3, which proves 9 absent; only then does it go back and fill slot 1.
    EXPECT_EQ(ku_map_lookup(&m, I(9), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), &m.table[1]);
    EXPECT_EQ(m.used, 2u);
}

TEST_F(Map, TombstoneReusedInFull2SlotMap) {
    ku_map_t m;
    ku_map_init(&m, 0);
    ku_map_lookup(&m, I(0), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ku_map_lookup(&m, I(1), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ASSERT_EQ(m.alloc, 2u);
    // Removing 0 leaves a tombstone because slot 1 is live. Removing 1 leaves another because the
    // next slot, wrapping to 0, holds a tombstone rather than a never-used mark.
    ku_map_lookup(&m, I(0), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    ku_map_lookup(&m, I(1), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(m.table[0].key, KU_OBJ_MARKER);
    ASSERT_EQ(m.table[1].key, KU_OBJ_MARKER);
    ASSERT_EQ(m.used, 0u);

    // No never-used slot is left to end the search, so it must stop when the probe returns to its
    // starting slot; otherwise this call would loop forever.
    EXPECT_EQ(ku_map_lookup(&m, I(3), KU_MAP_LOOKUP), nullptr);
    // 3 starts at slot 1; every slot is probed, the first tombstone is taken.
    EXPECT_EQ(ku_map_lookup(&m, I(3), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), &m.table[1]);
    // A reusable tombstone counts as room, so the table keeps its size although none of its slots
    // is never-used.
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(m.used, 1u);
}

TEST_F(Map, RehashKeepsValuesAndResetsTheQstrFlag) {
    ku_map_t m;
    ku_map_init(&m, 0);
    ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    ku_map_lookup(&m, I(4), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    ku_map_lookup(&m, I(4), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Removing the last non-qstr key does not restore the flag; only the rehash below, which
    // inserts the surviving keys afresh, works it out again.
    ASSERT_FALSE(m.all_keys_are_qstrs);
    ku_map_rehash(&m);
    // A rehash moves on to the next size even though a single key is live.
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.used, 1u);
    // Only qstr keys are left.
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP)->value, I(1));
}

TEST_F(Map, OrderedLayout) {
    ku_map_t m;
    ku_map_init(&m, 0);
    m.is_ordered = 1;
    const qstr keys[] = {KU_QSTR_len, KU_QSTR_abs, KU_QSTR_zip, KU_QSTR_map, KU_QSTR_id};
    for (size_t i = 0; i < 5; ++i) {
        ku_map_elem_t *e = ku_map_lookup(&m, Q(keys[i]), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        // In this layout elements are appended, so an element's index is its insertion order and
        // the first used entries are the live ones.
        EXPECT_EQ(e, &m.table[i]);
        e->value = I(i);
    }
    // Grows four elements at a time; the spare elements are zero.
    EXPECT_EQ(m.alloc, 8u);
    EXPECT_EQ(m.table[5].key, KU_OBJ_VOID);
    EXPECT_EQ(m.table[7].value, KU_OBJ_VOID);
    EXPECT_TRUE(m.all_keys_are_qstrs);

    // Removing index 1 shifts the three later elements down to keep the order. The removed value
    // is parked in the vacated slot 4 under a void key, where the caller can read it until another
    // insertion takes that slot.
    ku_map_elem_t *e = ku_map_lookup(&m, Q(KU_QSTR_abs), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.used, 4u);
    EXPECT_EQ(e, &m.table[4]); // just past the new end
    EXPECT_EQ(e->key, KU_OBJ_VOID);
    EXPECT_EQ(e->value, I(1));
    const qstr left[] = {KU_QSTR_len, KU_QSTR_zip, KU_QSTR_map, KU_QSTR_id};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.table[i].key, Q(left[i])) << i;
    }
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_abs), KU_MAP_LOOKUP), nullptr);

    // Removing the last element, then a non-qstr key.
    e = ku_map_lookup(&m, Q(KU_QSTR_id), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    // With nothing after it to shift, the last element stays where it was and becomes the slot
    // just past the end.
    EXPECT_EQ(e, &m.table[3]);
    EXPECT_EQ(e->value, I(4));
    ku_map_lookup(&m, I(-3), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(30);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    // The append reuses the slot that held the removed value, so a pointer kept from the removal
    // would now see the new element.
    EXPECT_EQ(m.table[3].key, I(-3));
    EXPECT_EQ(ku_map_lookup(&m, I(-3), KU_MAP_LOOKUP)->value, I(30));

    ku_map_clear(&m);
    // Clearing drops the table but keeps the layout choice.
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.alloc, 0u);
}

const ku_rom_map_elem_t fixed_table[] = {
    {KU_ROM_QSTR(KU_QSTR_len), KU_ROM_INT(1)},
    {KU_ROM_QSTR(KU_QSTR_abs), KU_ROM_INT(2)},
    {KU_ROM_QSTR(KU_QSTR_len), KU_ROM_INT(3)}, // shadowed: the first one wins
};

TEST_F(Map, FixedTable) {
    ku_map_t m;
    ku_map_init_fixed_table(&m, 3, fixed_table);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_TRUE(m.is_fixed);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(m.alloc, 3u);
    // The ordered search runs from the front and stops at the first match, so the duplicate entry
    // with value 3 is never reached.
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_len), KU_MAP_LOOKUP)->value, I(1));
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_abs), KU_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(ku_map_lookup(&m, Q(KU_QSTR_zip), KU_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ku_map_lookup(&m, I(1), KU_MAP_LOOKUP), nullptr);
    // Clearing a fixed map detaches it without freeing the table.
    ku_map_clear(&m);
    // The fixed flag goes along with the table it described, while the ordered layout stays.
    EXPECT_FALSE(m.is_fixed);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.table, nullptr);
}

TEST_F(Map, ModifyingAFixedMapIsFatal) {
    // The statement runs in a child process, so the abort does not end the test program, and the
    // text is matched against what the child writes to stderr. The key is absent from the table,
    // so the call would have to write to it.
    EXPECT_DEATH(
        {
            ku_map_t m;
            ku_map_init_fixed_table(&m, 3, fixed_table);
            ku_map_lookup(&m, Q(KU_QSTR_zip), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        },
        "assertion failed");
}

// Random insertions, deletions and lookups, checked against std::map.
void random_run(bool ordered, unsigned seed) {
    // A fixed seed makes the sequence of operations repeatable when a run fails.
    std::mt19937 rng(seed);
    ku_map_t m;
    ku_map_init(&m, 0);
    m.is_ordered = ordered;
    // Keyed by the raw object word. This works because the pool holds only small ints and qstrs,
    // for which equal keys have equal words; two equal heap strings would count as two keys.
    std::map<ku_uint_t, ku_int_t> ref;
    std::vector<ku_obj_t> pool;
    // Gives 300 keys: ints from -300 to 743 in steps of 7, and 150 qstrs. Mixing them drives the
    // map in and out of its all-qstr state.
    for (int i = 0; i < 150; ++i) {
        pool.push_back(I(i * 7 - 300));
        pool.push_back(fresh_qstr(i));
    }
    // A removal in the ordered layout shifts the elements after it, so its steps cost more. Even
    // 3000 steps pick each of the 300 keys about ten times on average.
    const int steps = ordered ? 3000 : 20000;
    for (int step = 0; step < steps; ++step) {
        ku_obj_t key = pool[rng() % pool.size()];
        ku_uint_t w = ku_obj_word(key);
        switch (rng() % 3) {
            case 0: {
                ku_map_elem_t *e = ku_map_lookup(&m, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                ASSERT_NE(e, nullptr);
                ASSERT_EQ(e->key, key);
                // A new element must read void, even when its slot held a removed value before; an
                // existing one must still hold the value last stored.
                ASSERT_EQ(e->value, ref.count(w) ? I(ref[w]) : KU_OBJ_VOID);
                e->value = I(step);
                ref[w] = step;
                break;
            }
            case 1: {
                ku_map_elem_t *e = ku_map_lookup(&m, key, KU_MAP_LOOKUP_REMOVE_IF_FOUND);
                if (ref.count(w)) {
                    ASSERT_NE(e, nullptr);
                    // Reads the value after the removal, which both layouts must leave in the
                    // returned element.
                    ASSERT_EQ(e->value, I(ref[w]));
                    ref.erase(w);
                } else {
                    ASSERT_EQ(e, nullptr);
                }
                break;
            }
            default: {
                ku_map_elem_t *e = ku_map_lookup(&m, key, KU_MAP_LOOKUP);
                if (ref.count(w)) {
                    ASSERT_NE(e, nullptr);
                    ASSERT_EQ(e->value, I(ref[w]));
                } else {
                    ASSERT_EQ(e, nullptr);
                }
            }
        }
        ASSERT_EQ(m.used, ref.size());
    }
    if (!ordered) {
        EXPECT_EQ(live_slots(m), ref.size());
    }
    // Every expected key must still be found. As used equals the reference size, the map cannot
    // hold an extra one either.
    for (auto [w, v] : ref) {
        ku_map_elem_t *e = ku_map_lookup(&m, ku_obj_from_word(w), KU_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, I(v));
    }
    ku_map_deinit(&m);
}

TEST_F(Map, RandomOperationsMatchAReference) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        random_run(false, seed);
        random_run(true, seed);
    }
}

// ---------------------------------------------------------------------------

TEST_F(Map, SetAddFindRemove) {
    ku_set_t s;
    ku_set_init(&s, 0);
    EXPECT_EQ(ku_set_lookup(&s, I(1), KU_MAP_LOOKUP), KU_OBJ_VOID);
    EXPECT_EQ(ku_set_lookup(&s, I(1), KU_MAP_LOOKUP_REMOVE_IF_FOUND), KU_OBJ_VOID);
    EXPECT_EQ(s.alloc, 0u);

    probe_obj_t a = probe(6);
    // Equal to the first probe but at another address, so the checks below can tell which of the
    // two objects the set returns.
    probe_obj_t a_twin = probe(6);
    EXPECT_EQ(ku_set_lookup(&s, KU_OBJ_FROM_PTR(&a), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND),
              KU_OBJ_FROM_PTR(&a));
    EXPECT_EQ(s.alloc, 2u);
    // The stored key is returned, not the equal one asked with.
    EXPECT_EQ(ku_set_lookup(&s, KU_OBJ_FROM_PTR(&a_twin), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND),
              KU_OBJ_FROM_PTR(&a));
    EXPECT_EQ(s.used, 1u);
    // A qstr key is hashed through the runtime, like any other.
    EXPECT_EQ(ku_set_lookup(&s, Q(KU_QSTR_len), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), Q(KU_QSTR_len));
    EXPECT_EQ(ku_set_lookup(&s, Q(KU_QSTR_len), KU_MAP_LOOKUP), Q(KU_QSTR_len));
    // Two keys fill the 2-slot table, so the third insertion grows it to 4.
    EXPECT_EQ(ku_set_lookup(&s, I(9), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(9));
    EXPECT_EQ(s.alloc, 4u);
    EXPECT_EQ(s.used, 3u);
    EXPECT_EQ(ku_set_lookup(&s, KU_OBJ_FROM_PTR(&a_twin), KU_MAP_LOOKUP_REMOVE_IF_FOUND),
              KU_OBJ_FROM_PTR(&a));
    EXPECT_EQ(ku_set_lookup(&s, KU_OBJ_FROM_PTR(&a), KU_MAP_LOOKUP), KU_OBJ_VOID);
    EXPECT_EQ(s.used, 2u);
    ku_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.table, nullptr);
}

TEST_F(Map, SetKind3Toggles) {
    ku_set_t s;
    ku_set_init(&s, 0);
    constexpr auto toggle = KU_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    EXPECT_EQ(ku_set_lookup(&s, I(4), toggle), I(4));
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(ku_set_lookup(&s, I(4), KU_MAP_LOOKUP), I(4));
    // The toggle returns the key when it removes as well as when it adds, so the result alone does
    // not say which happened; used does.
    EXPECT_EQ(ku_set_lookup(&s, I(4), toggle), I(4));
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(ku_set_lookup(&s, I(4), KU_MAP_LOOKUP), KU_OBJ_VOID);
    EXPECT_EQ(ku_set_lookup(&s, I(4), toggle), I(4));
    EXPECT_EQ(s.used, 1u);
}

TEST_F(Map, SetGrowsOnlyWhenFullAndReusesTombstones) {
    ku_set_t s;
    ku_set_init(&s, 2);
    ku_set_lookup(&s, I(0), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ku_set_lookup(&s, I(1), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.alloc, 2u);
    ku_set_lookup(&s, I(0), KU_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(s.table[0], KU_OBJ_MARKER);
    // 2 starts at slot 0, where 0 left its tombstone, and takes it after the probe has shown that
    // 2 is not in slot 1.
    ku_set_lookup(&s, I(2), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.table[0], I(2));
    EXPECT_EQ(s.alloc, 2u);
    // Now both slots are live and no tombstone is left, so 3 makes the table grow.
    ku_set_lookup(&s, I(3), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.alloc, 4u);
    EXPECT_EQ(s.used, 3u);
    for (ku_int_t k : {1, 2, 3}) {
        EXPECT_EQ(ku_set_lookup(&s, I(k), KU_MAP_LOOKUP), I(k));
    }
    ku_set_rehash(&s);
    EXPECT_EQ(s.alloc, 6u);
    EXPECT_EQ(s.used, 3u);
}

TEST_F(Map, SetRemoveFirst) {
    ku_set_t s;
    ku_set_init(&s, 4);
    EXPECT_EQ(ku_set_remove_first(&s), KU_OBJ_VOID);
    for (ku_int_t k : {3, 1, 2}) { // each in slot k
        ku_set_lookup(&s, I(k), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    // Keys leave in slot order, not in the insertion order 3, 1, 2.
    EXPECT_EQ(ku_set_remove_first(&s), I(1));
    EXPECT_EQ(s.table[1], KU_OBJ_MARKER); // slot 2 is live
    EXPECT_EQ(ku_set_remove_first(&s), I(2));
    EXPECT_EQ(s.table[2], KU_OBJ_MARKER);
    EXPECT_EQ(ku_set_remove_first(&s), I(3));
    EXPECT_EQ(s.table[3], KU_OBJ_VOID); // slot 0 (next, wrapping) is never-used
    EXPECT_EQ(s.used, 0u);
    // The tombstones in slots 1 and 2 are still there and must not be returned as keys.
    EXPECT_EQ(ku_set_remove_first(&s), KU_OBJ_VOID);
}

TEST_F(Map, SetRandomOperationsMatchAReference) {
    std::mt19937 rng(7);
    ku_set_t s;
    ku_set_init(&s, 0);
    std::set<ku_uint_t> ref;
    std::vector<ku_obj_t> pool;
    for (int i = 0; i < 120; ++i) {
        pool.push_back(I(i * 13 - 500));
        pool.push_back(fresh_qstr(i));
    }
    for (int step = 0; step < 20000; ++step) {
        ku_obj_t key = pool[rng() % pool.size()];
        ku_uint_t w = ku_obj_word(key);
        // Values 0 to 3 are cast to the lookup kinds below, and 4 stands for remove_first.
        unsigned kind = rng() % 5;
        if (kind == 4) {
            ku_obj_t first = ku_set_remove_first(&s);
            if (ref.empty()) {
                ASSERT_EQ(first, KU_OBJ_VOID);
            } else {
                // Which key comes out depends on the slot layout, so the test only requires that
                // it was present; erase returns 1 exactly then.
                ASSERT_EQ(ref.erase(ku_obj_word(first)), 1u);
            }
        } else {
            bool present = ref.count(w) != 0;
            ku_obj_t r = ku_set_lookup(&s, key, static_cast<ku_map_lookup_kind_t>(kind));
            // Reads the kind as two bits: 1 adds, 2 removes, and 3 does both, which is the toggle.
            bool add = kind & 1, remove = kind & 2;
            ASSERT_EQ(r, present || add ? key : KU_OBJ_VOID) << kind;
            // The branches exclude each other, so a toggle on a present key erases it and does not
            // insert it again.
            if (present && remove) {
                ref.erase(w);
            } else if (!present && add) {
                ref.insert(w);
            }
        }
        ASSERT_EQ(s.used, ref.size());
    }
    for (ku_uint_t w : ref) {
        EXPECT_EQ(ku_set_lookup(&s, ku_obj_from_word(w), KU_MAP_LOOKUP), ku_obj_from_word(w));
    }
}

} // namespace
