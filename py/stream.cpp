// The generic stream methods over the protocol record of py/stream.h. All
// data moves through ku_stream_rw, one loop that stops at end of stream, at
// an error, or (on request) after the first successful transfer; EAGAIN after
// some bytes moved is not an error, only the end of what is available now.
#include "py/stream.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

// Reads of unknown length grow their buffer by this much at a time.
constexpr size_t STREAM_READ_CHUNK = 256;

// The result can be null, which ku_get_stream_raise turns into an exception.
const ku_stream_p_t *ku_get_stream(ku_const_obj_t o) {
    return static_cast<const ku_stream_p_t *>(ku_proto_get(KU_QSTRNULL_PROTOCOL, o));
}

// [flags] names the operations the caller is about to use. Once this returns, those function
// pointers are known to be set and can be called without another test.
const ku_stream_p_t *ku_get_stream_raise(ku_obj_t o, int flags) {
    const ku_stream_p_t *s = ku_get_stream(o);
    if (s == nullptr || ((flags & KU_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & KU_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & KU_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        ku_raise_OSError_msg(KU_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// The caller must have checked the operation with ku_get_stream_raise, since the record is used
// here directly. After a hard error the count of bytes already moved is returned along with a
// nonzero errcode, so callers test errcode before they use the count. A size of 0 never reaches
// the stream.
ku_uint_t ku_stream_rw(ku_obj_t stream, void *buf_in, ku_uint_t size, int *errcode, uint8_t flags) {
    auto *buf = static_cast<uint8_t *>(buf_in);
    const ku_stream_p_t *s = ku_get_stream(stream);
    ku_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        ku_uint_t n = (flags & KU_STREAM_RW_WRITE) ? s->write(stream, buf, size, errcode)
                                                   : s->read(stream, buf, size, errcode);
        if (n == 0) {
            break;
        }
        if (n == KU_STREAM_ERROR) {
            // If 4 of 10 bytes arrive and the next call would block, the result is 4 with errcode
            // 0. If the first call would block, the result is 0 and the error stays set, which
            // lets callers tell "nothing yet" from end of stream.
            if (ku_is_nonblocking_error(*errcode) && done > 0) {
                *errcode = 0;
            }
            break;
        }
        done += n;
        buf += n;
        size -= n;
        if (flags & KU_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

// Returns the number of bytes written, or None when a nonblocking stream accepted nothing. The
// write flag is added here, so a caller needs to pass only modifiers such as KU_STREAM_RW_ONCE.
ku_obj_t ku_stream_write(ku_obj_t self_in, const void *buf, size_t len, uint8_t flags) {
    int errcode;
    ku_get_stream_raise(self_in, KU_STREAM_OP_WRITE);
    ku_uint_t out = ku_stream_rw(self_in, const_cast<void *>(buf), len, &errcode, flags | KU_STREAM_RW_WRITE);
    if (errcode != 0) {
        if (ku_is_nonblocking_error(errcode)) {
            return ku_const_none;
        }
        ku_raise_OSError(errcode);
    }
    return ku_obj_new_int_from_uint(out);
}

// Has the shape of a print_strn callback, with the stream object as its data pointer. The count or
// None is dropped, but hard errors still raise.
void ku_stream_write_adaptor(void *self, const char *buf, size_t len) {
    ku_stream_write(static_cast<ku_obj_t>(self), buf, len, KU_STREAM_RW_WRITE);
}

static ku_uint_t stream_ioctl_raise(ku_obj_t stream, ku_uint_t request, uintptr_t arg) {
    const ku_stream_p_t *s = ku_get_stream_raise(stream, KU_STREAM_OP_IOCTL);
    int errcode;
    ku_uint_t res = s->ioctl(stream, request, arg, &errcode);
    // errcode is read only on failure, as it is not initialised here.
    if (res == KU_STREAM_ERROR) {
        ku_raise_OSError(errcode);
    }
    return res;
}

ku_obj_t ku_stream_close(ku_obj_t stream) {
    stream_ioctl_raise(stream, KU_STREAM_CLOSE, 0);
    return ku_const_none;
}

ku_obj_t ku_stream_flush(ku_obj_t stream) {
    stream_ioctl_raise(stream, KU_STREAM_FLUSH, 0);
    return ku_const_none;
}

// A stream without ioctl raises, but a failed seek is reported as -1 with errcode filled in,
// leaving the choice of raising to the caller.
ku_off_t ku_stream_seek(ku_obj_t stream, ku_off_t offset, int whence, int *errcode) {
    const ku_stream_p_t *s = ku_get_stream_raise(stream, KU_STREAM_OP_IOCTL);
    // This record carries the request in and the answer out: the ioctl must replace offset with
    // the new position, because that field is what gets returned.
    ku_stream_seek_t seek_s = {offset, whence};
    ku_uint_t res = s->ioctl(stream, KU_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek_s), errcode);
    if (res == KU_STREAM_ERROR) {
        return -1;
    }
    return seek_s.offset;
}

// Bytes of the UTF-8 character that starts with [lead]; 5 marks a byte that
// cannot start one, which then counts as a character of its own length.
static size_t utf8_seq_len(uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    return 5;
}

static ku_obj_t result_from_vstr(const ku_stream_p_t *s, vstr_t *vstr) {
    return ku_obj_new_str_type_from_vstr(s->is_text ? &ku_type_str : &ku_type_bytes, vstr);
}

// Reads until end of stream, calling the read function directly because the total size is unknown.
// If the stream would block, the bytes so far are returned, or None if there are none.
static ku_obj_t stream_readall(ku_obj_t self_in, const ku_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, STREAM_READ_CHUNK);
    size_t total = 0;
    char *p = vstr.buf;
    size_t room = STREAM_READ_CHUNK;
    for (;;) {
        int errcode;
        ku_uint_t n = s->read(self_in, p, room, &errcode);
        if (n == KU_STREAM_ERROR) {
            if (ku_is_nonblocking_error(errcode)) {
                if (total == 0) {
                    vstr_clear(&vstr);
                    return ku_const_none;
                }
                break;
            }
            // Raising does not come back here, so the buffer is released first.
            vstr_clear(&vstr);
            ku_raise_OSError(errcode);
        }
        if (n == 0) {
            break;
        }
        total += n;
        room -= n;
        p += n;
        if (room == 0) {
            vstr.len = total;
            // Growing may move the buffer, so the write position has to be taken from the result.
            // A 600-byte stream that fills each request grows the buffer twice, after 256 and
            // after 512 bytes.
            p = vstr_extend(&vstr, STREAM_READ_CHUNK);
            room = STREAM_READ_CHUNK;
        }
    }
    vstr.len = total;
    return result_from_vstr(s, &vstr);
}

static ku_obj_t stream_read(size_t n_args, const ku_obj_t *args) {
    const ku_stream_p_t *s = ku_get_stream_raise(args[0], KU_STREAM_OP_READ);
    // A missing size and a negative one both mean "read everything".
    ku_int_t sz = n_args > 1 ? ku_obj_get_int(args[1]) : -1;
    if (sz < 0) {
        return stream_readall(args[0], s);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, static_cast<size_t>(sz));
    int errcode;
    if (!s->is_text) {
        ku_uint_t out = ku_stream_rw(args[0], vstr.buf, static_cast<ku_uint_t>(sz), &errcode, KU_STREAM_RW_READ);
        if (errcode != 0) {
            vstr_clear(&vstr);
            if (ku_is_nonblocking_error(errcode)) {
                return ku_const_none;
            }
            ku_raise_OSError(errcode);
        }
        // At end of stream fewer than sz bytes may have come, so the length is cut to what was
        // received.
        vstr.len = out;
        return result_from_vstr(s, &vstr);
    }
    // A text stream counts characters: ask for one byte per character still
    // wanted plus the missing bytes of a character cut at the end.
    size_t more_bytes = static_cast<size_t>(sz);
    size_t chars_left = static_cast<size_t>(sz);
    // Offset of the first character not yet counted; each pass resumes scanning there, so no
    // character is counted twice.
    size_t last_buf_offset = 0;
    size_t total = 0;
    // The buffer was created with length sz; resetting it makes vstr_add_len append from the start
    // instead of after unset bytes.
    vstr.len = 0;
    while (more_bytes > 0) {
        char *p = vstr_add_len(&vstr, more_bytes);
        ku_uint_t out = ku_stream_rw(args[0], p, more_bytes, &errcode, KU_STREAM_RW_READ);
        if (errcode != 0) {
            // vstr_add_len has already counted the requested bytes in the length. A nonblocking
            // error that survives ku_stream_rw means none arrived in this pass, so the whole
            // request is taken back.
            vstr_cut_tail_bytes(&vstr, more_bytes);
            if (ku_is_nonblocking_error(errcode)) {
                if (total == 0) {
                    vstr_clear(&vstr);
                    return ku_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            ku_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, more_bytes - out);
        total += out;
        if (out == 0) {
            break;
        }
        const auto *b = reinterpret_cast<const uint8_t *>(vstr.buf);
        size_t i = last_buf_offset;
        more_bytes = 0;
        // Reading 3 characters from the bytes 61 C3 A9 E2 82 AC: the first pass asks for 3 bytes
        // and completes two characters. The second asks for 1 and gets E2, which needs two more: 3
        // + 3 - 4 - 1 = 1, plus the 1 character left, gives 2. The third pass completes it.
        while (i < vstr.len && chars_left > 0) {
            size_t l = utf8_seq_len(b[i]);
            if (i + l > vstr.len) {
                // The cut character is one of chars_left: only its missing
                // bytes beyond the one byte counted for it.
                more_bytes = i + l - vstr.len - 1;
                break;
            }
            i += l;
            --chars_left;
        }
        last_buf_offset = i;
        // Reaches 0 only when no characters are left to read, which ends the loop.
        more_bytes += chars_left;
    }
    return result_from_vstr(s, &vstr);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_stream_read_obj, 1, 2, stream_read);

// The buffer, start offset and length of write(buf[, size]) and
// write(buf, off, size): the offset is clamped to the buffer's end.
static void buffer_args(size_t n_args, const ku_obj_t *args, ku_buffer_info_t *bufinfo, unsigned flags,
                        const uint8_t **start, size_t *len) {
    ku_get_buffer_raise(args[1], bufinfo, flags);
    size_t off = 0;
    size_t max = bufinfo->len;
    if (n_args == 3) {
        // A negative size turns into a huge unsigned value, so the minimum below selects the whole
        // buffer. A negative offset likewise clamps to the end and leaves nothing.
        max = static_cast<size_t>(ku_obj_get_int_truncated(args[2]));
    } else if (n_args == 4) {
        off = static_cast<size_t>(ku_obj_get_int_truncated(args[2]));
        if (off > bufinfo->len) {
            off = bufinfo->len;
        }
        max = static_cast<size_t>(ku_obj_get_int_truncated(args[3]));
    }
    // Cannot wrap, because off was clamped. For a 10-byte buffer, offset 4 and size 20 give a
    // start of 4 and a length of 6.
    size_t left = bufinfo->len - off;
    *start = static_cast<const uint8_t *>(bufinfo->buf) + off;
    *len = left < max ? left : max;
}

static ku_obj_t stream_write_method(size_t n_args, const ku_obj_t *args) {
    ku_buffer_info_t bufinfo;
    const uint8_t *start;
    size_t len;
    buffer_args(n_args, args, &bufinfo, KU_BUF_READ, &start, &len);
    // The stream itself is checked in ku_stream_write, after the arguments have been resolved.
    return ku_stream_write(args[0], start, len, KU_STREAM_RW_WRITE);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_stream_write_obj, 2, 4, stream_write_method);

static ku_obj_t stream_readinto(size_t n_args, const ku_obj_t *args) {
    ku_get_stream_raise(args[0], KU_STREAM_OP_READ);
    ku_buffer_info_t bufinfo;
    const uint8_t *start;
    size_t len;
    buffer_args(n_args, args, &bufinfo, KU_BUF_WRITE, &start, &len);
    int errcode;
    // The pointer is const only because buffer_args also serves writes; KU_BUF_WRITE has asked for
    // a writable buffer, so the cast is in order.
    ku_uint_t out = ku_stream_rw(args[0], const_cast<uint8_t *>(start), len, &errcode, KU_STREAM_RW_READ);
    if (errcode != 0) {
        if (ku_is_nonblocking_error(errcode)) {
            return ku_const_none;
        }
        ku_raise_OSError(errcode);
    }
    return ku_obj_new_int_from_uint(out);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_stream_readinto_obj, 2, 4, stream_readinto);

// Reads one byte at a time because bytes taken past the newline could not be given back to the
// stream. The newline is kept in the result. The limit counts bytes, even on a text stream, and a
// limit of 0 returns an empty result without reading.
static ku_obj_t stream_readline(size_t n_args, const ku_obj_t *args) {
    const ku_stream_p_t *s = ku_get_stream_raise(args[0], KU_STREAM_OP_READ);
    ku_int_t max = n_args > 1 ? ku_obj_get_int(args[1]) : -1;
    vstr_t vstr;
    vstr_init(&vstr, 16);
    while (max < 0 || static_cast<size_t>(max) > vstr.len) {
        // Fetched anew for each byte, since growing may move the buffer. The byte is counted
        // before it is read, so the paths that receive nothing must cut it off again.
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        ku_uint_t out = s->read(args[0], p, 1, &errcode);
        if (out == KU_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, 1);
            if (ku_is_nonblocking_error(errcode)) {
                // A partial line is returned as it stands; None is kept for the case where nothing
                // at all was available.
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return ku_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            ku_raise_OSError(errcode);
        }
        if (out == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return result_from_vstr(s, &vstr);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_stream_unbuffered_readline_obj, 1, 2, stream_readline);

static ku_obj_t stream_readlines(ku_obj_t self) {
    ku_obj_t lines = ku_obj_new_list(0, nullptr);
    for (;;) {
        ku_obj_t line = stream_readline(1, &self);
        // Both "nothing available" and end of stream finish the list. A blank line does not,
        // because its newline gives it a length of 1.
        if (line == ku_const_none) {
            break;
        }
        size_t len;
        ku_obj_str_get_data(line, &len);
        if (len == 0) {
            break;
        }
        ku_obj_list_append(lines, line);
    }
    return lines;
}
KU_DEFINE_CONST_FUN_OBJ_1(ku_stream_unbuffered_readlines_obj, stream_readlines);

// The iterator step: KU_OBJ_VOID signals the end, both at end of stream and when a nonblocking
// stream has nothing to give.
ku_obj_t ku_stream_unbuffered_iter(ku_obj_t self) {
    ku_obj_t line = stream_readline(1, &self);
    if (line == ku_const_none) {
        return KU_OBJ_VOID;
    }
    size_t len;
    ku_obj_str_get_data(line, &len);
    return len == 0 ? KU_OBJ_VOID : line;
}

static ku_obj_t stream_seek_method(size_t n_args, const ku_obj_t *args) {
    ku_off_t offset = ku_obj_get_int(args[1]);
    int whence = n_args > 2 ? static_cast<int>(ku_obj_get_int(args[2])) : 0;
    // Only an absolute position must not be negative; relative seeks may go backwards.
    if (whence == 0 && offset < 0) {
        ku_raise_OSError(KU_EINVAL);
    }
    int errcode;
    ku_off_t pos = ku_stream_seek(args[0], offset, whence, &errcode);
    if (pos == -1) {
        ku_raise_OSError(errcode);
    }
    return ku_obj_new_int_from_uint(static_cast<ku_uint_t>(pos));
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_stream_seek_obj, 2, 3, stream_seek_method);

static ku_obj_t stream_tell(ku_obj_t self) {
    // A seek of 0 from the current position (whence 1) leaves the stream where it is and returns
    // that position.
    ku_obj_t args[3] = {self, ku_obj_new_small_int(0), ku_obj_new_small_int(1)};
    return stream_seek_method(3, args);
}
KU_DEFINE_CONST_FUN_OBJ_1(ku_stream_tell_obj, stream_tell);

KU_DEFINE_CONST_FUN_OBJ_1(ku_stream_flush_obj, ku_stream_flush);
KU_DEFINE_CONST_FUN_OBJ_1(ku_stream_close_obj, ku_stream_close);

// Receives self and the three exception arguments of a with statement. They are ignored, and the
// None result lets an exception from the body carry on.
static ku_obj_t stream___exit__(size_t, const ku_obj_t *args) {
    return ku_stream_close(args[0]);
}
KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ku_stream___exit___obj, 4, 4, stream___exit__);
