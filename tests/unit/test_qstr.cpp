// Interned strings: the build-time pools, lookup, interning into run-time
// pools and text chunks, and the limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "py/gc.h"
#include "py/kuprint.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

#include "tests/unit/support/interpreter.h"

namespace {

// First number after the two build-time pools.
constexpr qstr FIRST_RUNTIME = KU_QSTR_STATIC_POOL_LEN + KU_QSTR_CONST_POOL_LEN;

// Each test counts on a fresh interpreter: the first name it interns is expected to get
// FIRST_RUNTIME, so setup code that interned a run-time name would shift the expected numbers.
class Qstr : public InterpreterTest<256 * 1024> {};

// A name that the firmware's sources surely do not use.
std::string fresh_name(int i) {
    return "t_qstr_fresh_" + std::to_string(i);
}

// Passes the length explicitly, so a text may hold zero bytes. It can raise, so under raised_by
// the string must be owned outside the lambda.
qstr intern(const std::string &s) {
    return qstr_from_strn(s.data(), s.size());
}

// The view points at the interned bytes themselves, so it must not outlive the chunk that holds
// them. Taking the length from qstr_data keeps comparisons exact even when a text contains a zero
// byte.
std::string_view text_of(qstr q) {
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    return {reinterpret_cast<const char *>(data), len};
}

void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Runs [f]; returns the exception it raised, or KU_OBJ_VOID. A raise skips
// destructors: [f] must not create objects that own memory.
template <typename F> ku_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the buffer is set up; a raise inside f comes back here with a
    // non-zero result, so nlr_pop runs only when nothing was raised.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return KU_OBJ_VOID;
    }
    return static_cast<ku_obj_t>(nlr.ret_val);
}

std::string str_of(ku_obj_t o) {
    std::string out;
    ku_print_t print = {&out, append_to_string};
    ku_obj_print_helper(&print, o, PRINT_STR);
    return out;
}

// Computes the hash separately from qstr_compute_hash, but leaves a result of 0 as it is.
// HashIsNeverZero needs that to find a text that hits the special case. For "a", the low byte 5 of
// 5381 becomes 5 * 33 = 165, and 165 ^ 97 = 196.
uint8_t reference_hash(std::string_view s) {
    uint32_t h = 5381;
    for (unsigned char c : s) {
        h = (h * 33) ^ c;
    }
    return static_cast<uint8_t>(h & 0xFF);
}

TEST_F(Qstr, EmptyStringIsOneAndNullIsZero) {
    EXPECT_EQ(qstr_find_strn("", 0), 1u);
    EXPECT_EQ(qstr_from_strn("", 0), 1u);
    EXPECT_STREQ(qstr_str(1), "");
    EXPECT_EQ(qstr_len(1), 0u);
    EXPECT_EQ(qstr_hash(1), 5u); // 5381 & 0xFF
    EXPECT_EQ(qstr_hash(KU_QSTRnull), 0u);
    EXPECT_EQ(qstr_len(KU_QSTRnull), 0u);
}

TEST_F(Qstr, StaticPoolNumbersAreFixed) {
    struct Case {
        const char *text;
        qstr number;
    };
    const Case cases[] = {
        {"__dir__", 2}, {"\n", 3}, {"<module>", 7}, {"__call__", 9},
        {"kuvio", 115}, {"<dictcomp>", 166}, {"__xor__", 216},
    };
    for (const Case &c : cases) {
        // Checks both directions, since lookup by text and access by number could disagree.
        EXPECT_EQ(qstr_find_strn(c.text, std::strlen(c.text)), c.number) << c.text;
        EXPECT_STREQ(qstr_str(c.number), c.text);
    }
    EXPECT_EQ(KU_QSTR___dir__, 2u);
    // Characters that an identifier cannot hold are spelled as hex codes: 0x3c is '<' and 0x3e is
    // '>', so this constant belongs to "<module>".
    EXPECT_EQ(KU_QSTR__0x3c_module_0x3e_, 7u);
    EXPECT_EQ(KU_QSTR___xor__, 216u);
    // The length counts the null entry 0 as well, so 217 entries end at number 216, which is
    // __xor__.
    EXPECT_EQ(ku_qstr_const_pool_static.len, 217u);
    EXPECT_EQ(ku_qstr_const_pool_static.total_prev_len, 0u);
    EXPECT_FALSE(ku_qstr_const_pool_static.is_sorted);
    EXPECT_EQ(ku_qstr_const_pool_static.prev, nullptr);
}

