// The status line travels as a terminal-title escape sequence. Updates run
// as a background callback, so a line never lands in the middle of another
// console write; while suspended a request only marks the bar dirty.
#include "supervisor/shared/status_bar.h"

#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

static bool _suspended;
// Set by a forced request or by an update tried while suspended; cleared only when a line is
// really written.
static bool _forced_dirty;
static background_callback_t status_bar_background_cb;

static void status_bar_background(void *) {
    // Suspension may begin after the callback was queued, so it is tested again here; the dirty
    // flag stays set for the resume.
    if (_suspended || !_forced_dirty) {
        return;
    }
    supervisor_status_bar_update();
}

void supervisor_status_bar_init() {
    // Must be set before the first request, which queues the struct as it stands.
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_update() {
    if (_suspended) {
        _forced_dirty = true;
        return;
    }
    // Cleared before the writes, so a forced request arriving during them is kept.
    _forced_dirty = false;
    shared_module_supervisor_status_bar_obj.updated = true;
    bool disable_console = !(shared_module_supervisor_status_bar_obj.console && serial_connected());
    bool disable_display = !shared_module_supervisor_status_bar_obj.display;
    // The old states are put back at the end, so an output that was already disabled stays
    // disabled.
    bool old_console = serial_console_write_disable(disable_console);
    bool old_display = serial_display_write_disable(disable_display);
    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write("10.2.1");
    serial_write("\x1b\\");
    serial_console_write_disable(old_console);
    serial_display_write_disable(old_display);
}

void supervisor_status_bar_suspend() {
    _suspended = true;
}

void supervisor_status_bar_resume() {
    _suspended = false;
    // Not forced: the bar is redrawn only if it is already dirty.
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_clear() {
    if (!_suspended) {
        // An empty title replaces the old one.
        serial_write("\x1b]0;\x1b\\");
    }
}
