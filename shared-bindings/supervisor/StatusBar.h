// supervisor.status_bar: where the one-line status summary is shown.
#pragma once

#include "py/obj.h"

extern const ku_obj_type_t supervisor_status_bar_type;
