// Supervisor pieces that stand on their own: the background-callback queue,
// auto-reload's trigger and quiet period, the tick clocks and safe-mode
// requests in the saved word.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {

// The port's kernel objects (the wake event, the tick timer) exist after
// port_init, as on the board.
class PortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
    }
};
// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto *const port_environment = ::testing::AddGlobalTestEnvironment(new PortEnvironment);

// The log keeps values in the order the callbacks ran. The callback nodes are passed to the queue
// by address, so they have static storage and outlive the test that adds them.
std::vector<int> ran;
background_callback_t cb_a, cb_b, cb_self;

// The pointer argument carries a small integer by value and is never dereferenced.
void record(void *data) {
    ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

bool keep_readding;

// Adds its own node again while that node is being run. The flag lets a test break the chain; left
// true, each pass would queue another run.
void readd_self(void *data) {
    record(data);
    if (keep_readding) {
        background_callback_add(&cb_self, readd_self, data);
    }
}

// Queues cb_b and then tries to run the queue from within a pass. Were the inner call to run it, 2
// would already be in the log when the outer pass returns.
void nested_run(void *data) {
    record(data);
    // Inside a callback the queue is not run again.
    background_callback_add(&cb_b, record, reinterpret_cast<void *>(2));
    background_callback_run_all();
}

class BackgroundTest : public ::testing::Test {
protected:
    // The log and the queue are globals that outlive the fixture, so leftovers from one test would
    // show up in the next.
    void SetUp() override {
        ran.clear();
        background_callback_reset();
    }
};

// The second add of cb_a finds it already queued, giving one run and not two. Order follows the
// first add, and a further pass finds nothing left.
TEST_F(BackgroundTest, AddingTwiceRunsOnce) {
    background_callback_add(&cb_a, record, reinterpret_cast<void *>(1));
    background_callback_add(&cb_a, record, reinterpret_cast<void *>(1));
    background_callback_add(&cb_b, record, reinterpret_cast<void *>(2));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    background_callback_run_all();
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(BackgroundTest, ReaddingItselfRunsAtTheNextPass) {
    keep_readding = true;
    background_callback_add(&cb_self, readd_self, reinterpret_cast<void *>(7));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{7}));
    // Cleared before the second pass, so the run queued by the first pass still happens but adds
    // no successor, and the third pass leaves the log at two entries.
    keep_readding = false;
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{7, 7}));
    background_callback_run_all();
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(BackgroundTest, RunAllInsideACallbackDoesNothing) {
    background_callback_add(&cb_a, nested_run, reinterpret_cast<void *>(1));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// Adding still works while callbacks are prevented: the entry waits in the queue and runs at the
// first pass after the matching allow.
TEST_F(BackgroundTest, PreventHoldsCallbacksBack) {
    background_callback_prevent();
    background_callback_add(&cb_a, record, reinterpret_cast<void *>(1));
    background_callback_run_all();
    EXPECT_TRUE(ran.empty());
    background_callback_allow();
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

TEST_F(BackgroundTest, AddedFromAnotherThreadRunsOnTheCaller) {
    std::thread::id runner;
    // The callback must convert to a plain function pointer, so its lambda cannot capture runner.
    // A static pointer can be used without a capture.
    static std::thread::id *runner_ptr;
    runner_ptr = &runner;
    std::thread t([] {
        background_callback_add(
            &cb_a, [](void *) { *runner_ptr = std::this_thread::get_id(); }, nullptr);
    });
    // Joining first guarantees the add has finished before the queue is run. If the callback never
    // ran, runner would keep its default id, which matches no running thread, and the check would
    // fail.
    t.join();
    background_callback_run_all();
    EXPECT_EQ(runner, std::this_thread::get_id());
}

// A trigger made while disabled or suspended leaves nothing pending, so a new one is made after
// the resume. The state is global, hence the reset and disable at the end.
TEST(Reload, TriggerNeedsEnabledAndNotSuspended) {
    autoreload_disable();
    autoreload_reset();
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());

    autoreload_enable();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);

    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready()); // not quiet for 750 ms yet
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    autoreload_disable();
}

TEST(Reload, ReadyOnlyAfterTheQuietPeriodAndNotWhileSuspended) {
    autoreload_enable();
    autoreload_trigger();
    std::this_thread::sleep_for(std::chrono::milliseconds(AUTORELOAD_QUIET_MS + 100));
    // Suspending after the quiet period has passed makes the suspension the only reason for not
    // being ready. The pending reload survives it, since resuming is enough to make it ready
    // without another trigger.
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
    // A later trigger moves the time stamp: quiet again from now.
    autoreload_trigger();
    EXPECT_FALSE(autoreload_ready());
    autoreload_reset();
    autoreload_disable();
}

// Both clocks are read around the same sleep, so oversleeping lengthens both readings alike. The 5
// ms tolerance leaves room for rounding and for the gap between the paired reads.
TEST(Ticks, MillisecondsFollowTheHostClock) {
    uint64_t start = supervisor_ticks_ms64();
    auto host_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t elapsed = supervisor_ticks_ms64() - start;
    auto host_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         host_start)
                       .count();
    // 1024 raw ticks a second still make 1000 ms a second.
    EXPECT_NEAR(static_cast<double>(elapsed), static_cast<double>(host_ms), 5.0);
}

TEST(SafeMode, RequestIsHonouredOnce) {
    safe_mode_on_next_reset(SAFE_MODE_NO_HEAP);
    // The reason sits just above the lowest byte of the word: a reason of 3, for example, would
    // give 0xAD0003AF.
    EXPECT_EQ(port_get_saved_word(), 0xAD0000AFu | (SAFE_MODE_NO_HEAP << 8));
    // This call uses up the request, so the word must be checked before it. It also sets what
    // get_safe_mode reports until the next wait, which finds no reason and returns SAFE_MODE_NONE.
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NO_HEAP);
    // The reason bits are cleared: the next start offers the window and
    // boots normally (the window keeps the word it found).
    EXPECT_EQ(port_get_saved_word(), 0xAD0000AFu);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NONE);
    // The saved word is shared state, so it is zeroed to keep this test's value from reaching
    // later code.
    port_set_saved_word(0);
}

} // namespace
