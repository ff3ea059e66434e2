// Exception objects: creation under memory pressure, attributes, the printed
// forms, tracebacks with print limits, chained exceptions and cycles, and the
// raise functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/kuprint.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

#include "tests/unit/support/interpreter.h"

namespace {

// Shared fixture: each test starts from the interpreter state that the base class sets up, with
// the file name for traceback frames already interned.
class Exceptions : public InterpreterTest<> {
  protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        // Interned after the base set-up, because a qstr belongs to the interpreter state that the
        // base prepares.
        file = qstr_from_str("main.py");
    }
    void TearDown() override {
        // Each nlr_push must have been undone, by nlr_pop or by a raise, before a test ends. A
        // buffer still linked here would point into a stack frame that is gone. The check comes
        // before the base tear-down, while the thread state is still in place.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        InterpreterTest::TearDown();
    }
    qstr file = 0;
};

// The length comes from strlen, so a text with an embedded NUL ends there. The result is a qstr
// word if the text is already interned, otherwise a string object, so tests must not assume
// either. Malformed UTF-8 raises.
ku_obj_t str(const char *s) {
    return ku_obj_new_str(s, std::strlen(s));
}

// A limit of 0 prints each recorded frame, a positive limit keeps that many of the outermost
// frames, and a negative one that many of the innermost.
std::string printed_exception(ku_obj_t exc, ku_int_t limit = 0) {
    capture_t out;
    ku_obj_print_exception_with_limit(&out.print, exc, limit);
    return out.text();
}

// Leaving dest[0] as KU_OBJ_VOID asks for a load. An unknown name does not raise: the slot stays
// KU_OBJ_VOID and that is what the caller gets back.
ku_obj_t load_attr(ku_obj_t exc, qstr attr) {
    ku_obj_t dest[2] = {KU_OBJ_VOID, KU_OBJ_VOID};
    ku_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

// Stores an attribute; returns the exception raised, or KU_OBJ_VOID.
ku_obj_t store_attr(ku_obj_t exc, qstr attr, ku_obj_t value, bool *stored = nullptr) {
    // The marker in the first slot turns the attribute call into a store of the second slot. The
    // handler reports a completed store by setting dest[0] to KU_OBJ_VOID.
    ku_obj_t dest[2] = {KU_OBJ_MARKER, value};
    nlr_buf_t nlr;
    // nlr_push returns 0 when the buffer is set up and returns again with a nonzero value if
    // something below raises. Only the normal path calls nlr_pop, since a raise has already
    // unlinked the buffer.
    if (nlr_push(&nlr) == 0) {
        ku_obj_exception_attr(exc, attr, dest);
        nlr_pop();
        // A name that cannot be stored raises nothing, so a KU_OBJ_VOID result alone does not
        // prove that the store happened. A caller who needs to know passes this flag; it is left
        // untouched when an exception is raised.
        if (stored != nullptr) {
            *stored = dest[0] == KU_OBJ_VOID;
        }
        return KU_OBJ_VOID;
    }
    return KU_OBJ_FROM_PTR(nlr.ret_val);
}

// The argument array behind the initializer list lives only until the end of the caller's full
// expression. The tests read the arguments later, so they rely on the exception not pointing into
// that array.
ku_obj_t new_exc(const ku_obj_type_t *type, std::initializer_list<ku_obj_t> args = {}) {
    return ku_obj_new_exception_args(type, args.size(), args.begin());
}

// ---------------------------------------------------------------------------
// Printed forms.

TEST_F(Exceptions, ValueErrorWithAndWithoutArgument) {
    ku_obj_t bare = ku_obj_new_exception(&ku_type_ValueError);
    ku_obj_exception_add_traceback(bare, file, 3, qstr_from_str("<module>"));
    EXPECT_EQ(printed_exception(bare),
              "Traceback (most recent call last):\n"
              "  File \"main.py\", line 3, in <module>\n"
              "ValueError: \n");

    ku_obj_t with_x = new_exc(&ku_type_ValueError, {str("x")});
    // Without any recorded frame the "Traceback" heading is left out as well, and only the type
    // and message line is printed.
    EXPECT_EQ(printed_exception(with_x), "ValueError: x\n");
    // The repr shows the arguments as a tuple, so a single one keeps its trailing comma, while the
    // str form is the bare argument without quotes.
    EXPECT_EQ(text_of(with_x, PRINT_REPR), "ValueError('x',)");
    EXPECT_EQ(text_of(with_x, PRINT_STR), "x");
    EXPECT_EQ(text_of(bare, PRINT_STR), "");
    EXPECT_EQ(text_of(bare, PRINT_REPR), "ValueError()");
}

TEST_F(Exceptions, ArgumentsPrintAsTupleUnlessThereIsOne) {
    ku_obj_t two = new_exc(&ku_type_KeyError, {str("k"), ku_obj_new_small_int(3)});
    EXPECT_EQ(text_of(two, PRINT_EXC), "KeyError: ('k', 3)");
    EXPECT_EQ(text_of(two, PRINT_STR), "('k', 3)");
    // A user subclass has written its own name already.
    EXPECT_EQ(text_of(two, static_cast<ku_print_kind_t>(PRINT_EXC | PRINT_EXC_SUBCLASS)), ": ('k', 3)");
    // With the subclass flag both forms drop the type name, but the exception form keeps the ": "
    // separator and the repr form starts directly with the parenthesis.
    EXPECT_EQ(text_of(two, static_cast<ku_print_kind_t>(PRINT_REPR | PRINT_EXC_SUBCLASS)), "('k', 3)");
}

TEST_F(Exceptions, OSErrorForms) {
    struct Case {
        std::vector<ku_obj_t> args;
        const char *expected;
    };
    // The errno form needs one or two arguments and a known number: {2} gives the looked-up text,
    // and {2, 'msg'} adds the second argument after a colon. Whatever does not fit falls back to
    // the general rule of a bare single argument or a tuple.
    const Case cases[] = {
        {{ku_obj_new_small_int(2)}, "OSError: [Errno 2] No such file or directory"},
        {{ku_obj_new_small_int(2), str("msg")}, "OSError: [Errno 2] No such file or directory: msg"},
        {{ku_obj_new_small_int(30)}, "OSError: [Errno 30] Read-only filesystem"},
        // No descriptive text, but a name.
        {{ku_obj_new_small_int(11)}, "OSError: [Errno 11] EAGAIN"},
        // No text at all: the single argument.
        {{ku_obj_new_small_int(9999)}, "OSError: 9999"},
        {{str("plain")}, "OSError: plain"},
        // Three arguments: always the tuple.
        {{ku_obj_new_small_int(2), str("m"), str("f")}, "OSError: (2, 'm', 'f')"},
    };
    for (const Case &c : cases) {
        ku_obj_t exc = ku_obj_new_exception_args(&ku_type_OSError, c.args.size(), c.args.data());
        EXPECT_EQ(text_of(exc, PRINT_EXC), c.expected);
    }
    // Only exactly OSError uses the errno form.
    ku_obj_t timeout = new_exc(&ku_type_TimeoutError, {ku_obj_new_small_int(2)});
    EXPECT_EQ(text_of(timeout, PRINT_EXC), "TimeoutError: 2");
}

// ---------------------------------------------------------------------------
// Tracebacks.

TEST_F(Exceptions, PrintLimitsSelectFramesMostRecentLast) {
    ku_obj_t exc = ku_obj_new_exception(&ku_type_RuntimeError);
    // Recorded innermost first, as the frames are left.
    ku_obj_exception_add_traceback(exc, file, 30, qstr_from_str("inner"));
    ku_obj_exception_add_traceback(exc, file, 20, qstr_from_str("middle"));
    // A null block name marks a frame without one; its printed line ends after the line number,
    // with no ", in ..." part.
    ku_obj_exception_add_traceback(exc, file, 10, KU_QSTRnull);
    const std::string outer = "  File \"main.py\", line 10\n";
    const std::string middle = "  File \"main.py\", line 20, in middle\n";
    const std::string inner = "  File \"main.py\", line 30, in inner\n";
    const std::string head = "Traceback (most recent call last):\n";
    const std::string tail = "RuntimeError: \n";
    struct Case {
        ku_int_t limit;
        std::string frames;
    };
    const Case cases[] = {
        {0, outer + middle + inner}, {1, outer},          {2, outer + middle},
        {5, outer + middle + inner}, {-1, inner},         {-2, middle + inner},
        {-9, outer + middle + inner},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed_exception(exc, c.limit), head + c.frames + tail) << "limit " << c.limit;
    }
}

