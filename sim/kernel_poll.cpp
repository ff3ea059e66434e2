// Poll signals over the kernel lock. A raise is broadcast on the kernel
// condition, so a thread waiting in the kernel for any change sees it.
#include "sim/kernel_internal.h"

void k_poll_signal_init(k_poll_signal *sig) {
    std::lock_guard lock(sim::kernel_mutex());
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(k_poll_signal *sig) {
    std::lock_guard lock(sim::kernel_mutex());
    sig->signaled = 0;
}

void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result) {
    std::lock_guard lock(sim::kernel_mutex());
    *signaled = sig->signaled;
    *result = sig->result;
}

int k_poll_signal_raise(k_poll_signal *sig, int result) {
    std::lock_guard lock(sim::kernel_mutex());
    sig->result = result;
    sig->signaled = 1;
    sim::kernel_cond().notify_all();
    return 0;
}
