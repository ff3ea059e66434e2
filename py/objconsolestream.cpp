// The console streams behind sys.stdin/stdout/stderr. Descriptor 0 reads
// console bytes (each "\r" becomes "\n", since terminals send it for Enter);
// 1 and 2 write with newline translation. The wrong direction is EPERM.
#include "py/objconsolestream.h"

#include "py/kuhal.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stream.h"

// Connects the generic stream methods to the console through one read, one write and one control
// function. The three stream objects are constants that share a type and differ in their
// descriptor number, which decides whether reading or writing is allowed. Nothing is buffered in
// the objects, so they have no state to set up or release. Failures are reported by storing a code
// in *errcode and returning KU_STREAM_ERROR.
constexpr int CONSOLE_EPERM = 1;

static ku_uint_t console_read(ku_obj_t self_in, void *buf, ku_uint_t size, int *errcode) {
    const auto *self = ku_obj_to_ptr<ku_obj_console_stream_t>(self_in);
    if (self->fd != 0) {
        *errcode = CONSOLE_EPERM;
        return KU_STREAM_ERROR;
    }
    auto *b = static_cast<uint8_t *>(buf);
    // Characters are fetched until the whole request is filled; there is no short read and no end
    // of file.
    for (ku_uint_t i = 0; i < size; ++i) {
        int c = ku_hal_stdin_rx_chr();
        b[i] = c == '\r' ? '\n' : static_cast<uint8_t>(c);
    }
    return size;
}

static ku_uint_t console_write(ku_obj_t self_in, const void *buf, ku_uint_t size, int *errcode) {
    const auto *self = ku_obj_to_ptr<ku_obj_console_stream_t>(self_in);
    if (self->fd == 0) {
        *errcode = CONSOLE_EPERM;
        return KU_STREAM_ERROR;
    }
    ku_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    // The count is that of the caller's bytes, not of the bytes sent after newline translation.
    return size;
}

static ku_uint_t console_ioctl(ku_obj_t, ku_uint_t request, uintptr_t, int *errcode) {
    // Both requests succeed without doing anything, so a closed console stream goes on working.
    if (request == KU_STREAM_CLOSE || request == KU_STREAM_FLUSH) {
        return 0;
    }
    *errcode = KU_EINVAL;
    return KU_STREAM_ERROR;
}

static void console_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    const auto *self = ku_obj_to_ptr<ku_obj_console_stream_t>(self_in);
    // The name comes from the type, so standard output prints as <io.FileIO 1>.
    ku_printf(print, "<io.%q %d>", ku_obj_get_type_qstr(self_in), static_cast<int>(self->fd));
}

static const ku_rom_map_elem_t console_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_read), KU_ROM_PTR(&ku_stream_read_obj)},
    {KU_ROM_QSTR(KU_QSTR_readinto), KU_ROM_PTR(&ku_stream_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_readline), KU_ROM_PTR(&ku_stream_unbuffered_readline_obj)},
    {KU_ROM_QSTR(KU_QSTR_write), KU_ROM_PTR(&ku_stream_write_obj)},
    {KU_ROM_QSTR(KU_QSTR_flush), KU_ROM_PTR(&ku_stream_flush_obj)},
    {KU_ROM_QSTR(KU_QSTR_close), KU_ROM_PTR(&ku_stream_close_obj)},
};
static KU_DEFINE_CONST_DICT(console_locals_dict, console_locals_dict_table);

// The stream protocol calls the three functions through this table, so the methods in the locals
// dict need no console code of their own.
static const ku_stream_p_t console_stream_p = {
    KU_QSTRNULL_PROTOCOL, console_read, console_write, console_ioctl, 1, 0, 0, 0,
};

KU_DEFINE_CONST_OBJ_TYPE(ku_type_console_stream, KU_QSTR_FileIO, KU_TYPEF_ITER_STREAM, print, console_print,
                         protocol, &console_stream_p, locals_dict, &console_locals_dict);

const ku_obj_console_stream_t ku_sys_stdin_obj = {{&ku_type_console_stream}, 0};
const ku_obj_console_stream_t ku_sys_stdout_obj = {{&ku_type_console_stream}, 1};
const ku_obj_console_stream_t ku_sys_stderr_obj = {{&ku_type_console_stream}, 2};
