// vstr: initialisation, the growth rule, fixed buffers, UTF-8 appends,
// insertion and cutting, and the vstr print target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/kuprint.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"
#include "tests/unit/support/interpreter.h"

namespace {

std::string contents(const vstr_t &v) {
    return std::string(v.buf, v.len);
}

class Vstr : public InterpreterTest<> {
  protected:
    // Runs [fn]; returns the printed exception, "" when nothing was raised.
    template <typename F> static std::string raised(F fn) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            fn();
            nlr_pop();
            return "";
        }
        return exception_text(static_cast<ku_obj_t>(nlr.ret_val));
    }
    // "Type" for an exception without message, "Type: message" otherwise.
    static std::string exception_text(ku_obj_t exc) {
        vstr_t v;
        ku_print_t print;
        vstr_init_print(&v, 16, &print);
        ku_obj_print_helper(&print, exc, PRINT_STR);
        std::string message = contents(v);
        vstr_clear(&v);
        std::string name = qstr_str(ku_obj_get_type(exc)->name);
        return message.empty() ? name : name + ": " + message;
    }
};

TEST_F(Vstr, InitAllocatesAtLeastOneByte) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);
    EXPECT_EQ(v.len, 0u);
    EXPECT_FALSE(v.fixed_buf);
    EXPECT_TRUE(gc_ptr_on_heap(v.buf));
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(Vstr, InitLenHasRoomForATerminator) {
    vstr_t v;
    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    EXPECT_EQ(v.alloc, 6u);
    vstr_clear(&v);
}

TEST_F(Vstr, InitLenOfSizeMaxIsOutOfMemory) {
    EXPECT_EQ(raised([] {
                  vstr_t v;
                  vstr_init_len(&v, SIZE_MAX);
              }).rfind("MemoryError", 0),
              0u);
}

// Growth: ((len + n + 16) rounded down to a multiple of 8) + 8; from 1 KiB
// of buffer on, by a quarter at least, so that a long text built by small
// appends is not copied whole every few bytes when it cannot grow where it
// lies.
TEST_F(Vstr, GrowthRule) {
    struct Case {
        size_t alloc, len, add, want_alloc;
    };
    const Case cases[] = {
        {4, 0, 5, 24},   // (21 & ~7) + 8
        {4, 4, 1, 24},   // (21 & ~7) + 8
        {24, 24, 1, 48}, // (41 & ~7) + 8
        {16, 3, 13, 16}, // fits exactly: no growth
        {8, 8, 100, 128}, // (124 & ~7) + 8
        {1023, 1023, 1, 1048},  // just below the geometric size: (1040 & ~7) + 8
        {1024, 1024, 1, 1280},  // a quarter more
        {4000, 4000, 10, 5000}, // a quarter more
        {1024, 1024, 600, 1648}, // more than a quarter asked: (1640 & ~7) + 8
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, c.alloc);
        std::memset(vstr_add_len(&v, c.len), 'x', c.len);
        vstr_add_len(&v, c.add);
        EXPECT_EQ(v.alloc, c.want_alloc) << c.alloc << " " << c.len << " " << c.add;
        EXPECT_EQ(v.len, c.len + c.add);
        vstr_clear(&v);
    }
}

// Reserving grows the buffer as appends would, and never shrinks it.
TEST_F(Vstr, ReserveGrowsAsAppendsDo) {
    vstr_t v;
    vstr_init(&v, 2000);
    vstr_add_str(&v, "abc");
    vstr_reserve(&v, 100);
    EXPECT_EQ(v.alloc, 2000u);
    vstr_reserve(&v, 2001);
    EXPECT_EQ(v.alloc, 2500u);
    EXPECT_EQ(contents(v), "abc");
    vstr_reserve(&v, 9000);
    EXPECT_EQ(v.alloc, ((9000u + 16) & ~7u) + 8);
    vstr_clear(&v);
}

TEST_F(Vstr, GrowthKeepsContents) {
    vstr_t v;
    vstr_init(&v, 1);
    std::string want;
    for (int i = 0; i < 300; ++i) {
        char c = static_cast<char>('a' + i % 26);
        vstr_add_byte(&v, static_cast<uint8_t>(c));
        want += c;
    }
    EXPECT_EQ(contents(v), want);
    vstr_clear(&v);
}

