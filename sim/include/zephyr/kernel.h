// The kernel API that the port uses: threads, timers, events, mutexes,
// semaphores and message queues. Every kernel object is a plain struct that
// is valid when zero-filled (or filled by its K_..._DEFINE initialiser) and
// after its k_..._init call. All object state is guarded by one kernel lock
// inside the simulator; fields whose names start with `sim_` are its
// bookkeeping and not part of the API.
//
// Threads are host threads running truly in parallel. Exclusion between them
// and against interrupt handlers comes from irq_lock (<zephyr/irq.h>), which
// every interrupt handler holds while it runs; k_sched_lock only records
// nesting. Blocking calls from an interrupt handler are a fatal error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <zephyr/irq.h>
#include <zephyr/sys/util.h>
#include <zephyr/sys_clock.h>
#include <zephyr/toolchain.h>

// ---------------------------------------------------------------------------
// Threads.

struct _thread_stack_info {
    uintptr_t start; // lowest address of the stack
    size_t size;     // bytes from start
    size_t delta;    // bytes reserved at the top, not usable by the thread
};

struct k_thread {
    struct _thread_stack_info stack_info;
    int prio;
    const char *name;
};
typedef struct k_thread *k_tid_t;

// The main thread starts at this priority, as CONFIG_MAIN_THREAD_PRIORITY.
#define CONFIG_MAIN_THREAD_PRIORITY 0

k_tid_t k_current_get();
int k_thread_priority_get(k_tid_t thread);
void k_thread_priority_set(k_tid_t thread, int prio);

int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
int32_t k_usleep(int32_t us);
void k_busy_wait(uint32_t usec_to_wait);
void k_yield();
void k_sched_lock();
void k_sched_unlock();

// ---------------------------------------------------------------------------
// Timers. The expiry function runs on the simulator's timer thread as an
// interrupt handler (holding the interrupt lock); the stop function runs on
// the thread that stops an active timer.

struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    void *user_data;
    uint32_t status; // expiries since the status was last read
    bool sim_active;
    uint64_t sim_deadline; // next expiry, absolute kernel ticks
    k_ticks_t sim_period;  // 0: one-shot
};

#define K_TIMER_DEFINE(name, expiry, stop) \
    struct k_timer name = {expiry, stop, nullptr, 0, false, 0, 0}

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// [duration] until the first expiry (K_FOREVER: the timer does not start);
// [period] between later expiries (K_NO_WAIT or K_FOREVER: one-shot).
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
// Expiries since the last call, then reset to 0.
uint32_t k_timer_status_get(struct k_timer *timer);
k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer);
inline void k_timer_user_data_set(struct k_timer *timer, void *user_data) {
    timer->user_data = user_data;
}
inline void *k_timer_user_data_get(const struct k_timer *timer) {
    return timer->user_data;
}

// ---------------------------------------------------------------------------
// Events: a 32-bit set of flags that threads wait on.

struct sim_event_waiter;

struct k_event {
    uint32_t events;
    struct sim_event_waiter *sim_waiters;
};

#define K_EVENT_DEFINE(name) struct k_event name = {0, nullptr}

void k_event_init(struct k_event *event);
// Each returns the events as they were before the call.
uint32_t k_event_post(struct k_event *event, uint32_t events);
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_set_masked(struct k_event *event, uint32_t events, uint32_t events_mask);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
uint32_t k_event_test(struct k_event *event, uint32_t events_mask);
// Waits until any (or all) of [events] are set and returns those that are;
// 0 after the time-out. With [reset] every event is cleared before waiting,
// so only events that arrive during the wait count.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset,
                          k_timeout_t timeout);

// ---------------------------------------------------------------------------
// Mutexes: recursive; only the owner unlocks.

struct k_mutex {
    k_tid_t owner;
    uint32_t lock_count;
};

#define K_MUTEX_DEFINE(name) struct k_mutex name = {nullptr, 0}

int k_mutex_init(struct k_mutex *mutex);
// 0, -EBUSY (K_NO_WAIT and held by another thread) or -EAGAIN (timed out).
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0, -EPERM (not the owner) or -EINVAL (not locked).
int k_mutex_unlock(struct k_mutex *mutex);

// ---------------------------------------------------------------------------
// Semaphores: a count up to a limit.

#define K_SEM_MAX_LIMIT UINT32_MAX

struct k_sem {
    uint32_t count;
    uint32_t limit;
    uint32_t sim_resets; // waiters that see this change return -EAGAIN
};

#define K_SEM_DEFINE(name, initial_count, count_limit) \
    struct k_sem name = {initial_count, count_limit, 0}

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
void k_sem_give(struct k_sem *sem);
// 0, -EBUSY (K_NO_WAIT and none available) or -EAGAIN (timed out or reset).
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
void k_sem_reset(struct k_sem *sem);
unsigned int k_sem_count_get(struct k_sem *sem);

// ---------------------------------------------------------------------------
// Message queues: a ring of fixed-size messages in a caller-given buffer,
// first in first out.

struct k_msgq {
    char *buffer_start;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t sim_read_index;
    uint32_t used_msgs;
    uint32_t sim_purges; // blocked senders that see this change return -ENOMSG
};

#define K_MSGQ_DEFINE(name, q_msg_size, q_max_msgs, q_align)                                \
    static char __attribute__((aligned(q_align))) sim_msgq_buf_##name[(q_msg_size) * (q_max_msgs)]; \
    struct k_msgq name = {sim_msgq_buf_##name, q_msg_size, q_max_msgs, 0, 0, 0}

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0, -ENOMSG (K_NO_WAIT and full, or purged while waiting) or -EAGAIN.
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
// 0, -ENOMSG (K_NO_WAIT and empty) or -EAGAIN (timed out).
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);

// ---------------------------------------------------------------------------
// Poll signals: a flag and a result that one side raises (a driver, from
// interrupt context or a thread) and the other checks.

struct k_poll_signal {
    unsigned int signaled;
    int result;
};

#define K_POLL_SIGNAL_INITIALIZER(obj) {0, 0}

void k_poll_signal_init(struct k_poll_signal *sig);
// Clears the flag; the result is left as it was.
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
// Sets the flag and the result; 0.
int k_poll_signal_raise(struct k_poll_signal *sig, int result);
