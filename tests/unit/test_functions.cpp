// Functions, closures, bound methods and generators, driven through small
// programs compiled in a test namespace: the exact texts of argument-binding
// and generator errors, printing, the native function forms with keywords,
// bound-method equality, and calls that must not allocate.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"

#include "tests/unit/support/program.h"

namespace {

// Runs short programs given as source text and compares results as text: exec returns the text of
// the exception a program ended with, or an empty string when it ran through, and eval runs
// definitions and then prints one expression. Names a program binds stay in the test's namespace,
// so get and later evals can pick them up by name. Some tests take such objects and resume or call
// them through the runtime's C++ interface instead, and the last ones build argument arrays by
// hand for native functions.
class Functions : public ProgramTest<> {};

// The expected text is the exception's type name, a colon, a space and the message; an exception
// without a value still keeps the colon and space, as in the last generator case.
struct error_case_t {
    const char *src;
    const char *expected;
};

TEST_F(Functions, ArgumentBindingErrorsNameTheProblem) {
    // The texts follow the order of the checks. With b defaulted, f() reports 1 positional
    // argument, the required count and not the total. Missing positionals are numbered from zero
    // and the higher gap is named: f(c=3) leaves #0 and #1 open and reports #1. An unexpected
    // keyword is reported before a missing keyword-only one, and a call with no keywords at all
    // gets its own shorter message.
    const error_case_t cases[] = {
        {"def f(a, b): pass\nf(1, 2, 3)",
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {"def f(a, b=1): pass\nf()",
         "TypeError: function takes 1 positional arguments but 0 were given"},
        {"def f(a): pass\nf(1, a=2)", "TypeError: function got multiple values for argument 'a'"},
        {"def f(**kw): pass\nf(a=1, **{'a': 2})",
         "TypeError: function got multiple values for argument 'a'"},
        {"def f(*, k): pass\nf()", "TypeError: function missing keyword-only argument"},
        {"def f(*, k, **kw): pass\nf(j=1)",
         "TypeError: function missing required keyword argument 'k'"},
        {"def f(*, k): pass\nf(j=1)", "TypeError: unexpected keyword argument 'j'"},
        {"def f(a, b, c): pass\nf(c=3)",
         "TypeError: function missing required positional argument #1"},
        {"def f(a, b, c=3): pass\nf(b=2)",
         "TypeError: function missing required positional argument #0"},
        {"def f(): pass\nf(x=1)", "TypeError: unexpected keyword argument 'x'"},
        {"def f(a, *, b=2, c): pass\nf(1, b=3)",
         "TypeError: function missing required keyword argument 'c'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exec(c.src), c.expected) << c.src;
    }
}

TEST_F(Functions, EveryArgumentFormBinds) {
    const char *def = "def f(a, b=2, *c, d, e=5, **g):\n    return (a, b, c, d, e, g)\n";
    EXPECT_EQ(eval(def, "f(1, d=4)"), "(1, 2, (), 4, 5, {})");
    // The 3 replaces b's default, the surplus 4 goes into the tuple c, and h, which matches no
    // parameter, lands in g.
    EXPECT_EQ(eval(def, "f(1, 3, 4, d=6, e=7, h=8)"), "(1, 3, (4,), 6, 7, {'h': 8})");
    // Keywords may fill positional parameters in any order; b, left out, still takes its default.
    EXPECT_EQ(eval(def, "f(d=0, a=9)"), "(9, 2, (), 0, 5, {})");
}

// The lambda runs after f has returned, so x, r and k must have been captured with their bound
// values, whether they came in as a positional, a starred or a keyword-only argument.
TEST_F(Functions, CapturedParameterStartsWithTheArgument) {
    EXPECT_EQ(eval("def f(x, *r, k=1):\n    return lambda: (x, r, k)\n", "f(7, 8, k=9)()"),
              "(7, (8,), 9)");
}

TEST_F(Functions, GeneratorErrorTexts) {
    // The self-resuming cases work because x is a global: the body finds its own generator there
    // while it is running. A StopIteration raised in the body becomes a RuntimeError, while a
    // return value travels as the StopIteration's argument.
    const error_case_t cases[] = {
        {"def g():\n    yield 1\ng().send(1)",
         "TypeError: can't send non-None value to a just-started generator"},
        {"def g():\n    yield 1\n    raise StopIteration\nx = g()\nnext(x)\nnext(x)",
         "RuntimeError: generator raised StopIteration"},
        {"def g():\n    while True:\n        try:\n            yield 1\n        except "
         "GeneratorExit:\n"
         "            pass\nx = g()\nnext(x)\nx.close()",
         "RuntimeError: generator ignored GeneratorExit"},
        {"def g():\n    yield next(x)\nx = g()\nnext(x)",
         "ValueError: generator already executing"},
        {"def g():\n    yield x.pend_throw(1)\nx = g()\nnext(x)",
         "ValueError: generator already executing"},
        {"def g():\n    yield 1\n    return 5\nx = g()\nnext(x)\nx.send(None)", "StopIteration: 5"},
        {"def g():\n    yield 1\nx = g()\nnext(x)\nnext(x)", "StopIteration: "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exec(c.src), c.expected) << c.src;
    }
}

TEST_F(Functions, FinishedGeneratorAnswersNoneToEveryResumption) {
    // list() exhausts the generator, so both resumptions below meet one that has already finished.
    ASSERT_EQ(exec("def g():\n    yield 1\nx = g()\nlist(x)\n"), "");
    ku_obj_t gen = get("x");
    ku_obj_t ret = KU_OBJ_VOID;
    EXPECT_EQ(ku_obj_gen_resume(gen, ku_const_none, KU_OBJ_VOID, &ret), KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, ku_const_none);
    // Reset so that the second check cannot pass on the None left by the first resumption.
    ret = KU_OBJ_VOID;
    // This time an exception is thrown in and no value is sent; a finished generator does not
    // raise it but returns normally with None.
    EXPECT_EQ(ku_obj_gen_resume(gen, KU_OBJ_VOID, ku_obj_new_exception(&ku_type_ValueError), &ret),
              KU_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, ku_const_none);
}

TEST_F(Functions, StopIterationReturnValueReachesTheIterationProtocol) {
    // The for protocol ends with the stop value and leaves the return value
    // where `yield from` and next() find it, without a StopIteration object.
    ASSERT_EQ(exec("def g():\n    yield 1\n    return 'r'\nx = g()\n"), "");
    ku_obj_t gen = get("x");
    EXPECT_EQ(ku_iternext(gen), ku_obj_new_small_int(1));
    EXPECT_EQ(ku_iternext(gen), KU_OBJ_VOID);
    EXPECT_EQ(text_of(KU_STATE_THREAD(stop_iteration_arg), PRINT_REPR), "'r'");
}

TEST_F(Functions, PrintedForms) {
    ASSERT_EQ(exec("def fun():\n    yield 1\ndef plain():\n    pass\ng = fun()\n"), "");
    // The address differs between runs, so only its form is matched; regex_match must cover the
    // whole text, which also rules out extra output around it.
    EXPECT_TRUE(std::regex_match(text_of(get("plain"), PRINT_REPR),
                                 std::regex("<function plain at 0x[0-9a-f]+>")))
        << text_of(get("plain"), PRINT_REPR);
    EXPECT_TRUE(std::regex_match(text_of(get("g"), PRINT_REPR),
                                 std::regex("<generator object 'fun' at 0x[0-9a-f]+>")))
        << text_of(get("g"), PRINT_REPR);
    ASSERT_EQ(exec("async def co():\n    pass\nc = co()\n"), "");
    EXPECT_TRUE(std::regex_match(text_of(get("c"), PRINT_REPR),
                                 std::regex("<coroutine object 'co' at 0x[0-9a-f]+>")))
        << text_of(get("c"), PRINT_REPR);
    EXPECT_EQ(eval("", "c.__await__() is c"), "True");
    // The function and the object it returns share one type name, unlike a plain generator.
    EXPECT_EQ(eval("", "type(co).__name__, type(c).__name__"), "('coroutine', 'coroutine')");
}

TEST_F(Functions, ClosureAndBoundMethodAttributesComeFromTheFunction) {
    const char *src =
        "def outer():\n    v = 1\n    def inner():\n        return v\n    return inner\n"
        "class C:\n    def m(self):\n        pass\n";
    EXPECT_EQ(eval(src, "outer().__name__, C().m.__name__, outer().__globals__ is globals()"),
              "('inner', 'm', True)");
    EXPECT_EQ(eval(src, "type(outer()).__name__, type(C().m).__name__"),
              "('closure', 'bound_method')");
}

TEST_F(Functions, SmallClosureAndMethodCallsDoNotAllocate) {
    ASSERT_EQ(exec("def outer(a, b):\n    def inner(x, y):\n        return a + b + x + y\n"
                   "    return inner\nc = outer(1, 2)\n"
                   "class K:\n    def m(self, x):\n        return x\nbm = K().m\n"),
              "");
    ku_obj_t closure = get("c");
    ku_obj_t bound = get("bm");
    gc_info_t before, after;
    // Measured after compiling, creating the closure and binding the method, so their memory
    // counts on both sides and only the calls can make a difference.
    gc_info(&before);
    for (int i = 0; i < 50; ++i) {
        // Two cells and two arguments: four words, kept in the C frame.
        ku_obj_t r = ku_call_function_2(closure, ku_obj_new_small_int(i), ku_obj_new_small_int(1));
        // The captured 1 and 2 plus the arguments i and 1 give i + 4; for i = 10 that is 14.
        ASSERT_EQ(r, ku_obj_new_small_int(i + 4));
        // The bound method puts self in front of the one argument, so x receives i.
        ASSERT_EQ(ku_call_function_1(bound, ku_obj_new_small_int(i)), ku_obj_new_small_int(i));
    }
    gc_info(&after);
    EXPECT_EQ(after.used, before.used);
}

TEST_F(Functions, LargeClosureCallsPassEveryWord) {
    // Three cells and six words of arguments: the joined array is on the heap.
    EXPECT_EQ(eval("def outer(a, b, c):\n    def inner(x, y, *, k, m=0):\n"
                   "        return (a, b, c, x, y, k, m)\n    return inner\n",
                   "outer(1, 2, 3)(4, 5, k=6, m=7)"),
              "(1, 2, 3, 4, 5, 6, 7)");
}

// A native function with keywords: the positional values and a map over
// the keyword pairs.
ku_obj_t kw_probe(size_t n, const ku_obj_t *args, ku_map_t *kw) {
    // The last item starts as the number of keyword pairs and is replaced by the value of x if
    // that keyword was passed. Reading args[0] relies on the minimum of one positional argument
    // declared below.
    ku_obj_t items[3] = {ku_obj_new_small_int(static_cast<ku_int_t>(n)), args[0],
                         ku_obj_new_small_int(static_cast<ku_int_t>(kw->used))};
    ku_map_elem_t *x = ku_map_lookup(kw, ku_obj_new_qstr(qstr_from_str("x")), KU_MAP_LOOKUP);
    if (x != nullptr) {
        items[2] = x->value;
    }
    return ku_obj_new_tuple(3, items);
}
KU_DEFINE_CONST_FUN_OBJ_KW(kw_probe_obj, 1, kw_probe);

ku_obj_t var_sum(size_t n, const ku_obj_t *args) {
    ku_int_t s = 0;
    for (size_t i = 0; i < n; i++) {
        // Items are unpacked without a type check, so callers must pass small integers.
        s += ku_obj_small_int_value(args[i]);
    }
    return ku_obj_new_small_int(s);
}
// The 2 is the least number of positional arguments; the function takes no keywords.
KU_DEFINE_CONST_FUN_OBJ_VAR(var_sum_obj, 2, var_sum);

TEST_F(Functions, NativeFunctionsWithKeywordsSeeThePairsAsAMap) {
    ku_obj_t fun = KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_var_t *>(&kw_probe_obj));
    ku_obj_t args[5] = {ku_obj_new_small_int(1), ku_obj_new_small_int(2),
                        ku_obj_new_qstr(qstr_from_str("y")), ku_obj_new_small_int(3),
                        ku_obj_new_qstr(qstr_from_str("x"))};
    // Calls take one flat array: the positionals first, then each keyword's name followed by its
    // value. Here that is 1, 2, y=3, x=4.
    ku_obj_t all[6] = {args[0], args[1], args[2], args[3], args[4], ku_obj_new_small_int(4)};
    // Two positionals and two pairs use all six words: n is 2, the first argument is 1, and x is
    // found as 4.
    EXPECT_EQ(text_of(ku_call_function_n_kw(fun, 2, 2, all), PRINT_REPR), "(2, 1, 4)");
    // The counts decide how much of the array is read, so the same array now gives one positional
    // and an empty map, and the item stays 0.
    EXPECT_EQ(text_of(ku_call_function_n_kw(fun, 1, 0, all), PRINT_REPR), "(1, 1, 0)");
    EXPECT_NE(raised_text([&] { ku_call_function_n_kw(fun, 0, 0, all); }), "");
}

TEST_F(Functions, NativeFunctionsWithoutKeywordsRefuseThem) {
    ku_obj_t sum = KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_var_t *>(&var_sum_obj));
    ku_obj_t args[4] = {ku_obj_new_small_int(1), ku_obj_new_small_int(2),
                        ku_obj_new_qstr(qstr_from_str("k")), ku_obj_new_small_int(3)};
    EXPECT_EQ(ku_call_function_n_kw(sum, 2, 0, args), ku_obj_new_small_int(3));
    EXPECT_NE(raised_text([&] { ku_call_function_n_kw(sum, 1, 0, args); }), "");
    // Two positionals satisfy the minimum, so only the pair k=3 can cause this refusal; the call
    // above fails on the count alone.
    EXPECT_NE(raised_text([&] { ku_call_function_n_kw(sum, 2, 1, args); }), "");
}

} // namespace
