// What the file objects of every filesystem share: the check of an open
// mode, the method table and the printed form. Each filesystem supplies its
// own stream functions behind these methods.
#include "extmod/vfs.h"

#include "py/argcheck.h"
#include "py/stream.h"

// Takes the letters in any order, so "rb+" and "r+b" both give kind 'r' with plus and binary set.
// One of r, w, x or a must be present.
ku_vfs_open_mode_t ku_vfs_parse_mode(const char *mode) {
    ku_vfs_open_mode_t m = {0, false, false};
    unsigned n_plus = 0, n_kind = 0;
    for (const char *c = mode; *c != '\0'; ++c) {
        switch (*c) {
        case 'r':
        case 'w':
        case 'x':
        case 'a':
            // A kind that is already set means a second opening letter, as in "rw" or "rr".
            if (m.kind != 0) {
                ku_arg_error_invalid(KU_QSTR_mode);
            }
            m.kind = *c;
            break;
        case '+':
            m.plus = true;
            ++n_plus;
            break;
        case 'b':
        case 't':
            // Text is the default, so 't' changes nothing by itself; the count exists so that "bt"
            // or "bb" can be refused after the loop.
            m.binary = *c == 'b';
            ++n_kind;
            break;
        default:
            ku_arg_error_invalid(KU_QSTR_mode);
        }
    }
    // An empty string also ends here, since its kind is still 0.
    if (m.kind == 0 || n_plus > 1 || n_kind > 1) {
        ku_arg_error_invalid(KU_QSTR_mode);
    }
    return m;
}

void ku_vfs_file_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_printf(print, "<io.%q %p>", ku_obj_get_type_qstr(self_in), ku_obj_to_ptr<void>(self_in));
}

// Hands back the same object, so the name bound by a with statement is the file itself.
static ku_obj_t file___enter__(ku_obj_t self_in) {
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(file___enter___obj, file___enter__);

// `__del__` shares the function object of `close`, so finalising a file takes the same path as
// closing it explicitly.
static const ku_rom_map_elem_t file_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_read), KU_ROM_PTR(&ku_stream_read_obj)},
    {KU_ROM_QSTR(KU_QSTR_readinto), KU_ROM_PTR(&ku_stream_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_readline), KU_ROM_PTR(&ku_stream_unbuffered_readline_obj)},
    {KU_ROM_QSTR(KU_QSTR_readlines), KU_ROM_PTR(&ku_stream_unbuffered_readlines_obj)},
    {KU_ROM_QSTR(KU_QSTR_write), KU_ROM_PTR(&ku_stream_write_obj)},
    {KU_ROM_QSTR(KU_QSTR_flush), KU_ROM_PTR(&ku_stream_flush_obj)},
    {KU_ROM_QSTR(KU_QSTR_close), KU_ROM_PTR(&ku_stream_close_obj)},
    {KU_ROM_QSTR(KU_QSTR_seek), KU_ROM_PTR(&ku_stream_seek_obj)},
    {KU_ROM_QSTR(KU_QSTR_tell), KU_ROM_PTR(&ku_stream_tell_obj)},
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&ku_stream_close_obj)},
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&file___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&ku_stream___exit___obj)},
};
KU_DEFINE_CONST_DICT(ku_vfs_file_locals_dict, file_locals_dict_table);
