// The absolute form of a path against the current folder: the folder joins
// a relative path, and only a path with a ".." component is normalised.
#include <gtest/gtest.h>

#include <string>

#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "tests/unit/support/interpreter.h"

namespace {

class AbsPath : public InterpreterTest<> {
protected:
    void TearDown() override {
        KU_STATE_VM(cwd_path) = nullptr;
        InterpreterTest::TearDown();
    }
};

TEST_F(AbsPath, JoinsAndNormalisesOnlyForDotDot) {
    struct case_t {
        const char *cwd; // null: unset
        const char *path;
        const char *want;
    };
    const case_t cases[] = {
        {nullptr, "code.py", "/code.py"},
        {nullptr, "/lib/x.py", "/lib/x.py"},
        {"/", "lib", "/lib"},
        {"/lib", "x.py", "/lib/x.py"},
        {"/lib/", "x.py", "/lib/x.py"},
        {"/lib", "..", "/"},
        {"/lib", "../..", "/"},
        {"/", "/../../a", "/a"},
        {"/a/b", "../c", "/a/c"},
        {"/a/b", "./../c/./d", "/a/c/d"},
        {"/a", "b/..", "/a"},
        {"/a", "b/../", "/a"},
        // No ".." component: "." stays, and so do names that merely start
        // with two dots.
        {"/a", "./b", "/a/./b"},
        {"/a", "..b/c", "/a/..b/c"},
        {"/a", "b..", "/a/b.."},
        {"/a", "..b/../c", "/a/c"},
        {"/a", "", "/a/"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.cwd ? c.cwd : "(unset)") << " + " << c.path);
        KU_STATE_VM(cwd_path) = c.cwd == nullptr ? nullptr : const_cast<char *>(c.cwd);
        EXPECT_EQ(std::string(common_hal_os_path_abspath(c.path)), c.want);
    }
}

} // namespace
