// io.StringIO and io.BytesIO: one implementation with two stream records
// that differ only in is_text. Contents built from a str or bytes object
// share its bytes (copy on write, see ku_obj_stringio_t).
#include "py/objstringio.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"

// Room of an empty stream made without a size.
constexpr size_t STRINGIO_DEFAULT_ALLOC = 16;

// Accepts either stream type or an instance of a subclass of one, trying StringIO first and then
// BytesIO. The record returned can belong to a different object than self_in when a subclass
// instance wraps it, so the functions here work on the result, not on self_in.
static ku_obj_stringio_t *stringio_self(ku_obj_t self_in) {
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &ku_type_stringio);
    if (native == KU_OBJ_VOID) {
        native = ku_obj_cast_to_native_base(self_in, &ku_type_bytesio);
    }
    KU_ASSERT(native != KU_OBJ_VOID);
    return ku_obj_to_ptr<ku_obj_stringio_t>(native);
}

// A null vstr is the closed mark, set by the close request. Whatever reads or changes the contents
// must call this before touching self->vstr; printing does not, so a closed stream still has a
// repr.
static void check_open(const ku_obj_stringio_t *self) {
    if (self->vstr == nullptr) {
        ku_raise_ValueError(KU_ERROR_TEXT("I/O operation on closed file"));
    }
}

static ku_uint_t stringio_read(ku_obj_t self_in, void *buf, ku_uint_t size, int *) {
    ku_obj_stringio_t *self = stringio_self(self_in);
    check_open(self);
    // A seek may leave pos beyond the end, so this test also keeps the subtraction below from
    // wrapping. Zero bytes means end of stream, not an error.
    if (self->pos >= self->vstr->len) {
        return 0;
    }
    size_t left = self->vstr->len - self->pos;
    if (size > left) {
        size = left;
    }
    memcpy(buf, self->vstr->buf + self->pos, size);
    self->pos += size;
    return size;
}

// Gives a shared buffer storage of its own before it is changed.
static void stringio_copy_on_write(ku_obj_stringio_t *self) {
    const char *shared = self->vstr->buf;
    // Keeps the larger of capacity and length, and at least one byte, so an empty text also ends
    // up with a real buffer.
    size_t alloc = self->vstr->alloc > self->vstr->len ? self->vstr->alloc : self->vstr->len;
    self->vstr->buf = m_new<char>(alloc == 0 ? 1 : alloc);
    self->vstr->alloc = alloc == 0 ? 1 : alloc;
    // From here on the buffer belongs to the vstr, which growing it in stringio_write and freeing
    // it on close depend on.
    self->vstr->fixed_buf = false;
    memcpy(self->vstr->buf, shared, self->vstr->len);
    // Cleared only after the copy, because this reference holds the object whose bytes were being
    // read. Being void also tells the next write that no copy is needed.
    self->ref_obj = KU_OBJ_VOID;
}

static ku_uint_t stringio_write(ku_obj_t self_in, const void *buf, ku_uint_t size, int *errcode) {
    ku_obj_stringio_t *self = stringio_self(self_in);
    check_open(self);
    if (self->ref_obj != KU_OBJ_VOID) {
        stringio_copy_on_write(self);
    }
    size_t new_end = self->pos + size;
    // A sum smaller than one of its addends has wrapped around; the write then fails with length
    // and position unchanged.
    if (new_end < size) {
        *errcode = KU_EFBIG;
        return KU_STREAM_ERROR;
    }
    vstr_t *v = self->vstr;
    // As appends grow: a long buffer that grew by each write's few bytes
    // would be copied whole at every write that cannot grow in place.
    vstr_reserve(v, new_end);
    // After a seek past the end, the gap is filled with zero bytes. With len 3 and pos 5, writing
    // 2 bytes clears offsets 3 and 4, stores at 5 and 6, and makes len 7.
    if (self->pos > v->len) {
        memset(v->buf + v->len, 0, self->pos - v->len);
    }
    memcpy(v->buf + self->pos, buf, size);
    self->pos = new_end;
    // Overwriting inside the contents leaves the length alone; it never shrinks here.
    if (new_end > v->len) {
        v->len = new_end;
    }
    return size;
}

