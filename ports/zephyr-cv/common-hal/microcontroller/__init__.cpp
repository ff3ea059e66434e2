// Interrupt disabling on the RTOS: every disable takes the kernel's irq lock
// and every enable gives back the key of its own disable, innermost first,
// so nesting works whether the kernel's lock nests by keys or by count. The
// nesting state is only touched while the lock is held.
#include "shared-bindings/microcontroller/__init__.h"

#include <zephyr/kernel.h>

#include "py/kuconfig.h"

// Deepest nesting of disables; deeper is a programming error.
constexpr uint32_t MAX_INTERRUPT_NESTING = 16;

static uint32_t nesting_count;
static unsigned int irq_keys[MAX_INTERRUPT_NESTING];

void common_hal_mcu_disable_interrupts() {
    unsigned int key = irq_lock();
    KU_ASSERT(nesting_count < MAX_INTERRUPT_NESTING);
    irq_keys[nesting_count++] = key;
}

void common_hal_mcu_enable_interrupts() {
    // Only the holder of the lock calls this, so the count is stable here.
    if (nesting_count == 0) {
        return;
    }
    unsigned int key = irq_keys[--nesting_count];
    irq_unlock(key);
}
