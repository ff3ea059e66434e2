// Readers for the lexer: the memory reader walks [cur, end) of a buffer and
// returns the end marker once cur reaches end; the byte-source reader simply
// forwards to the caller's functions. The file reader belongs to the
// virtual filesystem unless an opener is registered in its place.
#include "py/reader.h"

#include "py/misc.h"
#include "py/runtime.h"

static uintptr_t mem_readbyte(void *data) {
    auto *mem = static_cast<ku_reader_mem_t *>(data);
    if (mem->cur < mem->end) {
        return *mem->cur++;
    }
    return KU_READER_EOF;
}

static void mem_close(void *data) {
    auto *mem = static_cast<ku_reader_mem_t *>(data);
    if (mem->free_len != KU_READER_MEM_NOT_OWNED && mem->free_len != KU_READER_MEM_ROM) {
        m_free(const_cast<uint8_t *>(mem->beg));
    }
    m_del(mem);
}

void ku_reader_new_mem(ku_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ku_reader_mem_t *mem = m_new<ku_reader_mem_t>(1);
    mem->free_len = free_len;
    mem->beg = buf;
    mem->cur = buf;
    mem->end = buf + len;
    reader->data = mem;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

static void null_close(void *) {
}

void ku_reader_new_readbyte(ku_reader_t *reader, void *data, uintptr_t (*readbyte)(void *data),
                            void (*close)(void *data)) {
    reader->data = data;
    reader->readbyte = readbyte;
    reader->close = close != nullptr ? close : null_close;
}

// Set by whoever replaces the filesystem's reader; reset never, since the
// opener is a function of the firmware, not of one interpreter run.
static ku_reader_file_opener_t file_opener = nullptr;

void ku_reader_set_file_opener(ku_reader_file_opener_t opener) {
    file_opener = opener;
}

void ku_reader_open_file(ku_reader_t *reader, qstr filename) {
    if (file_opener != nullptr) {
        file_opener(reader, filename);
        return;
    }
    ku_reader_new_file(reader, filename);
}
