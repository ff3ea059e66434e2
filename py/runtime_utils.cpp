// Protected calls: run a function under a handler of its own so that an
// exception ends only that call. The collector runs finalisers this way,
// where an exception has no Python caller to go to.
#include "py/kuprint.h"
#include "py/runtime.h"

void ku_call_function_1_protected(ku_obj_t fun, ku_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_call_function_n_kw(fun, 1, 0, &arg);
        nlr_pop();
    } else {
        ku_obj_print_exception(&ku_plat_print, KU_OBJ_FROM_PTR(nlr.ret_val));
    }
}
