// The simulated kernel: timers on the timer thread, the interrupt lock
// against timer expiry, events, semaphores, mutexes, message queues and the
// time base. Timing checks are tolerant: they test that something happens
// at about the right rate, never how fast.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>

#include <zephyr/kernel.h>

#include "sim/kernel_internal.h"

namespace {

// Written on the timer thread and polled by the test thread, hence atomic. The count carries over
// from test to test, so a test sets it to 0 before starting its timer.
std::atomic<int> expiries;
std::atomic<bool> expiry_in_isr;
std::atomic<bool> expiry_off_main;
// Taken during static initialisation, which runs on the thread that later enters main. That gives
// count_expiry something to compare its own thread with.
std::thread::id main_thread_id = std::this_thread::get_id();

// Counts first and then stores the two flags, which each expiry overwrites, so they describe the
// latest expiry and not a history.
void count_expiry(k_timer *) {
    expiries++;
    expiry_in_isr = k_is_in_isr();
    expiry_off_main = std::this_thread::get_id() != main_thread_id;
}

// Counts runs of the stop function, separately from expiries, so a test can tell a timer that was
// stopped from one that had never been running.
std::atomic<int> stops;
void count_stop(k_timer *) {
    stops++;
}

// Waits (releasing any lock) until [cond] holds, at most a second.
template <class Cond>
bool eventually(Cond cond) {
    // The condition is tried before the first sleep, so one that already holds returns at once.
    // Sleeping between tries, instead of spinning, lets other threads make progress.
    for (int i = 0; i < 1000; i++) {
        if (cond()) {
            return true;
        }
        k_msleep(1);
    }
    return false;
}

// A thread is blocked in a wait on [ev].
bool waiting_on(k_event *ev) {
    // The waiter list belongs to the kernel and changes on other threads, so it is read under the
    // kernel mutex. The guard lives inside the lambda, so the mutex is free again before
    // eventually sleeps; otherwise the thread being watched for could not get in to register.
    return eventually([&] {
        std::lock_guard lock(sim::kernel_mutex());
        return ev->sim_waiters != nullptr;
    });
}

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication, so the product is 64 bits wide even where tv_sec
    // has 32.
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// ---------------------------------------------------------------------------
// Time.

TEST(SimTime, ConversionsRoundWaitsUp) {
    // At 32768 ticks per second 1 ms is 32.768 ticks and becomes 33. One tick lasts about 30517.58
    // ns, so 30517 ns still fits in one tick while 30518 ns needs two. A negative time becomes 0
    // ticks.
    struct {
        k_timeout_t timeout;
        k_ticks_t ticks;
    } cases[] = {
        {K_MSEC(0), 0},       {K_MSEC(1), 33},        {K_MSEC(1000), 32768},
        {K_MSEC(-5), 0},      {K_USEC(1), 1},         {K_USEC(30), 1},
        {K_USEC(31), 2},      {K_SECONDS(2), 65536},  {K_TICKS(32), 32},
        {K_NSEC(30517), 1},   {K_NSEC(30518), 2},     {K_NO_WAIT, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.timeout.ticks, c.ticks);
    }
    EXPECT_EQ(K_FOREVER.ticks, K_TICKS_FOREVER);
    // Converting back has both roundings: 32767 ticks are 999.97 ms and floor to 999, while a
    // single tick, about 0.03 ms, has a ceiling of 1.
    EXPECT_EQ(k_ticks_to_ms_floor64(32767), 999u);
    EXPECT_EQ(k_ticks_to_ms_floor64(32768), 1000u);
    EXPECT_EQ(k_ticks_to_ms_ceil64(1), 1u);
}

TEST(SimTime, UptimeRunsAt32768PerSecondOfMonotonicTime) {
    // The nanosecond clock is read first and last, so the tick interval lies inside the nanosecond
    // interval and cannot be longer, apart from one tick of rounding. The 200 ms wait is about
    // 6554 ticks; the lower bound allows 10 percent for delays between the paired reads.
    int64_t ns0 = monotonic_ns();
    int64_t t0 = k_uptime_ticks();
    k_busy_wait(200000);
    int64_t t1 = k_uptime_ticks();
    int64_t ns1 = monotonic_ns();
    double expected = (double)(ns1 - ns0) * 32768 / 1e9;
    double got = (double)(t1 - t0);
    EXPECT_LE(got, expected + 1);
    EXPECT_GE(got, expected * 0.9);
    int64_t ms = k_uptime_get();
    // The two uptimes are read one after the other and the first is in whole milliseconds, so they
    // may differ slightly; 2 ms covers that.
    EXPECT_NEAR((double)ms, (double)k_uptime_ticks() * 1000 / 32768, 2.0);
}

TEST(SimTime, TimepointsCompareAndRunOut) {
    k_timepoint_t never = sys_timepoint_calc(K_FOREVER);
    k_timepoint_t now = sys_timepoint_calc(K_NO_WAIT);
    k_timepoint_t soon = sys_timepoint_calc(K_MSEC(30));
    k_timepoint_t later = sys_timepoint_calc(K_MSEC(60));
    // A timepoint made from K_FOREVER must turn back into K_FOREVER, not into some very large
    // finite timeout. It also sorts after a finite timepoint, as the comparison with later checks.
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(never), K_FOREVER));
    EXPECT_TRUE(sys_timepoint_expired(now));
    EXPECT_FALSE(sys_timepoint_expired(soon));
    EXPECT_LT(sys_timepoint_cmp(soon, later), 0);
    EXPECT_GT(sys_timepoint_cmp(never, later), 0);
    EXPECT_EQ(sys_timepoint_cmp(soon, soon), 0);
    // What is left shrinks as time passes, so just after the calculation it lies above 0 and at
    // most at the full 984 ticks (30 ms is 983.04, rounded up).
    k_timeout_t left = sys_timepoint_timeout(soon);
    EXPECT_GT(left.ticks, 0);
    EXPECT_LE(left.ticks, K_MSEC(30).ticks);
    // 31 ms is 1016 ticks, past the 984 of soon, so the timepoint has run out whenever the sleep
    // lasts its full time.
    k_msleep(31);
    EXPECT_TRUE(sys_timepoint_expired(soon));
}