TEST_F(Exceptions, TracebackGrowsOneTripleAtATime) {
    ku_obj_t exc = ku_obj_new_exception(&ku_type_ValueError);
    size_t n;
    size_t *values;
    // A new exception has no traceback record yet; asking for it must still work and report zero
    // words.
    ku_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);
    for (size_t i = 0; i < 5; i++) {
        ku_obj_exception_add_traceback(exc, file, 100 + i, KU_QSTRnull);
        // Fetched again on each pass, because growing the traceback may move the record and leave
        // an older pointer stale.
        auto *tb = ku_obj_exception_get_native(exc)->traceback;
        EXPECT_TRUE(gc_ptr_on_heap(tb));
        // Room for exactly one more frame than used at most.
        EXPECT_GE(tb->alloc, tb->len);
        // Both len and alloc count words, not frames. A frame takes three words, so the slack of 3
        // is one frame.
        EXPECT_LE(tb->alloc, tb->len + 3u);
    }
    ku_obj_exception_get_traceback(exc, &n, &values);
    // Five frames of three words each: file, line and block name.
    ASSERT_EQ(n, 15u);
    // Frame i starts at word 3 * i, in the order of recording. For i = 2 the file is at values[6]
    // and the line, 102, at values[7].
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(values[3 * i], file);
        EXPECT_EQ(values[3 * i + 1], 100 + i);
    }
    // Resetting through __traceback__ = None empties it.
    EXPECT_EQ(store_attr(exc, KU_QSTR___traceback__, ku_const_none), KU_OBJ_VOID);
    ku_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);
    // An empty traceback reads as None, not as a traceback object without frames.
    EXPECT_EQ(load_attr(exc, KU_QSTR___traceback__), ku_const_none);
}

TEST_F(Exceptions, TracebackObjectPrintsAndStoresOnlyAsTraceback) {
    ku_obj_t exc = ku_obj_new_exception(&ku_type_ValueError);
    ku_obj_exception_add_traceback(exc, file, 1, KU_QSTRnull);
    ku_obj_t tb = load_attr(exc, KU_QSTR___traceback__);
    ASSERT_NE(tb, ku_const_none);
    char expected[64];
    // The expected text contains the address of the object itself, so it has to be built at run
    // time.
    std::snprintf(expected, sizeof(expected), "<traceback object at %p>", tb);
    EXPECT_EQ(text_of(tb, PRINT_REPR), expected);

    ku_obj_t other = ku_obj_new_exception(&ku_type_KeyError);
    // The load below must return the very same object: a stored traceback is shared between the
    // two exceptions, not duplicated.
    EXPECT_EQ(store_attr(other, KU_QSTR___traceback__, tb), KU_OBJ_VOID);
    EXPECT_EQ(load_attr(other, KU_QSTR___traceback__), tb);

    // Anything but a traceback or None is refused with a TypeError that names both the attribute
    // and the type of the offending value.
    ku_obj_t err = store_attr(other, KU_QSTR___traceback__, ku_obj_new_small_int(1));
    ASSERT_TRUE(ku_obj_exception_match(err, &ku_type_TypeError));
    EXPECT_EQ(text_of(err, PRINT_STR), "__traceback__ must be of type traceback or None, not int");
}

