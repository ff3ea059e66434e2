// settings.toml: named values at the root of the internal drive, read
// afresh from the file at each lookup. Fixed-buffer lookups allocate
// nothing and never raise, so they work before the interpreter exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/vstr.h"

enum settings_err_t : uint8_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN,       // no internal filesystem, or no settings.toml
    SETTINGS_ERR_UNICODE,    // a \u or \U escape past 0x10FFFF
    SETTINGS_ERR_LENGTH,     // the value and its NUL do not fit the buffer
    SETTINGS_ERR_NOT_FOUND,  // not among the top-level keys
    SETTINGS_ERR_BAD_VALUE,  // missing, malformed, or of the wrong kind
};

// The value of [key] appended to [vstr] (on an error it may hold part of
// it); *quoted tells whether it was a quoted string. A growable [vstr]
// raises MemoryError when it cannot grow.
[[nodiscard]] settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
// The value into [buf] of [size] bytes, NUL-terminated on success.
[[nodiscard]] settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t size,
                                                         bool *quoted);
// The value's bytes, quoted or not, into a growable [vstr]; reports nothing.
[[nodiscard]] settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// A quoted string into [buf]; a failure other than a missing file or key is
// reported on the console.
settings_err_t settings_get_str(const char *key, char *buf, size_t size);
// An unquoted integer; *value is written only on success. Reported like
// settings_get_str.
settings_err_t settings_get_int(const char *key, int32_t *value);
// The typed value of [key] (str, bool or int) for supervisor.get_setting;
// reports nothing, the caller raises.
[[nodiscard]] settings_err_t settings_get_obj(const char *key, ku_obj_t *value);
