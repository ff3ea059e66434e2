// Why the current program run started (supervisor.runtime.run_reason).
#pragma once

#include <cstdint>

// Tags a program run with its cause; reload_initiate stores the value before it schedules the
// reload exception.
enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

void supervisor_set_run_reason(supervisor_run_reason_t run_reason);
supervisor_run_reason_t supervisor_get_run_reason();
