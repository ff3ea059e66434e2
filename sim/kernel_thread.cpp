// Kernel time and threads. Uptime counts kernel ticks (32768 per second) from
// the first look at the clock, which the simulator makes when the board
// starts. Each host thread gets its k_thread record on first use, with the
// real bounds of its stack; the process's main thread is the kernel's main
// thread and starts at CONFIG_MAIN_THREAD_PRIORITY.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "sim/kernel_internal.h"

namespace {

constexpr uint64_t ns_per_s = 1000000000;

thread_local k_thread this_thread_record;
thread_local bool this_thread_known = false;

void describe_stack(k_thread &t) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        t.stack_info.start = reinterpret_cast<uintptr_t>(addr);
        t.stack_info.size = size;
        t.stack_info.delta = 0;
    }
    pthread_attr_destroy(&attr);
}

} // namespace

namespace sim {

clock::time_point boot_time() {
    static const clock::time_point boot = clock::now();
    return boot;
}

uint64_t ticks_at(clock::time_point t) {
    auto since = t - boot_time();
    if (since.count() < 0) {
        return 0;
    }
    uint64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns / ns_per_s * CONFIG_SYS_CLOCK_TICKS_PER_SEC +
           ns % ns_per_s * CONFIG_SYS_CLOCK_TICKS_PER_SEC / ns_per_s;
}

uint64_t now_ticks() {
    return ticks_at(clock::now());
}

clock::time_point time_of_tick(uint64_t ticks) {
    // Rounded up so that the uptime has reached [ticks] at that moment.
    uint64_t ns = ticks / CONFIG_SYS_CLOCK_TICKS_PER_SEC * ns_per_s +
                  (ticks % CONFIG_SYS_CLOCK_TICKS_PER_SEC * ns_per_s +
                   CONFIG_SYS_CLOCK_TICKS_PER_SEC - 1) /
                      CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    return boot_time() + std::chrono::nanoseconds(ns);
}

deadline deadline_after(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return {true, {}};
    }
    k_ticks_t ticks = timeout.ticks < 0 ? 0 : timeout.ticks;
    return {false, time_of_tick(now_ticks() + (uint64_t)ticks)};
}

} // namespace sim

// ---------------------------------------------------------------------------
// Uptime and time points.

int64_t k_uptime_ticks() {
    return (int64_t)sim::now_ticks();
}

int64_t k_uptime_get() {
    return (int64_t)k_ticks_to_ms_floor64(sim::now_ticks());
}

uint32_t k_uptime_get_32() {
    return (uint32_t)k_uptime_get();
}

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return {UINT64_MAX};
    }
    if (timeout.ticks <= 0) {
        return {0};
    }
    return {sim::now_ticks() + (uint64_t)timeout.ticks};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) {
        return K_FOREVER;
    }
    uint64_t now = sim::now_ticks();
    if (timepoint.tick <= now) {
        return K_NO_WAIT;
    }
    return K_TICKS(timepoint.tick - now);
}

// ---------------------------------------------------------------------------
// Threads.

k_tid_t k_current_get() {
    if (!this_thread_known) {
        this_thread_known = true;
        describe_stack(this_thread_record);
        bool is_main = gettid() == getpid();
        this_thread_record.prio = is_main ? CONFIG_MAIN_THREAD_PRIORITY : 0;
        this_thread_record.name = is_main ? "main" : "";
    }
    return &this_thread_record;
}

int k_thread_priority_get(k_tid_t thread) {
    std::lock_guard lock(sim::kernel_mutex());
    return thread->prio;
}

void k_thread_priority_set(k_tid_t thread, int prio) {
    std::lock_guard lock(sim::kernel_mutex());
    thread->prio = prio;
}

int32_t k_sleep(k_timeout_t timeout) {
    sim::check_may_block("k_sleep");
    sim::irq_suspension irqs;
    irqs.release();
    sim::deadline dl = sim::deadline_after(timeout);
    if (dl.forever) {
        for (;;) {
            pause();
        }
    }
    std::this_thread::sleep_until(dl.when);
    return 0;
}

int32_t k_msleep(int32_t ms) {
    return k_sleep(K_MSEC(ms));
}

int32_t k_usleep(int32_t us) {
    k_sleep(K_USEC(us));
    return 0;
}

void k_busy_wait(uint32_t usec_to_wait) {
    // The board spins here with its interrupt state unchanged; sleeping keeps
    // that state (the lock stays held) without burning a host core.
    std::this_thread::sleep_for(std::chrono::microseconds(usec_to_wait));
}

void k_yield() {
    if (k_is_in_isr()) {
        return;
    }
    sim::irq_suspension irqs;
    irqs.release();
    sched_yield();
}
