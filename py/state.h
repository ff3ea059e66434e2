// The interpreter state record. Its layout matters to the collector: the
// words from thread.dict_locals up to (not including) vm.qstr_last_chunk are
// scanned as roots, then the four words from vm.vfs_mount_table. New root
// fields go inside that range; plain data goes outside it.
#pragma once

#include "py/map.h"
#include "py/nlr.h"
#include "py/obj.h"

constexpr size_t KU_GC_STACK_SIZE = 64; // mark stack entries
// Areas whose top the search for large blocks remembers; a heap has few,
// as each area added is as large as all before it.
constexpr size_t KU_GC_TOP_HINT_AREAS = 8;

struct ku_state_mem_area_t {
    ku_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};
// An added area keeps its record in the first 36 bytes of its memory.
static_assert(sizeof(ku_state_mem_area_t) == 36);

struct ku_state_mem_t {
    ku_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[KU_GC_STACK_SIZE];
    ku_state_mem_area_t *gc_area_stack[KU_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    ku_state_mem_area_t *gc_last_free_area;
    // The small-object ceiling: requests below the large size search only
    // the areas up to gc_small_area and, in it, the ATB bytes below
    // gc_small_limit, until a collection has been tried (py/gc.cpp).
    ku_state_mem_area_t *gc_small_area;
    size_t gc_small_limit;
    // Blocks in use after the last collection, in small and in large
    // allocations.
    size_t gc_live_small;
    size_t gc_live_large;
    size_t gc_live_largest; // about the largest of those large allocations
    // Where the search for large blocks may start in a few areas: every
    // ATB byte of gc_top_hint_area[k] from gc_top_hint[k] up is in use.
    ku_state_mem_area_t *gc_top_hint_area[KU_GC_TOP_HINT_AREAS];
    size_t gc_top_hint[KU_GC_TOP_HINT_AREAS];
    size_t gc_top_hint_next; // the slot a new area takes
    // Figures of this heap's life, for measuring how much memory programs
    // need (gc_get_stats).
    size_t gc_collections;
    size_t gc_peak_live_blocks;  // most blocks in use right after a collection
    size_t gc_peak_total_blocks; // most blocks in all areas together
};

struct ku_vfs_mount_t;

struct ku_state_thread_t {
    // Plain data.
    uint16_t gc_lock_depth;
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;

    // Roots from here.
    ku_obj_dict_t *dict_locals;
    ku_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile ku_obj_t ku_pending_exception; // set by interrupts and reloads
    ku_obj_t stop_iteration_arg;
    ku_uint_t warnings_action;
};

struct ku_state_vm_t {
    // Roots (continuing those of the thread group).
    const qstr_pool_t *last_pool;
    ku_obj_dict_t ku_loaded_modules_dict;
    ku_obj_dict_t dict_main;
    ku_obj_t ku_module_builtins_override_dict;
    ku_obj_t ku_kbd_exception;
    ku_obj_t ku_reload_exception;
    ku_obj_t sys_mutable[2];
    ku_obj_t ku_sys_argv_obj;
    const char *readline_hist[8]; // prompt history, newest first
    char *cwd_path;               // os: the absolute current folder; null is "/"
    ku_vfs_mount_t *vfs_mount_table;
    // Scanned as roots by the collection sequence itself.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    // Plain data.
    ku_vfs_mount_t *vfs_cur;
    ku_uint_t ku_optimise_value;
    ku_uint_t jump_budget; // jumps left, 0 for no limit (with kuvio_jump_budget)
};

struct ku_state_ctx_t {
    ku_state_mem_t mem;
    ku_state_thread_t thread;
    ku_state_vm_t vm;
};

// The roots run contiguously from the thread group into the VM group.
static_assert(offsetof(ku_state_ctx_t, vm) ==
              offsetof(ku_state_ctx_t, thread) + sizeof(ku_state_thread_t));
static_assert(offsetof(ku_state_vm_t, qstr_last_chunk) ==
              offsetof(ku_state_vm_t, vfs_mount_table) + sizeof(void *));

extern ku_state_ctx_t ku_state_ctx;

#define KU_STATE_MEM(x) (ku_state_ctx.mem.x)
#define KU_STATE_THREAD(x) (ku_state_ctx.thread.x)
#define KU_STATE_VM(x) (ku_state_ctx.vm.x)
#define KU_STATE_PORT KU_STATE_VM

// First root word and the number of root words before qstr_last_chunk.
inline void **ku_state_root_start() {
    return reinterpret_cast<void **>(&ku_state_ctx.thread.dict_locals);
}
inline size_t ku_state_root_words() {
    return (reinterpret_cast<uintptr_t>(&ku_state_ctx.vm.qstr_last_chunk) -
            reinterpret_cast<uintptr_t>(&ku_state_ctx.thread.dict_locals)) /
           sizeof(void *);
}
