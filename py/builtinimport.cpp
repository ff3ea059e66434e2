// The import machinery behind __import__.
//
// A dotted name is resolved one level at a time, left to right (a, then
// a.b, then a.b.c), each level with the previous level's module as its
// outer module. The order of the sources at the top level is fixed:
// an already loaded module (only while sys.path is not empty), the
// non-extensible built-in table, the sys.path entries in order (a directory
// is a package, then name.py), the extensible built-in table. So files can
// replace the extensible modules but never the others.
//
// A module loaded from a file is registered in sys.modules before its code
// runs (circular imports see the partial module) and removed again by a jump
// callback if the code raises, so a failed import leaves no trace and a later
// import runs the file afresh.
#include "py/builtin.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"

// ---------------------------------------------------------------------------
// The filesystem's answer, unless a stat function is registered in its place.

static ku_import_stat_fun_t import_stat_fun = nullptr;

void ku_import_set_stat(ku_import_stat_fun_t fun) {
    import_stat_fun = fun;
}

ku_import_stat_t ku_import_stat(const char *path) {
    return import_stat_fun != nullptr ? import_stat_fun(path) : ku_vfs_import_stat(path);
}

// A path under construction in a fixed buffer. Text that does not fit is
// dropped and the path marked truncated: such a path is never found.
struct import_path_t {
    char buf[KU_IMPORT_PATH_MAX];
    size_t len;
    bool truncated;
};

static void path_add(import_path_t *path, const char *text, size_t len) {
    // One byte stays free for the terminator.
    size_t room = sizeof(path->buf) - 1 - path->len;
    if (len > room) {
        len = room;
        path->truncated = true;
    }
    std::memcpy(path->buf + path->len, text, len);
    path->len += len;
    path->buf[path->len] = '\0';
}

static void path_set(import_path_t *path, const char *text, size_t len) {
    path->len = 0;
    path->truncated = false;
    path_add(path, text, len);
}

static ku_import_stat_t path_stat(const import_path_t *path) {
    // A module name with a NUL would otherwise be looked up cut short.
    ku_vfs_check_path(path->buf, path->len);
    return path->truncated ? KU_IMPORT_STAT_NO_EXIST : ku_import_stat(path->buf);
}

// What [path] names as a module: a directory is a package; otherwise
// path + ".py" when that is a file. On success the path holds what was
// found. Precompiled modules (".kuy") join this search with their loader.
static ku_import_stat_t stat_module(import_path_t *path) {
    if (path_stat(path) == KU_IMPORT_STAT_DIR) {
        return KU_IMPORT_STAT_DIR;
    }
    size_t base_len = path->len;
    path_add(path, ".py", 3);
    if (path_stat(path) == KU_IMPORT_STAT_FILE) {
        return KU_IMPORT_STAT_FILE;
    }
    path->len = base_len;
    path->buf[base_len] = '\0';
    return KU_IMPORT_STAT_NO_EXIST;
}

// ---------------------------------------------------------------------------
// Loading.

[[noreturn]] static void raise_no_module(qstr name) {
    ku_raise_msg_varg(&ku_type_ImportError, KU_ERROR_TEXT("no module named '%q'"), name);
}

// Runs the source file [path] as the body of [module].
static void do_load(ku_obj_t module, const import_path_t *path) {
    ku_lexer_t *lex = ku_lexer_new_from_file(qstr_from_strn(path->buf, path->len));
    ku_obj_dict_t *globals = ku_obj_module_get_globals(module);
    ku_map_lookup(&globals->map, ku_obj_new_qstr(KU_QSTR___file__), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ku_obj_new_qstr(lex->source_name);
    ku_parse_compile_execute(lex, KU_PARSE_FILE_INPUT, globals, globals);
}

// Removes a module that failed to load from sys.modules.
struct unregister_module_node_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};
static_assert(offsetof(unregister_module_node_t, callback) == 0);

