// The members of digitalio.Pull.
#include "shared-bindings/digitalio/Pull.h"

// Offers the up and down pulls as constant objects; PULL_NONE has no member, since None stands for
// it in Python.
CV_ENUM_MEMBER(digitalio_pull, UP, KU_QSTR_UP, PULL_UP);
CV_ENUM_MEMBER(digitalio_pull, DOWN, KU_QSTR_DOWN, PULL_DOWN);

static const ku_rom_map_elem_t digitalio_pull_locals_table[] = {
    CV_ENUM_ENTRY(digitalio_pull, UP, KU_QSTR_UP),
    CV_ENUM_ENTRY(digitalio_pull, DOWN, KU_QSTR_DOWN),
};
CV_ENUM_TYPE(digitalio_pull, KU_QSTR_digitalio, KU_QSTR_Pull, digitalio_pull_locals_table);
