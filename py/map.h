// Hash maps and sets. One key/value table serves dicts, module globals,
// class and instance attributes and keyword arguments, in two layouts: open
// addressing with linear probing and tombstones, or a dense ordered array
// searched linearly (insertion-ordered dicts and fixed tables in flash).
#pragma once

#include "py/obj.h"

struct ku_map_elem_t {
    ku_obj_t key;
    ku_obj_t value;
};
struct ku_rom_map_elem_t {
    ku_rom_obj_t key;
    ku_rom_obj_t value;
};
static_assert(sizeof(ku_map_elem_t) == sizeof(ku_rom_map_elem_t));

struct ku_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;   // read-only table, never modified or freed
    size_t is_ordered : 1; // dense array in insertion order
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    ku_map_elem_t *table;
};
static_assert(sizeof(ku_map_t) == 12);

enum ku_map_lookup_kind_t {
    KU_MAP_LOOKUP = 0,
    KU_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KU_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KU_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

struct ku_set_t {
    size_t alloc;
    size_t used;
    ku_obj_t *table;
};

// A slot of the hash layout holds a live key when it is neither never-used
// (KU_OBJ_VOID) nor a tombstone (KU_OBJ_MARKER).
inline bool ku_map_slot_is_filled(const ku_map_t *map, size_t pos) {
    return map->table[pos].key != KU_OBJ_VOID && map->table[pos].key != KU_OBJ_MARKER;
}
inline bool ku_set_slot_is_filled(const ku_set_t *set, size_t pos) {
    return set->table[pos] != KU_OBJ_VOID && set->table[pos] != KU_OBJ_MARKER;
}

void ku_map_init(ku_map_t *map, size_t n);
void ku_map_init_fixed_table(ku_map_t *map, size_t n, const ku_rom_map_elem_t *table);
void ku_map_deinit(ku_map_t *map);
void ku_map_clear(ku_map_t *map);
void ku_map_rehash(ku_map_t *map);
ku_map_elem_t *ku_map_lookup(ku_map_t *map, ku_obj_t index, ku_map_lookup_kind_t lookup_kind);

void ku_set_init(ku_set_t *set, size_t n);
ku_obj_t ku_set_lookup(ku_set_t *set, ku_obj_t index, ku_map_lookup_kind_t lookup_kind);
void ku_set_rehash(ku_set_t *set);
ku_obj_t ku_set_remove_first(ku_set_t *set);
void ku_set_clear(ku_set_t *set);

size_t get_hash_alloc_greater_or_equal_to(size_t x);

// A dict object. Static dictionaries (module globals, type locals) are of
// type ku_type_dict with a fixed, ordered, all-qstr map over a ROM table.
struct ku_obj_dict_t {
    ku_obj_base_t base;
    ku_map_t map;
};

#define KU_DEFINE_CONST_MAP(sym, table_name)                                       \
    const ku_map_t sym = {1, 1, 1, sizeof(table_name) / sizeof(ku_rom_map_elem_t), \
                          sizeof(table_name) / sizeof(ku_rom_map_elem_t),          \
                          (ku_map_elem_t *)(table_name)}
#define KU_DEFINE_CONST_DICT(sym, table_name)                                         \
    const ku_obj_dict_t sym = {{&ku_type_dict},                                       \
                               {1, 1, 1, sizeof(table_name) / sizeof(ku_rom_map_elem_t), \
                                sizeof(table_name) / sizeof(ku_rom_map_elem_t),       \
                                (ku_map_elem_t *)(table_name)}}
