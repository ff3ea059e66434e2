// The run loop's interface to the rest of the firmware.
#pragma once

#include <cstdint>

// supervisor.set_next_code_file: the program to run next and when to keep
// the request.
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32;

struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory; // null: stay where we are
    char filename[];               // empty: the default list
};
extern supervisor_next_code_info_t *next_code_configuration;

int corvane_main();
bool vm_is_running();
const char *supervisor_get_previous_traceback();
void supervisor_workflow_start();
void supervisor_workflow_reset();

// Runs from the host: one file or one string in a fresh interpreter; the
// result is the process exit status (0, 1 after an exception, or the
// SystemExit status).
int corvane_run_file(const char *path);
int corvane_run_code(const char *code);
