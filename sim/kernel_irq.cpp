// The interrupt lock: one recursive lock held by every interrupt handler and
// taken by irq_lock. `owner` is the thread holding it and `depth` its nesting;
// a thread waiting in the kernel hands it back (irq_release_all) and retakes
// it at the same depth (irq_restore). k_sched_lock only counts per thread:
// other threads run in parallel on the host, so code that needs exclusion
// uses irq_lock, as the port's interrupt disable does.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>


#include "sim/kernel_internal.h"
#include "sim/sim.h"

namespace {

struct irq_state {
    std::mutex mutex;
    std::condition_variable free;
    std::thread::id owner;
    unsigned depth = 0;
};

// Never destroyed: interrupt handlers may still run while the process exits.
irq_state &irq() {
    static irq_state *state = new irq_state;
    return *state;
}

thread_local unsigned isr_nesting = 0;
thread_local unsigned sched_nesting = 0;

void acquire(irq_state &s, std::unique_lock<std::mutex> &lock, unsigned depth) {
    s.free.wait(lock, [&] { return s.owner == std::thread::id(); });
    s.owner = std::this_thread::get_id();
    s.depth = depth;
}

} // namespace

unsigned int irq_lock() {
    irq_state &s = irq();
    std::unique_lock lock(s.mutex);
    if (s.owner == std::this_thread::get_id()) {
        return s.depth++;
    }
    acquire(s, lock, 1);
    return 0;
}

void irq_unlock(unsigned int key) {
    irq_state &s = irq();
    std::unique_lock lock(s.mutex);
    if (s.owner != std::this_thread::get_id() || key >= s.depth) {
        lock.unlock();
        sim::fatal("irq_unlock(%u) without a matching irq_lock", key);
    }
    s.depth = key;
    if (key == 0) {
        s.owner = std::thread::id();
        s.free.notify_one();
    }
}

bool k_is_in_isr() {
    return isr_nesting > 0;
}

void k_sched_lock() {
    sched_nesting++;
}

void k_sched_unlock() {
    if (sched_nesting == 0) {
        sim::fatal("k_sched_unlock without k_sched_lock");
    }
    sched_nesting--;
}

namespace sim {

unsigned irq_release_all() {
    irq_state &s = irq();
    std::unique_lock lock(s.mutex);
    if (s.owner != std::this_thread::get_id()) {
        return 0;
    }
    unsigned depth = s.depth;
    s.owner = std::thread::id();
    s.depth = 0;
    s.free.notify_one();
    return depth;
}

void irq_restore(unsigned depth) {
    if (depth == 0) {
        return;
    }
    irq_state &s = irq();
    std::unique_lock lock(s.mutex);
    acquire(s, lock, depth);
}

irq_suspension::~irq_suspension() {
    irq_restore(depth_);
}

void irq_suspension::release() {
    depth_ += irq_release_all();
}

unsigned isr_enter() {
    unsigned key = irq_lock();
    isr_nesting++;
    return key;
}

void isr_exit(unsigned key) {
    isr_nesting--;
    irq_unlock(key);
}

void check_may_block(const char *what) {
    if (k_is_in_isr()) {
        fatal("%s would block in an interrupt handler", what);
    }
}

void fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_fatal(fmt, ap);
    va_end(ap);
    console_flush();
    abort();
}

} // namespace sim
