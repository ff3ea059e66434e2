// `None`: the immediate word 0x0E.
#include "py/kuprint.h"

static void none_print(const ku_print_t *print, ku_obj_t, ku_print_kind_t kind) {
    // PRINT_EXC_SUBCLASS can be combined with the kind, so it is masked off before the comparison.
    ku_print_str(print, (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON ? "null" : "None");
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_NoneType, KU_QSTR_NoneType, KU_TYPEF_JSON, print, none_print);
