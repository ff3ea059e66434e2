// The builtins module, module objects, import and the core modules sys, gc
// and kuvio, exercised through the same calls the interpreter makes: names
// are resolved with ku_load_global and called with ku_call_function_n_kw.
// Imports of files run over a small in-memory filesystem registered through
// the import and reader seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"

#include "tests/unit/support/interpreter.h"

namespace {

// Only for values that fit the small-int form. Two such objects with the same value are the same
// handle, so tests can compare results with EXPECT_EQ. Values such as 1LL << 40 go through
// ku_obj_new_int_from_ll instead.
ku_obj_t I(ku_int_t v) {
    return ku_obj_new_small_int(v);
}

qstr Q(const char *s) {
    return qstr_from_str(s);
}

// The text is interned first, so asking twice for the same characters gives the same handle. That
// is why an attribute can be checked with EXPECT_EQ against S("builtins") and not only by its
// text.
ku_obj_t S(const char *s) {
    return ku_obj_new_qstr(qstr_from_str(s));
}

// Types and modules are passed here by address, and the cast drops a const that the object handle
// can't carry. Comparing the result with EXPECT_EQ is therefore a test of identity.
ku_obj_t obj(const void *p) {
    return KU_OBJ_FROM_PTR(const_cast<void *>(p));
}

std::string repr(ku_obj_t o) {
    return text_of(o, PRINT_REPR);
}

ku_obj_t tuple(std::initializer_list<ku_obj_t> items) {
    return ku_obj_new_tuple(items.size(), items.begin());
}

// Calls the built-in [name] with positional [args] and then (name, value)
// keyword pairs. The argument array is a plain one: a raise skips
// destructors.
ku_obj_t call(const char *name, std::initializer_list<ku_obj_t> args,
              std::initializer_list<std::pair<const char *, ku_obj_t>> kw = {}) {
    // The lookup is part of the call, so an unknown name raises NameError from here, through the
    // same path as an error in the function itself.
    ku_obj_t fun = ku_load_global(Q(name));
    // The slots are not bounds-checked: the positional arguments plus twice the keyword pairs must
    // fit in 16.
    ku_obj_t all[16];
    size_t n = 0;
    for (ku_obj_t a : args) {
        all[n++] = a;
    }
    // Each keyword takes two slots, name then value, after all positional arguments, while the
    // count passed below is in pairs. For max(t, key=f) the array is t, 'key', f with counts 1 and
    // 1.
    for (auto &p : kw) {
        all[n++] = S(p.first);
        all[n++] = p.second;
    }
    return ku_call_function_n_kw(fun, args.size(), kw.size(), all);
}

// The repr of the call's result, or the "Type: message" of what it raised.
std::string call_text(const char *name, std::initializer_list<ku_obj_t> args,
                      std::initializer_list<std::pair<const char *, ku_obj_t>> kw = {}) {
    // The result leaves the lambda through this variable. When the call raises, the assignment is
    // never reached and the text from raised_text is returned; an empty text from raised_text
    // means that nothing was raised. An error raised while taking the repr is reported the same
    // way.
    std::string out;
    std::string err = raised_text([&] { out = repr(call(name, args, kw)); });
    return err.empty() ? out : err;
}

// The items an iterable yields, each in repr form, between brackets.
std::string items_text(ku_obj_t iterable) {
    std::string out = "[";
    ku_obj_t iter = ku_getiter(iterable, nullptr);
    ku_obj_t item;
    // KU_OBJ_VOID marks the end of the iteration and is not an item. Nothing here catches a raise,
    // so the iterables given to this helper must run to their end without one.
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        // The string starts as the single character "[", so a longer one already holds an item and
        // needs a separator.
        if (out.size() > 1) {
            out += ", ";
        }
        out += repr(item);
    }
    return out + "]";
}

// Builds an empty dict directly in the object heap, for use as a namespace. The map has to be
// initialised here before the dict is handed to exec or eval, and it grows as names are stored.
ku_obj_dict_t *new_dict() {
    auto *d = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
    ku_map_init(&d->map, 0);
    return d;
}