// ---------------------------------------------------------------------------
// Chaining.

TEST_F(Exceptions, ChainedExceptionsPrintTheEarlierOneFirst) {
    ku_obj_t first = new_exc(&ku_type_KeyError, {str("a")});
    ku_obj_exception_add_traceback(first, file, 1, KU_QSTRnull);
    const std::string first_text = "Traceback (most recent call last):\n"
                                   "  File \"main.py\", line 1\n"
                                   "KeyError: a\n";
    const std::string second_text = "ValueError: b\n";
    const std::string context_heading =
        "\nDuring handling of the above exception, another exception occurred:\n\n";
    const std::string cause_heading =
        "\nThe above exception was the direct cause of the following exception:\n\n";

    // The context is the exception being handled when this one was raised. It prints first, in
    // full with its own traceback, then the heading, then this one.
    ku_obj_t during = new_exc(&ku_type_ValueError, {str("b")});
    EXPECT_EQ(store_attr(during, KU_QSTR___context__, first), KU_OBJ_VOID);
    EXPECT_EQ(printed_exception(during), first_text + context_heading + second_text);

    // raise ... from first: the cause wins over the context.
    ku_obj_t from = new_exc(&ku_type_ValueError, {str("b")});
    // An EOFError context is set only to show that it is left out: the expected output below holds
    // nothing of it once a cause exists.
    store_attr(from, KU_QSTR___context__, ku_obj_new_exception(&ku_type_EOFError));
    EXPECT_EQ(store_attr(from, KU_QSTR___cause__, first), KU_OBJ_VOID);
    // Storing a cause also sets the suppress flag as a side effect, which is what hides the
    // context.
    EXPECT_EQ(load_attr(from, KU_QSTR___suppress_context__), ku_const_true);
    EXPECT_EQ(printed_exception(from), first_text + cause_heading + second_text);

    // raise ... from None: nothing chained.
    ku_obj_t from_none = new_exc(&ku_type_ValueError, {str("b")});
    store_attr(from_none, KU_QSTR___context__, first);
    // Storing None as the cause sets the flag too. With no cause to print and the context hidden,
    // only the exception itself remains.
    EXPECT_EQ(store_attr(from_none, KU_QSTR___cause__, ku_const_none), KU_OBJ_VOID);
    EXPECT_EQ(load_attr(from_none, KU_QSTR___cause__), ku_const_none);
    EXPECT_EQ(printed_exception(from_none), second_text);

    // The context shows again once suppression is lifted.
    store_attr(from_none, KU_QSTR___suppress_context__, ku_const_false);
    // Suppressing only hid the context; the link to it was kept, so clearing the flag is enough to
    // bring it back.
    EXPECT_EQ(printed_exception(from_none), first_text + context_heading + second_text);
}

// The two contexts form a loop. Printing a marks it and goes on to b, whose context a is already
// marked, so the walk ends there: B prints first, then the heading, then A. Starting from b gives
// the mirror image.
TEST_F(Exceptions, MutualContextsPrintEachOnce) {
    ku_obj_t a = new_exc(&ku_type_ValueError, {str("A")});
    ku_obj_t b = new_exc(&ku_type_TypeError, {str("B")});
    store_attr(a, KU_QSTR___context__, b);
    store_attr(b, KU_QSTR___context__, a);
    const std::string heading = "\nDuring handling of the above exception, another exception occurred:\n\n";
    EXPECT_EQ(printed_exception(a), "TypeError: B\n" + heading + "ValueError: A\n");
    EXPECT_EQ(printed_exception(b), "ValueError: A\n" + heading + "TypeError: B\n");
    // Printing leaves no marks behind.
    EXPECT_FALSE(ku_obj_exception_get_native(a)->marked);
    EXPECT_FALSE(ku_obj_exception_get_native(b)->marked);
}

