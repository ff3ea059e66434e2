// Error-number names and texts. The name table is ordered by number so the
// `errno` module can list it as is; the common texts are compressed messages
// that stay compressed until an error is actually printed.
#include "py/moderrno.h"

#include "supervisor/shared/translate/compressed_string.h"

// The RTOS C library's numbering (for example ETIMEDOUT is 116 there).
constexpr ku_errno_name_t ku_errno_table[] = {
    {1, KU_QSTR_EPERM},
    {2, KU_QSTR_ENOENT},
    {5, KU_QSTR_EIO},
    {9, KU_QSTR_EBADF},
    {11, KU_QSTR_EAGAIN},
    {12, KU_QSTR_ENOMEM},
    {13, KU_QSTR_EACCES},
    {16, KU_QSTR_EBUSY},
    {17, KU_QSTR_EEXIST},
    {19, KU_QSTR_ENODEV},
    {20, KU_QSTR_ENOTDIR},
    {21, KU_QSTR_EISDIR},
    {22, KU_QSTR_EINVAL},
    {27, KU_QSTR_EFBIG},
    {28, KU_QSTR_ENOSPC},
    {30, KU_QSTR_EROFS},
    {95, KU_QSTR_EOPNOTSUPP},
    {104, KU_QSTR_ECONNRESET},
    {105, KU_QSTR_ENOBUFS},
    {111, KU_QSTR_ECONNREFUSED},
    {112, KU_QSTR_EADDRINUSE},
    {113, KU_QSTR_ECONNABORTED},
    {116, KU_QSTR_ETIMEDOUT},
    {118, KU_QSTR_EHOSTUNREACH},
    {119, KU_QSTR_EINPROGRESS},
    {120, KU_QSTR_EALREADY},
    {128, KU_QSTR_ENOTCONN},
};
// The length is taken here because sizeof needs the complete array; the header declares it without
// a size.
const size_t ku_errno_table_len = sizeof(ku_errno_table) / sizeof(ku_errno_table[0]);

// Compares each entry with the one before it, so the loop starts at 1. The test is >=, so a
// repeated number fails as well as one out of order: 11 followed by 11 returns false.
static constexpr bool errno_table_sorted() {
    for (size_t i = 1; i < sizeof(ku_errno_table) / sizeof(ku_errno_table[0]); i++) {
        if (ku_errno_table[i - 1].number >= ku_errno_table[i].number) {
            return false;
        }
    }
    return true;
}
// Runs during compilation, so a misplaced entry stops the build and costs nothing on the board.
static_assert(errno_table_sorted(), "the errno module lists the table in number order");

// Scans linearly from the start and gives KU_QSTRnull when no entry has the number, which the
// caller turns into a null pointer.
static qstr errno_to_qstr(ku_int_t n) {
    for (size_t i = 0; i < ku_errno_table_len; i++) {
        if (ku_errno_table[i].number == n) {
            return ku_errno_table[i].name;
        }
    }
    return KU_QSTRnull;
}

const char *ku_common_errno_to_str(ku_obj_t errno_val, char *buf, size_t len) {
    // The type is tested first because the value is only extracted from a small integer.
    if (!ku_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    ku_int_t n = ku_obj_small_int_value(errno_val);
    // Stays null for numbers without a phrase, which sends them to the name lookup below.
    ku_rom_error_text_t msg = nullptr;
    switch (n) {
        case 1:
            msg = KU_ERROR_TEXT("Operation not permitted");
            break;
        case 2:
            msg = KU_ERROR_TEXT("No such file or directory");
            break;
        case 5:
            msg = KU_ERROR_TEXT("Input/output error");
            break;
        case 13:
            msg = KU_ERROR_TEXT("Permission denied");
            break;
        case 17:
            msg = KU_ERROR_TEXT("File exists");
            break;
        case 19:
            msg = KU_ERROR_TEXT("No such device");
            break;
        case 22:
            msg = KU_ERROR_TEXT("Invalid argument");
            break;
        case 28:
            msg = KU_ERROR_TEXT("No space left on device");
            break;
        case 30:
            msg = KU_ERROR_TEXT("Read-only filesystem");
            break;
        default:
            break;
    }
    // The length is checked before decompress writes into the buffer. When the phrase is too long,
    // control falls through to the symbolic name, so 2 with a tiny buffer gives "ENOENT".
    if (msg != nullptr && decompress_length(msg) <= len) {
        return decompress(msg, buf);
    }
    // The result here is the interned string, not the buffer, so callers must use the returned
    // pointer. For example 11 has no phrase and gives "EAGAIN", while 3 is in neither list and
    // gives null.
    qstr name = errno_to_qstr(n);
    return name == KU_QSTRnull ? nullptr : qstr_str(name);
}
