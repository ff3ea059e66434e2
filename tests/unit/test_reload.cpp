// A running program is stopped by an auto-reload trigger at its next jump
// and ends with the reload result; a delay keeps time with the host clock
// and ends early when an exception becomes pending.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "py/kuhal.h"
#include "py/pystack.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "tests/unit/support/interpreter.h"

namespace {

class PortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
    }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment object, so it must not be deleted here.
const auto *const port_environment = ::testing::AddGlobalTestEnvironment(new PortEnvironment);

class Reload : public InterpreterTest<64 * 1024, true> {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        ku_pystack_init(pystack, pystack + sizeof pystack);
        autoreload_enable();
    }
    void TearDown() override {
        // A test may end with a reload still pending, as the first one does; without this the next
        // program could be stopped by it.
        autoreload_reset();
        autoreload_disable();
        InterpreterTest::TearDown();
    }
    alignas(8) static inline uint8_t pystack[4096];
};

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST_F(Reload, TriggerFromAnotherThreadStopsARunningProgram) {
    // The program loops forever, so only this trigger lets pyexec_buffer return. The sleep gives
    // the loop time to start.
    std::thread usb([] {
        std::this_thread::sleep_for(milliseconds(100));
        autoreload_trigger();
    });
    static const char source[] = "n = 0\nwhile True:\n    n += 1\n";
    pyexec_result_t result = {};
    int rc = pyexec_buffer(source, sizeof(source) - 1, 0, &result);
    usb.join();
    EXPECT_EQ(rc, PYEXEC_RESULT_RELOAD);
    EXPECT_EQ(result.return_code, PYEXEC_RESULT_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_TRUE(autoreload_pending());
    // The loop really ran until the trigger.
    ku_obj_t n = ku_load_global(qstr_from_str("n"));
    EXPECT_GT(ku_obj_small_int_value(n), 0);
}

TEST_F(Reload, SuspendedTriggerDoesNotStopTheProgram) {
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    static const char source[] = "total = 0\nfor i in range(1000):\n    total += i\n";
    pyexec_result_t result = {};
    EXPECT_EQ(pyexec_buffer(source, sizeof(source) - 1, 0, &result), 0);
    // The sum of 0 to 999 is 999 * 1000 / 2 = 499500, reached only if no jump of the loop was cut
    // short.
    EXPECT_EQ(ku_load_global(qstr_from_str("total")), ku_obj_new_small_int(499500));
    // Undoes the suspension so that it does not carry over into later tests.
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
}

TEST_F(Reload, DelayKeepsTimeAndEndsEarlyWhenInterrupted) {
    auto start = steady_clock::now();
    ku_hal_delay_ms(0);
    ku_hal_delay_ms(150);
    auto elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    // Allows 5 ms less than the requested 150 for clock rounding; the upper bound is loose to
    // tolerate a busy host.
    EXPECT_GE(elapsed, 145);
    EXPECT_LT(elapsed, 1000);

    std::thread key([] {
        std::this_thread::sleep_for(milliseconds(50));
        // The exception is made pending before the wake-up, so the delay finds it when it wakes
        // instead of going back to sleep.
        ku_sched_keyboard_interrupt();
        port_wake_main_task();
    });
    start = steady_clock::now();
    ku_hal_delay_ms(5000);
    elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    key.join();
    EXPECT_LT(elapsed, 2000);
    EXPECT_TRUE(ku_hal_is_interrupted());
    // The delay returns with the interrupt still pending, so it is cleared here before teardown.
    ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

} // namespace