// A chain of contexts deeper than the C stack allows: the oldest part is
// left out, the rest prints, and no exception stays marked.
TEST_F(Exceptions, AChainTooDeepForTheStackStopsWhereTheStackEnds) {
    constexpr int DEPTH = 500;
    std::vector<ku_obj_t> chain;
    // The chain is built from the oldest to the newest: exception i has i - 1 as its context, and
    // e ends up as number 499, the one that is printed.
    ku_obj_t e = new_exc(&ku_type_ValueError, {ku_obj_new_small_int(0)});
    chain.push_back(e);
    for (int i = 1; i < DEPTH; i++) {
        ku_obj_t f = new_exc(&ku_type_ValueError, {ku_obj_new_small_int(i)});
        store_attr(f, KU_QSTR___context__, e);
        chain.push_back(f);
        e = f;
    }
    std::string text;
    // The print callback receives text in pieces with explicit lengths and appends them to the
    // string. The lambda captures nothing, so it converts to the plain function pointer that
    // ku_print_t holds; the string travels through the data pointer.
    ku_print_t print = {&text, [](void *data, const char *s, size_t len) {
                            static_cast<std::string *>(data)->append(s, len);
                        }};
    // The limit belongs to the thread state and outlives this test body, so it is put back right
    // after the print.
    size_t saved_limit = KU_STATE_THREAD(stack_limit);
    // Measured from the current usage, so the printing gets about 32 KiB whatever depth the test
    // runner has already reached. That is meant to be too little for 500 nested contexts.
    ku_stack_set_limit(ku_stack_usage() + 32 * 1024);
    ku_obj_print_exception(&print, e);
    ku_stack_set_limit(saved_limit);
    const std::string last = "ValueError: " + std::to_string(DEPTH - 1) + "\n";
    // Must be an ASSERT: with a shorter text the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // Number 0 is the deepest link, reached last, so it is the first to go when the stack runs
    // out.
    EXPECT_EQ(text.find("ValueError: 0\n"), std::string::npos);
    // Checks the whole chain, including the exceptions around the point where the walk was cut. A
    // mark left behind would make a later print skip that exception.
    for (ku_obj_t x : chain) {
        EXPECT_FALSE(ku_obj_exception_get_native(x)->marked);
    }
}

TEST_F(Exceptions, LinksAcceptOnlyExceptionsOrNone) {
    ku_obj_t exc = ku_obj_new_exception(&ku_type_ValueError);
    // The small int is refused before anything changes, which the suppress flag checked further
    // down confirms: a cause that had been accepted would have set it.
    ku_obj_t err = store_attr(exc, KU_QSTR___cause__, ku_obj_new_small_int(5));
    ASSERT_TRUE(ku_obj_exception_match(err, &ku_type_TypeError));
    EXPECT_EQ(text_of(err, PRINT_STR), "__cause__ must be of type BaseException or None, not int");
    // A rejected store changes nothing.
    EXPECT_EQ(load_attr(exc, KU_QSTR___suppress_context__), ku_const_false);
    err = store_attr(exc, KU_QSTR___context__, str("s"));
    EXPECT_EQ(text_of(err, PRINT_STR), "__context__ must be of type BaseException or None, not str");
    EXPECT_EQ(load_attr(exc, KU_QSTR___context__), ku_const_none);

    // Unknown names are neither loaded nor stored.
    EXPECT_EQ(load_attr(exc, qstr_from_str("nosuch")), KU_OBJ_VOID);
    // Starts as true so that the false expected below can only have been written by store_attr.
    // The args attribute can be loaded but not stored, and the attempt raises nothing.
    bool stored = true;
    EXPECT_EQ(store_attr(exc, KU_QSTR_args, ku_const_none, &stored), KU_OBJ_VOID);
    EXPECT_FALSE(stored);
}

// ---------------------------------------------------------------------------
// Attributes and construction.

TEST_F(Exceptions, ValueArgsAndOSErrorFields) {
    // The value attribute is the first argument, or None when there is none.
    ku_obj_t stop = new_exc(&ku_type_StopIteration, {ku_obj_new_small_int(5)});
    EXPECT_EQ(load_attr(stop, KU_QSTR_value), ku_obj_new_small_int(5));
    EXPECT_EQ(load_attr(ku_obj_new_exception(&ku_type_StopIteration), KU_QSTR_value), ku_const_none);
    // Only StopIteration has a value.
    EXPECT_EQ(load_attr(new_exc(&ku_type_KeyError, {ku_obj_new_small_int(5)}), KU_QSTR_value), KU_OBJ_VOID);

    ku_obj_t args = load_attr(ku_obj_new_exception(&ku_type_KeyError), KU_QSTR_args);
    // Compared by identity: an exception without arguments hands out the shared empty tuple.
    EXPECT_EQ(args, ku_const_empty_tuple);
    EXPECT_EQ(text_of(args, PRINT_REPR), "()");

    ku_obj_t one = new_exc(&ku_type_OSError, {ku_obj_new_small_int(2)});
    EXPECT_EQ(load_attr(one, KU_QSTR_errno), ku_obj_new_small_int(2));
    // With only the number given, strerror is looked up from it. A number without a known text,
    // such as 9999, gives None.
    EXPECT_EQ(text_of(load_attr(one, KU_QSTR_strerror), PRINT_STR), "No such file or directory");
    EXPECT_EQ(load_attr(one, KU_QSTR_filename), ku_const_none);
    EXPECT_EQ(load_attr(new_exc(&ku_type_OSError, {ku_obj_new_small_int(9999)}), KU_QSTR_strerror),
              ku_const_none);

    // The arguments map by position: errno, strerror, filename, one that is skipped, filename2. A
    // subclass of OSError has these fields too, even though only OSError itself prints in the
    // errno form.
    ku_obj_t five = new_exc(&ku_type_BrokenPipeError,
                            {ku_obj_new_small_int(32), str("pipe"), str("f1"), ku_const_none, str("f2")});
    EXPECT_EQ(text_of(load_attr(five, KU_QSTR_strerror), PRINT_STR), "pipe");
    EXPECT_EQ(text_of(load_attr(five, KU_QSTR_filename), PRINT_STR), "f1");
    EXPECT_EQ(text_of(load_attr(five, KU_QSTR_filename2), PRINT_STR), "f2");
    // The fields exist on any OSError, so missing arguments read as None, while a ValueError below
    // does not know the name at all.
    ku_obj_t none = ku_obj_new_exception(&ku_type_OSError);
    EXPECT_EQ(load_attr(none, KU_QSTR_errno), ku_const_none);
    EXPECT_EQ(load_attr(none, KU_QSTR_strerror), ku_const_none);
    // Not an OSError: no errno.
    EXPECT_EQ(load_attr(new_exc(&ku_type_ValueError, {ku_obj_new_small_int(2)}), KU_QSTR_errno), KU_OBJ_VOID);
}

