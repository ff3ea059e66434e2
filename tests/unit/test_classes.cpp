// Classes and instances, driven through small programs compiled in a test
// namespace: the exact texts of class errors, the layout and flags of a
// class object, instance printing and hashing, and the native part of
// instances whose class derives from a built-in type.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "py/builtin.h"
#include "py/lexer.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/runtime.h"

#include "tests/unit/support/program.h"

namespace {

// Fixture for programs that define classes. Source passed to exec() runs in one namespace per
// test, so a later exec() or eval() sees the classes of an earlier one. An empty result from
// exec() means that nothing was raised. The two helpers cross the border between program and C++:
// one binds a native object under a name, the other reads a class back as its type structure.
class Classes : public ProgramTest<> {
protected:
    // The lookup adds the key when it is missing and gives back its element either way, so the
    // store after it both binds a new name and replaces the value of an existing one.
    void globals_store(const char *name, ku_obj_t value) {
        ku_map_lookup(&globals->map, ku_obj_new_qstr(qstr_from_str(name)),
                      KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = value;
    }
    // The cast makes no check of its own here, so the name must already be bound to a class by an
    // earlier exec().
    const ku_obj_type_t *get_type(const char *name) {
        return ku_obj_to_ptr<ku_obj_type_t>(get(name));
    }
};

// Written by native_value_set and read by DescriptorsOfNativeTypes. KU_OBJ_VOID stands for "the
// setter has not run" and also for "the setter got an object that is not exactly of native_type",
// so finding the stored value proves both points at once.
ku_obj_t last_set = KU_OBJ_VOID;

struct error_case_t {
    const char *src;
    const char *expected;
};

// Each row is a whole program whose uncaught error is compared in full, type and message. The rows
// share one namespace, so names such as C and X are rebound from row to row, and a row has to
// define the classes it uses.
TEST_F(Classes, ErrorTexts) {
    const error_case_t cases[] = {
        {"type(1, 2)", "TypeError: type takes 1 or 3 arguments"},
        {"class A: pass\nclass B(A): pass\nA.f = property(lambda s: 1)",
         "AttributeError: can't add special method to already-subclassed class"},
        {"class C:\n    def __init__(self):\n        return 1\nC()",
         "TypeError: __init__() should return None, not 'int'"},
        {"class X(list, dict): pass", "TypeError: multiple bases have instance lay-out conflict"},
        {"class X(type(len)): pass", "TypeError: type 'function' isn't an acceptable base type"},
        {"class C: pass\nC()()", "TypeError: 'C' object isn't callable"},
        {"type(len)()", "TypeError: can't create 'function' instances"},
        {"class C:\n    p = property(None)\nC().p", "AttributeError: unreadable attribute"},
        {"class C:\n    p = property(lambda s: 1)\nC().p = 2",
         "AttributeError: can't set attribute 'p'"},
        {"super(1, 2)", "TypeError: first argument to super() must be type"},
        {"class L(list):\n    def __init__(self):\n        self.append(1)\nL()",
         "NotImplementedError: Call super().__init__() before accessing native object."},
        {"class C: pass\nC().x", "AttributeError: 'C' object has no attribute 'x'"},
        {"class C: pass\nC.x", "AttributeError: type object 'C' has no attribute 'x'"},
        {"class C:\n    def __eq__(self, o):\n        return True\nhash(C())",
         "TypeError: unsupported type for __hash__: 'C'"},
        {"object.__new__(int)", "TypeError: __new__ arg must be a user-type"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exec(c.src), c.expected) << c.src;
    }
}

TEST_F(Classes, ErrorsWithoutMessage) {
    const char *cases[] = {
        "type('A', [], {})",
        "type('A', (), [])",
        "type('A', (1,), {})",
        "class A: pass\nsuper(A, 1)",
        "class C:\n    def __int__(self):\n        return 'x'\nint(C())",
    };
    for (const char *src : cases) {
        std::string err = exec(src);
        EXPECT_EQ(err.rfind("TypeError", 0), 0u) << src << ": " << err;
        // The first ": " must be the last two characters, which means that the message is empty.
        // "TypeError: " has 11 characters and the separator at 9, and 11 - 2 is 9; with one more
        // character of message the size would give 10 and the check would fail.
        EXPECT_EQ(err.find(": ", 0), err.size() - 2) << src << ": " << err;
    }
}

TEST_F(Classes, ClassObjectLayoutAndFlags) {
    // C lists A ahead of A's own subclass B, an order that C3 linearisation rejects with a
    // TypeError. Here the definition has to succeed, and it gives C two bases, of which B alone
    // brings the accessor flag.
    ASSERT_EQ(exec("class A:\n    pass\nclass B(A):\n    p = property(lambda s: 1)\n"
                   "class C(A, B):\n    pass\n"),
              "");
    const ku_obj_type_t *a = get_type("A");
    const ku_obj_type_t *b = get_type("B");
    const ku_obj_type_t *c = get_type("C");
    constexpr uint16_t base_flags =
        KU_TYPEF_USER_CLASS | KU_TYPEF_EQ_OWN_NE | KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_EQ_IRREFLEXIVE;
    // Pins the numeric value, bits 2, 3, 4 and 9, so that renumbering a flag stops the build
    // instead of passing through the symbolic comparisons below.
    static_assert(base_flags == 0x021C);
    // A was subclassed; B has a property; C inherits the accessor flag.
    EXPECT_EQ(a->flags, base_flags | KU_TYPEF_SUBCLASSED);
    EXPECT_EQ(b->flags, base_flags | KU_TYPEF_SUBCLASSED | KU_TYPEF_SPECIAL_ACCESSORS);
    // C's body is empty and nothing derives from it, so the accessor flag can only come from its
    // base B, and the subclassed flag must be absent.
    EXPECT_EQ(c->flags, base_flags | KU_TYPEF_SPECIAL_ACCESSORS);

    // The slot bytes: make_new 1 ... buffer 9, locals 10, parent 11.
    const uint8_t *idx = ku_type_slot_indices(c);
    // The position in this array is the slot kind and the value is the number of the slot that
    // holds it, with 0 for a kind the class lacks. The last two entries cross over: parent is kind
    // 10 but sits in slot 11, while the locals are kind 11 in slot 10.
    const uint8_t expected[KU_NUM_SLOT_KINDS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 10};
    for (size_t i = 0; i < KU_NUM_SLOT_KINDS; ++i) {
        EXPECT_EQ(idx[i], expected[i]) << "slot kind " << i;
    }
    // A names no base, so its parent entry is 0, meaning absent. Code that walks up the bases has
    // to test for this before it reads the slot.
    EXPECT_EQ(ku_type_slot_indices(a)[static_cast<size_t>(ku_slot::parent)], 0);
    // One base is the parent itself, several are the bases tuple.
    EXPECT_EQ(ku_type_get_slot(b, ku_slot::parent), a);
    EXPECT_EQ(
        ku_obj_get_type(KU_OBJ_FROM_PTR(const_cast<void *>(ku_type_get_slot(c, ku_slot::parent)))),
        &ku_type_tuple);
    EXPECT_TRUE(ku_obj_is_subclass_fast(c, a));
    EXPECT_TRUE(ku_obj_is_subclass_fast(c, b));
    EXPECT_FALSE(ku_obj_is_subclass_fast(a, c));
}

TEST_F(Classes, DescriptorInTheClassDictSetsTheAccessorFlag) {
    ASSERT_EQ(exec("class D:\n    def __get__(self, o, t):\n        return 1\n"
                   "class E:\n    d = D()\nclass F:\n    x = 1\n"),
              "");
    EXPECT_NE(get_type("E")->flags & KU_TYPEF_SPECIAL_ACCESSORS, 0);
    EXPECT_EQ(get_type("F")->flags & KU_TYPEF_SPECIAL_ACCESSORS, 0);
    // Stored later into a class that has not been subclassed.
    ASSERT_EQ(exec("F.p = property(lambda s: 2)\n"), "");
    // The same kind of store raises AttributeError once a class has been subclassed, as ErrorTexts
    // shows. F has no subclass, so the store succeeds and has to turn the flag on afterwards.
    EXPECT_NE(get_type("F")->flags & KU_TYPEF_SPECIAL_ACCESSORS, 0);
    EXPECT_EQ(eval("", "F().p, E().d"), "(2, 1)");
}

TEST_F(Classes, PrintedForms) {
    ASSERT_EQ(exec("class C:\n    pass\nclass B(C):\n    def sup(self):\n        return super()\n"
                   "c = C()\ns = B().sup()\n"
                   "class MyErr(ValueError):\n    pass\ne = MyErr('boom', 2)\nf = MyErr('one')\n"),
              "");
    EXPECT_EQ(text_of(get("C"), PRINT_REPR), "<class 'C'>");
    std::string c = text_of(get("c"), PRINT_REPR);
    // The address differs between runs, so the text is matched by pattern; regex_match requires
    // the whole string to fit, not just a part of it.
    EXPECT_TRUE(std::regex_match(c, std::regex("<C object at 0x[0-9a-f]+>"))) << c;
    std::string s = text_of(get("s"), PRINT_STR);
    EXPECT_TRUE(std::regex_match(s, std::regex("<super: <class 'B'>, <B object at 0x[0-9a-f]+>>")))
        << s;
    // A subclass of a native exception prints under its own name.
    EXPECT_EQ(text_of(get("f"), PRINT_EXC), "MyErr: one");
    EXPECT_EQ(text_of(get("f"), PRINT_STR), "one");
    // With one argument str() gives that argument alone, with two it gives the tuple of both.
    EXPECT_EQ(text_of(get("e"), PRINT_STR), "('boom', 2)");
    EXPECT_EQ(text_of(get("e"), PRINT_REPR).rfind("MyErr(", 0), 0u);
}

TEST_F(Classes, InstancesWithoutEqualityHashByAddress) {
    ASSERT_EQ(exec("class C:\n    pass\nc = C()\nh = hash(c)\n"), "");
    ku_obj_t c = get("c");
    // The expected hash is the object's own word shifted left by one with the low bit set, which
    // is the form of a small integer. A word of 0x1000, for example, gives 0x2001.
    EXPECT_EQ(get("h"), ku_obj_from_word((ku_obj_word(c) << 1) | 1));
}

TEST_F(Classes, CastToNativeBase) {
    ASSERT_EQ(exec("class L(list):\n    pass\nclass M(L):\n    pass\nclass P:\n    pass\n"
                   "l = L([1, 2])\nm = M([3])\np = P()\nplain = [4]\n"),
              "");
    ku_obj_t l = get("l");
    ku_obj_t sub = ku_obj_cast_to_native_base(l, &ku_type_list);
    ASSERT_NE(sub, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(sub), &ku_type_list);
    // The cast hands out the list embedded in the instance, not a copy, so a change made through
    // the result is seen by the instance. Its length of 2 shows that the constructor argument
    // reached that list.
    EXPECT_EQ(sub, ku_obj_to_ptr<ku_obj_instance_t>(l)->subobj[0]);
    EXPECT_EQ(ku_obj_to_ptr<ku_obj_list_t>(sub)->len, 2u);
    // Through two levels of user classes.
    EXPECT_EQ(ku_obj_get_type(ku_obj_cast_to_native_base(get("m"), &ku_type_list)), &ku_type_list);
    // A native object of exactly the type is itself; unrelated objects none.
    EXPECT_EQ(ku_obj_cast_to_native_base(get("plain"), &ku_type_list), get("plain"));
    // KU_OBJ_VOID covers two cases: a class with no native base at all, and a list-based instance
    // asked for its dict part. Callers must test for it before using the result.
    EXPECT_EQ(ku_obj_cast_to_native_base(get("p"), &ku_type_list), KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_cast_to_native_base(l, &ku_type_dict), KU_OBJ_VOID);
}

TEST_F(Classes, NativePartIsAPlaceholderUntilConstructed) {
    ASSERT_EQ(exec("class L(list):\n    def __init__(self):\n        pass\nl = L()\n"), "");
    ku_obj_t l = get("l");
    // Constructed after __init__ with the call's (no) arguments.
    EXPECT_EQ(ku_obj_get_type(ku_obj_to_ptr<ku_obj_instance_t>(l)->subobj[0]), &ku_type_list);
    // A bare instance from object.__new__ still holds the placeholder.
    ASSERT_EQ(exec("bare = object.__new__(L)\n"), "");
    ku_obj_t part = ku_obj_to_ptr<ku_obj_instance_t>(get("bare"))->subobj[0];
    EXPECT_EQ(part, KU_OBJ_FROM_PTR(
                        const_cast<ku_obj_fun_builtin_var_t *>(&native_base_init_wrapper_obj)));
    EXPECT_EQ(raised_text([&] { ku_obj_assert_native_inited(part); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
}

TEST_F(Classes, DepthFirstLookupInADiamond) {
    const char *src =
        "class A:\n    def who(self):\n        return 'A'\nclass B(A):\n    pass\n"
        "class C(A):\n    def who(self):\n        return 'C'\nclass D(B, C):\n    pass\n";
    // The search goes D, B, A and only then C, so A.who is found first. The C3 order D, B, C, A
    // would give 'C' instead.
    EXPECT_EQ(eval(src, "D().who()"), "'A'");
}

TEST_F(Classes, SetNameSeesTheFinishedClass) {
    // The hook looks itself up in owner.__dict__, so the True in the log requires that the class
    // object and its dict exist before __set_name__ is called.
    EXPECT_EQ(eval("log = []\nclass N:\n    def __set_name__(self, owner, name):\n"
                   "        log.append((owner.__name__, name, owner.__dict__['n'] is self))\n"
                   "class H:\n    n = N()\n",
                   "log"),
              "[('H', 'n', True)]");
}

// A native type ("base") with a static method, a class method and a
// property (so it carries the special-accessors flag), as module code
// defines them; the attribute names are interned strings of the firmware.
ku_obj_t native_kind(ku_obj_t x) {
    return x;
}
KU_DEFINE_CONST_FUN_OBJ_1(native_kind_fun, native_kind);
KU_DEFINE_CONST_STATICMETHOD_OBJ(native_static_obj, &native_kind_fun);
// The unnamed first parameter takes the class that the class method binds. Returning the second
// one shows that a caller's argument lands after it.
ku_obj_t native_cls_second(ku_obj_t, ku_obj_t x) {
    return x;
}
KU_DEFINE_CONST_FUN_OBJ_2(native_cls_fun, native_cls_second);
KU_DEFINE_CONST_CLASSMETHOD_OBJ(native_class_obj, &native_cls_fun);
// Declared ahead of its definition to break a circle: the accessors compare against this type's
// address, the locals table refers to the accessors, and the type refers to the table.
extern const ku_obj_type_t native_type;
// 7 when given an object of exactly the native type (not a Python
// subclass instance), 0 otherwise.
ku_obj_t native_value_get(ku_obj_t self) {
    return ku_obj_new_small_int(ku_obj_get_type(self) == &native_type ? 7 : 0);
}
ku_obj_t native_value_set(ku_obj_t self, ku_obj_t value) {
    last_set = ku_obj_get_type(self) == &native_type ? value : KU_OBJ_VOID;
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_1(native_value_get_obj, native_value_get);
KU_DEFINE_CONST_FUN_OBJ_2(native_value_set_obj, native_value_set);
// Holds getter, setter and deleter in that order. None in the third place is what makes deleting
// the attribute fail in the test below.
const ku_obj_property_t native_value_obj = {{&ku_type_property},
                                            {ku_obj_from_const_ptr(&native_value_get_obj),
                                             ku_obj_from_const_ptr(&native_value_set_obj),
                                             ku_const_none}};
const ku_rom_map_elem_t native_locals_table[] = {
    {KU_ROM_QSTR(KU_QSTR_staticmethod), KU_ROM_PTR(&native_static_obj)},
    {KU_ROM_QSTR(KU_QSTR_classmethod), KU_ROM_PTR(&native_class_obj)},
    {KU_ROM_QSTR(KU_QSTR_value), KU_ROM_PTR(&native_value_obj)},
};
KU_DEFINE_CONST_DICT(native_locals, native_locals_table);
ku_obj_t native_make_new(const ku_obj_type_t *type, size_t, size_t, const ku_obj_t *) {
    return KU_OBJ_FROM_PTR(ku_obj_malloc<ku_obj_base_t>(type));
}
KU_DEFINE_CONST_OBJ_TYPE(native_type, KU_QSTR_base, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         native_make_new, locals_dict, &native_locals);

TEST_F(Classes, DescriptorsOfNativeTypes) {
    ku_obj_t type = KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(&native_type));
    ku_obj_t inst = ku_call_function_0(type);
    // ku_load_method fills two words: the callable, then the object to pass as its first argument,
    // or KU_OBJ_VOID when nothing is bound.
    ku_obj_t dest[2];
    // A static method binds nothing, through the class or an instance.
    ku_load_method(type, qstr_from_str("staticmethod"), dest);
    EXPECT_EQ(dest[0], ku_obj_from_const_ptr(&native_kind_fun));
    EXPECT_EQ(dest[1], KU_OBJ_VOID);
    ku_load_method(inst, qstr_from_str("staticmethod"), dest);
    EXPECT_EQ(dest[1], KU_OBJ_VOID);
    // A class method binds the class either way.
    ku_load_method(type, qstr_from_str("classmethod"), dest);
    EXPECT_EQ(dest[1], type);
    ku_load_method(inst, qstr_from_str("classmethod"), dest);
    EXPECT_EQ(dest[1], type);
    // The property reads through its getter and stores through its setter.
    EXPECT_EQ(ku_load_attr(inst, qstr_from_str("value")), ku_obj_new_small_int(7));
    ku_store_attr(inst, qstr_from_str("value"), ku_obj_new_small_int(3));
    EXPECT_EQ(last_set, ku_obj_new_small_int(3));
    EXPECT_EQ(raised_text([&] { ku_delete_attr(inst, qstr_from_str("value")); }),
              "AttributeError: can't set attribute 'value'");

    // A Python subclass reads and writes the native property on its part.
    globals_store("Base", type);
    ASSERT_EQ(exec("class Sub(Base):\n    pass\nx = Sub()\nx.value = 9\n"), "");
    // The setter records the value only for an object of exactly native_type. Seeing 9 here rather
    // than KU_OBJ_VOID therefore proves that it was called with the native part of x and not with
    // the Sub instance; the 7 read below proves the same for the getter.
    EXPECT_EQ(last_set, ku_obj_new_small_int(9));
    EXPECT_EQ(eval("", "x.value, Sub.classmethod(5), x.staticmethod(6)"), "(7, 5, 6)");
}

} // namespace
