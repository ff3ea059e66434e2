// Error numbers: the names of the `errno` module and the descriptive texts
// printed for the most common ones. The numbers are the board's (those of the
// RTOS C library), not the host's.
#pragma once

#include "py/obj.h"

struct ku_errno_name_t {
    uint16_t number;
    qstr_short_t name;
};
// Every error number the `errno` module names, in increasing number order.
extern const ku_errno_name_t ku_errno_table[];
extern const size_t ku_errno_table_len;

// The text shown for an error number: for the common numbers a descriptive
// phrase decompressed into [buf] (when it fits in [len] bytes), otherwise the
// symbolic name ("EAGAIN"); null for a value that is not a small integer or a
// number without a name.
const char *ku_common_errno_to_str(ku_obj_t errno_val, char *buf, size_t len);