TEST_F(Exceptions, ConstructorRefusesKeywords) {
    // One keyword argument takes two words, the name and then its value, after the positional
    // ones, of which there are none here.
    ku_obj_t args[2] = {ku_obj_new_qstr(KU_QSTR_value), ku_obj_new_small_int(1)};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_obj_exception_make_new(&ku_type_ValueError, 0, 1, args);
        nlr_pop();
        // FAIL returns from the test, so nlr_pop has to come before it; otherwise the buffer of a
        // finished frame would stay linked.
        FAIL() << "keywords accepted";
    } else {
        ku_obj_t err = KU_OBJ_FROM_PTR(nlr.ret_val);
        EXPECT_EQ(text_of(err, PRINT_EXC), "TypeError: function doesn't take keyword arguments");
    }
}

TEST_F(Exceptions, HierarchyAndMatching) {
    struct Case {
        const ku_obj_type_t *type;
        const ku_obj_type_t *base;
        bool matches;
    };
    // KeyboardInterrupt derives from BaseException but not from Exception, so a handler for
    // Exception lets it pass. StopAsyncIteration is likewise unrelated to StopIteration despite
    // its name.
    const Case cases[] = {
        {&ku_type_ZeroDivisionError, &ku_type_ArithmeticError, true},
        {&ku_type_ZeroDivisionError, &ku_type_Exception, true},
        {&ku_type_ZeroDivisionError, &ku_type_LookupError, false},
        {&ku_type_BrokenPipeError, &ku_type_OSError, true},
        {&ku_type_KeyboardInterrupt, &ku_type_Exception, false},
        {&ku_type_KeyboardInterrupt, &ku_type_BaseException, true},
        {&ku_type_ReloadException, &ku_type_BaseException, true},
        {&ku_type_IndentationError, &ku_type_SyntaxError, true},
        {&ku_type_UnicodeError, &ku_type_ValueError, true},
        {&ku_type_FutureWarning, &ku_type_Warning, true},
        {&ku_type_NotImplementedError, &ku_type_RuntimeError, true},
        {&ku_type_StopAsyncIteration, &ku_type_StopIteration, false},
    };
    for (const Case &c : cases) {
        ku_obj_t exc = ku_obj_new_exception(c.type);
        EXPECT_EQ(ku_obj_exception_match(exc, c.base), c.matches) << qstr_str(c.type->name);
        // A class matches as its instances do.
        EXPECT_EQ(ku_obj_exception_match(KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(c.type)), c.base),
                  c.matches);
        EXPECT_TRUE(ku_obj_is_exception_instance(exc));
        EXPECT_TRUE(ku_obj_is_native_exception_instance(exc));
        EXPECT_TRUE(ku_obj_is_exception_type(KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(c.type))));
    }
    // The predicates must accept any object word and answer false, including a small int, which is
    // not a pointer to an object.
    EXPECT_FALSE(ku_obj_is_exception_instance(ku_obj_new_small_int(1)));
    EXPECT_FALSE(ku_obj_is_exception_instance(str("x")));
    EXPECT_FALSE(ku_obj_is_exception_instance(ku_const_empty_tuple));
    EXPECT_FALSE(ku_obj_is_exception_type(KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(&ku_type_tuple))));
}

// ---------------------------------------------------------------------------
// The raise functions and messages.

ku_obj_t caught(void (*raiser)()) {
    // Runs the raiser under its own handler and returns what it raised, or KU_OBJ_VOID if it
    // returned normally. The raiser is a plain function pointer, so the lambdas passed in cannot
    // capture; a value they need must come from namespace scope.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        raiser();
        nlr_pop();
        return KU_OBJ_VOID;
    }
    return KU_OBJ_FROM_PTR(nlr.ret_val);
}

// At namespace scope because the captureless lambdas below have to reach it.
std::string long_name;

TEST_F(Exceptions, RaiseFunctionsBuildTheirMessages) {
    struct Case {
        void (*raiser)();
        const char *expected;
    };
    // Exceptions raised without a message print nothing after the colon. The "plain %d text" case
    // shows that ku_raise_msg_str takes its text literally, while the _varg function expands the
    // format.
    const Case cases[] = {
        {[] { ku_raise_ZeroDivisionError(); }, "ZeroDivisionError: division by zero"},
        {[] { ku_raise_recursion_depth(); }, "RuntimeError: maximum recursion depth exceeded"},
        {[] { ku_raise_OSError(13); }, "OSError: [Errno 13] Permission denied"},
        {[] { ku_raise_OSError_errno_str(2, str("/x")); }, "OSError: [Errno 2] No such file or directory: /x"},
        {[] { ku_raise_StopIteration(KU_OBJ_VOID); }, "StopIteration: "},
        {[] { ku_raise_StopIteration(ku_obj_new_small_int(4)); }, "StopIteration: 4"},
        {[] { ku_raise_type(&ku_type_EOFError); }, "EOFError: "},
        {[] { ku_raise_msg(&ku_type_EOFError, nullptr); }, "EOFError: "},
        {[] { ku_raise_msg_str(&ku_type_ImportError, "plain %d text"); }, "ImportError: plain %d text"},
        {[] { ku_raise_TypeError_int_conversion(str("s")); }, "TypeError: can't convert str to int"},
        {[] { ku_raise_msg_varg(&ku_type_IndexError, KU_ERROR_TEXT("%q out of range"),
                                static_cast<qstr>(KU_QSTR_index)); },
         "IndexError: index out of range"},
        // The formatted text is far longer than the format: the buffer grows.
        {[] { ku_raise_msg_varg(&ku_type_IndexError, KU_ERROR_TEXT("%q out of range"),
                                qstr_from_str(long_name.c_str())); },
         nullptr},
    };
    // Set after the table is built but before any raiser runs; the lambda reads the string only
    // when it is called.
    long_name = std::string(200, 'n');
    for (const Case &c : cases) {
        ku_obj_t exc = caught(c.raiser);
        ASSERT_TRUE(ku_obj_is_exception_instance(exc));
        // A null expectation marks the case whose text depends on long_name and so has to be put
        // together here.
        std::string expected = c.expected ? c.expected : "IndexError: " + long_name + " out of range";
        EXPECT_EQ(text_of(exc, PRINT_EXC), expected);
    }
}