TEST(SimTime, SleepLastsAtLeastItsTimeout) {
    int64_t t0 = k_uptime_ticks();
    k_sleep(K_TICKS(100));
    // Just the lower bound is checked: a loaded host may wake the thread late, but waking early
    // would break the rule that waits round up.
    EXPECT_GE(k_uptime_ticks() - t0, 100);
}

// ---------------------------------------------------------------------------
// Timers.

TEST(SimTimer, PeriodicTimerFiresAsAnInterruptAtItsRate) {
    k_timer timer;
    k_timer_init(&timer, count_expiry, nullptr);
    expiries = 0;
    // At 1024 per second, 100 ms should give about 102 expiries. The bounds of 60 and 140 leave
    // room for a busy host.
    k_timer_start(&timer, K_TICKS(32), K_TICKS(32)); // 1024 per second
    k_msleep(100);
    // The timer is a local variable, so it has to be stopped before the test returns; a running
    // one would still be in use after its storage is gone. Copying the count after the stop makes
    // both bounds judge the same number.
    k_timer_stop(&timer);
    int n = expiries;
    EXPECT_GE(n, 60);
    EXPECT_LE(n, 140);
    EXPECT_TRUE(expiry_in_isr);
    EXPECT_TRUE(expiry_off_main);
}

TEST(SimTimer, OneShotFiresOnceAndCountsStatus) {
    k_timer timer;
    k_timer_init(&timer, count_expiry, nullptr);
    expiries = 0;
    // A period of K_NO_WAIT means no repetition. The 20 ms sleep after the first expiry is four
    // times the duration, long enough for a wrong second expiry to show.
    k_timer_start(&timer, K_MSEC(5), K_NO_WAIT);
    ASSERT_TRUE(eventually([] { return expiries == 1; }));
    k_msleep(20);
    EXPECT_EQ(expiries, 1);
    // Reading the status returns the expiries since the last read and resets them, so the first
    // call gives 1 and the next 0.
    EXPECT_EQ(k_timer_status_get(&timer), 1u);
    EXPECT_EQ(k_timer_status_get(&timer), 0u);
}

TEST(SimTimer, ForeverDurationDoesNotStart) {
    k_timer timer;
    k_timer_init(&timer, count_expiry, count_stop);
    expiries = 0;
    stops = 0;
    // With a duration of K_FOREVER the start has no effect, although a valid period is given. The
    // later stop therefore finds nothing to stop and must not run the stop function.
    k_timer_start(&timer, K_FOREVER, K_TICKS(32));
    k_msleep(20);
    EXPECT_EQ(expiries, 0);
    k_timer_stop(&timer);
    EXPECT_EQ(stops, 0); // it was never running
}

