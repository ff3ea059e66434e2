// Files of the host folder for runs from the command line. Until the virtual
// filesystem exists, `corvane run FILE` reads its source (and what it
// imports) straight from the host, relative to the current directory: the
// reader gets the whole file in one heap buffer that it owns, and import
// asks the host whether a path is a file or a folder.
#include "sim/sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "py/builtin.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"

namespace {

// Reads the whole of [fd] into a new heap buffer; nothing here may be alive
// across a raise except the descriptor, which is closed first.
void host_open(ku_reader_t *reader, qstr filename) {
    int fd = open(qstr_str(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ku_raise_OSError(errno == ENOENT ? 2 : errno);
    }
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        int err = errno;
        close(fd);
        ku_raise_OSError(err);
    }
    auto len = static_cast<size_t>(size);
    auto *buf = static_cast<uint8_t *>(m_malloc_maybe_without_collect(len ? len : 1));
    if (buf == nullptr) {
        close(fd);
        m_malloc_fail(len);
    }
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Owned: close frees it; the length recorded is the buffer's.
    ku_reader_new_mem(reader, buf, got, len ? len : 1);
}

// Whether [path] names a file or a folder of the host, for import.
ku_import_stat_t host_stat(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return KU_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return KU_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? KU_IMPORT_STAT_FILE : KU_IMPORT_STAT_NO_EXIST;
}

} // namespace

namespace sim {

void use_host_files() {
    ku_reader_set_file_opener(host_open);
    ku_import_set_stat(host_stat);
}

} // namespace sim