TEST_F(Qstr, ConstPoolIsSortedAndFollowsTheStaticPool) {
    const qstr_pool_t &pool = ku_qstr_const_pool;
    EXPECT_EQ(pool.prev, &ku_qstr_const_pool_static);
    EXPECT_EQ(pool.total_prev_len, 217u);
    EXPECT_TRUE(pool.is_sorted);
    EXPECT_EQ(pool.len, KU_QSTR_CONST_POOL_LEN);
    EXPECT_EQ(KU_QSTRnumber_of, FIRST_RUNTIME);
    // Both build-time pools store 10, whatever their length.
    EXPECT_EQ(pool.alloc, 10u);
    EXPECT_EQ(ku_qstr_const_pool_static.alloc, 10u);
    ASSERT_GT(KU_QSTR_CONST_POOL_LEN, 1u);
    // Entry 217 is the first of this pool, so the comparison starts at 218 to keep q - 1 inside
    // it. The static pool would fail this check: "__dir__" is 2 and "\n" is 3.
    for (qstr q = 218; q < FIRST_RUNTIME; ++q) {
        EXPECT_LT(text_of(q - 1), text_of(q)) << "entries " << q - 1 << " and " << q;
    }
}

TEST_F(Qstr, EveryBuildTimeEntryIsFoundAtItsNumberWithItsHashAndLength) {
    for (qstr q = 1; q < FIRST_RUNTIME; ++q) {
        std::string_view s = text_of(q);
        ASSERT_EQ(std::strlen(qstr_str(q)), s.size()) << q;
        // Finding each text at its own number also shows that no text occurs twice in the
        // build-time pools, because a lookup can return only one of two duplicates.
        EXPECT_EQ(qstr_find_strn(s.data(), s.size()), q) << s;
        EXPECT_EQ(qstr_hash(q),
                  qstr_compute_hash(reinterpret_cast<const uint8_t *>(s.data()), s.size()))
            << s;
    }
    // Neighbours of sorted entries that are not in the pool are not found.
    EXPECT_EQ(qstr_find_strn("__dir_", 6), KU_QSTRnull);
    EXPECT_EQ(qstr_find_strn("__dir__x", 8), KU_QSTRnull);
    // Adding a byte to the last entry gives a text that sorts after the whole pool, which tests a
    // search running off its upper end.
    std::string last(text_of(FIRST_RUNTIME - 1));
    last += '\x7f';
    EXPECT_EQ(qstr_find_strn(last.data(), last.size()), KU_QSTRnull);
}

TEST_F(Qstr, HashIsNeverZero) {
    EXPECT_EQ(qstr_compute_hash(nullptr, 0), 5u);
    // Find a text whose hash computation ends in 0: it hashes to 1.
    std::string zero;
    for (int a = 0; a < 256 && zero.empty(); ++a) {
        for (int b = 0; b < 256; ++b) {
            std::string s{static_cast<char>(a), static_cast<char>(b)};
            // For any first byte, some second byte cancels the low byte of h * 33, so the search
            // ends in the first outer pass. With a = 0 the low byte goes 5, 165, 69, and b = 69
            // makes it 0.
            if (reference_hash(s) == 0) {
                zero = s;
                break;
            }
        }
    }
    ASSERT_FALSE(zero.empty());
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>(zero.data()), 2), 1u);
    EXPECT_EQ(qstr_hash(intern(zero)), 1u);
    const char *abc = "abc";
    // The low byte goes 5, 196, 38, 133 for "abc"; as it does not end in 0, the plain formula must
    // match exactly.
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>(abc), 3), reference_hash(abc));
}

