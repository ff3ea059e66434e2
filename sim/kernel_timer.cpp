// Kernel timers. Active timers are listed in `active` (kernel lock) with
// their next expiry in absolute ticks. One timer thread sleeps until the
// earliest expiry and then runs the expiry function as an interrupt handler.
// Starting, stopping and firing all hold the interrupt lock while they touch
// a timer, so once k_timer_stop returns its expiry function is not running
// and will not run again. A periodic timer that fell behind (the interrupt
// lock was held for longer than a period) fires once and skips the periods
// it missed, keeping its phase, as a late tick interrupt would.
#include <pthread.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "sim/kernel_internal.h"

namespace {

struct timer_state {
    std::vector<k_timer *> active;
    std::condition_variable changed;
};

timer_state &timers() {
    static timer_state *state = new timer_state;
    return *state;
}

// Kernel lock held.
k_timer *earliest() {
    k_timer *best = nullptr;
    for (k_timer *t : timers().active) {
        if (best == nullptr || t->sim_deadline < best->sim_deadline) {
            best = t;
        }
    }
    return best;
}

// Kernel lock held.
void deactivate(k_timer *timer) {
    auto &list = timers().active;
    list.erase(std::remove(list.begin(), list.end(), timer), list.end());
    timer->sim_active = false;
}

// Runs the earliest due timer, if any, as an interrupt.
void fire_one() {
    unsigned key = sim::isr_enter();
    k_timer *due = nullptr;
    {
        std::lock_guard lock(sim::kernel_mutex());
        k_timer *t = earliest();
        uint64_t now = sim::now_ticks();
        if (t != nullptr && t->sim_deadline <= now) {
            due = t;
            t->status++;
            if (t->sim_period > 0) {
                uint64_t period = (uint64_t)t->sim_period;
                uint64_t missed = (now - t->sim_deadline) / period;
                t->sim_deadline += (missed + 1) * period;
            } else {
                deactivate(t);
            }
        }
    }
    if (due != nullptr && due->expiry_fn != nullptr) {
        due->expiry_fn(due);
    }
    sim::isr_exit(key);
}

void timer_thread() {
    pthread_setname_np(pthread_self(), "sim-timer");
    std::unique_lock lock(sim::kernel_mutex());
    for (;;) {
        k_timer *next = earliest();
        if (next == nullptr) {
            timers().changed.wait(lock);
            continue;
        }
        sim::clock::time_point when = sim::time_of_tick(next->sim_deadline);
        if (sim::clock::now() < when) {
            timers().changed.wait_until(lock, when);
            continue;
        }
        lock.unlock();
        fire_one();
        lock.lock();
    }
}

void ensure_timer_thread() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(timer_thread).detach(); });
}

} // namespace

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    unsigned key = irq_lock();
    {
        std::lock_guard lock(sim::kernel_mutex());
        // The record may be fresh memory: look for it rather than trust its flag.
        deactivate(timer);
        timer->expiry_fn = expiry_fn;
        timer->stop_fn = stop_fn;
        timer->user_data = nullptr;
        timer->status = 0;
        timer->sim_deadline = 0;
        timer->sim_period = 0;
    }
    irq_unlock(key);
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    if (K_TIMEOUT_EQ(duration, K_FOREVER)) {
        return;
    }
    ensure_timer_thread();
    unsigned key = irq_lock();
    {
        std::lock_guard lock(sim::kernel_mutex());
        if (timer->sim_active) {
            deactivate(timer);
        }
        bool periodic = !K_TIMEOUT_EQ(period, K_FOREVER) && period.ticks > 0;
        timer->sim_period = periodic ? period.ticks : 0;
        timer->sim_deadline = sim::now_ticks() + (uint64_t)std::max<k_ticks_t>(duration.ticks, 0);
        timer->status = 0;
        timer->sim_active = true;
        timers().active.push_back(timer);
        timers().changed.notify_one();
    }
    irq_unlock(key);
}

void k_timer_stop(k_timer *timer) {
    unsigned key = irq_lock();
    bool was_active;
    {
        std::lock_guard lock(sim::kernel_mutex());
        was_active = timer->sim_active;
        if (was_active) {
            deactivate(timer);
            timers().changed.notify_one();
        }
    }
    irq_unlock(key);
    if (was_active && timer->stop_fn != nullptr) {
        timer->stop_fn(timer);
    }
}

uint32_t k_timer_status_get(k_timer *timer) {
    std::lock_guard lock(sim::kernel_mutex());
    uint32_t status = timer->status;
    timer->status = 0;
    return status;
}

k_ticks_t k_timer_remaining_ticks(const k_timer *timer) {
    std::lock_guard lock(sim::kernel_mutex());
    if (!timer->sim_active) {
        return 0;
    }
    uint64_t now = sim::now_ticks();
    return timer->sim_deadline > now ? (k_ticks_t)(timer->sim_deadline - now) : 0;
}
