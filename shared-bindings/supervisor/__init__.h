// The supervisor module: the run loop as the running program sees it.
#pragma once

#include <cstdint>

#include "py/obj.h"

extern const ku_obj_module_t supervisor_module;

// Ends the running program at its next check; the run loop starts it again.
void common_hal_supervisor_reload();
// The supervisor's millisecond clock in 29 bits, starting 65536 ms before
// its first wrap.
uint32_t common_hal_supervisor_ticks_ms();
// Replaces the next-code request: [filename] (empty: the default list) to
// run next, from [working_directory] (null: where it is), with the
// SUPERVISOR_NEXT_CODE_OPT_* [options]. No request is kept for an empty
// name without options. False when the port heap has no room; the old
// request then stays.
[[nodiscard]] bool common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory,
                                                            uint8_t options);
// The traceback text saved when the previous run ended with an exception;
// null when there is none.
const char *common_hal_supervisor_get_previous_traceback();
// Restarts the display terminal for a display of that size.
void common_hal_supervisor_reset_terminal(uint16_t width_px, uint16_t height_px);