TEST(SimTimer, StopEndsExpiriesAndRunsStopFunctionOnce) {
    k_timer timer;
    k_timer_init(&timer, count_expiry, count_stop);
    expiries = 0;
    stops = 0;
    k_timer_start(&timer, K_NO_WAIT, K_TICKS(32));
    ASSERT_TRUE(eventually([] { return expiries >= 3; }));
    k_timer_stop(&timer);
    // Read after k_timer_stop has returned: from then on no expiry may arrive, so the count must
    // still be the same 20 ms later.
    int at_stop = expiries;
    k_msleep(20);
    EXPECT_EQ(expiries, at_stop);
    // The second stop meets a timer that is no longer running, so stops stays at 1 instead of
    // reaching 2.
    k_timer_stop(&timer);
    EXPECT_EQ(stops, 1);
}

TEST(SimTimer, InterruptLockHoldsOffExpiry) {
    k_timer timer;
    k_timer_init(&timer, count_expiry, nullptr);
    expiries = 0;
    k_timer_start(&timer, K_NO_WAIT, K_TICKS(32));
    // Waiting for a first expiry proves that the timer runs; without it a timer that had not
    // started would pass the locked check below.
    ASSERT_TRUE(eventually([] { return expiries > 0; }));
    unsigned key = irq_lock();
    int locked_at = expiries;
    k_busy_wait(50000); // keeps the lock, as spinning does on the board
    // Read before the unlock, because a held-off expiry may arrive as soon as the lock is released
    // and would spoil the comparison.
    int after = expiries;
    irq_unlock(key);
    EXPECT_EQ(after, locked_at);
    EXPECT_TRUE(eventually([&] { return expiries > after; }));
    k_timer_stop(&timer);
    // The 48 missed periods are skipped, not fired in a burst.
    EXPECT_LT(expiries - after, 30);
}

TEST(SimIrq, NestedLockReleasesAtOutermostUnlock) {
    k_timer timer;
    k_timer_init(&timer, count_expiry, nullptr);
    expiries = 0;
    k_timer_start(&timer, K_NO_WAIT, K_TICKS(32));
    ASSERT_TRUE(eventually([] { return expiries > 0; }));
    unsigned outer = irq_lock();
    unsigned inner = irq_lock();
    // The key records the state before the call: 0 for not locked, non-zero for already locked.
    // Unlocking with the inner key therefore restores a locked state, and the outer key is the one
    // that opens it.
    EXPECT_EQ(outer, 0u);
    EXPECT_NE(inner, outer);
    irq_unlock(inner);
    int held = expiries;
    k_busy_wait(20000);
    EXPECT_EQ(expiries, held); // still locked after the inner unlock
    irq_unlock(outer);
    EXPECT_TRUE(eventually([&] { return expiries > held; }));
    k_timer_stop(&timer);
}

// Shared at namespace scope because a timer function receives just its timer, so the semaphore
// cannot be handed to it. Each test that uses it initialises it again.
k_sem timer_sem;
void give_timer_sem(k_timer *) {
    k_sem_give(&timer_sem);
}

TEST(SimIrq, BlockingWaitGivesUpTheInterruptLock) {
    // On the board a thread's interrupt lock only applies while it runs:
    // sleeping with interrupts locked lets the timer interrupt in.
    k_sem_init(&timer_sem, 0, 1);
    k_timer timer;
    k_timer_init(&timer, give_timer_sem, nullptr);
    // The lock is taken before the timer starts, so the semaphore can be given only if the wait
    // itself lets the timer thread in. The 2000 ms limit turns a failure into an error code
    // instead of a hang.
    unsigned key = irq_lock();
    k_timer_start(&timer, K_MSEC(5), K_NO_WAIT);
    EXPECT_EQ(k_sem_take(&timer_sem, K_MSEC(2000)), 0);
    // Back from the wait the lock is held again: no expiry gets in.
    expiries = 0;
    // The one-shot has already expired, so the same object can be set up again with another
    // function. In the 20 ms of spinning about 20 periods pass, and none may be counted.
    k_timer_init(&timer, count_expiry, nullptr);
    k_timer_start(&timer, K_NO_WAIT, K_TICKS(32));
    k_busy_wait(20000);
    EXPECT_EQ(expiries, 0);
    irq_unlock(key);
    EXPECT_TRUE(eventually([] { return expiries > 0; }));
    k_timer_stop(&timer);
}

// The test initialises the semaphore with a count of 0, so this take cannot succeed at once and
// would have to wait, which is what must kill the process.
void block_in_isr(k_timer *) {
    k_sem_take(&timer_sem, K_FOREVER);
}