TEST_F(Vstr, ExtendGrowsCapacityByExactlyN) {
    vstr_t v;
    vstr_init(&v, 10);
    vstr_add_str(&v, "abc");
    char *p = vstr_extend(&v, 7);
    EXPECT_EQ(v.alloc, 17u);
    EXPECT_EQ(v.len, 3u);
    EXPECT_EQ(p, v.buf + 10); // the new bytes start at the old capacity
    EXPECT_EQ(contents(v), "abc");
    vstr_clear(&v);
}

TEST_F(Vstr, NullTerminatedStrGrowsAFullBufferByOne) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcd");
    ASSERT_EQ(v.alloc, 4u);
    char *s = vstr_null_terminated_str(&v);
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_EQ(v.len, 4u);
    EXPECT_STREQ(s, "abcd");
    // With room left it neither grows nor changes the length.
    vstr_cut_tail_bytes(&v, 2);
    s = vstr_null_terminated_str(&v);
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_STREQ(s, "ab");
    vstr_clear(&v);
}

TEST_F(Vstr, AppendsASliceOfItselfAcrossGrowth) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_str(&v, "abcdefgh");
    ASSERT_EQ(v.alloc, 8u);
    vstr_add_strn(&v, v.buf + 2, 4); // must grow, which may move the buffer
    EXPECT_EQ(contents(v), "abcdefghcdef");
    vstr_add_strn(&v, v.buf, v.len);
    EXPECT_EQ(contents(v), "abcdefghcdefabcdefghcdef");
    vstr_clear(&v);
}

TEST_F(Vstr, AddCharEncodesUtf8) {
    struct Case {
        unichar c;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0x00, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, 1);
        vstr_add_char(&v, c.c);
        std::vector<uint8_t> got(v.buf, v.buf + v.len);
        EXPECT_EQ(got, c.bytes) << std::hex << c.c;
        vstr_clear(&v);
    }
}

TEST_F(Vstr, InsertByte) {
    vstr_t v;
    vstr_init(&v, 2);
    vstr_add_str(&v, "ace");
    vstr_ins_byte(&v, 1, 'b');
    vstr_ins_byte(&v, 3, 'd');
    vstr_ins_byte(&v, 0, '>');
    EXPECT_EQ(contents(v), ">abcde");
    vstr_ins_byte(&v, 100, '<'); // beyond the end: appends
    EXPECT_EQ(contents(v), ">abcde<");
    // ins_char inserts one byte too: the line editor feeds a character's
    // bytes one at a time.
    vstr_ins_char(&v, 1, 0xC3);
    EXPECT_EQ(v.len, 8u);
    EXPECT_EQ(static_cast<uint8_t>(v.buf[1]), 0xC3);
    vstr_clear(&v);
}

TEST_F(Vstr, CutTailBytes) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_str(&v, "abcdef");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(contents(v), "abcd");
    vstr_cut_tail_bytes(&v, 10); // not below 0
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Vstr, CutOutBytes) {
    struct Case {
        size_t pos, n;
        const char *want;
    };
    const Case cases[] = {
        {1, 2, "adef"},    // from the middle
        {0, 6, ""},        // everything
        {3, 3, "abc"},     // exactly to the end
        {3, 100, "abc"},   // a range past the end truncates at pos
        {4, SIZE_MAX, "abcd"}, // no wrap-around in pos + n
        {6, 1, "abcdef"},  // pos at the end: unchanged
        {50, 1, "abcdef"}, // pos past the end: unchanged
        {2, 0, "abcdef"},  // nothing to cut
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_str(&v, "abcdef");
        vstr_cut_out_bytes(&v, c.pos, c.n);
        EXPECT_EQ(contents(v), c.want) << c.pos << " " << c.n;
        vstr_clear(&v);
    }
}

