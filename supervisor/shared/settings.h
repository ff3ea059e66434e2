// settings.toml: keys read afresh at each lookup.
#pragma once

#include <cstdint>

#include "py/obj.h"

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN,
    SETTINGS_ERR_UNICODE,
    SETTINGS_ERR_LENGTH,
    SETTINGS_ERR_NOT_FOUND,
    SETTINGS_ERR_BAD_VALUE,
};

settings_err_t settings_get_int(const char *key, int32_t *value);
// The typed value of [key] (str, bool or int) for supervisor.get_setting;
// reports nothing, the caller raises.
settings_err_t settings_get_obj(const char *key, ku_obj_t *value);
