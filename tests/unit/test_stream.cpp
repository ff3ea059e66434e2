// The stream protocol's generic methods over a scripted stream: each read or
// write call takes the next step of a script (some bytes, end of stream, or
// an error number), so the treatment of EAGAIN, of errors and of transfer
// loops is observable call by call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

#include "tests/unit/support/interpreter.h"

namespace {

// A script step: [data] is delivered (at most what the caller asks for; the
// rest stays for the next call), or [err] is returned when non-zero. An
// exhausted script is end of stream.
struct step_t {
    std::string data;
    int err;
};

// The protocol functions recover this struct from the plain object pointer, so base comes first.
// The three pointers borrow containers owned by the fixture, which lets a test inspect requests
// and written bytes after a call.
struct scripted_t {
    ku_obj_base_t base;
    std::vector<step_t> *steps;
    std::vector<size_t> *asked; // sizes the stream was asked for
    std::string *written;
};

// Serves both directions: the read wrapper passes a null src and the write wrapper a null buf, and
// buf alone picks the branch. The requested size is logged before the script is looked at, so
// calls that end in end of stream or an error are counted too.
ku_uint_t scripted_transfer(ku_obj_t self_in, void *buf, const void *src, ku_uint_t size, int *errcode) {
    auto *self = ku_obj_to_ptr<scripted_t>(self_in);
    self->asked->push_back(size);
    if (self->steps->empty()) {
        return 0;
    }
    step_t &st = self->steps->front();
    // An error step is used up by the one call that reports it, and any data in it is ignored. The
    // code is copied out before the erase because st refers to the element being removed.
    if (st.err != 0) {
        *errcode = st.err;
        self->steps->erase(self->steps->begin());
        return KU_STREAM_ERROR;
    }
    // With a step of "abc" and a request for 2 bytes, n is 2, "ab" goes out and "c" stays at the
    // front for the next call.
    size_t n = std::min<size_t>(size, st.data.size());
    if (buf != nullptr) {
        memcpy(buf, st.data.data(), n);
    } else {
        // On a write the step's data only sets how many bytes are accepted; the bytes recorded
        // come from src. A step of 100 dots therefore accepts up to 100 bytes, over several calls
        // if need be.
        self->written->append(static_cast<const char *>(src), n);
    }
    st.data.erase(0, n);
    // A step with empty data and no error returns 0 and is dropped, so it acts as an end of stream
    // in the middle of a script. After this erase st is dangling, and only n may still be used.
    if (st.data.empty()) {
        self->steps->erase(self->steps->begin());
    }
    return n;
}

ku_uint_t scripted_read(ku_obj_t self_in, void *buf, ku_uint_t size, int *errcode) {
    return scripted_transfer(self_in, buf, nullptr, size, errcode);
}

ku_uint_t scripted_write(ku_obj_t self_in, const void *buf, ku_uint_t size, int *errcode) {
    return scripted_transfer(self_in, nullptr, buf, size, errcode);
}

// Seeking from the end is the one request accepted. The new position goes back through the
// caller's struct, so offset -1 becomes 99; other requests and whence values give EINVAL.
ku_uint_t scripted_ioctl(ku_obj_t, ku_uint_t request, uintptr_t arg, int *errcode) {
    if (request == KU_STREAM_SEEK) {
        auto *s = reinterpret_cast<ku_stream_seek_t *>(arg);
        if (s->whence == 2) {
            s->offset += 100; // a stream of 100 bytes
            return 0;
        }
    }
    *errcode = KU_EINVAL;
    return KU_STREAM_ERROR;
}

// The binary and text tables differ only in their fifth value, which is what selects counting by
// characters in the text tests. The read-only table leaves write and ioctl null to exercise the
// refusals.
const ku_stream_p_t binary_p = {0, scripted_read, scripted_write, scripted_ioctl, 0, 0, 0, 0};
const ku_stream_p_t text_p = {0, scripted_read, scripted_write, scripted_ioctl, 1, 0, 0, 0};
const ku_stream_p_t read_only_p = {0, scripted_read, nullptr, nullptr, 0, 0, 0, 0};
KU_DEFINE_CONST_OBJ_TYPE(binary_type, KU_QSTR_object, 0, protocol, &binary_p);
KU_DEFINE_CONST_OBJ_TYPE(text_type, KU_QSTR_object, 0, protocol, &text_p);
KU_DEFINE_CONST_OBJ_TYPE(read_only_type, KU_QSTR_object, 0, protocol, &read_only_p);

// GoogleTest builds a new fixture for each test, so the script and both logs start out empty
// there. Within a test, asked and written keep growing across calls to make.
class Stream : public InterpreterTest<> {
protected:
    std::vector<step_t> steps;
    std::vector<size_t> asked;
    std::string written;
    scripted_t obj{};