TEST_F(Qstr, LongestNameIs255Bytes) {
    std::string longest(QSTR_MAX_LEN, 'n');
    qstr q = intern(longest);
    EXPECT_EQ(q, FIRST_RUNTIME);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(text_of(q), longest);
    EXPECT_EQ(qstr_find_strn(longest.data(), longest.size()), q);

    // Built outside the lambda because the raise skips destructors; a string made inside would
    // leak its memory.
    std::string too_long(QSTR_MAX_LEN + 1, 'n');
    ku_obj_t exc = raised_by([&] { intern(too_long); });
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc), &ku_type_RuntimeError);
    EXPECT_EQ(str_of(exc), "name too long");
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), KU_QSTRnull);
    // A long name that is already interned is simply found.
    EXPECT_EQ(raised_by([&] { EXPECT_EQ(intern(longest), q); }), KU_OBJ_VOID);
}

TEST_F(Qstr, RunTimePoolsDoubleFromTwenty) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(qstr_find_strn(fresh_name(i).data(), fresh_name(i).size()), KU_QSTRnull);
        EXPECT_EQ(intern(fresh_name(i)), FIRST_RUNTIME + i);
    }
    const qstr_pool_t *first = KU_STATE_VM(last_pool);
    EXPECT_EQ(first->prev, &ku_qstr_const_pool);
    EXPECT_EQ(first->alloc, 20u);
    EXPECT_EQ(first->len, 20u);
    EXPECT_EQ(first->total_prev_len, FIRST_RUNTIME);
    EXPECT_FALSE(first->is_sorted);
    // One heap block: header, pointers, hashes, lengths.
    EXPECT_GE(gc_nbytes(first), 24u + 6 * 20);
    // The header takes 24 bytes and the 20 text pointers 4 bytes each, so the hashes start at
    // offset 104. At one byte per entry, the lengths follow at 124 and the block needs 144 bytes.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(first->hashes),
              reinterpret_cast<const uint8_t *>(first) + 24 + 4 * 20);
    EXPECT_EQ(first->lengths, first->hashes + 20);

    // The 21st name no longer fits, so a second pool of twice the size is linked in front of the
    // first, and numbering continues without a gap.
    EXPECT_EQ(intern(fresh_name(20)), FIRST_RUNTIME + 20);
    const qstr_pool_t *second = KU_STATE_VM(last_pool);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->len, 1u);
    EXPECT_EQ(second->total_prev_len, FIRST_RUNTIME + 20);

    for (int i = 0; i <= 20; ++i) {
        EXPECT_EQ(text_of(FIRST_RUNTIME + i), fresh_name(i));
        EXPECT_EQ(qstr_find_strn(fresh_name(i).data(), fresh_name(i).size()), FIRST_RUNTIME + i);
    }
}

TEST_F(Qstr, InterningTwiceStoresOnce) {
    qstr q = intern("t_qstr_twice");
    // An unchanged chunk fill and pool length show that the second call stored neither another
    // text nor another entry.
    size_t used = KU_STATE_VM(qstr_last_used);
    size_t len = KU_STATE_VM(last_pool)->len;
    EXPECT_EQ(intern("t_qstr_twice"), q);
    EXPECT_EQ(KU_STATE_VM(qstr_last_used), used);
    EXPECT_EQ(KU_STATE_VM(last_pool)->len, len);
    // A build-time name is never copied.
    EXPECT_EQ(qstr_from_str("__xor__"), 216u);
    EXPECT_EQ(KU_STATE_VM(qstr_last_used), used);
}

