// Error-number names and texts, and the `errno` module. One list of numbers
// and names, ordered by number, gives the name table, the module's constants
// and its errorcode dict; the common texts are compressed messages that stay
// compressed until an error is actually printed.
#include "py/moderrno.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "supervisor/shared/translate/compressed_string.h"

// The RTOS C library's numbering (for example ETIMEDOUT is 116 there), in
// increasing number order: X(number, name). It feeds the name table, the
// module's constants and its errorcode dict.
#define ERRNO_LIST(X)                 \
    X(1, KU_QSTR_EPERM)               \
    X(2, KU_QSTR_ENOENT)              \
    X(5, KU_QSTR_EIO)                 \
    X(9, KU_QSTR_EBADF)               \
    X(11, KU_QSTR_EAGAIN)             \
    X(12, KU_QSTR_ENOMEM)             \
    X(13, KU_QSTR_EACCES)             \
    X(16, KU_QSTR_EBUSY)              \
    X(17, KU_QSTR_EEXIST)             \
    X(19, KU_QSTR_ENODEV)             \
    X(20, KU_QSTR_ENOTDIR)            \
    X(21, KU_QSTR_EISDIR)             \
    X(22, KU_QSTR_EINVAL)             \
    X(27, KU_QSTR_EFBIG)              \
    X(28, KU_QSTR_ENOSPC)             \
    X(30, KU_QSTR_EROFS)              \
    X(95, KU_QSTR_EOPNOTSUPP)         \
    X(104, KU_QSTR_ECONNRESET)        \
    X(105, KU_QSTR_ENOBUFS)           \
    X(111, KU_QSTR_ECONNREFUSED)      \
    X(112, KU_QSTR_EADDRINUSE)        \
    X(113, KU_QSTR_ECONNABORTED)      \
    X(116, KU_QSTR_ETIMEDOUT)         \
    X(118, KU_QSTR_EHOSTUNREACH)      \
    X(119, KU_QSTR_EINPROGRESS)       \
    X(120, KU_QSTR_EALREADY)          \
    X(128, KU_QSTR_ENOTCONN)

#define ERRNO_NAME_ENTRY(number, name) {number, name},
constexpr ku_errno_name_t ku_errno_table[] = {ERRNO_LIST(ERRNO_NAME_ENTRY)};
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
    if (!ku_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    ku_int_t n = ku_obj_small_int_value(errno_val);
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
    if (msg != nullptr && decompress_length(msg) <= len) {
        return decompress(msg, buf);
    }
    qstr name = errno_to_qstr(n);
    return name == KU_QSTRnull ? nullptr : qstr_str(name);
}

// ---------------------------------------------------------------------------
// The errno module.

// errorcode maps each number to its name. Its keys are small integers, so
// the fixed map is not marked all-qstr and lookups compare words.
#define ERRNO_CODE_ENTRY(number, name) {KU_ROM_INT(number), KU_ROM_QSTR(name)},
static const ku_rom_map_elem_t errno_errorcode_table[] = {ERRNO_LIST(ERRNO_CODE_ENTRY)};
static const ku_obj_dict_t errno_errorcode = {
    {&ku_type_dict},
    {0, 1, 1, sizeof(errno_errorcode_table) / sizeof(ku_rom_map_elem_t),
     sizeof(errno_errorcode_table) / sizeof(ku_rom_map_elem_t), (ku_map_elem_t *)(errno_errorcode_table)}};

#define ERRNO_CONSTANT_ENTRY(number, name) {KU_ROM_QSTR(name), KU_ROM_INT(number)},
static const ku_rom_map_elem_t errno_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_errno)},
    ERRNO_LIST(ERRNO_CONSTANT_ENTRY)
    {KU_ROM_QSTR(KU_QSTR_errorcode), KU_ROM_PTR(&errno_errorcode)},
};
static KU_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);

const ku_obj_module_t ku_module_errno = {{&ku_type_module},
                                         const_cast<ku_obj_dict_t *>(&errno_module_globals)};
