// Non-local return: handlers across nested calls, re-raising, the jump
// callbacks of the region being left, the Python-stack mark and the
// callee-saved registers of the frame that pushed the handler.
#include <gtest/gtest.h>

#include <vector>

#include "py/nlr.h"
#include "py/state.h"

namespace {

class Nlr : public ::testing::Test {
  protected:
    void SetUp() override {
        KU_STATE_THREAD(nlr_top) = nullptr;
        KU_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        KU_STATE_THREAD(pystack_cur) = nullptr;
    }
    void TearDown() override {
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(KU_STATE_THREAD(nlr_jump_callback_top), nullptr);
    }
};

int sentinel_a;
int sentinel_b;
// Always true; read at run time so the compiler sees a path that returns.
volatile bool raising = true;

[[gnu::noinline]] void raise_at_depth(int depth, void *val) {
    if (depth == 0) {
        if (raising) {
            nlr_jump(val);
        }
        return;
    }
    raise_at_depth(depth - 1, val);
    asm volatile("" ::: "memory"); // keeps the recursion from becoming a loop
}

TEST_F(Nlr, RaiseThroughNestedCallsReachesHandler) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        raise_at_depth(20, &sentinel_a);
        FAIL() << "nlr_jump returned";
    } else {
        EXPECT_EQ(nlr.ret_val, &sentinel_a);
        // The jump unlinked the handler.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
    }
}

TEST_F(Nlr, NormalExitPopsOwnHandler) {
    nlr_buf_t outer;
    nlr_buf_t inner;
    ASSERT_EQ(nlr_push(&outer), 0u);
    ASSERT_EQ(nlr_push(&inner), 0u);
    EXPECT_EQ(KU_STATE_THREAD(nlr_top), &inner);
    EXPECT_EQ(inner.prev, &outer);
    nlr_pop();
    EXPECT_EQ(KU_STATE_THREAD(nlr_top), &outer);
    nlr_pop();
}

[[gnu::noinline]] void *catch_and_reraise(void *val, bool *inner_caught) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        raise_at_depth(3, val);
    }
    *inner_caught = true;
    // Re-raise to the next handler out, as a handler that does not want it.
    nlr_jump(nlr.ret_val);
}

TEST_F(Nlr, InnerHandlerCatchesFirstThenReraisesOutward) {
    nlr_buf_t outer;
    bool inner_caught = false;
    if (nlr_push(&outer) == 0) {
        catch_and_reraise(&sentinel_b, &inner_caught);
        FAIL() << "re-raise returned";
    } else {
        EXPECT_TRUE(inner_caught);
        EXPECT_EQ(outer.ret_val, &sentinel_b);
    }
}

[[gnu::noinline]] void nested_round(int depth) {
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            raise_at_depth(depth, &sentinel_a);
        } else {
            EXPECT_EQ(inner.ret_val, &sentinel_a);
            EXPECT_EQ(KU_STATE_THREAD(nlr_top), &outer);
        }
        raise_at_depth(depth, &sentinel_b);
    } else {
        EXPECT_EQ(outer.ret_val, &sentinel_b);
    }
}

TEST_F(Nlr, HandlersWorkAgainAfterAJump) {
    for (int depth = 0; depth < 3; depth++) {
        nested_round(depth);
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
    }
}

// Callback nodes carry an id; the log records the order they ran in.
struct logged_node_t {
    nlr_jump_callback_node_t node;
    int id;
};
std::vector<int> *callback_log;

void log_callback(nlr_jump_callback_node_t *node) {
    callback_log->push_back(reinterpret_cast<logged_node_t *>(node)->id);
}

[[gnu::noinline]] void push_two_and_raise() {
    logged_node_t first;
    first.id = 1;
    nlr_push_jump_callback(&first.node, log_callback);
    logged_node_t second;
    second.id = 2;
    nlr_push_jump_callback(&second.node, log_callback);
    raise_at_depth(2, &sentinel_a);
}

// The region is entered one frame below the node pushed before it: a node
// and a handler in the same frame have no defined address order.
[[gnu::noinline]] void region_with_two_callbacks() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        push_two_and_raise();
    }
    EXPECT_EQ(nlr.ret_val, &sentinel_a);
}

TEST_F(Nlr, JumpRunsOnlyTheCallbacksInsideTheRegionMostRecentFirst) {
    std::vector<int> log;
    callback_log = &log;
    logged_node_t outside;
    outside.id = 0;
    nlr_push_jump_callback(&outside.node, log_callback);
    region_with_two_callbacks();
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    // The node from before the handler is still linked, and runs when popped.
    EXPECT_EQ(KU_STATE_THREAD(nlr_jump_callback_top), &outside.node);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(log, (std::vector<int>{2, 1, 0}));
}

TEST_F(Nlr, PoppedCallbackRunsOnlyWhenAsked) {
    std::vector<int> log;
    callback_log = &log;
    logged_node_t a;
    a.id = 7;
    logged_node_t b;
    b.id = 8;
    nlr_push_jump_callback(&a.node, log_callback);
    nlr_push_jump_callback(&b.node, log_callback);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(KU_STATE_THREAD(nlr_jump_callback_top), &a.node);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(log, (std::vector<int>{7}));

    // A popped callback is not run again by a later jump.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        nlr_jump(&sentinel_a);
    }
    EXPECT_EQ(log, (std::vector<int>{7}));
}

TEST_F(Nlr, JumpReleasesThePythonStackToTheHandlersMark) {
    uint8_t pystack[64];
    KU_STATE_THREAD(pystack_cur) = pystack + 8;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        KU_STATE_THREAD(pystack_cur) = pystack + 40;
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            KU_STATE_THREAD(pystack_cur) = pystack + 56;
            raise_at_depth(1, &sentinel_a);
        }
        EXPECT_EQ(KU_STATE_THREAD(pystack_cur), pystack + 40);
        raise_at_depth(1, &sentinel_a);
    }
    EXPECT_EQ(KU_STATE_THREAD(pystack_cur), pystack + 8);
    KU_STATE_THREAD(pystack_cur) = nullptr;
}

// Uses many registers and stack so that the callee-saved registers of the
// caller are surely overwritten before the jump.
[[gnu::noinline]] unsigned clobber_and_raise(unsigned seed, int depth) {
    unsigned a = seed * 3 + 1, b = seed ^ 0x5a5a, c = seed + 77, d = seed * seed, e = ~seed;
    for (int i = 0; i < 10; i++) {
        a = a * 31 + b;
        b = b * 17 ^ c;
        c = c + d * 13;
        d = d ^ (e << 3);
        e = e * 7 + a;
    }
    if (depth == 0) {
        if (raising) {
            nlr_jump(&sentinel_a);
        }
        return a;
    }
    return clobber_and_raise(a ^ b ^ c ^ d ^ e, depth - 1) + a;
}

TEST_F(Nlr, CallerRegistersSurviveTheJump) {
    // Values the compiler keeps in callee-saved registers across the calls.
    volatile unsigned source = 12345;
    unsigned v1 = source + 1, v2 = source * 2, v3 = source ^ 0xffff, v4 = source - 7;
    unsigned long long v5 = static_cast<unsigned long long>(source) << 20;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        clobber_and_raise(v1 + v2, 5);
        FAIL();
    }
    EXPECT_EQ(v1, 12346u);
    EXPECT_EQ(v2, 24690u);
    EXPECT_EQ(v3, 12345u ^ 0xffffu);
    EXPECT_EQ(v4, 12338u);
    EXPECT_EQ(v5, 12345ull << 20);
}

} // namespace