static ku_uint_t stringio_ioctl(ku_obj_t self_in, ku_uint_t request, uintptr_t arg, int *errcode) {
    ku_obj_stringio_t *self = stringio_self(self_in);
    check_open(self);
    switch (request) {
        case KU_STREAM_SEEK: {
            auto *s = reinterpret_cast<ku_stream_seek_t *>(arg);
            // Offsets count from the start unless whence is 1 (current position) or 2 (end).
            // Positions are byte offsets, for StringIO too.
            size_t base = 0;
            if (s->whence == 1) {
                base = self->pos;
            } else if (s->whence == 2) {
                base = self->vstr->len;
            }
            size_t new_pos;
            if (s->offset >= 0) {
                new_pos = base + static_cast<size_t>(s->offset);
                // Rejects a wrapped sum and a position too large for a small int. A position past
                // the end is accepted, and the contents grow only when something is written there.
                if (new_pos < base || new_pos > static_cast<size_t>(KU_SMALL_INT_MAX)) {
                    *errcode = KU_EINVAL;
                    return KU_STREAM_ERROR;
                }
            } else {
                size_t back = static_cast<size_t>(-s->offset);
                // Moving back stops at the start: from base 5, an offset of -2 gives 3 and an
                // offset of -8 gives 0.
                new_pos = back > base ? 0 : base - back;
            }
            self->pos = new_pos;
            // The caller gets the resulting position back through the request structure.
            s->offset = static_cast<ku_off_t>(new_pos);
            return 0;
        }
        // Writes go straight to memory, so nothing is pending.
        case KU_STREAM_FLUSH:
            return 0;
        case KU_STREAM_CLOSE:
            vstr_free(self->vstr);
            self->vstr = nullptr;
            // Lets go of the str or bytes object whose data was shared, so the closed stream no
            // longer keeps it alive.
            self->ref_obj = KU_OBJ_VOID;
            return 0;
        default:
            *errcode = KU_EINVAL;
            return KU_STREAM_ERROR;
    }
}

static void stringio_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_obj_stringio_t *self = stringio_self(self_in);
    // Comparing the type directly works for subclasses too, since stringio_make_new gives the
    // record the native type.
    ku_printf(print, self->base.type == &ku_type_stringio ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)));
}

