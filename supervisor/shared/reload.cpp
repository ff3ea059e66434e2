// The trigger word holds the millisecond time of the latest trigger, 0 when
// none is pending (a trigger at time 0 is stored as 1). The first trigger
// interrupts the program; later ones only move the time stamp.
#include "supervisor/shared/reload.h"

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

static volatile bool autoreload_enabled;
static volatile uint32_t autoreload_suspended;
static volatile uint32_t last_autoreload_trigger;

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    ku_obj_t reload = KU_STATE_VM(ku_reload_exception);
    if (reload != KU_OBJ_VOID) {
        ku_obj_exception_clear_traceback(reload);
        ku_sched_exception(reload);
    }
    port_wake_main_task();
}

void autoreload_enable() {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable() {
    autoreload_enabled = false;
}

bool autoreload_is_enabled() {
    return autoreload_enabled;
}

void autoreload_suspend(uint32_t suspend_reason) {
    autoreload_suspended = autoreload_suspended | suspend_reason;
}

void autoreload_resume(uint32_t suspend_reason) {
    autoreload_suspended = autoreload_suspended & ~suspend_reason;
}

void autoreload_trigger() {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    bool was_pending = last_autoreload_trigger != 0;
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_pending() {
    return last_autoreload_trigger != 0;
}

bool autoreload_ready() {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    // Signed, so a trigger stored as 1 during the first millisecond does not
    // look 49 days old while the clock still reads 0.
    auto quiet = static_cast<int32_t>(supervisor_ticks_ms32() - last_autoreload_trigger);
    return quiet > static_cast<int32_t>(AUTORELOAD_QUIET_MS);
}

uint32_t autoreload_ms_until_ready() {
    if (autoreload_suspended != 0) {
        // The end of the host's write moves the trigger; look again then.
        return AUTORELOAD_QUIET_MS;
    }
    auto quiet = static_cast<int32_t>(supervisor_ticks_ms32() - last_autoreload_trigger);
    int32_t left = static_cast<int32_t>(AUTORELOAD_QUIET_MS) - quiet + 1;
    return left < 1 ? 1 : static_cast<uint32_t>(left);
}

void autoreload_reset() {
    last_autoreload_trigger = 0;
}
