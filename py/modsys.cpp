// Stand-in until the modules issue lands (it needs list objects): sys.path
// and sys.argv are not created yet; their state words stay empty.
#include "py/modsys.h"

#include "py/state.h"

void ku_sys_init_path_and_argv() {
    KU_STATE_VM(sys_mutable[0]) = KU_OBJ_VOID;
    KU_STATE_VM(ku_sys_argv_obj) = KU_OBJ_VOID;
}
