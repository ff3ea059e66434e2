// The lexer's reader over a file of the virtual filesystem: one heap record
// holding the open file and a small buffer right behind it. Invariant:
// bytes [bufpos, buflen) of the buffer are still unread; a fill shorter than
// bufsize was the last one, so once it is used up the file is at its end and
// no further read is made.
#include <cstring>

#include "extmod/vfs.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

struct ku_reader_vfs_t {
    ku_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
};

// Without a preference from the stream the buffer is small: the lexer reads
// one byte at a time and the heap is tight.
static constexpr uint8_t READER_DEFAULT_BUFFER = 25;
// A stream's preference is clamped to what a one-byte count can hold, and
// raised to a size that keeps the number of reads reasonable.
static constexpr ku_uint_t READER_MIN_BUFFER = 9;
static constexpr ku_uint_t READER_MAX_BUFFER = 255;

// Fills the buffer from the file; a read error counts as the end of the file.
static void reader_fill(ku_reader_vfs_t *reader) {
    const ku_stream_p_t *stream = ku_get_stream(reader->file);
    int errcode = 0;
    ku_uint_t n = stream->read(reader->file, reader->buf, reader->bufsize, &errcode);
    reader->buflen = n == KU_STREAM_ERROR ? 0 : static_cast<uint8_t>(n);
    reader->bufpos = 0;
}

static uintptr_t reader_readbyte(void *data) {
    auto *reader = static_cast<ku_reader_vfs_t *>(data);
    if (reader->bufpos >= reader->buflen) {
        if (reader->buflen < reader->bufsize) {
            return KU_READER_EOF;
        }
        reader_fill(reader);
        if (reader->buflen == 0) {
            return KU_READER_EOF;
        }
    }
    return reader->buf[reader->bufpos++];
}

static void reader_close(void *data) {
    auto *reader = static_cast<ku_reader_vfs_t *>(data);
    ku_stream_close(reader->file);
    m_free(reader);
}

static uint8_t reader_buffer_size(ku_obj_t file) {
    const ku_stream_p_t *stream = ku_get_stream_raise(file, KU_STREAM_OP_READ | KU_STREAM_OP_IOCTL);
    int errcode = 0;
    ku_uint_t size = stream->ioctl(file, KU_STREAM_GET_BUFFER_SIZE, 0, &errcode);
    if (size == KU_STREAM_ERROR || size == 0) {
        return READER_DEFAULT_BUFFER;
    }
    if (size < READER_MIN_BUFFER) {
        size = READER_MIN_BUFFER;
    } else if (size > READER_MAX_BUFFER) {
        size = READER_MAX_BUFFER;
    }
    return static_cast<uint8_t>(size);
}

void ku_reader_new_file(ku_reader_t *reader, qstr filename) {
    ku_obj_t args[2] = {KU_OBJ_NEW_QSTR(filename), KU_OBJ_NEW_QSTR(KU_QSTR_rb)};
    ku_obj_t file = ku_vfs_open(2, args, nullptr);
    uint8_t bufsize = reader_buffer_size(file);
    auto *rec = static_cast<ku_reader_vfs_t *>(m_malloc(sizeof(ku_reader_vfs_t) + bufsize));
    rec->file = file;
    rec->bufsize = bufsize;
    reader_fill(rec);
    reader->data = rec;
    reader->readbyte = reader_readbyte;
    reader->close = reader_close;
}
