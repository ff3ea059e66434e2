// supervisor.RunReason: one member per run reason of the run loop, with the
// run loop's own numbers.
#include "shared-bindings/supervisor/RunReason.h"

#include "shared-bindings/util/enum.h"

CV_ENUM_MEMBER(supervisor_run_reason, STARTUP, KU_QSTR_STARTUP, RUN_REASON_STARTUP);
CV_ENUM_MEMBER(supervisor_run_reason, AUTO_RELOAD, KU_QSTR_AUTO_RELOAD, RUN_REASON_AUTO_RELOAD);
CV_ENUM_MEMBER(supervisor_run_reason, SUPERVISOR_RELOAD, KU_QSTR_SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD);
CV_ENUM_MEMBER(supervisor_run_reason, REPL_RELOAD, KU_QSTR_REPL_RELOAD, RUN_REASON_REPL_RELOAD);

static const ku_rom_map_elem_t supervisor_run_reason_locals_table[] = {
    CV_ENUM_ENTRY(supervisor_run_reason, STARTUP, KU_QSTR_STARTUP),
    CV_ENUM_ENTRY(supervisor_run_reason, AUTO_RELOAD, KU_QSTR_AUTO_RELOAD),
    CV_ENUM_ENTRY(supervisor_run_reason, SUPERVISOR_RELOAD, KU_QSTR_SUPERVISOR_RELOAD),
    CV_ENUM_ENTRY(supervisor_run_reason, REPL_RELOAD, KU_QSTR_REPL_RELOAD),
};
// Four entries must equal RUN_REASON_REPL_RELOAD + 1, so that constant has to be 3. The test
// relies on REPL_RELOAD being the last reason: one added after it must take its place here.
static_assert(sizeof(supervisor_run_reason_locals_table) / sizeof(supervisor_run_reason_locals_table[0]) ==
              RUN_REASON_REPL_RELOAD + 1, "one member per run reason");
CV_ENUM_TYPE(supervisor_run_reason, KU_QSTR_supervisor, KU_QSTR_RunReason, supervisor_run_reason_locals_table);

ku_obj_t supervisor_run_reason_to_obj(supervisor_run_reason_t run_reason) {
    return cv_enum_find(&supervisor_run_reason_type, run_reason);
}
