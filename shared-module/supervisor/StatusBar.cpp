// Switching the status bar's outputs. A change first takes the old line
// away where it was shown, so that a switched-off output does not keep a
// stale title, then writes the line again where it is now wanted.
#include "shared-module/supervisor/StatusBar.h"

#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/status_bar.h"

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true, false};

bool shared_module_supervisor_status_bar_get_console(const supervisor_status_bar_obj_t *self) {
    return self->console;
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->updated) {
        // While console output is still on, so the title really is cleared.
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

bool shared_module_supervisor_status_bar_get_display(const supervisor_status_bar_obj_t *self) {
    return self->display;
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    // The display's own status line is cleared here once the display
    // console exists; until then there is none to clear.
    self->display = enabled;
    supervisor_status_bar_update();
}
