// Interrupt disabling on the RTOS: the kernel's irq lock, made nestable by a
// depth count so only the outermost enable restores the saved key.
#include "shared-bindings/microcontroller/__init__.h"

#include <zephyr/kernel.h>

static uint32_t nesting_count;
static unsigned int irq_key;

void common_hal_mcu_disable_interrupts() {
    // Lock once at the outermost level, so each lock has exactly one unlock.
    if (nesting_count == 0) {
        irq_key = irq_lock();
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        return;
    }
    nesting_count--;
    if (nesting_count == 0) {
        irq_unlock(irq_key);
    }
}