// A missing key gives KU_OBJ_VOID and does not raise, so a test can also assert that a name was
// not stored.
ku_obj_t dict_value(ku_obj_dict_t *d, const char *key) {
    ku_map_elem_t *elem = ku_map_lookup(&d->map, S(key), KU_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KU_OBJ_VOID;
}

// Looks in the dict that sys.modules exposes. Built-in modules are importable without an entry
// there, so false does not mean that an import would fail.
bool is_loaded(const char *name) {
    return ku_map_lookup(&KU_STATE_VM(ku_loaded_modules_dict).map, S(name), KU_MAP_LOOKUP) != nullptr;
}

// ---------------------------------------------------------------------------
// The in-memory filesystem: a path is a file when it is a key, a directory
// when some key lies below it.

std::map<std::string, std::string> &files() {
    // A function-local static, because the stat and open hooks are plain functions that can't
    // carry a test's own state. It outlives each test, which is why SetUp clears it.
    static std::map<std::string, std::string> f;
    return f;
}

ku_import_stat_t fake_stat(const char *path) {
    std::string p(path);
    // An exact key is tested first, so a path that is both a key and a prefix of other keys counts
    // as a file.
    if (files().count(p)) {
        return KU_IMPORT_STAT_FILE;
    }
    for (auto &entry : files()) {
        // The slash is part of the compared prefix, so "a" is a directory because of "a/b.py" but
        // not because of "ab.py". A key shorter than the prefix simply compares unequal.
        if (entry.first.compare(0, p.size() + 1, p + "/") == 0) {
            return KU_IMPORT_STAT_DIR;
        }
    }
    return KU_IMPORT_STAT_NO_EXIST;
}

// Second half of the in-memory filesystem: fake_stat tells the importer what exists, and this
// gives the reader its bytes. An unknown name raises, so the reader is never left without a
// source.
void fake_open(ku_reader_t *reader, qstr filename) {
    auto it = files().find(qstr_str(filename));
    if (it == files().end()) {
        ku_raise_OSError(2);
    }
    // The reader works on the bytes inside the map's string and must not free them. An entry
    // therefore has to stay unchanged while its file is being read.
    ku_reader_new_mem(reader, reinterpret_cast<const uint8_t *>(it->second.data()), it->second.size(),
                      KU_READER_MEM_NOT_OWNED);
}

// Fixture that adds a Python stack and the in-memory filesystem to the base interpreter. The base
// is set up first and torn down last, so the hooks and the stack checks run while the interpreter
// state still exists.
class Builtins : public InterpreterTest<128 * 1024> {
  protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        // The stack is given as a start and an end address. Setting it up again for each test
        // makes the usage start from zero, which TearDown relies on when it expects zero at the
        // end.
        ku_pystack_init(pystack, pystack + sizeof pystack);
        files().clear();
        // Both hooks are needed for a file import: this one finds the file and the next one opens
        // it. TearDown resets both, so they don't stay registered after the test.
        ku_import_set_stat(fake_stat);
        ku_reader_set_file_opener(fake_open);
    }
    void TearDown() override {
        // Every path releases its handlers and its Python-stack arrays.
        EXPECT_EQ(KU_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(ku_pystack_usage(), 0u);
        ku_import_set_stat(nullptr);
        ku_reader_set_file_opener(nullptr);
        InterpreterTest::TearDown();
    }
    // Runs [src] as a file in the __main__ namespace.
    std::string exec_text(const char *src) {
        return raised_text([&] { call("exec", {S(src)}); });
    }
    // One static buffer serves every test of the fixture, which works because SetUp initialises
    // the stack again over the same memory.
    alignas(8) static inline uint8_t pystack[8192];
};

// ---------------------------------------------------------------------------
// Names.

TEST_F(Builtins, BareNamesFallBackOnTheTable) {
    // Compared by address: the global name must resolve to the type object itself.
    EXPECT_EQ(ku_load_global(Q("ValueError")), obj(&ku_type_ValueError));
    EXPECT_EQ(ku_load_global(Q("enumerate")), obj(&ku_type_enumerate));
    EXPECT_EQ(ku_load_global(Q("Ellipsis")), ku_const_ellipsis);
    EXPECT_TRUE(ku_obj_is_callable(ku_load_global(Q("print"))));
    EXPECT_EQ(raised_text([] { ku_load_global(Q("no_such_builtin")); }),
              "NameError: name 'no_such_builtin' isn't defined");
}

TEST_F(Builtins, StoringIntoBuiltinsOverridesTheTable) {
    ku_obj_t builtins = obj(&ku_module_builtins);
    ku_obj_t len_fun = ku_load_global(Q("len"));
    // The stored value is found before the built-in table's entry, which stays as it was. The
    // later delete removes only the stored value, so the original function shows through again,
    // and names that were not overridden, such as __name__, keep working.
    ku_store_attr(builtins, Q("len"), I(5));
    EXPECT_EQ(ku_load_global(Q("len")), I(5));
    EXPECT_EQ(ku_load_attr(builtins, Q("__name__")), S("builtins"));
    ku_delete_attr(builtins, Q("len"));
    EXPECT_EQ(ku_load_global(Q("len")), len_fun);
    // A new name is visible everywhere too.
    ku_store_attr(builtins, Q("answer"), I(42));
    EXPECT_EQ(ku_load_global(Q("answer")), I(42));
}

TEST_F(Builtins, ReplPrintKeepsTheValueAsUnderscore) {
    // Printing None must leave "_" undefined, which the NameError on the next line shows. Only the
    // second call, with 7, binds it.
    call("__repl_print__", {ku_const_none});
    EXPECT_EQ(raised_text([] { ku_load_global(Q("_")); }), "NameError: name '_' isn't defined");
    call("__repl_print__", {I(7)});
    EXPECT_EQ(ku_load_global(Q("_")), I(7));
}

// ---------------------------------------------------------------------------
// Numbers and characters.

TEST_F(Builtins, Round) {
    // Ties go to the even neighbour: 1250 to hundreds is 12.5, giving 1200, while 1350 is 13.5,
    // giving 1400. The negative rows mirror this, and -1251 is past the tie and gives -1300. When
    // the rounding unit is far larger than the value, as for 99 with -5, the result is 0. Floats
    // without a digit count give an int, so 2.5 prints as 2 and not 2.0.
    struct {
        ku_obj_t x;
        ku_obj_t n; // KU_OBJ_VOID: no second argument
        const char *expected;
    } cases[] = {
        {I(7), KU_OBJ_VOID, "7"},
        {I(1234), I(2), "1234"},
        {I(1234), I(-2), "1200"},
        {I(1250), I(-2), "1200"},
        {I(1350), I(-2), "1400"},
        {I(-1250), I(-2), "-1200"},
        {I(-1350), I(-2), "-1400"},
        {I(-1251), I(-2), "-1300"},
        {I(5), I(-1), "0"},
        {I(15), I(-1), "20"},
        {I(99), I(-5), "0"},
        {ku_const_true, KU_OBJ_VOID, "1"},
        {ku_obj_new_int_from_ll(1LL << 40), I(-3), "1099511628000"},
        {ku_obj_new_float(2.5f), KU_OBJ_VOID, "2"},
        {ku_obj_new_float(3.5f), KU_OBJ_VOID, "4"},
        {ku_obj_new_float(-2.5f), KU_OBJ_VOID, "-2"},
        {ku_obj_new_float(0.25f), I(1), "0.2"},
        {ku_obj_new_float(1e30f), KU_OBJ_VOID, "1000000015047466219876688855040"},
        {ku_obj_new_float(INFINITY), KU_OBJ_VOID, "OverflowError: can't convert inf to int"},
        {S("x"), KU_OBJ_VOID, "TypeError: type str doesn't define __round__ method"},
    };
    for (auto &c : cases) {
        // The marker is never passed on as an argument; it selects the one-argument call, where
        // round may behave differently from a call with an explicit digit count.
        std::string got = c.n == KU_OBJ_VOID ? call_text("round", {c.x}) : call_text("round", {c.x, c.n});
        EXPECT_EQ(got, c.expected) << repr(c.x);
    }
}

TEST_F(Builtins, RoundOfAnIntWithoutDigitsIsTheSameObject) {
    // A value this large lies outside the small-int range, so handle equality shows that round
    // returned its argument and not an equal new object.
    ku_obj_t big = ku_obj_new_int_from_ll(1LL << 40);
    EXPECT_EQ(call("round", {big}), big);
}

TEST_F(Builtins, BinOctHex) {
    // The expected texts carry quotes because call_text takes the repr of the returned string. The
    // sign stands before the prefix, a bool counts as its integer value, and a numeric string is
    // refused rather than parsed.
    struct {
        const char *fun;
        ku_obj_t x;
        const char *expected;
    } cases[] = {
        {"bin", I(5), "'0b101'"},
        {"bin", I(0), "'0b0'"},
        {"bin", I(-5), "'-0b101'"},
        {"oct", I(8), "'0o10'"},
        {"oct", I(-8), "'-0o10'"},
        {"hex", I(255), "'0xff'"},
        {"hex", ku_obj_new_int_from_ll(-(1LL << 40)), "'-0x10000000000'"},
        {"hex", ku_const_true, "'0x1'"},
        {"hex", S("1"), "TypeError: can't convert str to int"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(call_text(c.fun, {c.x}), c.expected) << c.fun << " " << repr(c.x);
    }
}

TEST_F(Builtins, ChrAndOrd) {
    // The cases step through the UTF-8 lengths: 65 is one byte, 0xE9 two, and 0x10FFFF, the last
    // code point, four. 0x110000 is the first value above the range and -1 the first below it.
    EXPECT_EQ(call_text("chr", {I(65)}), "'A'");
    EXPECT_EQ(call_text("chr", {I(0xE9)}), "'\xc3\xa9'");
    EXPECT_EQ(call_text("chr", {I(0x10FFFF)}), "'\xf4\x8f\xbf\xbf'");
    EXPECT_EQ(call_text("chr", {I(0x110000)}), "ValueError: chr() arg not in range(0x110000)");
    EXPECT_EQ(call_text("chr", {I(-1)}), "ValueError: chr() arg not in range(0x110000)");
    EXPECT_EQ(call_text("ord", {S("A")}), "65");
    // Three bytes decode to one code point, 0x20AC, which is 8364. The next case does the same
    // with four bytes, 0x1F600 or 128512.
    EXPECT_EQ(call_text("ord", {S("\xe2\x82\xac")}), "8364");
    EXPECT_EQ(call_text("ord", {S("\xf0\x9f\x98\x80")}), "128512");
    // A two-character string reports two characters, not its five bytes.
    EXPECT_EQ(call_text("ord", {S("a\xe2\x82\xac")}),
              "TypeError: ord() expected a character, but string of length 2 found");
    EXPECT_EQ(call_text("ord", {S("")}),
              "TypeError: ord() expected a character, but string of length 0 found");
    // The byte 200 alone is not valid UTF-8, so this passes only if a bytes object is read by byte
    // value and not decoded. For bytes the reported length is the number of bytes.
    const uint8_t one[] = {200};
    EXPECT_EQ(call_text("ord", {ku_obj_new_bytes(one, 1)}), "200");
    const uint8_t two[] = {1, 2};
    EXPECT_EQ(call_text("ord", {ku_obj_new_bytes(two, 2)}),
              "TypeError: ord() expected a character, but string of length 2 found");
}

TEST_F(Builtins, Arithmetic) {
    EXPECT_EQ(call_text("abs", {I(-3)}), "3");
    // In two's complement the smallest value has no positive counterpart of the same width, so the
    // result, 2 to the 30th, must leave the small-int form instead of wrapping back to a negative
    // number.
    EXPECT_EQ(call_text("abs", {I(KU_SMALL_INT_MIN)}), "1073741824");
    // Division rounds down, not toward zero: -7 / 2 gives -4, and the remainder 1 takes the sign
    // of the divisor, since -4 * 2 + 1 = -7.
    EXPECT_EQ(call_text("divmod", {I(-7), I(2)}), "(-4, 1)");
    EXPECT_EQ(call_text("divmod", {I(7), I(0)}), "ZeroDivisionError: division by zero");
    EXPECT_EQ(call_text("pow", {I(2), I(40)}), "1099511627776");
    EXPECT_EQ(call_text("pow", {I(2), I(3), I(5)}), "NotImplementedError: 3-arg pow() not supported");
}

// ---------------------------------------------------------------------------
// Iterables.

TEST_F(Builtins, MinMax) {
    ku_obj_t abs_fun = ku_load_global(Q("abs"));
    EXPECT_EQ(call_text("max", {tuple({I(3), I(9), I(4)})}), "9");
    EXPECT_EQ(call_text("min", {I(3), I(9), I(-4)}), "-4");
    // The first of equal items wins.
    EXPECT_EQ(call_text("max", {tuple({I(-3), I(3)})}, {{"key", abs_fun}}), "-3");
    // Both items have the key 3, so the one given first is kept. The result is the item itself and
    // not its key.
    EXPECT_EQ(call_text("min", {I(3), I(-3)}, {{"key", abs_fun}}), "3");
    EXPECT_EQ(call_text("max", {ku_const_empty_tuple}), "ValueError: arg is an empty sequence");
    // The default replaces the error for an empty iterable only. In the next case the iterable has
    // an item, so 1 is returned although 0 would be smaller.
    EXPECT_EQ(call_text("max", {ku_const_empty_tuple}, {{"default", I(0)}}), "0");
    EXPECT_EQ(call_text("min", {tuple({I(1)})}, {{"default", I(0)}}), "1");
    // The order of the types in the message shows how max compares: the new item 'a' is on the
    // left of the greater-than and the best so far, 1, on the right.
    EXPECT_EQ(call_text("max", {tuple({I(1), S("a")})}),
              "TypeError: unsupported types for __gt__: 'str', 'int'");
    EXPECT_EQ(call_text("max", {}), "TypeError: function missing 1 required positional arguments");
}

TEST_F(Builtins, SumAllAny) {
    EXPECT_EQ(call_text("sum", {tuple({I(1), I(2), I(3)})}), "6");
    // The second argument is the starting value, so 10 + 1 + 2 = 13. Without it the sum starts at
    // 0, which is also the result for an empty iterable.
    EXPECT_EQ(call_text("sum", {tuple({I(1), I(2)}), I(10)}), "13");
    EXPECT_EQ(call_text("sum", {ku_const_empty_tuple}), "0");
    EXPECT_EQ(call_text("all", {tuple({I(1), I(0)})}), "False");
    EXPECT_EQ(call_text("all", {ku_const_empty_tuple}), "True");
    EXPECT_EQ(call_text("any", {tuple({I(0), I(2)})}), "True");
    EXPECT_EQ(call_text("any", {ku_const_empty_tuple}), "False");
    EXPECT_EQ(call_text("any", {I(3)}), "TypeError: 'int' object isn't iterable");
}

TEST_F(Builtins, SortedRejectsAPositionalKey) {
    // None is refused here as well: the number of positional arguments decides, whatever the
    // second one holds.
    EXPECT_EQ(call_text("sorted", {ku_const_empty_tuple, ku_const_none}),
              "TypeError: must use keyword argument for key function");
}

TEST_F(Builtins, IteratorTypes) {
    ku_obj_t abc = tuple({S("a"), S("b"), S("c")});
    EXPECT_EQ(items_text(call("enumerate", {abc})), "[(0, 'a'), (1, 'b'), (2, 'c')]");
    EXPECT_EQ(items_text(call("enumerate", {abc}, {{"start", I(5)}})), "[(5, 'a'), (6, 'b'), (7, 'c')]");
    // The shortest iterable ends the iteration, so 'c' is dropped. With no iterables at all, as in
    // the next case, the result is empty and not endless.
    EXPECT_EQ(items_text(call("zip", {abc, tuple({I(1), I(2)})})), "[('a', 1), ('b', 2)]");
    EXPECT_EQ(items_text(call("zip", {})), "[]");
    EXPECT_EQ(items_text(call("map", {ku_load_global(Q("abs")), tuple({I(-1), I(2), I(-3)})})), "[1, 2, 3]");
    // With two iterables the function gets one item from each: divmod(7, 2) is (3, 1). The second
    // iterable then has nothing for the 9, so the iteration ends there.
    EXPECT_EQ(items_text(call("map", {ku_load_global(Q("divmod")), tuple({I(7), I(9)}), tuple({I(2)})})),
              "[(3, 1)]");
    // None in place of a function keeps the items that are themselves true, which drops 0 and the
    // empty string.
    EXPECT_EQ(items_text(call("filter", {ku_const_none, tuple({I(0), I(1), S(""), S("x")})})), "[1, 'x']");
    EXPECT_EQ(
        items_text(call("filter", {ku_load_global(Q("callable")), tuple({I(0), ku_load_global(Q("len"))})})),
        "[<function>]");
    // call_text never iterates the result, so these errors must come from creating the object and
    // not from its first step.
    EXPECT_EQ(call_text("enumerate", {}), "TypeError: 'iterable' argument required");
    EXPECT_EQ(call_text("map", {ku_const_none}),
              "TypeError: function missing 1 required positional arguments");
    // Each is its own iterator.
    ku_obj_t z = call("zip", {abc});
    EXPECT_EQ(ku_getiter(z, nullptr), z);
}

TEST_F(Builtins, Next) {
    ku_obj_t it = ku_getiter(tuple({I(1)}), nullptr);
    EXPECT_EQ(call_text("next", {it}), "1");
    // The single item is gone after the first call. The iterator stays exhausted, so the next
    // call, which passes a default, returns 9 instead of raising again.
    EXPECT_EQ(call_text("next", {it}), "StopIteration: ");
    EXPECT_EQ(call_text("next", {it, I(9)}), "9");
    EXPECT_EQ(call_text("next", {I(3)}), "TypeError: 'int' object isn't an iterator");
}

// ---------------------------------------------------------------------------
// Objects, attributes and classes.

TEST_F(Builtins, Attributes) {
    ku_obj_t sys = obj(&ku_module_sys);
    EXPECT_EQ(call_text("hasattr", {sys, S("path")}), "True");
    EXPECT_EQ(call_text("hasattr", {sys, S("nope")}), "False");
    EXPECT_EQ(call_text("getattr", {sys, S("nope"), I(7)}), "7");
    EXPECT_EQ(call_text("getattr", {sys, S("nope")}),
              "AttributeError: 'module' object has no attribute 'nope'");
    EXPECT_EQ(call_text("getattr", {sys, I(1)}), "TypeError: attribute name must be string");
    // Attributes of the built-in gc module can't be set, whereas a module created at run time
    // takes new names. The rest of the test uses such a module to set, read and delete one.
    EXPECT_EQ(call_text("setattr", {obj(&ku_module_gc), S("x"), I(1)}),
              "AttributeError: can't set attribute 'x'");
    ku_obj_t mod = ku_obj_new_module(Q("scratch"));
    call("setattr", {mod, S("x"), I(1)});
    EXPECT_EQ(call_text("getattr", {mod, S("x")}), "1");
    call("delattr", {mod, S("x")});
    EXPECT_EQ(call_text("hasattr", {mod, S("x")}), "False");
}

TEST_F(Builtins, IsinstanceAndIssubclass) {
    ku_obj_t int_t = obj(&ku_type_int);
    ku_obj_t str_t = obj(&ku_type_str);
    ku_obj_t obj_t = obj(&ku_type_object);
    EXPECT_EQ(call_text("isinstance", {I(1), int_t}), "True");
    EXPECT_EQ(call_text("isinstance", {I(1), str_t}), "False");
    EXPECT_EQ(call_text("isinstance", {S("a"), tuple({int_t, str_t})}), "True");
    EXPECT_EQ(call_text("isinstance", {ku_const_none, obj_t}), "True");
    EXPECT_EQ(call_text("issubclass", {obj(&ku_type_KeyError), obj(&ku_type_LookupError)}), "True");
    EXPECT_EQ(call_text("issubclass", {obj(&ku_type_LookupError), obj(&ku_type_KeyError)}), "False");
    // The first argument must be a class, so the instance 1 is refused even though its type would
    // match.
    EXPECT_EQ(call_text("issubclass", {I(1), int_t}), "TypeError: issubclass() arg 1 must be a class");
    // The expected message names issubclass() for a bad second argument of isinstance as well.
    EXPECT_EQ(call_text("isinstance", {I(1), I(5)}),
              "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    // The valid entry str does not match 1, so the check goes on to the second entry and rejects
    // it. An entry that matched earlier could hide the bad one.
    EXPECT_EQ(call_text("isinstance", {I(1), tuple({str_t, I(5)})}),
              "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
}

TEST_F(Builtins, ObjectQueries) {
    EXPECT_EQ(call_text("callable", {ku_load_global(Q("len"))}), "True");
    EXPECT_EQ(call_text("callable", {I(1)}), "False");
    // Two reprs are applied. The call turns a'b into "a'b" with double quotes, and call_text
    // quotes that again; as the text now holds both kinds of quote, the outer repr uses single
    // quotes and escapes the inner one.
    EXPECT_EQ(call_text("repr", {S("a'b")}), "'\"a\\'b\"'");
    EXPECT_EQ(call_text("hash", {I(12)}), "12");
    EXPECT_EQ(call_text("len", {tuple({I(1), I(2)})}), "2");
    EXPECT_EQ(call_text("len", {I(1)}), "TypeError: object of type 'int' has no len()");
    ku_obj_t t = tuple({I(1)});
    // Compared by value and not by handle, because an id need not fit a small int, and two equal
    // larger ints can be different objects. The tuple in t stays in use, so the new tuple in the
    // last check can't share its address.
    EXPECT_TRUE(ku_obj_equal(call("id", {t}), call("id", {t})));
    EXPECT_FALSE(ku_obj_equal(call("id", {t}), call("id", {tuple({I(1)})})));
}

TEST_F(Builtins, DirOfAnObjectListsWhatItAnswersTo) {
    ku_obj_t names = call("dir", {obj(&ku_module_gc)});
    size_t len;
    ku_obj_t *items;
    ku_obj_list_get(names, &len, &items);
    std::vector<std::string> got;
    for (size_t i = 0; i < len; i++) {
        got.push_back(qstr_str(ku_obj_qstr_value(items[i])));
    }
    // The list must hold more than the module's own functions: __class__ and __dict__ are expected
    // too. The check for "path" below makes sure that names of another module, sys, don't appear.
    for (const char *name : {"__name__", "collect", "enable", "mem_free", "__class__", "__dict__"}) {
        EXPECT_NE(std::find(got.begin(), got.end(), name), got.end()) << name;
    }
    EXPECT_EQ(std::find(got.begin(), got.end(), "path"), got.end());
}

// ---------------------------------------------------------------------------
// Modules.

TEST_F(Builtins, ModuleObjects) {
    EXPECT_EQ(repr(obj(&ku_module_sys)), "<module 'sys'>");
    ku_obj_t m = ku_obj_new_module(Q("pkg.mod"));
    EXPECT_EQ(repr(m), "<module 'pkg.mod'>");
    EXPECT_TRUE(is_loaded("pkg.mod"));
    // Creating a module under a name that is already loaded gives back the existing object, so its
    // globals are not replaced.
    EXPECT_EQ(ku_obj_new_module(Q("pkg.mod")), m);
    ku_store_attr(m, Q("__file__"), S("pkg/mod.py"));
    EXPECT_EQ(repr(m), "<module 'pkg.mod' from 'pkg/mod.py'>");
    // The attribute is the module's globals dict itself, not a copy, so changes through either one
    // are seen by the other.
    EXPECT_EQ(ku_load_attr(m, Q("__dict__")), obj(ku_obj_module_get_globals(m)));
}

TEST_F(Builtins, ModuleGetattrAnswersForMissingNames) {
    ku_obj_t m = ku_obj_new_module(Q("lazy"));
    // The built-in repr stands in for a Python function. It gets the missing name as a string and
    // returns 'anything' with quotes, and the outer repr then adds the double quotes.
    ku_store_attr(m, Q("__getattr__"), ku_load_global(Q("repr")));
    EXPECT_EQ(repr(ku_load_attr(m, Q("anything"))), "\"'anything'\"");
}

TEST_F(Builtins, ImportOfBuiltinModules) {
    EXPECT_EQ(call("__import__", {S("sys")}), obj(&ku_module_sys));
    // The name with the leading u leads to the same object, not to a second module.
    EXPECT_EQ(call("__import__", {S("usys")}), obj(&ku_module_sys));
    EXPECT_EQ(call("__import__", {S("gc")}), obj(&ku_module_gc));
    EXPECT_EQ(call("__import__", {S("__main__")}), obj(&ku_module___main__));
    // Built-in modules are never entered in sys.modules.
    EXPECT_FALSE(is_loaded("sys"));
    // Calls the import entry point directly, with no fromlist and level 0, which means an absolute
    // import, and not through the __import__ built-in.
    EXPECT_EQ(ku_import_name(Q("kuvio"), ku_const_none, I(0)), obj(&ku_module_kuvio));
    EXPECT_EQ(call_text("__import__", {S("nosuch")}), "ImportError: no module named 'nosuch'");
    // sys has no submodules, so the import fails although its first part exists. The message gives
    // the whole dotted name.
    EXPECT_EQ(call_text("__import__", {S("sys.nosuch")}), "ImportError: no module named 'sys.nosuch'");
    EXPECT_EQ(call_text("__import__", {S("")}), "ValueError: ");
    EXPECT_EQ(call_text("__import__", {S("sys"), ku_const_none, ku_const_none, ku_const_none, I(-1)}),
              "ValueError: ");
}

TEST_F(Builtins, RelativeImportAtTheTopLevelFails) {
    // The last argument is the level, where 1 asks for the current package. The program's
    // namespace belongs to no package, so there is nothing to resolve against.
    EXPECT_EQ(call_text("__import__", {S("x"), ku_const_none, ku_const_none, ku_const_none, I(1)}),
              "ImportError: can't perform relative import");
    // The second argument is the globals from which the package is worked out, so something that
    // is not a dict is refused.
    EXPECT_EQ(call_text("__import__", {S("x"), I(3), ku_const_none, ku_const_none, I(1)}), "TypeError: ");
}

TEST_F(Builtins, MainModuleIsTheProgramNamespace) {
    // A global stored by the running program must be readable as an attribute of __main__, since
    // both use the same dict.
    ku_store_global(Q("marker"), I(3));
    EXPECT_EQ(ku_load_attr(obj(&ku_module___main__), Q("marker")), I(3));
    EXPECT_EQ(repr(obj(&ku_module___main__)), "<module '__main__'>");
}

// ---------------------------------------------------------------------------
// sys, gc, kuvio.

TEST_F(Builtins, SysAttributes) {
    ku_obj_t sys = obj(&ku_module_sys);
    EXPECT_EQ(repr(ku_load_attr(sys, Q("version"))), "'3.4.0; Corvane 10.2.1 on 2026-05-12'");
    EXPECT_EQ(repr(ku_load_attr(sys, Q("version_info"))), "(3, 4, 0)");
    EXPECT_EQ(repr(ku_load_attr(sys, Q("platform"))), "'Zephyr'");
    ku_obj_t impl = ku_load_attr(sys, Q("implementation"));
    EXPECT_EQ(repr(ku_load_attr(impl, Q("name"))), "'corvane'");
    EXPECT_EQ(repr(ku_load_attr(impl, Q("version"))), "(10, 2, 1, '')");
    EXPECT_EQ(repr(ku_load_attr(impl, Q("_machine"))), "'nRF5340 DK with nrf5340'");
    EXPECT_EQ(repr(ku_load_attr(impl, Q("_kuy"))), "774");
    EXPECT_EQ(repr(ku_load_attr(sys, Q("byteorder"))), "'little'");
    // This is 2 to the 31st less 1, already beyond the small-int range. Adding 1 must give
    // 2147483648 and not wrap to a negative number.
    ku_obj_t maxsize = ku_load_attr(sys, Q("maxsize"));
    EXPECT_EQ(repr(maxsize), "2147483647");
    EXPECT_EQ(repr(ku_binary_op(KU_BINARY_OP_ADD, maxsize, I(1))), "2147483648");
    // Compared by identity: sys.modules must be the live dict that the importer uses, so that a
    // program's changes to it take effect.
    EXPECT_EQ(ku_load_attr(sys, Q("modules")), obj(&KU_STATE_VM(ku_loaded_modules_dict)));
    EXPECT_EQ(ku_load_attr(sys, Q("argv")), KU_STATE_VM(ku_sys_argv_obj));
    EXPECT_EQ(raised_text([&] { ku_store_attr(sys, Q("argv"), I(1)); }),
              "AttributeError: can't set attribute 'argv'");
    EXPECT_EQ(raised_text([&] { ku_store_attr(sys, Q("version"), I(1)); }),
              "AttributeError: can't set attribute 'version'");
}

TEST_F(Builtins, SysPathIsReadAndAssignedInTheState) {
    ku_obj_t sys = obj(&ku_module_sys);
    // The path lives in slot 0 of sys_mutable, and assigning sys.path replaces that slot. The
    // file-import tests below rely on this when they set the slot directly.
    EXPECT_EQ(ku_load_attr(sys, Q("path")), KU_STATE_VM(sys_mutable[0]));
    ku_obj_t t = tuple({S("/lib")});
    ku_store_attr(sys, Q("path"), t);
    EXPECT_EQ(KU_STATE_VM(sys_mutable[0]), t);
    EXPECT_EQ(ku_load_attr(sys, Q("path")), t);
}

TEST_F(Builtins, SysExit) {
    ku_obj_t exit_fun = ku_load_attr(obj(&ku_module_sys), Q("exit"));
    // exit raises and does not stop the process. Its argument becomes the exception's value, and
    // without one the message is empty.
    EXPECT_EQ(raised_text([&] { ku_call_function_0(exit_fun); }), "SystemExit: ");
    EXPECT_EQ(raised_text([&] { ku_call_function_1(exit_fun, I(3)); }), "SystemExit: 3");
}

TEST_F(Builtins, GcModule) {
    ku_obj_t gc = obj(&ku_module_gc);
    auto gc_call = [&](const char *name) { return ku_call_function_0(ku_load_attr(gc, Q(name))); };
    EXPECT_EQ(gc_call("isenabled"), ku_const_false); // the fixture starts with it off
    gc_call("enable");
    EXPECT_EQ(gc_call("isenabled"), ku_const_true);
    EXPECT_EQ(KU_STATE_MEM(gc_auto_collect_enabled), 1);
    gc_call("disable");
    EXPECT_EQ(gc_call("isenabled"), ku_const_false);

    ku_int_t alloc_before = ku_obj_get_int(gc_call("mem_alloc"));
    ku_int_t free_before = ku_obj_get_int(gc_call("mem_free"));
    // The volatile pointer is really stored and read back for m_free. The exact difference of 256
    // also requires that the gc_call made in between leaves nothing of its own on the heap.
    void *volatile block = m_malloc(256);
    EXPECT_EQ(ku_obj_get_int(gc_call("mem_alloc")), alloc_before + 256);
    EXPECT_EQ(ku_obj_get_int(gc_call("mem_free")), free_before - 256);
    m_free(block);
    EXPECT_EQ(ku_obj_get_int(gc_call("mem_alloc")), alloc_before);
}

TEST_F(Builtins, KuvioConstIsTheIdentity) {
    ku_obj_t big = ku_obj_new_int_from_ll(1LL << 40);
    EXPECT_EQ(ku_call_function_1(ku_load_attr(obj(&ku_module_kuvio), Q("const")), big), big);
}

// ---------------------------------------------------------------------------
// eval, exec, compile and file imports: these run source through the
// compiler.

TEST_F(Builtins, ExecAndEvalWithTheirOwnDicts) {
    ku_obj_dict_t *g = new_dict();
    call("exec", {S("x = 20\ny = x + 1"), obj(g)});
    EXPECT_EQ(dict_value(g, "y"), I(21));
    // The names left by the exec are read back from the same dict: 20 * 2 + 21 = 61.
    EXPECT_EQ(call("eval", {S("x * 2 + y"), obj(g)}), I(61));
    ku_obj_dict_t *l = new_dict();
    // With separate dicts, x is read from the globals while the assignment to z goes to the locals
    // only.
    call("exec", {S("z = x"), obj(g), obj(l)});
    EXPECT_EQ(dict_value(l, "z"), I(20));
    EXPECT_EQ(dict_value(g, "z"), KU_OBJ_VOID);
    // The caller's namespaces are back, also after an exception.
    EXPECT_EQ(call_text("exec", {S("1/0"), obj(g)}), "ZeroDivisionError: division by zero");
    // The exec above left through an exception while g was the current namespace, so these checks
    // show that the switch is undone on that path too.
    EXPECT_EQ(ku_globals_get(), &KU_STATE_VM(dict_main));
    EXPECT_EQ(ku_locals_get(), &KU_STATE_VM(dict_main));
    EXPECT_EQ(call_text("eval", {S("1"), I(1)}), "TypeError: ");
}

TEST_F(Builtins, CompileModesAndCodeObjects) {
    EXPECT_EQ(call_text("compile", {S("1"), S("<s>"), S("bogus")}), "ValueError: bad compile mode");
    ku_obj_t code = call("compile", {S("a + 1"), S("<s>"), S("eval")});
    ku_obj_dict_t *g = new_dict();
    // Puts a into the namespace without running any code. The lookup creates the entry and returns
    // it, and the value is filled in here.
    ku_map_lookup(&g->map, S("a"), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(4);
    // The compiled code holds no namespace of its own: a is looked up in g when the code runs,
    // giving 4 + 1. The statement compiled next uses the same dict and stores 4 * 3 into it.
    EXPECT_EQ(call("eval", {code, obj(g)}), I(5));
    ku_obj_t stmt = call("compile", {S("b = a * 3"), S("<s>"), S("exec")});
    call("exec", {stmt, obj(g)});
    EXPECT_EQ(dict_value(g, "b"), I(12));
}

TEST_F(Builtins, ImportOfAPackageAndASubmodule) {
    files()["a/__init__.py"] = "x = 1\n";
    files()["a/b.py"] = "y = 2\n";
    KU_STATE_VM(sys_mutable[0]) = tuple({S("")});
    // Without a fromlist, importing a.b runs both files but returns the top package a. The
    // submodule is then reached as its attribute b, which the import has set on the parent.
    ku_obj_t a = call("__import__", {S("a.b")});
    EXPECT_TRUE(is_loaded("a"));
    EXPECT_TRUE(is_loaded("a.b"));
    EXPECT_EQ(ku_load_attr(a, Q("x")), I(1));
    ku_obj_t b = ku_load_attr(a, Q("b"));
    EXPECT_EQ(ku_load_attr(b, Q("y")), I(2));
    EXPECT_EQ(repr(b), "<module 'a.b' from 'a/b.py'>");
    EXPECT_EQ(repr(ku_load_attr(a, Q("__path__"))), "'a'");
    // With a fromlist the last module comes back.
    EXPECT_EQ(call("__import__", {S("a.b"), ku_const_none, ku_const_none, tuple({S("y")})}), b);
    // The keyword form skips the globals and locals and must end up in the same parameter as the
    // fourth positional argument above.
    EXPECT_EQ(call("__import__", {S("a.b")}, {{"fromlist", tuple({S("y")})}}), b);
}

TEST_F(Builtins, SysPathOrderDecidesWhichFileWins) {
    files()["/lib/m.py"] = "where = 'lib'\n";
    files()["/m.py"] = "where = 'root'\n";
    files()["/lib/n.py"] = "where = 'lib'\n";
    files()["/sys.py"] = "where = 'file'\n";
    // The entries are tried in order: m exists in both places and comes from the first, while n is
    // only found in the second. /sys.py would match the first entry, yet the built-in sys is
    // returned.
    KU_STATE_VM(sys_mutable[0]) = tuple({S("/"), S("/lib")});
    EXPECT_EQ(repr(ku_load_attr(call("__import__", {S("m")}), Q("where"))), "'root'");
    EXPECT_EQ(repr(ku_load_attr(call("__import__", {S("n")}), Q("where"))), "'lib'");
    EXPECT_EQ(call("__import__", {S("sys")}), obj(&ku_module_sys));
}

TEST_F(Builtins, AModuleThatRaisesIsForgottenAndRunsAgain) {
    // The counter shows whether the file really ran again. counter stays loaded after the failure,
    // so its n is not reset to 0 and reaches 2 after two attempts; a cached bad would leave it at
    // 1.
    files()["bad.py"] = "import counter\ncounter.n += 1\nraise ValueError('once')\n";
    files()["counter.py"] = "n = 0\n";
    KU_STATE_VM(sys_mutable[0]) = tuple({S("")});
    EXPECT_EQ(call_text("__import__", {S("bad")}), "ValueError: once");
    EXPECT_FALSE(is_loaded("bad"));
    EXPECT_EQ(call_text("__import__", {S("bad")}), "ValueError: once");
    EXPECT_EQ(ku_load_attr(call("__import__", {S("counter")}), Q("n")), I(2));
}

TEST_F(Builtins, RelativeImportInsideAPackage) {
    // For a package's __init__ file, one dot means the package itself, so both lines resolve to
    // p.q. They run while p is still being loaded, so p must already be known by then.
    files()["p/__init__.py"] = "from . import q\nfrom .q import v\n";
    files()["p/q.py"] = "v = 5\n";
    KU_STATE_VM(sys_mutable[0]) = tuple({S("")});
    ku_obj_t p = call("__import__", {S("p")});
    EXPECT_EQ(ku_load_attr(p, Q("v")), I(5));
    EXPECT_TRUE(is_loaded("p.q"));
}

TEST_F(Builtins, CircularImportSeesThePartlyRunModule) {
    // ca sets done to False and starts cb, which imports ca again. That import must return the
    // module already entered, with done still False, so saw_partial becomes True. Only then does
    // ca go on and set done to True.
    files()["ca.py"] = "done = False\nimport cb\ndone = True\n";
    files()["cb.py"] = "import ca\nsaw_partial = not ca.done\n";
    KU_STATE_VM(sys_mutable[0]) = tuple({S("")});
    ku_obj_t ca = call("__import__", {S("ca")});
    EXPECT_EQ(ku_load_attr(ca, Q("done")), ku_const_true);
    EXPECT_EQ(ku_load_attr(call("__import__", {S("cb")}), Q("saw_partial")), ku_const_true);
}

TEST_F(Builtins, EmptySysPathUsesOnlyBuiltins) {
    files()["m.py"] = "v = 1\n";
    // The file m.py exists, but with no entries in the path there is no place to look for it, not
    // even the root of the filesystem.
    KU_STATE_VM(sys_mutable[0]) = ku_const_empty_tuple;
    EXPECT_EQ(call_text("__import__", {S("m")}), "ImportError: no module named 'm'");
}

TEST_F(Builtins, PathsLongerThanTheBufferAreNotFound) {
    // A path of 95 bytes (the buffer less its terminator) is found.
    std::string fits(KU_IMPORT_PATH_MAX - 6, 'e');
    // The directory has 90 characters and "/m.py" adds 5, which makes 95.
    files()[fits + "/m.py"] = "v = 3\n";
    KU_STATE_VM(sys_mutable[0]) = tuple({ku_obj_new_str(fits.data(), fits.size())});
    EXPECT_EQ(ku_load_attr(call("__import__", {S("m")}), Q("v")), I(3));
    // One byte more is not, even though a file has the truncated name.
    std::string dir(KU_IMPORT_PATH_MAX - 5, 'd');
    files()[dir + "/k.py"] = "v = 1\n";
    // Here 91 characters and "/k.py" make 96. Cut to 95 bytes, that path would be exactly this
    // name, so an import that truncated it would load v = 2 instead of failing.
    files()[dir + "/k.p"] = "v = 2\n";
    KU_STATE_VM(sys_mutable[0]) = tuple({ku_obj_new_str(dir.data(), dir.size())});
    EXPECT_EQ(call_text("__import__", {S("k")}), "ImportError: no module named 'k'");
}

} // namespace
