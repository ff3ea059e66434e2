// Interrupt locking. Every "interrupt context" of the simulated board (timer
// expiry, device receive callbacks) runs holding one recursive lock, and
// irq_lock takes that same lock, so code that locks interrupts really excludes
// them and any other thread that locks them. The key is the nesting depth
// before the call; irq_unlock(key) restores that depth, releasing the lock at
// 0. A thread that blocks in the kernel gives the lock up while it waits and
// takes it back afterwards, as a thread's interrupt lock on the board only
// applies while it runs.
#pragma once

unsigned int irq_lock();
void irq_unlock(unsigned int key);

// True on a thread that is running an interrupt handler.
bool k_is_in_isr();
