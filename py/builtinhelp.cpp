// help(): the welcome text, the list of built-in modules in four columns,
// or the attributes of one object. The module list is gathered from both
// built-in tables into a small array on the Python stack and sorted there.
#include <cstring>

#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/pystack.h"
#include "py/runtime.h"

// Where the welcome text sends the user for documentation.
static constexpr const char HELP_WEB_ADDRESS[] = "https://corvane.velmora.dev";
static constexpr const char HELP_VERSION[] = "10.2.1";

// Each column of help("modules") is this wide, and a name that is longer
// pads to the next multiple of it.
constexpr size_t HELP_COLUMN_WIDTH = 18;
constexpr size_t HELP_COLUMNS = 4;

static void print_welcome() {
    ku_printf(&ku_sys_stdout_print, "Welcome to Velmora Corvane %s!\n\n", HELP_VERSION);
    ku_printf(&ku_sys_stdout_print, "Visit %s to learn more.\n\n", HELP_WEB_ADDRESS);
    ku_print_str(&ku_sys_stdout_print, "To list built-in modules type `help(\"modules\")`.\n");
}

static bool qstr_less(qstr a, qstr b) {
    size_t a_len, b_len;
    const uint8_t *a_data = qstr_data(a, &a_len);
    const uint8_t *b_data = qstr_data(b, &b_len);
    int cmp = std::memcmp(a_data, b_data, a_len < b_len ? a_len : b_len);
    return cmp < 0 || (cmp == 0 && a_len < b_len);
}

static size_t collect_names(const ku_map_t *map, qstr *names, size_t n) {
    for (size_t i = 0; i < map->used; i++) {
        qstr name = ku_obj_qstr_value(map->table[i].key);
        // Insertion sort: the tables hold a few dozen names.
        size_t j = n++;
        while (j > 0 && qstr_less(name, names[j - 1])) {
            names[j] = names[j - 1];
            j--;
        }
        names[j] = name;
    }
    return n;
}

static void print_modules() {
    size_t total = ku_builtin_module_map.used + ku_builtin_extensible_module_map.used;
    auto *names = static_cast<qstr *>(ku_pystack_alloc(total * sizeof(qstr)));
    size_t n = collect_names(&ku_builtin_module_map, names, 0);
    n = collect_names(&ku_builtin_extensible_module_map, names, n);
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t row = 0; row < rows; row++) {
        for (size_t i = row; i < n; i += rows) {
            size_t len = qstr_len(names[i]);
            ku_print_str(&ku_sys_stdout_print, qstr_str(names[i]));
            if (i + rows < n) {
                size_t pad = HELP_COLUMN_WIDTH - len % HELP_COLUMN_WIDTH;
                ku_print_strn(&ku_sys_stdout_print, "", 0, 0, ' ', static_cast<int>(pad));
            }
        }
        ku_print_str(&ku_sys_stdout_print, "\n");
    }
    ku_pystack_free(names);
    ku_print_str(&ku_sys_stdout_print, "Plus any modules on the filesystem\n");
}

static void print_entries(const ku_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (!ku_map_slot_is_filled(map, i) || map->table[i].value == KU_OBJ_VOID) {
            continue;
        }
        ku_print_str(&ku_sys_stdout_print, "  ");
        ku_obj_print_helper(&ku_sys_stdout_print, map->table[i].key, PRINT_STR);
        ku_print_str(&ku_sys_stdout_print, " -- ");
        ku_obj_print_helper(&ku_sys_stdout_print, map->table[i].value, PRINT_STR);
        ku_print_str(&ku_sys_stdout_print, "\n");
    }
}

static void print_object(ku_obj_t obj) {
    const ku_obj_type_t *type = ku_obj_get_type(obj);
    ku_print_str(&ku_sys_stdout_print, "object ");
    ku_obj_print_helper(&ku_sys_stdout_print, obj, PRINT_STR);
    ku_printf(&ku_sys_stdout_print, " is of type %q\n", type->name);
    if (type == &ku_type_module) {
        print_entries(&ku_obj_module_get_globals(obj)->map);
        return;
    }
    // A type lists its own attributes; any other object those of its type.
    const ku_obj_type_t *listed = type == &ku_type_type ? ku_obj_to_ptr<ku_obj_type_t>(obj) : type;
    if (KU_TYPE_HAS_SLOT(listed, locals_dict)) {
        print_entries(&KU_TYPE_GET_SLOT(listed, locals_dict)->map);
    }
}

static ku_obj_t builtin_help(size_t n_args, const ku_obj_t *args) {
    if (n_args == 0) {
        print_welcome();
    } else if (args[0] == ku_obj_new_qstr(KU_QSTR_modules)) {
        print_modules();
    } else {
        print_object(args[0]);
    }
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_builtin_help_obj, 0, 1, builtin_help);