TEST(SimIrqDeathTest, BlockingInAnInterruptIsFatal) {
    // The threadsafe style runs the program afresh for the child instead of just forking, since a
    // fork would not carry the timer thread along. The long sleep inside keeps the child alive
    // until the timer fires; if it outlives that, the death test fails.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            k_sem_init(&timer_sem, 0, 1);
            static k_timer timer;
            k_timer_init(&timer, block_in_isr, nullptr);
            k_timer_start(&timer, K_NO_WAIT, K_NO_WAIT);
            k_msleep(5000);
        },
        "would block in an interrupt handler");
}

TEST(SimIrqDeathTest, UnlockWithoutLockIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Key 0 is what an outermost irq_lock returns, so the key is plausible here and it is the
    // absent lock that must be noticed.
    EXPECT_DEATH(irq_unlock(0), "without a matching irq_lock");
}

// ---------------------------------------------------------------------------
// Events.

TEST(SimEvent, ResetDiscardsEventsSetBeforeTheWait) {
    k_event ev;
    k_event_init(&ev);
    k_event_post(&ev, 1);
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_NO_WAIT), 1u);
    EXPECT_EQ(k_event_wait(&ev, 1, true, K_MSEC(20)), 0u);
    EXPECT_EQ(k_event_test(&ev, UINT32_MAX), 0u);
}

TEST(SimEvent, PostSetClearAndMaskedSet) {
    k_event ev;
    k_event_init(&ev);
    // Each call returns the events from before its change. Bits go 0, 5, 7 (5 with 2 added), then
    // 8 as set replaces them. The masked set may touch bit 0 alone, so 3 adds just 1 and gives 9;
    // clearing 8 leaves 1.
    EXPECT_EQ(k_event_post(&ev, 0x5), 0u);
    EXPECT_EQ(k_event_post(&ev, 0x2), 0x5u);
    EXPECT_EQ(k_event_set(&ev, 0x8), 0x7u); // replaces
    EXPECT_EQ(k_event_set_masked(&ev, 0x3, 0x1), 0x8u);
    EXPECT_EQ(k_event_clear(&ev, 0x8), 0x9u);
    EXPECT_EQ(k_event_test(&ev, UINT32_MAX), 0x1u);
    EXPECT_EQ(k_event_wait(&ev, 0x6, false, K_NO_WAIT), 0u); // none of them
    EXPECT_EQ(k_event_wait(&ev, 0x3, false, K_NO_WAIT), 0x1u);
}

TEST(SimEvent, WaitWakesOnPostFromAnotherThread) {
    k_event ev;
    k_event_init(&ev);
    k_event_post(&ev, 1);
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        // The wait below discards earlier events, so a post made before it began would be lost and
        // the wait would last forever. Event 1, posted beforehand, is outside the mask and cannot
        // end it either.
        ASSERT_TRUE(waiting_on(&ev));
        posted = true;
        k_event_post(&ev, 4);
    });
    uint32_t got = k_event_wait(&ev, 4 | 8, true, K_FOREVER);
    EXPECT_TRUE(posted);
    EXPECT_EQ(got, 4u);
    poster.join();
}

TEST(SimEvent, WaitAllNeedsEveryEvent) {
    k_event ev;
    k_event_init(&ev);
    k_event_post(&ev, 1);
    // One of the two events is set, yet the timeout yields 0 and not the partial match. Without a
    // reset event 1 stays set, so the later post of 2 completes the set, whether it comes before
    // or during the second wait.
    EXPECT_EQ(k_event_wait_all(&ev, 3, false, K_MSEC(10)), 0u);
    std::thread poster([&] {
        k_msleep(10);
        k_event_post(&ev, 2);
    });
    EXPECT_EQ(k_event_wait_all(&ev, 3, false, K_FOREVER), 3u);
    poster.join();
}

TEST(SimEvent, ClearAfterPostCannotTakeBackTheWake) {
    k_event ev;
    k_event_init(&ev);
    std::atomic<uint32_t> got{99};
    std::thread waiter([&] { got = k_event_wait(&ev, 1, false, K_FOREVER); });
    ASSERT_TRUE(waiting_on(&ev));
    k_event_post(&ev, 1);
    // The clear may run before the woken thread does, so the result has to be settled at the
    // moment of the post. A waiter that looked at the events again would find 0 and sleep on.
    k_event_clear(&ev, 1);
    waiter.join();
    EXPECT_EQ(got, 1u);
}