// Returns the whole contents whatever the position, and does not move it. The result is a copy, so
// later writes cannot alter it.
static ku_obj_t stringio_getvalue(ku_obj_t self_in) {
    ku_obj_stringio_t *self = stringio_self(self_in);
    check_open(self);
    const ku_obj_type_t *t = self->base.type == &ku_type_stringio ? &ku_type_str : &ku_type_bytes;
    return ku_obj_new_str_copy(t, reinterpret_cast<const uint8_t *>(self->vstr->buf), self->vstr->len);
}
static KU_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static ku_obj_t stringio___enter__(ku_obj_t self_in) {
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(stringio___enter___obj, stringio___enter__);

static ku_obj_t stringio_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 1, false);
    const ku_obj_type_t *native = type;
    // Climbs from a subclass to the native type it derives from. The loop relies on one of the two
    // being among the ancestors.
    while (native != &ku_type_stringio && native != &ku_type_bytesio) {
        native = static_cast<const ku_obj_type_t *>(ku_type_get_slot(native, ku_slot::parent));
    }
    auto *o = ku_obj_malloc<ku_obj_stringio_t>(native);
    o->pos = 0;
    o->ref_obj = KU_OBJ_VOID;
    o->vstr = nullptr;
    size_t alloc = STRINGIO_DEFAULT_ALLOC;
    if (n_args > 0) {
        ku_int_t sz;
        // An integer is the initial capacity, not contents: 100 gives an empty stream with room
        // for 100 bytes, and a negative number counts as 0.
        if (ku_obj_get_int_maybe(args[0], &sz)) {
            alloc = sz < 0 ? 0 : static_cast<size_t>(sz);
        } else if (ku_obj_is_str_or_bytes(args[0])) {
            size_t len;
            const char *data = ku_obj_str_get_data(args[0], &len);
            // The record is allocated on the heap because close passes it to vstr_free, just as it
            // does those from vstr_new.
            o->vstr = m_new<vstr_t>(1);
            vstr_init_fixed_buf(o->vstr, len, const_cast<char *>(data));
            o->vstr->len = len;
            // Keeps the source object alive while its bytes are borrowed, and makes the first
            // write copy them. The cast above is acceptable only because of that copy.
            o->ref_obj = args[0];
            return KU_OBJ_FROM_PTR(o);
        } else {
            // Other buffers, such as a bytearray, can change later, so their bytes are copied at
            // once and ref_obj stays void. The position remains 0, so reading starts at the first
            // byte.
            ku_buffer_info_t bufinfo;
            ku_get_buffer_raise(args[0], &bufinfo, KU_BUF_READ);
            o->vstr = vstr_new(bufinfo.len);
            vstr_add_strn(o->vstr, static_cast<const char *>(bufinfo.buf), bufinfo.len);
            return KU_OBJ_FROM_PTR(o);
        }
    }
    o->vstr = vstr_new(alloc);
    return KU_OBJ_FROM_PTR(o);
}

// Serves both types. The shared stream functions reach the code here through each type's protocol
// record; only getvalue and __enter__ are called directly.
static const ku_rom_map_elem_t stringio_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_read), KU_ROM_PTR(&ku_stream_read_obj)},
    {KU_ROM_QSTR(KU_QSTR_readinto), KU_ROM_PTR(&ku_stream_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_readline), KU_ROM_PTR(&ku_stream_unbuffered_readline_obj)},
    {KU_ROM_QSTR(KU_QSTR_readlines), KU_ROM_PTR(&ku_stream_unbuffered_readlines_obj)},
    {KU_ROM_QSTR(KU_QSTR_write), KU_ROM_PTR(&ku_stream_write_obj)},
    {KU_ROM_QSTR(KU_QSTR_seek), KU_ROM_PTR(&ku_stream_seek_obj)},
    {KU_ROM_QSTR(KU_QSTR_tell), KU_ROM_PTR(&ku_stream_tell_obj)},
    {KU_ROM_QSTR(KU_QSTR_flush), KU_ROM_PTR(&ku_stream_flush_obj)},
    {KU_ROM_QSTR(KU_QSTR_close), KU_ROM_PTR(&ku_stream_close_obj)},
    {KU_ROM_QSTR(KU_QSTR_getvalue), KU_ROM_PTR(&stringio_getvalue_obj)},
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&stringio___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&ku_stream___exit___obj)},
};
static KU_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// The 1 after the ioctl entry marks a text stream; the bytes record below has 0 there.
static const ku_stream_p_t stringio_stream_p = {
    KU_QSTRNULL_PROTOCOL, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0,
};
static const ku_stream_p_t bytesio_stream_p = {
    KU_QSTRNULL_PROTOCOL, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0,
};

// Both types use the same constructor and printer, which tell them apart by the address of the
// type object.
KU_DEFINE_CONST_OBJ_TYPE(ku_type_stringio, KU_QSTR_StringIO, KU_TYPEF_ITER_STREAM, make_new, stringio_make_new,
                         print, stringio_print, protocol, &stringio_stream_p, locals_dict, &stringio_locals_dict);
KU_DEFINE_CONST_OBJ_TYPE(ku_type_bytesio, KU_QSTR_BytesIO, KU_TYPEF_ITER_STREAM, make_new, stringio_make_new,
                         print, stringio_print, protocol, &bytesio_stream_p, locals_dict, &stringio_locals_dict);