TEST_F(Exceptions, MessageIsAHashedString) {
    ku_obj_t exc = caught([] { ku_raise_ValueError(KU_ERROR_TEXT("division by zero")); });
    ku_obj_t arg = ku_obj_exception_get_value(exc);
    ASSERT_TRUE(ku_obj_is_str(arg));
    size_t len;
    const char *data = ku_obj_str_get_data(arg, &len);
    EXPECT_EQ(std::string(data, len), "division by zero");
    // The reported length leaves out the terminator, but one must follow the data so that it also
    // works as a C string.
    EXPECT_EQ(data[len], '\0');
    EXPECT_TRUE(ku_obj_str_equal(arg, str("division by zero")));
    // If the text happens to be interned, the argument is a qstr word with no string object behind
    // it, and there is no hash field to read.
    if (!ku_obj_is_qstr(arg)) {
        EXPECT_EQ(ku_obj_to_ptr<ku_obj_str_t>(arg)->hash,
                  qstr_compute_hash(reinterpret_cast<const uint8_t *>(data), len));
    }
}

// Fills the heap so that not one block is free; the blocks stay allocated
// until gc_deinit.
void exhaust_heap() {
    // Goes from large to small: the 1024-byte requests take the bulk, and each halving down to 16
    // fills gaps the previous size could not use. m_malloc_maybe returns null instead of raising,
    // which ends each pass.
    for (size_t size = 1024; size >= 16; size /= 2) {
        while (m_malloc_maybe(size) != nullptr) {
        }
    }
}

TEST_F(Exceptions, MemoryErrorWithAFullHeap) {
    exhaust_heap();
    // Unlike m_malloc_maybe, m_malloc raises when it finds no room.
    ku_obj_t exc = caught([] { m_malloc(100); });
    ASSERT_TRUE(ku_obj_exception_match(exc, &ku_type_MemoryError));
    EXPECT_FALSE(gc_ptr_on_heap(exc)); // the emergency object
    // Recording frames still works, in static storage.
    ku_obj_exception_add_traceback(exc, file, 7, KU_QSTRnull);
    EXPECT_EQ(printed_exception(exc),
              "Traceback (most recent call last):\n"
              "  File \"main.py\", line 7\n"
              "MemoryError: \n");
}

TEST_F(Exceptions, FullHeapDropsArgumentsAndFramesButNotTheException) {
    // The exception and its first frame have to exist before the heap is filled, so that only the
    // growth of the traceback fails.
    ku_obj_t exc = ku_obj_new_exception(&ku_type_ValueError);
    ku_obj_exception_add_traceback(exc, file, 1, KU_QSTRnull);
    exhaust_heap();
    // The traceback cannot grow: the frame is dropped, the old one stays.
    ku_obj_exception_add_traceback(exc, file, 2, KU_QSTRnull);
    size_t n;
    size_t *values;
    ku_obj_exception_get_traceback(exc, &n, &values);
    // Still three words, which is one frame, and its line is the 1 recorded first.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[1], 1u);

    // No room for the object: the emergency one, without its arguments.
    ku_obj_t arg = ku_obj_new_small_int(1);
    // Only the type survives: the KeyError prints without its argument 1. Creating an exception
    // never fails outright, so a raise always has an object to deliver.
    ku_obj_t full = ku_obj_new_exception_args(&ku_type_KeyError, 1, &arg);
    EXPECT_EQ(full, KU_OBJ_FROM_PTR(&ku_emergency_exception_obj));
    EXPECT_EQ(text_of(full, PRINT_EXC), "KeyError: ");
}

TEST_F(Exceptions, MessageWithALockedHeapIsKeptInStaticStorage) {
    // A locked heap refuses allocation even though blocks are free, so this takes the static route
    // without filling the heap.
    gc_lock();
    ku_obj_t plain = ku_obj_new_exception_msg(&ku_type_ValueError, KU_ERROR_TEXT("division by zero"));
    EXPECT_EQ(text_of(plain, PRINT_EXC), "ValueError: division by zero");
    ku_obj_t arg = ku_obj_exception_get_value(plain);
    EXPECT_FALSE(gc_ptr_on_heap(arg));
    // The argument tuple and the string inside it are separate objects, and neither may come from
    // the heap.
    EXPECT_FALSE(gc_ptr_on_heap(KU_OBJ_FROM_PTR(ku_obj_exception_get_native(plain)->args)));
    // The raise of the allocator itself.
    ku_obj_t exc = caught([] { m_malloc(16); });
    // Reached even though m_malloc raised, because caught stops the exception. Leaving the heap
    // locked would affect whatever follows.
    gc_unlock();
    EXPECT_EQ(text_of(exc, PRINT_EXC), "MemoryError: memory allocation failed, heap is locked");

    // A formatted text longer than the static storage is cut, not overrun.
    long_name = std::string(250, 'q');
    // Interned before the lock is taken, since adding a new name may itself need memory.
    qstr name = qstr_from_str(long_name.c_str());
    gc_lock();
    // The full text would be 250 + 13 = 263 bytes. At 255 it is cut after 250 letters and " out ",
    // losing "of range".
    exc = ku_obj_new_exception_msg_varg(&ku_type_IndexError, KU_ERROR_TEXT("%q out of range"), name);
    gc_unlock();
    // 255 bytes and the terminator.
    EXPECT_EQ(text_of(exc, PRINT_STR), long_name + " out ");
}

