// supervisor.RunReason: why the current program run started.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/run_reason.h"

extern const ku_obj_type_t supervisor_run_reason_type;

// The member for [run_reason].
ku_obj_t supervisor_run_reason_to_obj(supervisor_run_reason_t run_reason);