TEST_F(Vstr, FixedBufferOverflowRaisesRuntimeErrorWithoutMessage) {
    // The guard byte after the caller's storage must survive every attempt.
    static char storage[9];
    std::memset(storage, '#', sizeof storage);
    static vstr_t v;
    vstr_init_fixed_buf(&v, 8, storage);
    vstr_add_str(&v, "abcdefg");
    EXPECT_EQ(raised([] { vstr_add_str(&v, "hi"); }), "RuntimeError");
    EXPECT_EQ(raised([] { vstr_add_byte(&v, 'h'); }), "");
    EXPECT_EQ(contents(v), "abcdefgh");
    EXPECT_EQ(raised([] { vstr_add_byte(&v, 'i'); }), "RuntimeError");
    EXPECT_EQ(raised([] { vstr_add_char(&v, 0xE9); }), "RuntimeError");
    EXPECT_EQ(raised([] { vstr_ins_byte(&v, 0, 'i'); }), "RuntimeError");
    EXPECT_EQ(raised([] { vstr_extend(&v, 1); }), "RuntimeError");
    EXPECT_EQ(raised([] { vstr_null_terminated_str(&v); }), "RuntimeError");
    EXPECT_EQ(storage[8], '#');
    EXPECT_EQ(v.buf, storage);
    EXPECT_EQ(v.alloc, 8u);
    EXPECT_EQ(contents(v), "abcdefgh");
    // Clearing never frees the caller's storage.
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

// The counting appends on a fixed buffer of 4: bytes are written while
// there is room, then only counted; a character is written only whole with
// a byte to spare. The guard byte behind the storage is never touched, and
// a plain append on the over-counted buffer still raises.
TEST_F(Vstr, CountingAppendsOnAFixedBufferNeverWritePastIt) {
    struct Case {
        const char *prefix; // added byte by byte first
        unichar chr;        // then this character (0: none)
        const char *suffix; // then these bytes
        size_t want_len;
        const char *want_written;
    };
    const Case cases[] = {
        {"abcd", 0, "ef", 6, "abcd"},
        {"ab", 0xE9, "", 4, "ab"},       // 2 + 2 bytes leave nothing to spare
        {"a", 0xE9, "", 3, "a\xC3\xA9"},  // 1 + 2 < 4
        {"", 0x1F600, "", 4, ""},        // 4 bytes never fit in 4
        {"a", 0x20AC, "b", 5, "a"},      // counted, and nothing after it lands
        {"", 0x41, "bc", 3, "Abc"},
    };
    for (const Case &c : cases) {
        static char storage[5];
        std::memset(storage, '#', sizeof storage);
        static vstr_t v;
        vstr_init_fixed_buf(&v, 4, storage);
        for (const char *p = c.prefix; *p; p++) {
            vstr_add_byte_nonstd(&v, static_cast<uint8_t>(*p));
        }
        if (c.chr != 0) {
            vstr_add_char_nonstd(&v, c.chr);
        }
        for (const char *p = c.suffix; *p; p++) {
            vstr_add_byte_nonstd(&v, static_cast<uint8_t>(*p));
        }
        EXPECT_EQ(v.len, c.want_len) << c.prefix;
        std::string want = c.want_written;
        EXPECT_EQ(std::string(storage, want.size()), want) << c.prefix;
        EXPECT_EQ(storage[4], '#') << c.prefix;
        if (v.len > v.alloc) {
            EXPECT_EQ(raised([] { vstr_add_byte(&v, 'x'); }), "RuntimeError");
            EXPECT_EQ(raised([] { vstr_null_terminated_str(&v); }), "RuntimeError");
            EXPECT_EQ(storage[4], '#') << c.prefix;
        }
    }
}

// On a growable buffer the counting appends are the ordinary ones.
TEST_F(Vstr, CountingAppendsGrowAGrowableBuffer) {
    vstr_t v;
    vstr_init(&v, 2);
    for (char ch : std::string("abc")) {
        vstr_add_byte_nonstd(&v, static_cast<uint8_t>(ch));
    }
    vstr_add_char_nonstd(&v, 0xE9);
    EXPECT_EQ(contents(v), "abc\xC3\xA9");
    EXPECT_LE(v.len, v.alloc);
    vstr_clear(&v);
}

TEST_F(Vstr, NewAndFree) {
    vstr_t *v = vstr_new(4);
    ASSERT_TRUE(gc_ptr_on_heap(v));
    vstr_add_str(v, "hello");
    EXPECT_EQ(contents(*v), "hello");
    vstr_free(v);
    vstr_free(nullptr);
}

TEST_F(Vstr, PrintTargetCollectsOutput) {
    vstr_t v;
    ku_print_t print;
    vstr_init_print(&v, 1, &print);
    EXPECT_EQ(print.data, &v);
    int n = ku_printf(&print, "%s=%d;", "x", -12);
    n += ku_print_str(&print, "end");
    EXPECT_EQ(contents(v), "x=-12;end");
    EXPECT_EQ(n, 9);
    vstr_clear(&v);
}

} // namespace
