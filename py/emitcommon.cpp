// The module-wide tables an emitter fills while compiling: the qstr map
// (qstr -> index in the module's qstr table) and the list of constant
// objects (index = O operand).
//
// Indexes are handed out once and never change, so the operands written in
// an early pass stay valid in the later ones. Constants are shared only
// when strictly equal, so that e.g. 1 and 1.0, or 0.0 and -0.0, which
// compare equal, stay distinct constants.
#include "py/emit.h"

#include <cmath>

#include "py/objtuple.h"

void ku_emit_common_init(ku_emit_common_t *emit, qstr source_file) {
    emit->pass = KU_PASS_SCOPE;
    emit->ct_cur_child = 0;
    emit->children = nullptr;
    ku_map_init(&emit->qstr_map, 1);
    emit->const_obj_list.base.type = &ku_type_list;
    emit->const_obj_list.alloc = 0;
    emit->const_obj_list.len = 0;
    emit->const_obj_list.items = nullptr;
    size_t idx = ku_emit_common_use_qstr(emit, source_file);
    KU_ASSERT(idx == 0);
    (void)idx;
}

size_t ku_emit_common_use_qstr(ku_emit_common_t *emit, qstr qst) {
    ku_map_elem_t *elem =
        ku_map_lookup(&emit->qstr_map, KU_OBJ_NEW_QSTR(qst), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == KU_OBJ_VOID) {
        elem->value = ku_obj_new_small_int(static_cast<ku_int_t>(emit->qstr_map.used - 1));
    }
    return static_cast<size_t>(ku_obj_small_int_value(elem->value));
}

static bool strictly_equal(ku_obj_t a, ku_obj_t b) {
    if (a == b) {
        return true;
    }
    const ku_obj_type_t *a_type = ku_obj_get_type(a);
    if (a_type != ku_obj_get_type(b)) {
        return false;
    }
    if (a_type == &ku_type_tuple) {
        auto *ta = ku_obj_to_ptr<ku_obj_tuple_t>(a);
        auto *tb = ku_obj_to_ptr<ku_obj_tuple_t>(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; ++i) {
            if (!strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (!ku_obj_equal(a, b)) {
        return false;
    }
    return a_type != &ku_type_float ||
           std::signbit(ku_obj_float_get(a)) == std::signbit(ku_obj_float_get(b));
}

size_t ku_emit_common_use_const_obj(ku_emit_common_t *emit, ku_obj_t obj) {
    ku_obj_list_t *list = &emit->const_obj_list;
    for (size_t i = 0; i < list->len; ++i) {
        if (strictly_equal(obj, list->items[i])) {
            return i;
        }
    }
    if (list->len == list->alloc) {
        size_t alloc = list->alloc == 0 ? 4 : list->alloc * 2;
        list->items = m_renew(list->items, alloc);
        list->alloc = alloc;
    }
    list->items[list->len++] = obj;
    return list->len - 1;
}
