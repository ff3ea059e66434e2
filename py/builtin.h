// The built-in functions that other parts of the core reach directly, the
// seam through which import asks the filesystem about paths, and the
// run-with-namespaces entry of eval, exec and file imports.
#pragma once

#include "py/argcheck.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/parse.h"

// ---------------------------------------------------------------------------
// Built-in functions.

// __import__(name, globals=None, locals=None, fromlist=None, level=0)
ku_obj_t ku_builtin___import___default(size_t n_args, const ku_obj_t *args);
extern const ku_obj_fun_builtin_var_t ku_builtin___import___obj;
extern const ku_obj_fun_builtin_var_t ku_builtin___build_class___obj;
extern const ku_obj_fun_builtin_fixed_t ku_builtin___repl_print___obj;
extern const ku_obj_fun_builtin_var_t ku_builtin_print_obj;
extern const ku_obj_fun_builtin_var_t ku_builtin_next_obj;
extern const ku_obj_fun_builtin_var_t ku_builtin_eval_obj;
extern const ku_obj_fun_builtin_var_t ku_builtin_exec_obj;
extern const ku_obj_fun_builtin_fixed_t ku_builtin_compile_obj;
extern const ku_obj_fun_builtin_var_t ku_builtin_help_obj;

// The iterator types of builtins.
extern const ku_obj_type_t ku_type_enumerate;
extern const ku_obj_type_t ku_type_filter;
extern const ku_obj_type_t ku_type_map;
extern const ku_obj_type_t ku_type_zip;
extern const ku_obj_type_t ku_type_reversed;
// Code objects made by compile().
extern const ku_obj_type_t ku_type_code;

// ---------------------------------------------------------------------------
// What import asks the filesystem: whether a path is a directory, a file or
// absent. The virtual filesystem answers (ku_vfs_import_stat) unless a stat
// function is registered in its place (unit tests do); null gives
// the place back.
enum ku_import_stat_t : uint8_t {
    KU_IMPORT_STAT_NO_EXIST = 0,
    KU_IMPORT_STAT_DIR = 1,
    KU_IMPORT_STAT_FILE = 2,
};
typedef ku_import_stat_t (*ku_import_stat_fun_t)(const char *path);
void ku_import_set_stat(ku_import_stat_fun_t fun);
ku_import_stat_t ku_import_stat(const char *path);

// Longest path import can form (directory, "/", name and extension): a
// longer one is truncated and then simply not found.
constexpr size_t KU_IMPORT_PATH_MAX = 96;

// Parses [lex] as [input_kind], compiles it and,
// with [globals] given, runs it with [globals] and [locals] installed as the
// current namespaces (restored afterwards, also when an exception passes)
// and returns its result; without [globals] returns the module function.
ku_obj_t ku_parse_compile_execute(ku_lexer_t *lex, ku_parse_input_kind_t input_kind, ku_obj_dict_t *globals,
                                  ku_obj_dict_t *locals);
