// The VM's jump budget (built into the sanitizer and fuzzing builds): every
// jump spends one unit; once spent, each later jump raises, so that no loop
// outlives it, not even one whose handler catches the error.
#include "tests/unit/support/program.h"

namespace {

class JumpBudgetTest : public ProgramTest<> {
protected:
    void SetUp() override {
        if (!kuvio_jump_budget) {
            GTEST_SKIP() << "this build has no jump budget";
        }
        ProgramTest<>::SetUp();
    }
    void TearDown() override {
        KU_STATE_VM(jump_budget) = 0;
        ProgramTest<>::TearDown();
    }
};

constexpr const char *EXHAUSTED = "RuntimeError: jump budget exhausted";

TEST_F(JumpBudgetTest, EndlessLoopsEnd) {
    struct {
        const char *src;
    } cases[] = {
        {"while True:\n    pass\n"},
        {"i = 0\nwhile i >= 0:\n    i += 1\n"},
        {"class I:\n    def __iter__(self):\n        return self\n"
         "    def __next__(self):\n        return 1\nfor x in I():\n    pass\n"},
        // the handler catches the error, but the outer loop's next jump
        // raises again
        {"while True:\n    try:\n        while True:\n            pass\n"
         "    except RuntimeError:\n        pass\n"},
        {"while True:\n    try:\n        continue\n    finally:\n        pass\n"},
        {"def g():\n    while True:\n        yield 1\nfor v in g():\n    pass\n"},
    };
    for (const auto &c : cases) {
        KU_STATE_VM(jump_budget) = 1000;
        EXPECT_EQ(exec(c.src), EXHAUSTED) << c.src;
    }
}

TEST_F(JumpBudgetTest, LoopsWithinTheBudgetRun) {
    // 100 iterations take about two jumps each.
    KU_STATE_VM(jump_budget) = 1000;
    EXPECT_EQ(eval("n = 0\nfor i in range(100):\n    n += i\n", "n"), "4950");
    EXPECT_GT(KU_STATE_VM(jump_budget), 1u);
}

TEST_F(JumpBudgetTest, NoBudgetMeansNoLimit) {
    KU_STATE_VM(jump_budget) = 0;
    EXPECT_EQ(eval("n = 0\nwhile n < 50000:\n    n += 1\n", "n"), "50000");
    EXPECT_EQ(KU_STATE_VM(jump_budget), 0u);
}

TEST_F(JumpBudgetTest, SpentAtTheLastJump) {
    // A loop of 10 iterations: count the jumps it spends, then give it
    // exactly that many and one fewer.
    const char *loop = "i = 0\nwhile i < 10:\n    i += 1\n";
    KU_STATE_VM(jump_budget) = 100000;
    ASSERT_EQ(exec(loop), "");
    uint32_t spent = 100000 - KU_STATE_VM(jump_budget);
    ASSERT_GT(spent, 10u);
    KU_STATE_VM(jump_budget) = spent + 1;
    EXPECT_EQ(exec(loop), "");
    KU_STATE_VM(jump_budget) = spent;
    EXPECT_EQ(exec(loop), EXHAUSTED);
}

} // namespace
