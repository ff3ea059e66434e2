// The processor's services on the RTOS: nestable interrupt disabling,
// delays, the next-reset request and reset.
//
// Interrupt disabling: only the outermost disable locks the scheduler (not
// from an interrupt, where there is no thread to keep) and masks interrupts,
// keeping the key; inner disables and enables only count, and the enable
// that brings the count back to 0 unmasks with that key. The count is read
// and written only with interrupts masked: each disable masks first (the
// mask nests for the thread that holds it and waits for any other holder),
// so a second thread can never take itself for an inner caller of a
// disable it does not hold.
#include "shared-bindings/microcontroller/__init__.h"

#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

static uint32_t nesting_count;
static unsigned int saved_key;
static bool scheduler_locked;

void common_hal_mcu_disable_interrupts() {
    unsigned int key = irq_lock();
    if (nesting_count++ > 0) {
        // Inner: the mask is already held by this caller.
        irq_unlock(key);
        return;
    }
    saved_key = key;
    scheduler_locked = !k_is_in_isr();
    if (scheduler_locked) {
        k_sched_lock();
    }
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        // An enable without its disable: the interrupt state can no longer
        // be trusted.
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    if (--nesting_count > 0) {
        return;
    }
    unsigned int key = saved_key;
    bool unlock_scheduler = scheduler_locked;
    irq_unlock(key);
    if (unlock_scheduler) {
        k_sched_unlock();
    }
}

void common_hal_mcu_delay_us(uint32_t) {
}

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset() {
    filesystem_flush();
    sys_reboot(SYS_REBOOT_COLD);
}
