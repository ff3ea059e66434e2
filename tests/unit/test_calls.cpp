// Calls of bytecode functions as programs see them: frames of every size
// bound through the short path and the general one, locals that start
// unbound whatever an earlier frame left on the value stack, the C-stack
// and value-stack limits, list sorting with keys called at each comparison,
// and the small-integer operators the interpreter works out itself.
#include <gtest/gtest.h>

#include <string>

#include "py/pystack.h"
#include "py/runtime.h"

#include "tests/unit/support/program.h"

namespace {

struct eval_case_t {
    const char *setup;
    const char *expr;
    const char *expected;
};

class Calls : public ProgramTest<> {
protected:
    template <size_t N> void expect_all(const eval_case_t (&cases)[N]) {
        for (const auto &c : cases) {
            EXPECT_EQ(eval(c.setup, c.expr), c.expected) << c.setup << "\n" << c.expr;
        }
    }
};

TEST_F(Calls, FramesOfEverySizeBindTheirParameters) {
    // Up to three parameters and sixteen state words the frame comes from
    // the first two bytes of the code; more parameters, more locals,
    // defaults or cells take the general binding.
    const eval_case_t cases[] = {
        {"def f():\n    return 7", "f()", "7"},
        {"def f(a):\n    return a", "f(1)", "1"},
        {"def f(a, b):\n    return (a, b)", "f(1, 2)", "(1, 2)"},
        {"def f(a, b, c):\n    return (c, b, a)", "f(1, 2, 3)", "(3, 2, 1)"},
        {"def f(a, b, c, d, e):\n    return (a, b, c, d, e)", "f(1, 2, 3, 4, 5)",
         "(1, 2, 3, 4, 5)"},
        {"def f(a, b=5):\n    return (a, b)", "f(1, 2), f(3)", "((1, 2), (3, 5))"},
        {"def f(a, b):\n    c = a + b\n    return lambda: c\n", "f(1, 2)()", "3"},
        {"def f(a):\n    b = c = d = e = g = h = i = j = k = m = n = p = q = r = s = a\n"
         "    return (a, b, s, (c, d, (e, g, (h, i, (j, k, (m, n, (p, q)))))))",
         "f(4)", "(4, 4, 4, (4, 4, (4, 4, (4, 4, (4, 4, (4, 4, (4, 4)))))))"},
        {"def f(a, b, c):\n    return a", "f(1, 2, c=3)", "1"},
        {"def f(*a):\n    return a", "f(), f(1, 2)", "((), (1, 2))"},
    };
    expect_all(cases);
}

TEST_F(Calls, WrongArgumentCountsStillRaise) {
    EXPECT_EQ(exec("def f(a, b):\n    pass\nf(1)"),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(exec("def f():\n    pass\nf(1)"),
              "TypeError: function takes 0 positional arguments but 1 were given");
    EXPECT_EQ(exec("def f(a):\n    pass\nf(1, 2)"),
              "TypeError: function takes 1 positional arguments but 2 were given");
}

TEST_F(Calls, LocalsStartUnboundOverAReusedValueStack) {
    // The first call leaves its values in the value-stack words that the
    // next frame reuses; the second function's locals must still be unbound,
    // in a small frame and in one past the words cleared without a loop.
    const char *fill =
        "def fill(a, b, c):\n"
        "    x0 = x1 = x2 = x3 = x4 = x5 = x6 = x7 = x8 = x9 = x10 = x11 = a\n"
        "    return (b, c, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11)\n";
    EXPECT_EQ(exec(std::string(fill) +
                   "def small(a):\n    if a:\n        v = 1\n    return v\n"
                   "fill(1, 2, 3)\nsmall(0)"),
              "NameError: local variable referenced before assignment");
    EXPECT_EQ(exec(std::string(fill) +
                   "def big(a):\n    if a:\n        v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = 1\n"
                   "    return v0\nfill(1, 2, 3)\nbig(0)"),
              "NameError: local variable referenced before assignment");
}

TEST_F(Calls, ExceptionsPassThroughCallsAndReleaseTheirFrames) {
    EXPECT_EQ(eval("def inner(a):\n    return 1 // a\n"
                   "def outer(a):\n    return inner(a) + 1\n"
                   "def run():\n    try:\n        outer(0)\n    except ZeroDivisionError:\n"
                   "        return outer(1)\n",
                   "run()"),
              "2");
    EXPECT_EQ(ku_pystack_usage(), 0u);
}

TEST_F(Calls, DeepRecursionStopsAtTheCStackLimit) {
    ku_stack_set_limit(ku_stack_usage() + 48 * 1024);
    EXPECT_EQ(exec("def r(n):\n    return r(n + 1)\nr(0)"),
              "RuntimeError: maximum recursion depth exceeded");
    // Caught in Python, the error leaves the interpreter usable.
    EXPECT_EQ(eval("def r(n):\n    return r(n + 1)\n"
                   "def run():\n    try:\n        r(0)\n    except RuntimeError as e:\n"
                   "        return str(e)\n",
                   "run()"),
              "'maximum recursion depth exceeded'");
    EXPECT_EQ(ku_pystack_usage(), 0u);
}

TEST_F(Calls, WithoutAStackLimitTheValueStackRunsOut) {
    // A limit of 0 means none is set: the value stack is what ends it.
    ku_stack_set_limit(0);
    EXPECT_EQ(exec("def r(n):\n    return r(n + 1)\nr(0)"), "RuntimeError: pystack exhausted");
    EXPECT_EQ(ku_pystack_usage(), 0u);
}

TEST_F(Calls, SortOrdersWithAndWithoutKeys) {
    const eval_case_t cases[] = {
        {"v = [5, -3, 0, 1073741823, -1073741824, 2, 2]", "sorted(v)",
         "[-1073741824, -3, 0, 2, 2, 5, 1073741823]"},
        {"v = [5, -3, 0, 2]", "sorted(v, reverse=True)", "[5, 2, 0, -3]"},
        {"v = [3, 1 << 40, -(1 << 40), 2.5, True, -1]", "sorted(v)",
         "[-1099511627776, -1, True, 2.5, 3, 1099511627776]"},
        {"v = [3, -7, 5, -1]", "sorted(v, key=abs)", "[-1, 3, 5, -7]"},
        {"v = [3, -7, 5, -1]", "sorted(v, key=lambda x: -x)", "[5, 3, -1, -7]"},
        {"v = [(1, 'b'), (0, 'c'), (2, 'a')]", "sorted(v, key=lambda t: t[1], reverse=True)",
         "[(0, 'c'), (1, 'b'), (2, 'a')]"},
        {"v = [10, 9, 100, 1]", "sorted(v, key=str)", "[1, 10, 100, 9]"},
        {"class K:\n    def __init__(self, m):\n        self.m = m\n"
         "    def key(self, x):\n        return x % self.m\nv = [7, 5, 9, 3]",
         "sorted(v, key=K(5).key)", "[5, 7, 3, 9]"},
        {"v = [4, 1, 3]\nv.sort(key=lambda x: x * 2)", "v", "[1, 3, 4]"},
    };
    expect_all(cases);
}

TEST_F(Calls, SortKeyIsCalledAtEachComparison) {
    // Keys are not kept between comparisons: a list of n items sees more
    // than n key calls.
    EXPECT_EQ(eval("calls = [0]\ndef key(x):\n    calls[0] += 1\n    return x\n"
                   "v = [(i * 7919) % 101 for i in range(101)]\nv.sort(key=key)\n",
                   "calls[0] > len(v), v == list(range(101))"),
              "(True, True)");
}

TEST_F(Calls, SortKeyErrorsReachTheCaller) {
    EXPECT_EQ(exec("sorted([2, 1], key=3)"), "TypeError: 'int' object isn't callable");
    EXPECT_EQ(exec("def key(x):\n    raise ValueError(x)\nsorted([2, 1], key=key)"),
              "ValueError: 1");
    EXPECT_EQ(exec("sorted([2, 'a'])").rfind("TypeError: unsupported types for __lt__", 0), 0u);
    EXPECT_EQ(ku_pystack_usage(), 0u);
}

TEST_F(Calls, SmallIntegerOperatorsMatchTheRuntime) {
    // Operands come from variables so nothing is folded at compile time;
    // each result must be what the general operator gives, also where it
    // leaves the small-integer range.
    const eval_case_t cases[] = {
        {"a = 1 << 15\nb = 1 << 15", "a * b, -a * b, a * -b", "(1073741824, -1073741824, -1073741824)"},
        {"a = 46341\nb = 46341", "a * b", "2147488281"},
        {"a = 1 << 29\nb = 2", "a * b, -a * b", "(1073741824, -1073741824)"},
        {"a = -7\nb = 3", "a % b, -a % b, a % -b, -a % -b", "(2, 1, -1, -2)"},
        {"a = -(1 << 30)\nb = 7", "a % b, a % 1, 0 % b", "(6, 0, 0)"},
        {"a = -6\nb = 255", "a & b, a | 1, a ^ -1, a & -a", "(250, -5, 5, 2)"},
        {"a = 3\nb = 3", "a == b, a != b, a == -b, a != -b", "(True, False, False, True)"},
        {"a = 5\na *= 3\na %= 4\na |= 8\na &= 10\na ^= 3", "a", "9"},
    };
    expect_all(cases);
    EXPECT_EQ(exec("a = 7\nb = 0\na % b"), "ZeroDivisionError: division by zero");
}

} // namespace
