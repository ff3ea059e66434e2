// The status bar's switches, shared by the supervisor's status line and the
// Python object supervisor.status_bar (which is this very object).
#pragma once

#include "py/obj.h"

struct supervisor_status_bar_obj_t {
    ku_obj_base_t base;
    bool console; // the line goes to the serial console
    bool display; // the line goes to the display's status line
    bool updated; // a line has been written since start-up
};
extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

bool shared_module_supervisor_status_bar_get_console(const supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
bool shared_module_supervisor_status_bar_get_display(const supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);
