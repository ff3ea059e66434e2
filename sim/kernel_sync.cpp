// Events, mutexes and semaphores over the one kernel lock. An event delivers
// to its waiters at the moment it is posted: each waiter is a record on the
// waiting thread's stack, linked into the event while it waits, and the
// poster fills in what the waiter sees and unlinks it, so a later clear
// cannot take back a wake-up that already happened. Mutexes and semaphores
// need no such hand-over: a waiter rechecks the object after every change.
#include "sim/kernel_internal.h"

// Lives on the stack of the thread in event_wait and is touched only under the kernel lock. It
// must be out of the event's list before that function returns. The poster writes `woken` and
// `matched`; the waiter sets the rest.
struct sim_event_waiter {
    uint32_t desired;
    bool all;
    bool woken;
    uint32_t matched;
    sim_event_waiter *next;
};

namespace sim {

std::mutex &kernel_mutex() {
    // Allocated and never freed, so threads still running while the process exits do not meet a
    // destroyed mutex.
    static std::mutex *m = new std::mutex;
    return *m;
}

std::condition_variable &kernel_cond() {
    static std::condition_variable *c = new std::condition_variable;
    return *c;
}

} // namespace sim

namespace {

// With desired 0x3 and events 0x1, an "any" wait is satisfied and an "all" wait is not. A desired
// of 0 satisfies "all" at once and "any" never.
bool satisfies(uint32_t events, const sim_event_waiter &w) {
    return w.all ? (events & w.desired) == w.desired : (events & w.desired) != 0;
}

// Kernel lock held.
void deliver(k_event *event) {
    bool any = false;
    // `link` points at the pointer that leads to the current record, so the head and a middle
    // record are unlinked the same way. After an unlink it stays put, because it already leads to
    // the next record.
    for (sim_event_waiter **link = &event->sim_waiters; *link != nullptr;) {
        sim_event_waiter *w = *link;
        if (satisfies(event->events, *w)) {
            // Delivery does not consume the bits: one post can wake several waiters, and the bits
            // stay set until something clears them.
            w->matched = event->events & w->desired;
            w->woken = true;
            *link = w->next;
            any = true;
        } else {
            link = &w->next;
        }
    }
    if (any) {
        sim::kernel_cond().notify_all();
    }
}

// Needed after a timeout, when the record is still listed and its stack frame is about to go; a
// later post would otherwise write into dead stack memory.
void unlink(k_event *event, sim_event_waiter *waiter) {
    for (sim_event_waiter **link = &event->sim_waiters; *link != nullptr; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            return;
        }
    }
}

// Every change of the event word except init and a wait's reset comes through here. Only bits in
// `mask` change: with events 0x5, a call with events 0x2 and mask 0x3 leaves 0x6. Returns the
// whole word from before the change.
uint32_t event_change(k_event *event, uint32_t events, uint32_t mask) {
    std::lock_guard lock(sim::kernel_mutex());
    uint32_t previous = event->events;
    event->events = (event->events & ~mask) | (events & mask);
    deliver(event);
    return previous;
}

// The test and the linking happen under one hold of the kernel lock, so no post can slip in
// between them unseen. Returns the matched bits, or 0 when the wait was not satisfied.
uint32_t event_wait(k_event *event, uint32_t events, bool all, bool reset, k_timeout_t timeout) {
    bool no_wait = K_TIMEOUT_EQ(timeout, K_NO_WAIT);
    if (!no_wait) {
        sim::check_may_block("k_event_wait");
    }
    sim::irq_suspension irqs;
    std::unique_lock lock(sim::kernel_mutex());
    // Clears the whole word, not just the requested bits, and does so before the test, so only
    // events posted afterwards can satisfy this call.
    if (reset) {
        event->events = 0;
    }
    sim_event_waiter waiter = {events, all, false, 0, nullptr};
    if (satisfies(event->events, waiter)) {
        return event->events & events;
    }
    if (no_wait) {
        return 0;
    }
    waiter.next = event->sim_waiters;
    event->sim_waiters = &waiter;
    irqs.release();
    // wait_until checks `woken` once more on a timeout, so a delivery that races with the deadline
    // still counts, and deliver has then already unlinked the record.
    if (!sim::wait_until(lock, sim::deadline_after(timeout), [&] { return waiter.woken; })) {
        unlink(event, &waiter);
        return 0;
    }
    // Taken from the record, not from the event, whose bits may have been cleared since the
    // wake-up.
    return waiter.matched;
}

} // namespace

// ---------------------------------------------------------------------------
// Events.