TEST_F(Exceptions, PreallocatedExceptionsNeedNoHeap) {
    // These two objects exist from the start in static storage, so they can be raised at any time,
    // even when nothing can be allocated.
    ku_obj_t kbd = KU_STATE_VM(ku_kbd_exception);
    ku_obj_t reload = KU_STATE_VM(ku_reload_exception);
    ASSERT_TRUE(ku_obj_exception_match(kbd, &ku_type_KeyboardInterrupt));
    ASSERT_TRUE(ku_obj_exception_match(reload, &ku_type_ReloadException));
    EXPECT_FALSE(gc_ptr_on_heap(kbd));
    EXPECT_FALSE(gc_ptr_on_heap(reload));

    exhaust_heap();
    ku_obj_exception_add_traceback(kbd, file, 5, qstr_from_str("<module>"));
    ku_obj_exception_add_traceback(kbd, file, 9, KU_QSTRnull);
    EXPECT_EQ(printed_exception(kbd, -1),
              "Traceback (most recent call last):\n"
              "  File \"main.py\", line 5, in <module>\n"
              "KeyboardInterrupt: \n");
    // Each use starts from an empty traceback.
    ku_obj_exception_clear_traceback(kbd);
    EXPECT_EQ(printed_exception(kbd), "KeyboardInterrupt: \n");
    // The reload exception keeps its own frames.
    ku_obj_exception_add_traceback(reload, file, 1, KU_QSTRnull);
    size_t n;
    size_t *values;
    ku_obj_exception_get_traceback(kbd, &n, &values);
    EXPECT_EQ(n, 0u);
    ku_obj_exception_get_traceback(reload, &n, &values);
    EXPECT_EQ(n, 3u);
}

TEST_F(Exceptions, StaticTracebackStopsWhenFull) {
    ku_obj_t kbd = KU_STATE_VM(ku_kbd_exception);
    // Records four frames more than the static storage holds. The surplus must be dropped without
    // an error and without overwriting earlier frames.
    for (size_t i = 0; i < KU_STATIC_TRACEBACK_FRAMES + 4; i++) {
        ku_obj_exception_add_traceback(kbd, file, i + 1, KU_QSTRnull);
    }
    size_t n;
    size_t *values;
    ku_obj_exception_get_traceback(kbd, &n, &values);
    ASSERT_EQ(n, 3 * KU_STATIC_TRACEBACK_FRAMES);
    // The innermost frames are the ones kept.
    EXPECT_EQ(values[1], 1u);
    // The line is the middle word of the last triple, hence n - 2. Lines start at 1, so the last
    // frame kept has the number KU_STATIC_TRACEBACK_FRAMES.
    EXPECT_EQ(values[n - 2], KU_STATIC_TRACEBACK_FRAMES);
}

// ---------------------------------------------------------------------------
// Errno texts.

TEST_F(Exceptions, ErrnoTexts) {
    char buf[40];
    struct Case {
        ku_obj_t number;
        size_t buf_len;
        const char *expected;
    };
    // The lookup prefers the descriptive text, then the symbolic name, then null. Number 30 shows
    // the first two: its text of 20 characters fits into 40 bytes but not into 8, where "EROFS"
    // still does. Negative numbers and objects that are not integers give null and do not raise.
    const Case cases[] = {
        {ku_obj_new_small_int(30), sizeof(buf), "Read-only filesystem"},
        {ku_obj_new_small_int(1), sizeof(buf), "Operation not permitted"},
        {ku_obj_new_small_int(28), sizeof(buf), "No space left on device"},
        // The text does not fit: the name instead.
        {ku_obj_new_small_int(30), 8, "EROFS"},
        {ku_obj_new_small_int(116), sizeof(buf), "ETIMEDOUT"},
        {ku_obj_new_small_int(9999), sizeof(buf), nullptr},
        {ku_obj_new_small_int(-2), sizeof(buf), nullptr},
        {ku_const_none, sizeof(buf), nullptr},
    };
    for (const Case &c : cases) {
        // The buffer is reused on each pass and the result may point into it, so it is compared
        // before the next lookup.
        const char *text = ku_common_errno_to_str(c.number, buf, c.buf_len);
        if (c.expected == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.expected);
        }
    }
}

// ---------------------------------------------------------------------------
// The argument types' printed forms.