// ---------------------------------------------------------------------------
// Semaphores.

TEST(SimSem, CountsUpToItsLimit) {
    k_sem sem;
    ASSERT_EQ(k_sem_init(&sem, 1, 2), 0);
    k_sem_give(&sem);
    k_sem_give(&sem); // beyond the limit: ignored
    EXPECT_EQ(k_sem_count_get(&sem), 2u);
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), 0);
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), 0);
    // An empty semaphore gives -EBUSY when the caller will not wait and -EAGAIN when a wait has
    // timed out. Initialising refuses a limit of 0 and a start count above the limit.
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), -EBUSY);
    EXPECT_EQ(k_sem_take(&sem, K_MSEC(10)), -EAGAIN);
    EXPECT_EQ(k_sem_init(&sem, 0, 0), -EINVAL);
    EXPECT_EQ(k_sem_init(&sem, 3, 2), -EINVAL);
}

TEST(SimSem, TakeWakesOnGiveAndResetFailsWaiters) {
    K_SEM_DEFINE(sem, 0, 1);
    std::thread giver([&] {
        k_msleep(10);
        k_sem_give(&sem);
    });
    EXPECT_EQ(k_sem_take(&sem, K_FOREVER), 0);
    giver.join();

    // Nobody gives: only a reset ends the wait, whenever it begins.
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread taker([&] {
        result = k_sem_take(&sem, K_FOREVER);
        done = true;
    });
    // A reset fails the threads waiting at that moment, and the taker may not have begun yet, so
    // the reset is repeated until the taker reports back. A single early one would leave it
    // waiting forever.
    while (!done) {
        k_sem_reset(&sem);
        k_msleep(1);
    }
    taker.join();
    EXPECT_EQ(result, -EAGAIN);
    EXPECT_EQ(k_sem_count_get(&sem), 0u);
}

// ---------------------------------------------------------------------------
// Mutexes.

TEST(SimMutex, RecursiveForTheOwnerOnly) {
    k_mutex m;
    k_mutex_init(&m);
    EXPECT_EQ(k_mutex_unlock(&m), -EINVAL);
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    // The owner's second lock returns at once even with K_FOREVER, and has to be matched by a
    // second unlock.
    ASSERT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    // Ownership belongs to a thread, so each try runs on a new one. It attempts the unlock first,
    // which a non-owner must not manage, then the lock, and gives back a lock it did get so the
    // mutex ends as it was.
    auto other_try = [&](k_timeout_t timeout) {
        int lock_result = 0;
        int unlock_result = 0;
        std::thread t([&] {
            unlock_result = k_mutex_unlock(&m);
            lock_result = k_mutex_lock(&m, timeout);
            if (lock_result == 0) {
                k_mutex_unlock(&m);
            }
        });
        t.join();
        return std::pair(lock_result, unlock_result);
    };
    EXPECT_EQ(other_try(K_NO_WAIT), std::pair(-EBUSY, -EPERM));
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(other_try(K_MSEC(10)), std::pair(-EAGAIN, -EPERM)); // still held once
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    // Just the lock result matters here: with the mutex free, the foreign unlock fails with
    // -EINVAL instead of -EPERM.
    EXPECT_EQ(other_try(K_NO_WAIT).first, 0);
    EXPECT_EQ(k_mutex_unlock(&m), -EINVAL);
}

TEST(SimMutex, WaiterGetsItWhenReleased) {
    K_MUTEX_DEFINE(m);
    ASSERT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    std::atomic<bool> released{false};
    std::atomic<bool> order_ok{false};
    std::thread t([&] {
        EXPECT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
        order_ok = released.load();
        k_mutex_unlock(&m);
    });
    k_msleep(10);
    // Set before the unlock, so the other thread can read true only if its lock came after the
    // release. The sleep before it gives that thread time to block.
    released = true;
    k_mutex_unlock(&m);
    t.join();
    EXPECT_TRUE(order_ok);
}

// ---------------------------------------------------------------------------
// Message queues.