    // Replaces the script and type in the single obj member and returns its address. A handle from
    // an earlier make in the same test is the same object and now follows the new script.
    ku_obj_t make(const ku_obj_type_t *type, std::vector<step_t> s) {
        steps = std::move(s);
        obj = {{type}, &steps, &asked, &written};
        return KU_OBJ_FROM_PTR(&obj);
    }
    // The argument array belongs to the initializer list and lasts only for the calling
    // expression. The 0 is the number of keyword arguments.
    static ku_obj_t call(const ku_obj_fun_builtin_var_t &f, std::initializer_list<ku_obj_t> args) {
        return ku_call_function_n_kw(KU_OBJ_FROM_PTR(&f), args.size(), 0, args.begin());
    }
    static std::string data(ku_obj_t o) {
        size_t len;
        const char *p = ku_obj_str_get_data(o, &len);
        return std::string(p, len);
    }
};

// Would-block with nothing read gives None, while after "abc" it ends the read and leaves "later"
// in the script. Error 5 raises even though "x" had already arrived.
TEST_F(Stream, ReadAllTreatsEagainAsEndUnlessNothingCame) {
    ku_obj_t s = make(&binary_type, {{"", KU_EAGAIN}});
    EXPECT_EQ(call(ku_stream_read_obj, {s}), ku_const_none);
    s = make(&binary_type, {{"abc", 0}, {"", KU_EAGAIN}, {"later", 0}});
    EXPECT_EQ(data(call(ku_stream_read_obj, {s})), "abc");
    s = make(&binary_type, {{"x", 0}, {"", 5}});
    EXPECT_EQ(raised_text([&] { call(ku_stream_read_obj, {s}); }), "OSError: [Errno 5] Input/output error");
}

// A size of -1 reads to the end. The 600 bytes fill two pieces of 256 and put the last 88 in a
// third, hence at least three requests. ASSERT_GE stops the test before the indexing could run
// past a shorter log.
TEST_F(Stream, ReadAllGrowsByWholePieces) {
    std::string big(600, 'q');
    ku_obj_t s = make(&binary_type, {{big, 0}});
    EXPECT_EQ(data(call(ku_stream_read_obj, {s, ku_obj_new_small_int(-1)})), big);
    // Each request asks for the room left in the current 256-byte piece.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], 256u);
    EXPECT_EQ(asked[1], 256u);
    EXPECT_EQ(asked[2], 256u);
}

// Five bytes are gathered as 2 + 2 + 1, with "f" left in the script. Would-block part way returns
// the short "ab", and None is kept for the case where nothing came.
TEST_F(Stream, SizedBinaryReadLoopsUntilFull) {
    ku_obj_t s = make(&binary_type, {{"ab", 0}, {"cd", 0}, {"ef", 0}});
    EXPECT_EQ(data(call(ku_stream_read_obj, {s, ku_obj_new_small_int(5)})), "abcde");
    s = make(&binary_type, {{"ab", 0}, {"", KU_EAGAIN}});
    EXPECT_EQ(data(call(ku_stream_read_obj, {s, ku_obj_new_small_int(5)})), "ab");
    s = make(&binary_type, {{"", KU_EAGAIN}});
    EXPECT_EQ(call(ku_stream_read_obj, {s, ku_obj_new_small_int(5)}), ku_const_none);
}

TEST_F(Stream, TextReadCountsWholeCharacters) {
    // Two four-byte characters then an ASCII one, delivered a byte at a time.
    std::vector<step_t> bytes;
    // Nine one-byte steps are queued: eight for the two wide characters and one for "z". The
    // single step left at the end shows that the size 2 counted characters and that the reader did
    // not run ahead.
    for (char c : std::string("\xF0\x9F\x98\x80\xF0\x9F\x98\x81z")) {
        bytes.push_back({std::string(1, c), 0});
    }
    ku_obj_t s = make(&text_type, bytes);
    ku_obj_t r = call(ku_stream_read_obj, {s, ku_obj_new_small_int(2)});
    EXPECT_TRUE(ku_obj_is_str(r));
    EXPECT_EQ(data(r), "\xF0\x9F\x98\x80\xF0\x9F\x98\x81");
    // Nothing beyond the second character was requested.
    EXPECT_EQ(steps.size(), 1u);
}

TEST_F(Stream, ReadlineKeepsNewlineAndReadsByteByByte) {
    ku_obj_t s = make(&binary_type, {{"ab\ncd", 0}});
    EXPECT_EQ(data(call(ku_stream_unbuffered_readline_obj, {s})), "ab\n");
    // The log so far holds only the first readline's requests. Asking for more than one byte could
    // take data past the newline, which the stream has no way to take back.
    for (size_t a : asked) {
        EXPECT_EQ(a, 1u);
    }
    // The "cd" after the newline is still in the step, and the limit of 1 ends this line after
    // "c".
    EXPECT_EQ(data(call(ku_stream_unbuffered_readline_obj, {s, ku_obj_new_small_int(1)})), "c");
    s = make(&binary_type, {{"", KU_EAGAIN}});
    EXPECT_EQ(call(ku_stream_unbuffered_readline_obj, {s}), ku_const_none);
    s = make(&binary_type, {{"xy", 0}, {"", KU_EAGAIN}, {"z\n", 0}});
    EXPECT_EQ(data(call(ku_stream_unbuffered_readline_obj, {s})), "xy");
}

TEST_F(Stream, WriteTakesOffsetAndLengthAndReportsEagain) {
    ku_obj_t s = make(&binary_type, {{std::string(100, '.'), 0}});
    ku_obj_t buf = ku_obj_new_bytes(reinterpret_cast<const uint8_t *>("abcdef"), 6);
    // With two numbers the first is the offset and the second the length, so 2 and 3 select "cde".
    // An offset of 10 lies past the 6 bytes and writes nothing.
    EXPECT_EQ(call(ku_stream_write_obj, {s, buf, ku_obj_new_small_int(2), ku_obj_new_small_int(3)}),
              ku_obj_new_small_int(3));
    EXPECT_EQ(call(ku_stream_write_obj, {s, buf, ku_obj_new_small_int(10), ku_obj_new_small_int(3)}),
              ku_obj_new_small_int(0));
    // A single number is a length, not an offset, so this writes "ab" from the start.
    EXPECT_EQ(call(ku_stream_write_obj, {s, buf, ku_obj_new_small_int(2)}), ku_obj_new_small_int(2));
    EXPECT_EQ(written, "cdeab");
    s = make(&binary_type, {{"", KU_EAGAIN}});
    EXPECT_EQ(call(ku_stream_write_obj, {s, buf}), ku_const_none);
    // Two bytes are accepted before would-block, and that count is returned instead of None so the
    // caller knows where to resume.
    s = make(&binary_type, {{"ab", 0}, {"", KU_EAGAIN}});
    EXPECT_EQ(call(ku_stream_write_obj, {s, buf}), ku_obj_new_small_int(2));
}

TEST_F(Stream, SeekRules) {
    ku_obj_t s = make(&binary_type, {});
    EXPECT_EQ(raised_text([&] { call(ku_stream_seek_obj, {s, ku_obj_new_small_int(-1)}); }), "OSError: [Errno 22] Invalid argument");
    // A negative offset from the end reaches the stream.
    EXPECT_EQ(call(ku_stream_seek_obj, {s, ku_obj_new_small_int(-1), ku_obj_new_small_int(2)}),
              ku_obj_new_small_int(99));
    // Whence 1 is turned down by the scripted ioctl itself, so this shows the stream's error
    // number coming out as an OSError.
    EXPECT_EQ(raised_text([&] { call(ku_stream_seek_obj, {s, ku_obj_new_small_int(0), ku_obj_new_small_int(1)}); }),
              "OSError: [Errno 22] Invalid argument");
}

// Write and flush are refused with the same text because the read-only table has neither a write
// nor an ioctl entry. A plain integer has no stream protocol, and ku_get_stream answers null for
// it where the raising variant would throw.
TEST_F(Stream, MissingEntriesAreRefused) {
    ku_obj_t s = make(&read_only_type, {});
    EXPECT_EQ(raised_text([&] { ku_get_stream_raise(s, KU_STREAM_OP_WRITE); }),
              "OSError: stream operation not supported");
    EXPECT_EQ(raised_text([&] { ku_stream_flush(s); }), "OSError: stream operation not supported");
    EXPECT_EQ(ku_get_stream(ku_obj_new_small_int(1)), nullptr);
}

} // namespace
