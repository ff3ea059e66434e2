// sys.stdin, sys.stdout and sys.stderr: console streams that hold only
// their descriptor number.
#pragma once

#include "py/obj.h"

struct ku_obj_console_stream_t {
    ku_obj_base_t base;
    ku_int_t fd;
};

extern const ku_obj_type_t ku_type_console_stream;
extern const ku_obj_console_stream_t ku_sys_stdin_obj;
extern const ku_obj_console_stream_t ku_sys_stdout_obj;
extern const ku_obj_console_stream_t ku_sys_stderr_obj;