void k_event_init(k_event *event) {
    // Must not run while a thread waits on the event: emptying the list would leave that waiter
    // unreachable for later posts.
    std::lock_guard lock(sim::kernel_mutex());
    event->events = 0;
    event->sim_waiters = nullptr;
}

uint32_t k_event_post(k_event *event, uint32_t events) {
    return event_change(event, events, events);
}

uint32_t k_event_set(k_event *event, uint32_t events) {
    // The full mask replaces the word, so bits absent from `events` are cleared, unlike in
    // k_event_post.
    return event_change(event, events, UINT32_MAX);
}

uint32_t k_event_set_masked(k_event *event, uint32_t events, uint32_t events_mask) {
    return event_change(event, events, events_mask);
}

uint32_t k_event_clear(k_event *event, uint32_t events) {
    return event_change(event, 0, events);
}

uint32_t k_event_test(k_event *event, uint32_t events_mask) {
    std::lock_guard lock(sim::kernel_mutex());
    return event->events & events_mask;
}

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, false, reset, timeout);
}

uint32_t k_event_wait_all(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, true, reset, timeout);
}

// ---------------------------------------------------------------------------
// Mutexes.

int k_mutex_init(k_mutex *mutex) {
    std::lock_guard lock(sim::kernel_mutex());
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
    // Unconditional, unlike the semaphore's check: even a K_NO_WAIT lock is fatal in an interrupt
    // handler, since ownership belongs to a thread.
    sim::check_may_block("k_mutex_lock");
    k_tid_t self = k_current_get();
    sim::irq_suspension irqs;
    std::unique_lock lock(sim::kernel_mutex());
    // The owner may lock again without waiting; each such lock needs its own unlock.
    if (mutex->owner == self) {
        mutex->lock_count++;
        return 0;
    }
    if (mutex->owner != nullptr) {
        if (K_TIMEOUT_EQ(timeout, K_NO_WAIT)) {
            return -EBUSY;
        }
        irqs.release();
        // Several waiters may wake on one unlock. The first to get the kernel lock becomes owner,
        // and the others see a non-null owner and wait on.
        if (!sim::wait_until(lock, sim::deadline_after(timeout),
                             [&] { return mutex->owner == nullptr; })) {
            return -EAGAIN;
        }
    }
    mutex->owner = self;
    mutex->lock_count = 1;
    return 0;
}

int k_mutex_unlock(k_mutex *mutex) {
    k_tid_t self = k_current_get();
    std::lock_guard lock(sim::kernel_mutex());
    if (mutex->owner == nullptr) {
        return -EINVAL;
    }
    if (mutex->owner != self) {
        return -EPERM;
    }
    // Only the last unlock frees the mutex: after two locks the first unlock takes the count from
    // 2 to 1 and wakes nobody.
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        sim::kernel_cond().notify_all();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Semaphores.

int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -EINVAL;
    }
    std::lock_guard lock(sim::kernel_mutex());
    sem->count = initial_count;
    sem->limit = limit;
    sem->sim_resets = 0;
    return 0;
}

void k_sem_give(k_sem *sem) {
    std::lock_guard lock(sim::kernel_mutex());
    // A give at the limit is dropped, with no error and no wake-up.
    if (sem->count < sem->limit) {
        sem->count++;
        sim::kernel_cond().notify_all();
    }
}

int k_sem_take(k_sem *sem, k_timeout_t timeout) {
    bool no_wait = K_TIMEOUT_EQ(timeout, K_NO_WAIT);
    if (!no_wait) {
        sim::check_may_block("k_sem_take");
    }
    sim::irq_suspension irqs;
    std::unique_lock lock(sim::kernel_mutex());
    if (sem->count == 0) {
        if (no_wait) {
            return -EBUSY;
        }
        // A reset leaves the count at 0, so waiters can notice it only through this counter.
        uint32_t resets = sem->sim_resets;
        irqs.release();
        bool got = sim::wait_until(lock, sim::deadline_after(timeout), [&] {
            return sem->count > 0 || sem->sim_resets != resets;
        });
        // A reset wins over a later give: if both happen before this thread wakes, it returns
        // -EAGAIN and leaves the unit for another taker.
        if (!got || sem->sim_resets != resets) {
            return -EAGAIN;
        }
    }
    // No notification, because no thread waits for the count to fall.
    sem->count--;
    return 0;
}

void k_sem_reset(k_sem *sem) {
    std::lock_guard lock(sim::kernel_mutex());
    sem->count = 0;
    sem->sim_resets++;
    sim::kernel_cond().notify_all();
}

unsigned int k_sem_count_get(k_sem *sem) {
    std::lock_guard lock(sim::kernel_mutex());
    return sem->count;
}
