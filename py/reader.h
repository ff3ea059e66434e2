// The reader: the lexer's only view of its source, one byte per call. A
// reader is a plain triple (opaque data, read-byte, close) so that strings,
// files and the interactive prompt can all feed the lexer without a source
// buffer. readbyte returns KU_READER_EOF at the end and keeps returning it.
#pragma once

#include "py/kuconfig.h"
#include "py/qstr.h"

// End marker of readbyte: all ones (the lexer stores it as -1).
constexpr uintptr_t KU_READER_EOF = static_cast<uintptr_t>(-1);

struct ku_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// Record behind the memory reader. free_len: 0 = the buffer is the caller's;
// KU_READER_MEM_ROM (all ones) = the buffer is read-only data, not owned;
// any other value = the buffer is owned and freed on close.
struct ku_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

constexpr size_t KU_READER_MEM_NOT_OWNED = 0;
constexpr size_t KU_READER_MEM_ROM = static_cast<size_t>(-1);

// Fills [reader] with a reader over [buf] of [len] bytes; the record lives on
// the heap and close frees it (and the buffer when [free_len] says it is owned).
void ku_reader_new_mem(ku_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Fills [reader] with a reader over a caller-given byte source: [readbyte] is
// called with [data] for each byte, [close] (may be null) once at the end.
void ku_reader_new_readbyte(ku_reader_t *reader, void *data, uintptr_t (*readbyte)(void *data),
                            void (*close)(void *data));

// Opening a named source file: the filesystem layer fills [reader] for
// [filename] (it raises OSError itself when the file cannot be opened).
typedef void (*ku_reader_file_opener_t)(ku_reader_t *reader, qstr filename);

// A registered opener takes the place of the virtual filesystem's source
// reader (unit tests feed sources this way); null gives the place back.
void ku_reader_set_file_opener(ku_reader_file_opener_t opener);

// Fills [reader] for the file [filename] through the virtual filesystem
// (extmod/vfs_reader.cpp); raises OSError when the file cannot be opened.
void ku_reader_new_file(ku_reader_t *reader, qstr filename);

// Fills [reader] for the file [filename]: through the registered opener when
// there is one, else through ku_reader_new_file.
void ku_reader_open_file(ku_reader_t *reader, qstr filename);
