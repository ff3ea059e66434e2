// io.StringIO and io.BytesIO: in-memory streams over a vstr.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

// [vstr] holds the contents (null once closed); [pos] may lie beyond its
// end. While [ref_obj] is set, the vstr is a fixed view of that immutable
// str or bytes object's bytes, copied before the first write.
struct ku_obj_stringio_t {
    ku_obj_base_t base;
    vstr_t *vstr;
    size_t pos;
    ku_obj_t ref_obj;
};

extern const ku_obj_type_t ku_type_stringio;
extern const ku_obj_type_t ku_type_bytesio;
