// The one interpreter state record of the firmware.
#include "py/state.h"

#include "supervisor/shared/translate/compressed_string.h"

ku_state_ctx_t ku_state_ctx;
