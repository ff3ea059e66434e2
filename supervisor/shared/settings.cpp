// Stand-in until the settings issue lands (it needs the filesystem): no
// settings.toml can be read, so every key is absent and defaults apply.
#include "supervisor/shared/settings.h"

settings_err_t settings_get_int(const char *, int32_t *) {
    return SETTINGS_ERR_OPEN;
}

settings_err_t settings_get_obj(const char *, ku_obj_t *) {
    return SETTINGS_ERR_OPEN;
}