static void unregister_module(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<unregister_module_node_t *>(node);
    ku_map_lookup(&KU_STATE_VM(ku_loaded_modules_dict).map, ku_obj_new_qstr(ctx->name),
                  KU_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Loads what [path] names ([kind] says whether it is a package) as module
// [full_name]; a sub-level module becomes an attribute of [outer].
static ku_obj_t load_module(qstr full_name, qstr short_name, ku_obj_t outer, import_path_t *path,
                            ku_import_stat_t kind) {
    ku_obj_t module = ku_obj_new_module(full_name);
    unregister_module_node_t ctx;
    ctx.name = full_name;
    nlr_push_jump_callback(&ctx.callback, unregister_module);
    if (kind == KU_IMPORT_STAT_DIR) {
        ku_map_lookup(&ku_obj_module_get_globals(module)->map, ku_obj_new_qstr(KU_QSTR___path__),
                      KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = ku_obj_new_qstr(qstr_from_strn(path->buf, path->len));
        // A directory without __init__.py is an empty namespace package.
        path_add(path, "/__init__.py", 12);
        if (path_stat(path) == KU_IMPORT_STAT_FILE) {
            do_load(module, path);
        }
    } else {
        do_load(module, path);
    }
    // Each file import leaves garbage (the compiler's and the lexer's); a
    // collection now keeps the small heap from fragmenting.
    gc_collect();
    if (outer != KU_OBJ_VOID) {
        ku_store_attr(outer, short_name, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// The value of [name] in [module]'s dict, KU_OBJ_VOID when absent.
static ku_obj_t module_dict_get(ku_obj_t module, qstr name) {
    ku_map_elem_t *elem =
        ku_map_lookup(&ku_obj_module_get_globals(module)->map, ku_obj_new_qstr(name), KU_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KU_OBJ_VOID;
}

static bool is_module(ku_obj_t o) {
    return o != KU_OBJ_VOID && ku_obj_is_obj(o) && ku_obj_get_type(o) == &ku_type_module;
}

// Resolves one level of a dotted import: [full_name] is the whole prefix so
// far, [short_name] its last component, [outer] the module of the previous
// level (KU_OBJ_VOID at the top).
static ku_obj_t import_level(qstr full_name, qstr short_name, ku_obj_t outer) {
    size_t path_len;
    ku_obj_t *path_items;
    ku_obj_get_array(KU_STATE_VM(sys_mutable[0]), &path_len, &path_items);

    // An empty sys.path forces built-ins and ignores loaded modules.
    if (path_len > 0) {
        ku_map_elem_t *elem = ku_map_lookup(&KU_STATE_VM(ku_loaded_modules_dict).map,
                                            ku_obj_new_qstr(full_name), KU_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }

    import_path_t path;
    size_t short_len;
    const char *short_text = reinterpret_cast<const char *>(qstr_data(short_name, &short_len));
    ku_import_stat_t kind = KU_IMPORT_STAT_NO_EXIST;

    if (outer == KU_OBJ_VOID) {
        ku_obj_t builtin = ku_module_get_builtin(full_name, false);
        if (builtin != KU_OBJ_VOID) {
            return builtin;
        }
        for (size_t i = 0; i < path_len && kind == KU_IMPORT_STAT_NO_EXIST; i++) {
            size_t entry_len;
            const char *entry = ku_obj_str_get_data(path_items[i], &entry_len);
            path_set(&path, entry, entry_len);
            // "/" joins directly: the root entry gives "/name", not "//name".
            if (entry_len > 0 && entry[entry_len - 1] != '/') {
                path_add(&path, "/", 1);
            }
            path_add(&path, short_text, short_len);
            kind = stat_module(&path);
        }
        if (kind == KU_IMPORT_STAT_NO_EXIST) {
            builtin = ku_module_get_builtin(full_name, true);
            if (builtin != KU_OBJ_VOID) {
                return builtin;
            }
            raise_no_module(full_name);
        }
    } else {
        if (!is_module(outer)) {
            raise_no_module(full_name);
        }
        // A built-in package holds its submodules in its fixed table.
        if (ku_obj_module_get_globals(outer)->map.is_fixed) {
            ku_obj_t sub = module_dict_get(outer, short_name);
            if (is_module(sub)) {
                return sub;
            }
        }
        ku_obj_t outer_path = module_dict_get(outer, KU_QSTR___path__);
        if (outer_path == KU_OBJ_VOID) {
            raise_no_module(full_name);
        }
        size_t dir_len;
        const char *dir = ku_obj_str_get_data(outer_path, &dir_len);
        path_set(&path, dir, dir_len);
        path_add(&path, "/", 1);
        path_add(&path, short_text, short_len);
        kind = stat_module(&path);
        if (kind == KU_IMPORT_STAT_NO_EXIST) {
            raise_no_module(full_name);
        }
    }
    return load_module(full_name, short_name, outer, &path, kind);
}

// The absolute name of a relative import of [name] ([len] bytes) at [level]
// from the module whose globals are [globals_in].
static qstr resolve_relative(const char *name, size_t len, ku_int_t level, ku_obj_t globals_in) {
    ku_obj_dict_t *globals;
    if (globals_in == ku_const_none) {
        globals = ku_globals_get();
    } else if (ku_obj_get_type(globals_in) == &ku_type_dict) {
        globals = ku_obj_to_ptr<ku_obj_dict_t>(globals_in);
    } else {
        ku_raise_msg(&ku_type_TypeError, nullptr);
    }
    ku_map_elem_t *name_elem = ku_map_lookup(&globals->map, ku_obj_new_qstr(KU_QSTR___name__), KU_MAP_LOOKUP);
    size_t this_len = 0;
    const char *this_name = "";
    if (name_elem != nullptr) {
        this_name = ku_obj_str_get_data(name_elem->value, &this_len);
    }
    // A package's own name is the first level: its __init__ imports its
    // siblings with one dot.
    if (ku_map_lookup(&globals->map, ku_obj_new_qstr(KU_QSTR___path__), KU_MAP_LOOKUP) != nullptr) {
        level--;
    }
    size_t prefix_len = this_len;
    for (; level > 0 && prefix_len > 0; level--) {
        do {
            prefix_len--;
        } while (prefix_len > 0 && this_name[prefix_len] != '.');
    }
    if (prefix_len == 0) {
        ku_raise_msg(&ku_type_ImportError, KU_ERROR_TEXT("can't perform relative import"));
    }
    size_t abs_len = prefix_len + (len > 0 ? 1 + len : 0);
    auto *abs_name = static_cast<char *>(ku_pystack_alloc(abs_len));
    std::memcpy(abs_name, this_name, prefix_len);
    if (len > 0) {
        abs_name[prefix_len] = '.';
        std::memcpy(abs_name + prefix_len + 1, name, len);
    }
    qstr q = qstr_from_strn(abs_name, abs_len);
    ku_pystack_free(abs_name);
    return q;
}

ku_obj_t ku_builtin___import___default(size_t n_args, const ku_obj_t *args) {
    ku_obj_t fromlist = n_args > 3 ? args[3] : ku_const_none;
    ku_int_t level = n_args > 4 ? ku_obj_get_int(args[4]) : 0;
    if (level < 0) {
        ku_raise_msg(&ku_type_ValueError, nullptr);
    }
    size_t len;
    const char *name = ku_obj_str_get_data(args[0], &len);
    qstr full_name;
    if (level > 0) {
        full_name = resolve_relative(name, len, level, n_args > 1 ? args[1] : ku_const_none);
    } else {
        if (len == 0) {
            ku_raise_msg(&ku_type_ValueError, nullptr);
        }
        full_name = qstr_from_strn(name, len);
    }

    // The interned text of full_name stays put, so the prefixes can be cut
    // from it while modules load.
    size_t full_len;
    const char *full = reinterpret_cast<const char *>(qstr_data(full_name, &full_len));
    ku_obj_t top = KU_OBJ_VOID;
    ku_obj_t outer = KU_OBJ_VOID;
    size_t start = 0;
    while (start <= full_len) {
        size_t end = start;
        while (end < full_len && full[end] != '.') {
            end++;
        }
        qstr prefix = end == full_len ? full_name : qstr_from_strn(full, end);
        qstr short_name = qstr_from_strn(full + start, end - start);
        ku_obj_t module = import_level(prefix, short_name, outer);
        if (outer == KU_OBJ_VOID) {
            top = module;
        }
        outer = module;
        start = end + 1;
    }
    // `import a.b` binds a; `from a.b import c` needs a.b itself.
    return fromlist == ku_const_none ? top : outer;
}

// __import__ as programs call it: the same parameters, also by keyword.
static ku_obj_t builtin___import__(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_name, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_globals, KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
        {KU_QSTR_locals, KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
        {KU_QSTR_fromlist, KU_ARG_OBJ, {.u_rom_obj = ku_const_none}},
        {KU_QSTR_level, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_INT(0)}},
    };
    ku_arg_val_t vals[5];
    ku_arg_parse_all(n_args, args, kw_args, 5, allowed_args, vals);
    ku_obj_t import_args[5];
    for (size_t i = 0; i < 5; i++) {
        import_args[i] = vals[i].u_obj;
    }
    return ku_builtin___import___default(5, import_args);
}
KU_DEFINE_CONST_FUN_OBJ_KW(ku_builtin___import___obj, 1, builtin___import__);