TEST_F(Exceptions, StrBytesAndTupleForms) {
    struct Case {
        ku_obj_t o;
        ku_print_kind_t kind;
        const char *expected;
    };
    // Builds a bytes object by hand around the literal without copying it, which works because
    // literals outlive the test. The length is passed separately, as the data is binary.
    auto bytes = [](const char *s, size_t n) {
        auto *o = ku_obj_malloc<ku_obj_str_t>(&ku_type_bytes);
        o->data = reinterpret_cast<const uint8_t *>(s);
        o->len = n;
        return KU_OBJ_FROM_PTR(o);
    };
    // A null item array leaves the slots as None, which shows in the expected "(None,)".
    ku_obj_t one = ku_obj_new_tuple(1, nullptr);
    ku_obj_t items[2] = {str("a"), ku_obj_new_small_int(2)};
    const Case cases[] = {
        {str("it's"), PRINT_REPR, "\"it's\""},
        {str("both ' and \""), PRINT_REPR, "'both \\' and \"'"},
        {str("tab\tnl\nback\\"), PRINT_REPR, "'tab\\tnl\\nback\\\\'"},
        {str("\x01\x7f"), PRINT_REPR, "'\\x01\\x7f'"},
        {str("zw\xe2\x80\x8b!"), PRINT_REPR, "'zw\\u200b!'"},
        {str("caf\xc3\xa9"), PRINT_REPR, "'caf\xc3\xa9'"},
        {str("raw\n"), PRINT_STR, "raw\n"},
        {str("q\"\x01"), PRINT_JSON, "\"q\\\"\\u0001\""},
        {bytes("a'\x80\n", 4), PRINT_REPR, "b\"a'\\x80\\n\""},
        {bytes("xy", 2), PRINT_STR, "b'xy'"},
        {bytes("xy", 2), PRINT_RAW, "xy"},
        {one, PRINT_REPR, "(None,)"},
        {ku_obj_new_tuple(2, items), PRINT_REPR, "('a', 2)"},
        {ku_const_empty_tuple, PRINT_STR, "()"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(c.o, c.kind), c.expected);
    }
}

TEST_F(Exceptions, StrCreation) {
    // Existing interned texts come back as their qstr word.
    EXPECT_EQ(str("value"), ku_obj_new_qstr(KU_QSTR_value));
    ku_obj_t heap_str = str("not interned anywhere");
    // Guards the rest of the test: it needs a text that is not interned, so that the comparison
    // below is between two string objects by content.
    ASSERT_FALSE(ku_obj_is_qstr(heap_str));
    EXPECT_TRUE(ku_obj_is_str(heap_str));
    EXPECT_TRUE(ku_obj_str_equal(heap_str, str("not interned anywhere")));
    EXPECT_FALSE(ku_obj_str_equal(heap_str, str("not interned anywhere!")));

    // 0xC3 starts a two-byte UTF-8 sequence whose second byte is missing, so the text is refused
    // with a UnicodeError.
    ku_obj_t bad = caught([] { ku_obj_new_str("\xc3", 1); });
    EXPECT_TRUE(ku_obj_exception_match(bad, &ku_type_UnicodeError));
    ku_obj_t not_str = caught([] {
        size_t len;
        ku_obj_str_get_data(ku_obj_new_small_int(3), &len);
    });
    EXPECT_EQ(text_of(not_str, PRINT_STR), "can't convert 'int' object to str implicitly");

    vstr_t vstr;
    // Starts with room for 4 bytes so that the text of 18 has to make the buffer grow before it is
    // handed over.
    vstr_init(&vstr, 4);
    vstr_add_str(&vstr, "from a vstr buffer");
    ku_obj_t taken = ku_obj_new_str_from_vstr(&vstr);
    // The string takes over the buffer and the vstr lets go of it, so the caller must neither free
    // nor go on using the old buffer.
    EXPECT_EQ(vstr.buf, nullptr);
    size_t len;
    const char *data = ku_obj_str_get_data(taken, &len);
    EXPECT_EQ(std::string(data, len), "from a vstr buffer");
    EXPECT_EQ(data[len], '\0');
}

// ---------------------------------------------------------------------------
// Protected calls.

int protected_calls;
ku_obj_t raise_from_call(ku_obj_t arg) {
    // Counted before the raise, so the test can tell that the function really ran and was not
    // merely skipped.
    protected_calls++;
    // Does not return, which is why the function has no return statement.
    ku_raise_type_arg(&ku_type_ValueError, arg);
}
KU_DEFINE_CONST_FUN_OBJ_1(raise_from_call_obj, raise_from_call);

TEST_F(Exceptions, ProtectedCallSwallowsTheException) {
    protected_calls = 0;
    ku_call_function_1_protected(KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_fixed_t *>(&raise_from_call_obj)),
                                 ku_obj_new_small_int(1));
    EXPECT_EQ(protected_calls, 1);
    // The protected call must remove its own handler after catching the exception, or the next
    // raise would jump into a dead frame.
    EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
}

// ---------------------------------------------------------------------------
// The C-stack guard.

[[gnu::noinline]] int recurse(int depth) {
    // Checked on entry, before going one level deeper, so the exception is raised while some stack
    // is still left.
    ku_stack_check();
    if (depth > 1000000) {
        return 0; // not reached: the guard raises long before
    }
    // Makes each level use at least 256 bytes, so 64 KiB is used up after at most 256 levels.
    // Being volatile and read after the call, it also keeps the compiler from turning the
    // recursion into a loop.
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[0];
}

TEST_F(Exceptions, DeepRecursionRaisesRuntimeError) {
    // Sets the reference point from which usage is measured, so it has to come before the limit is
    // put to use.
    ku_stack_ctrl_init();
    ku_stack_set_limit(64 * 1024);
    ku_obj_t exc = caught([] { recurse(0); });
    EXPECT_EQ(text_of(exc, PRINT_EXC), "RuntimeError: maximum recursion depth exceeded");
    // The raise dropped all the nested frames, so usage is below the limit again.
    EXPECT_LT(ku_stack_usage(), 64u * 1024);
}

} // namespace