TEST(SimMsgq, FirstInFirstOutAcrossTheWrap) {
    uint16_t buffer[3];
    k_msgq q;
    k_msgq_init(&q, reinterpret_cast<char *>(buffer), sizeof(uint16_t), 3);
    uint16_t v;
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), -ENOMSG);
    EXPECT_EQ(k_msgq_peek(&q, &v), -ENOMSG);
    uint16_t next_in = 100;
    uint16_t next_out = 100;
    // The first round puts in three and takes two; the later ones refill two. So 100 to 108 go in,
    // eight come out in the rounds and the last one in the final drain, leaving both counters at
    // 109.
    for (int round = 0; round < 4; round++) {
        while (k_msgq_num_free_get(&q) > 0) {
            ASSERT_EQ(k_msgq_put(&q, &next_in, K_NO_WAIT), 0);
            next_in++;
        }
        EXPECT_EQ(k_msgq_num_used_get(&q), 3u);
        uint16_t extra = 1;
        EXPECT_EQ(k_msgq_put(&q, &extra, K_NO_WAIT), -ENOMSG);
        // A full queue answers -ENOMSG without waiting and -EAGAIN after a timed wait. The value 1
        // must not get in either way; the order checks would catch it.
        EXPECT_EQ(k_msgq_put(&q, &extra, K_MSEC(5)), -EAGAIN);
        ASSERT_EQ(k_msgq_peek(&q, &v), 0);
        EXPECT_EQ(v, next_out);
        // Take two, leaving one, so the next round wraps around the ring.
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
            EXPECT_EQ(v, next_out++);
        }
    }
    while (k_msgq_get(&q, &v, K_NO_WAIT) == 0) {
        EXPECT_EQ(v, next_out++);
    }
    EXPECT_EQ(next_out, next_in);
    EXPECT_EQ(k_msgq_get(&q, &v, K_MSEC(5)), -EAGAIN);
}

TEST(SimMsgq, BlockedSenderAndReceiverWake) {
    K_MSGQ_DEFINE(q, sizeof(int), 1, alignof(int));
    int one = 1;
    int two = 2;
    // Fills the single slot, so the sender has to block until the get below frees it. The two
    // messages must still come out in the order 1, 2.
    ASSERT_EQ(k_msgq_put(&q, &one, K_NO_WAIT), 0);
    std::atomic<int> put_result{99};
    std::thread sender([&] { put_result = k_msgq_put(&q, &two, K_FOREVER); });
    k_msleep(10);
    int v = 0;
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
    EXPECT_EQ(v, 1);
    sender.join();
    EXPECT_EQ(put_result, 0);
    EXPECT_EQ(k_msgq_get(&q, &v, K_FOREVER), 0);
    EXPECT_EQ(v, 2);

    std::thread receiver([&] {
        int got = 0;
        EXPECT_EQ(k_msgq_get(&q, &got, K_FOREVER), 0);
        EXPECT_EQ(got, 7);
    });
    k_msleep(10);
    int seven = 7;
    EXPECT_EQ(k_msgq_put(&q, &seven, K_NO_WAIT), 0);
    receiver.join();
}

TEST(SimMsgq, PurgeEmptiesAndFailsBlockedSenders) {
    K_MSGQ_DEFINE(q, 1, 2, 1);
    char c = 'a';
    k_msgq_put(&q, &c, K_NO_WAIT);
    k_msgq_put(&q, &c, K_NO_WAIT);
    std::atomic<int> put_result{99};
    std::thread sender([&] { put_result = k_msgq_put(&q, &c, K_FOREVER); });
    k_msleep(20); // the sender is blocked on the full queue by then
    k_msgq_purge(&q);
    sender.join();
    // A purge fails the blocked sender instead of letting it use the freed space, so its message
    // is not queued and the count stays 0.
    EXPECT_EQ(put_result, -ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
}

// ---------------------------------------------------------------------------
// Threads.

TEST(SimThread, CurrentThreadKnowsItsStackAndPriority) {
    int local = 0;
    auto inside = [](const k_thread *t, const void *p) {
        // Compared as integers, since ordering pointers into unrelated objects has no defined
        // result in C++. The end of the stack is exclusive.
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= t->stack_info.start && a < t->stack_info.start + t->stack_info.size;
    };
    k_tid_t self = k_current_get();
    EXPECT_EQ(self, k_current_get());
    EXPECT_TRUE(inside(self, &local));
    int before = k_thread_priority_get(self);
    k_thread_priority_set(self, 14);
    EXPECT_EQ(k_thread_priority_get(self), 14);
    // Puts the old priority back, because later tests run on this same thread.
    k_thread_priority_set(self, before);

    // A thread started with std::thread gets its own identity and stack range too, and that range
    // must not contain the first thread's local.
    std::thread other([&] {
        int other_local = 0;
        k_tid_t t = k_current_get();
        EXPECT_NE(t, self);
        EXPECT_TRUE(inside(t, &other_local));
        EXPECT_FALSE(inside(t, &local));
    });
    other.join();
}

} // namespace
