// The sys state a new run starts with. The sys module object and its other
// attributes arrive with the modules issue; the path and argv lists live in
// the state record already.
#include "py/modsys.h"

#include "py/objlist.h"
#include "py/state.h"

// Empties [list] and stores [n] items, reusing its array when it is large
// enough.
static void list_set_items(ku_obj_t list_in, size_t n, const ku_obj_t *items) {
    auto *list = ku_obj_to_ptr<ku_obj_list_t>(list_in);
    if (list->alloc < n) {
        list->items = m_renew(list->items, n);
        list->alloc = n;
    }
    for (size_t i = 0; i < n; i++) {
        list->items[i] = items[i];
    }
    list->len = n;
}

void ku_sys_init_path_and_argv() {
    const ku_obj_t path[] = {
        ku_obj_new_qstr(KU_QSTR_),
        ku_obj_new_qstr(KU_QSTR__0x2f_),
        ku_obj_new_qstr(KU_QSTR__0x2f_lib),
    };
    list_set_items(KU_STATE_VM(sys_mutable[0]), 3, path);
    list_set_items(KU_STATE_VM(ku_sys_argv_obj), 0, nullptr);
}
