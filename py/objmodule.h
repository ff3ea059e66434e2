// Module objects and the tables of built-in modules.
//
// A module is a base and a globals dict. Built-in modules are constant
// objects whose globals are fixed maps in flash: they cost no RAM and are
// never entered into sys.modules, so an import looks them up in their table
// every time. Modules made from files get a heap dict holding at least
// __name__ and are registered in the loaded-modules dict before their code
// runs.
#pragma once

#include "py/map.h"
#include "py/obj.h"

extern const ku_obj_type_t ku_type_module;

// The built-in modules a file of the same name can never replace, and those
// (extensible) that a file found on sys.path takes precedence over.
extern const ku_map_t ku_builtin_module_map;
extern const ku_map_t ku_builtin_extensible_module_map;

// The core modules defined in py/.
extern const ku_obj_module_t ku_module_builtins;
extern const ku_obj_module_t ku_module_sys;
extern const ku_obj_module_t ku_module_gc;
extern const ku_obj_module_t ku_module_collections;
extern const ku_obj_module_t ku_module_io;
extern const ku_obj_module_t ku_module_struct;
extern const ku_obj_module_t ku_module_json;
extern const ku_obj_module_t ku_module_kuvio;
extern const ku_obj_module_t ku_module_errno;
extern const ku_obj_module_t ku_module___future__;
extern const ku_obj_module_t ku_module___main__;

// The globals of `builtins`: the names every namespace falls back on.
extern const ku_obj_dict_t ku_module_builtins_globals;

// The loaded module called [name], created (with __name__ = name, and
// registered in sys.modules) when there is none yet.
ku_obj_t ku_obj_new_module(qstr module_name);

inline ku_obj_dict_t *ku_obj_module_get_globals(ku_obj_t module) {
    return ku_obj_to_ptr<ku_obj_module_t>(module)->globals;
}

// The built-in module [module_name] from the chosen table (`usys` also
// names sys), after calling its __init__ if it has one; KU_OBJ_VOID when the
// table has no such module.
ku_obj_t ku_module_get_builtin(qstr module_name, bool extensible);
