// The gc module: a thin view of the heap's collector. Automatic collection
// runs only when an allocation cannot be satisfied, so disable() affects
// nothing but that fallback; collect() always runs a full collection.
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/state.h"

static ku_obj_t gc_collect_fun() {
    gc_collect();
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

static ku_obj_t gc_disable() {
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static ku_obj_t gc_enable() {
    KU_STATE_MEM(gc_auto_collect_enabled) = 1;
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static ku_obj_t gc_isenabled() {
    return ku_obj_new_bool(KU_STATE_MEM(gc_auto_collect_enabled) != 0);
}
static KU_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes count what the heap could still grow by: the free blocks plus
// the largest area the port heap could add.
static ku_obj_t gc_mem_free() {
    gc_info_t info;
    gc_info(&info);
    return ku_obj_new_int_from_uint(info.free + info.max_new_split);
}
static KU_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

static ku_obj_t gc_mem_alloc() {
    gc_info_t info;
    gc_info(&info);
    return ku_obj_new_int_from_uint(info.used);
}
static KU_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const ku_rom_map_elem_t gc_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_gc)},
    {KU_ROM_QSTR(KU_QSTR_collect), KU_ROM_PTR(&gc_collect_obj)},
    {KU_ROM_QSTR(KU_QSTR_disable), KU_ROM_PTR(&gc_disable_obj)},
    {KU_ROM_QSTR(KU_QSTR_enable), KU_ROM_PTR(&gc_enable_obj)},
    {KU_ROM_QSTR(KU_QSTR_isenabled), KU_ROM_PTR(&gc_isenabled_obj)},
    {KU_ROM_QSTR(KU_QSTR_mem_free), KU_ROM_PTR(&gc_mem_free_obj)},
    {KU_ROM_QSTR(KU_QSTR_mem_alloc), KU_ROM_PTR(&gc_mem_alloc_obj)},
};
static KU_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

const ku_obj_module_t ku_module_gc = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&gc_module_globals)};
