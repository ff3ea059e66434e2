// The byte-stream protocol: a record of read, write and ioctl entries that a
// stream type puts in its protocol slot, C helpers that move bytes through any
// stream, and the generic Python methods stream types bind. Entries return a
// count (0 = end of stream) or KU_STREAM_ERROR with the error number in
// *errcode; EAGAIN means "no data now" and the generic methods turn it into
// None when nothing moved.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// Stream positions and offsets.
typedef ku_int_t ku_off_t;

constexpr uint16_t KU_QSTRNULL_PROTOCOL = 0; // the protocol name of streams

constexpr ku_uint_t KU_STREAM_ERROR = static_cast<ku_uint_t>(-1);

// ioctl requests.
constexpr ku_uint_t KU_STREAM_FLUSH = 1;
constexpr ku_uint_t KU_STREAM_SEEK = 2;
constexpr ku_uint_t KU_STREAM_CLOSE = 4;
// The stream's preferred read size in bytes (0 = no preference), for readers
// that keep a buffer of their own.
constexpr ku_uint_t KU_STREAM_GET_BUFFER_SIZE = 11;

// Error numbers of the board's C library.
constexpr int KU_EAGAIN = 11;
constexpr int KU_EINVAL = 22;
constexpr int KU_EFBIG = 27;

// Flags of ku_get_stream_raise.
constexpr int KU_STREAM_OP_READ = 1;
constexpr int KU_STREAM_OP_WRITE = 2;
constexpr int KU_STREAM_OP_IOCTL = 4;

// Flags of ku_stream_rw.
constexpr uint8_t KU_STREAM_RW_READ = 0;
constexpr uint8_t KU_STREAM_RW_WRITE = 2;
constexpr uint8_t KU_STREAM_RW_ONCE = 1;

struct ku_stream_seek_t {
    ku_off_t offset;
    int whence;
};

struct ku_stream_p_t {
    uint16_t name; // 0
    ku_uint_t (*read)(ku_obj_t obj, void *buf, ku_uint_t size, int *errcode);
    ku_uint_t (*write)(ku_obj_t obj, const void *buf, ku_uint_t size, int *errcode);
    ku_uint_t (*ioctl)(ku_obj_t obj, ku_uint_t request, uintptr_t arg, int *errcode);
    ku_uint_t is_text : 1;
    ku_uint_t pyserial_readinto_compatibility : 1;
    ku_uint_t pyserial_read_compatibility : 1;
    ku_uint_t pyserial_dont_return_none_compatibility : 1;
};

// The generic methods.
extern const ku_obj_fun_builtin_var_t ku_stream_read_obj;
extern const ku_obj_fun_builtin_var_t ku_stream_readinto_obj;
extern const ku_obj_fun_builtin_var_t ku_stream_unbuffered_readline_obj;
extern const ku_obj_fun_builtin_fixed_t ku_stream_unbuffered_readlines_obj;
extern const ku_obj_fun_builtin_var_t ku_stream_write_obj;
extern const ku_obj_fun_builtin_var_t ku_stream_seek_obj;
extern const ku_obj_fun_builtin_fixed_t ku_stream_tell_obj;
extern const ku_obj_fun_builtin_fixed_t ku_stream_flush_obj;
extern const ku_obj_fun_builtin_fixed_t ku_stream_close_obj;
extern const ku_obj_fun_builtin_var_t ku_stream___exit___obj;

const ku_stream_p_t *ku_get_stream(ku_const_obj_t o);
const ku_stream_p_t *ku_get_stream_raise(ku_obj_t o, int flags);

// Moves up to [size] bytes; returns the count moved, with *errcode set when
// the loop ended on an error (cleared for EAGAIN after some bytes moved).
ku_uint_t ku_stream_rw(ku_obj_t stream, void *buf, ku_uint_t size, int *errcode, uint8_t flags);
inline ku_uint_t ku_stream_write_exactly(ku_obj_t stream, const void *buf, ku_uint_t size, int *errcode) {
    return ku_stream_rw(stream, const_cast<void *>(buf), size, errcode, KU_STREAM_RW_WRITE);
}
inline ku_uint_t ku_stream_read_exactly(ku_obj_t stream, void *buf, ku_uint_t size, int *errcode) {
    return ku_stream_rw(stream, buf, size, errcode, KU_STREAM_RW_READ);
}
// The count as an object, None for EAGAIN with nothing moved; raises others.
ku_obj_t ku_stream_write(ku_obj_t self_in, const void *buf, size_t len, uint8_t flags);
// A print sink writing to the stream object in [self] (a ku_obj_t as data).
void ku_stream_write_adaptor(void *self, const char *buf, size_t len);
ku_obj_t ku_stream_close(ku_obj_t stream);
ku_obj_t ku_stream_flush(ku_obj_t stream);
ku_off_t ku_stream_seek(ku_obj_t stream, ku_off_t offset, int whence, int *errcode);
ku_obj_t ku_stream_unbuffered_iter(ku_obj_t self);

inline bool ku_is_nonblocking_error(int errcode) {
    return errcode == KU_EAGAIN;
}