TEST_F(Qstr, ResetForgetsRunTimeNames) {
    qstr q = intern("t_qstr_forgotten");
    ASSERT_EQ(q, FIRST_RUNTIME);
    qstr_reset();
    EXPECT_EQ(KU_STATE_VM(last_pool), &ku_qstr_const_pool);
    EXPECT_EQ(KU_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn("t_qstr_forgotten", 16), KU_QSTRnull);
    EXPECT_EQ(qstr_find_strn("__dir__", 7), 2u);
    // Numbers are handed out again after a reset, so a qstr kept from before it now names a
    // different text.
    EXPECT_EQ(intern("t_qstr_other"), FIRST_RUNTIME);
}

TEST_F(Qstr, TextsShareAChunk) {
    qstr a = intern("t_qstr_a");
    char *chunk = KU_STATE_VM(qstr_last_chunk);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(KU_STATE_VM(qstr_last_alloc), 128u);
    qstr b = intern("t_qstr_bb");
    EXPECT_EQ(KU_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(qstr_str(a), chunk);
    // "t_qstr_a" takes 8 bytes plus its terminator, so the next text starts at offset 9;
    // "t_qstr_bb" then adds 10.
    EXPECT_EQ(qstr_str(b), chunk + 9);
    EXPECT_EQ(KU_STATE_VM(qstr_last_used), 9u + 10u);

    // A text longer than the chunk minimum gets a chunk of its own size.
    std::string big(200, 'b');
    qstr q = intern(big);
    EXPECT_EQ(KU_STATE_VM(qstr_last_alloc), 201u);
    EXPECT_EQ(qstr_str(q), KU_STATE_VM(qstr_last_chunk));
}

TEST_F(Qstr, FullChunkGrowsInPlaceWhenItCan) {
    // A chunk at the end of the used heap, nearly full.
    char *chunk = static_cast<char *>(m_malloc_maybe_without_collect(128));
    ASSERT_NE(chunk, nullptr);
    std::memset(chunk, 'x', 120);
    KU_STATE_VM(qstr_last_chunk) = chunk;
    KU_STATE_VM(qstr_last_alloc) = 128;
    // Only 8 bytes are left, while the name needs 21 plus a terminator. The chunk grows by the
    // full 22 bytes rather than the missing 14, giving 150 allocated and 142 used.
    KU_STATE_VM(qstr_last_used) = 120;

    std::string name = "t_qstr_grows_in_place";
    qstr q = intern(name);
    EXPECT_EQ(KU_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(KU_STATE_VM(qstr_last_alloc), 128u + name.size() + 1);
    EXPECT_EQ(KU_STATE_VM(qstr_last_used), 120u + name.size() + 1);
    EXPECT_GE(gc_nbytes(chunk), 128u + name.size() + 1);
    EXPECT_EQ(qstr_str(q), chunk + 120);
    EXPECT_EQ(text_of(q), name);
}

TEST_F(Qstr, ChunkThatCannotGrowIsTrimmedAndReplaced) {
    qstr first = intern("t_qstr_trim_0");
    char *chunk = KU_STATE_VM(qstr_last_chunk);
    std::string big(120, 'g');
    // The first pool was allocated right after the first chunk.
    ASSERT_EQ(m_realloc_maybe(chunk, 14 + big.size() + 1, false), nullptr);

    // The first text used 14 of 128 bytes, so the 121 needed here exceed the 114 left. The
    // replacement chunk still gets the minimum size of 128, as 121 fits in it.
    qstr q = intern(big);
    EXPECT_NE(KU_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(qstr_str(q), KU_STATE_VM(qstr_last_chunk));
    EXPECT_EQ(KU_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KU_STATE_VM(qstr_last_used), big.size() + 1);
    // The unused tail went back to the heap; the old text stays valid.
    EXPECT_EQ(gc_nbytes(chunk), 16u);
    EXPECT_EQ(text_of(first), "t_qstr_trim_0");
    EXPECT_EQ(text_of(q), big);
}

TEST_F(Qstr, RunTimeNamesSurviveACollection) {
    // Enough names for two run-time pools and several chunks.
    constexpr int n = 50;
    // The growing tail of 'p' varies the text lengths, so chunks fill up at different points.
    // Fifty names take all 20 entries of the first pool and 30 of the 40 in the second.
    for (int i = 0; i < n; ++i) {
        intern(fresh_name(i) + std::string(static_cast<size_t>(i), 'p'));
    }
    gc_collect();
    // Take every free block: the heap hands out zeroed memory, so a text or
    // pool that the collection freed would be overwritten.
    gc_info_t info;
    gc_info(&info);
    // Asking for one block at a time lets every free block be used, however fragmented the heap
    // is.
    for (size_t b = 0; b < info.free / BYTES_PER_BLOCK; ++b) {
        ASSERT_NE(m_malloc_maybe(BYTES_PER_BLOCK), nullptr);
    }
    for (int i = 0; i < n; ++i) {
        std::string name = fresh_name(i) + std::string(static_cast<size_t>(i), 'p');
        ASSERT_EQ(text_of(FIRST_RUNTIME + i), name);
        ASSERT_EQ(qstr_find_strn(name.data(), name.size()), FIRST_RUNTIME + i);
    }
}

TEST_F(Qstr, NoMemoryForTextRaisesAndChangesNothing) {
    intern("t_qstr_before");
    size_t len = KU_STATE_VM(last_pool)->len;
    // Force a new chunk, then take the heap away.
    KU_STATE_VM(qstr_last_chunk) = nullptr;
    gc_lock();
    ku_obj_t exc = raised_by([] { qstr_from_str("t_qstr_no_memory"); });
    // raised_by returns normally even after a raise, so the heap is always unlocked before the
    // checks and the retry that needs memory.
    gc_unlock();
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc), &ku_type_MemoryError);
    EXPECT_EQ(KU_STATE_VM(last_pool)->len, len);
    EXPECT_EQ(qstr_find_strn("t_qstr_no_memory", 16), KU_QSTRnull);
    // The failed attempt used up no number: "t_qstr_before" holds FIRST_RUNTIME and this name gets
    // the next one.
    EXPECT_EQ(intern("t_qstr_no_memory"), FIRST_RUNTIME + 1);
}

TEST_F(Qstr, NoMemoryForPoolClearsTheChunk) {
    // Twenty short names fill the first pool and leave room in the chunk.
    for (int i = 0; i < 20; ++i) {
        intern("tq" + std::to_string(i));
    }
    ASSERT_EQ(KU_STATE_VM(last_pool)->len, 20u);
    // Ten names of 4 bytes and ten of 5, terminators included, use 90 of 128 bytes. "tq20" needs
    // 5, so its text fits and only the new pool can fail to be allocated.
    ASSERT_LE(KU_STATE_VM(qstr_last_used) + 5, KU_STATE_VM(qstr_last_alloc));
    const qstr_pool_t *pool = KU_STATE_VM(last_pool);
    gc_lock();
    ku_obj_t exc = raised_by([] { qstr_from_str("tq20"); });
    gc_unlock();
    ASSERT_NE(exc, KU_OBJ_VOID);
    EXPECT_EQ(ku_obj_get_type(exc), &ku_type_MemoryError);
    // The failure drops the chunk pointer but keeps the old pool current, so the retry starts a
    // new chunk and still gets the next number.
    EXPECT_EQ(KU_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(KU_STATE_VM(last_pool), pool);
    EXPECT_EQ(qstr_find_strn("tq20", 4), KU_QSTRnull);
    EXPECT_EQ(intern("tq20"), FIRST_RUNTIME + 20);
    EXPECT_EQ(KU_STATE_VM(last_pool)->alloc, 40u);
}

} // namespace
