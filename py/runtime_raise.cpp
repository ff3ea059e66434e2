// Building exceptions and raising them. A raise is always nlr_jump with an
// exception object; every step before the jump tolerates an exhausted heap:
// the message text is dropped or cut short and the object itself falls back
// to the emergency exception, so that raising MemoryError always works.
// Without a usable heap the message goes to static storage instead.
#include <cstdarg>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objstr.h"

ku_obj_t ku_obj_new_exception(const ku_obj_type_t *exc_type) {
    return ku_obj_new_exception_args(exc_type, 0, nullptr);
}

ku_obj_t ku_obj_new_exception_args(const ku_obj_type_t *exc_type, size_t n_args, const ku_obj_t *args) {
    KU_ASSERT(KU_TYPE_GET_SLOT_OR_NULL(exc_type, make_new) == ku_obj_exception_make_new);
    return ku_obj_exception_make_new(exc_type, n_args, 0, args);
}

ku_obj_t ku_obj_new_exception_arg1(const ku_obj_type_t *exc_type, ku_obj_t arg) {
    return ku_obj_new_exception_args(exc_type, 1, &arg);
}

// The message buffer as a print target: a heap buffer grows by what is
// needed plus 16 bytes; when growing fails, or the buffer is the static one,
// the text is cut at what fits and stays cut.
struct exc_text_t {
    char *buf;
    size_t alloc; // bytes, room for the terminating NUL included
    size_t len;
    bool can_grow;
    bool truncated;
};

static void exc_text_strn(void *data, const char *str, size_t len) {
    auto *t = static_cast<exc_text_t *>(data);
    if (t->truncated) {
        return;
    }
    if (t->len + len + 1 > t->alloc) {
        size_t new_alloc = t->alloc + len + 16;
        char *grown = t->can_grow ? static_cast<char *>(m_realloc_maybe(t->buf, new_alloc, true)) : nullptr;
        if (grown == nullptr) {
            len = t->alloc - 1 - t->len;
            t->truncated = true;
        } else {
            t->buf = grown;
            t->alloc = new_alloc;
        }
    }
    std::memcpy(t->buf + t->len, str, len);
    t->len += len;
}

// Expands [fmt] (formatted with [args] unless that is null) into [text].
static void exc_text_fill(exc_text_t *text, ku_rom_error_text_t fmt, va_list *args) {
    if (args == nullptr && decompress_length(fmt) <= text->alloc) {
        decompress(fmt, text->buf); // a plain message: exactly the room it needs
        text->len = decompress_length(fmt) - 1;
    } else if (args != nullptr) {
        ku_print_t print = {text, exc_text_strn};
        ku_vcprintf(&print, fmt, *args);
    }
    text->buf[text->len] = 0;
}

static void str_set_text(ku_obj_str_t *o_str, const char *data, size_t len) {
    o_str->base.type = &ku_type_str;
    o_str->data = reinterpret_cast<const uint8_t *>(data);
    o_str->len = len;
    o_str->hash = qstr_compute_hash(o_str->data, len);
}

// The message of an exception raised while the heap cannot be used at all
// (locked during a collection, or not set up yet) lives in static storage:
// otherwise texts such as "memory allocation failed, heap is locked" could
// never be shown. The storage is shared, so such a message lasts until the
// next one; all of it is static, so the collector needs to see none of it.
constexpr size_t STATIC_MESSAGE_BYTES = 256; // every plain message fits (lengths are one byte)
static char static_message_text[STATIC_MESSAGE_BYTES];
static ku_obj_str_t static_message_str;
alignas(ku_obj_tuple_t) static ku_obj_t static_message_args[3]; // a one-item tuple

static ku_obj_t new_exception_static_text(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt,
                                          va_list *args) {
    exc_text_t text = {static_message_text, STATIC_MESSAGE_BYTES, 0, false, false};
    exc_text_fill(&text, fmt, args);
    str_set_text(&static_message_str, text.buf, text.len);
    auto *tuple = reinterpret_cast<ku_obj_tuple_t *>(static_message_args);
    tuple->base.type = &ku_type_tuple;
    tuple->len = 1;
    tuple->items[0] = KU_OBJ_FROM_PTR(&static_message_str);
    ku_obj_t exc = ku_obj_new_exception(exc_type);
    ku_obj_to_ptr<ku_obj_exception_t>(exc)->args = tuple;
    return exc;
}

// One string argument holding the formatted message. [fmt] is not null.
static ku_obj_t new_exception_text(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt, va_list *args) {
    if (!gc_alloc_possible() || gc_is_locked()) {
        return new_exception_static_text(exc_type, fmt, args);
    }
    auto *o_str = static_cast<ku_obj_str_t *>(m_malloc_maybe(sizeof(ku_obj_str_t)));
    if (o_str == nullptr) {
        return ku_obj_new_exception(exc_type); // no arguments
    }
    exc_text_t text = {nullptr, decompress_length(fmt), 0, true, false};
    text.buf = static_cast<char *>(m_malloc_maybe_without_collect(text.alloc));
    if (text.buf == nullptr) {
        str_set_text(o_str, "", 0);
    } else {
        exc_text_fill(&text, fmt, args);
        str_set_text(o_str, text.buf, text.len);
    }
    ku_obj_t arg = KU_OBJ_FROM_PTR(o_str);
    return ku_obj_exception_make_new(exc_type, 1, 0, &arg);
}

ku_obj_t ku_obj_new_exception_msg(const ku_obj_type_t *exc_type, ku_rom_error_text_t msg) {
    if (msg == nullptr) {
        return ku_obj_new_exception(exc_type);
    }
    return new_exception_text(exc_type, msg, nullptr);
}

ku_obj_t ku_obj_new_exception_msg_varg(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ku_obj_t exc = ku_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

ku_obj_t ku_obj_new_exception_msg_vlist(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt,
                                        va_list args) {
    if (fmt == nullptr) {
        return ku_obj_new_exception(exc_type);
    }
    va_list copy;
    va_copy(copy, args);
    ku_obj_t exc = new_exception_text(exc_type, fmt, &copy);
    va_end(copy);
    return exc;
}

// ---------------------------------------------------------------------------
// Raising.

void ku_raise_type(const ku_obj_type_t *exc_type) {
    nlr_jump(ku_obj_new_exception(exc_type));
}

void ku_raise_type_arg(const ku_obj_type_t *exc_type, ku_obj_t arg) {
    nlr_jump(ku_obj_new_exception_arg1(exc_type, arg));
}

void ku_raise_msg(const ku_obj_type_t *exc_type, ku_rom_error_text_t msg) {
    nlr_jump(ku_obj_new_exception_msg(exc_type, msg));
}

void ku_raise_msg_vlist(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt, va_list args) {
    nlr_jump(ku_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void ku_raise_msg_varg(const ku_obj_type_t *exc_type, ku_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ku_raise_msg_vlist(exc_type, fmt, args);
}

void ku_raise_msg_str(const ku_obj_type_t *exc_type, const char *text) {
    if (text == nullptr) {
        ku_raise_type(exc_type);
    }
    ku_raise_msg_varg(exc_type, KU_ERROR_TEXT("%s"), text);
}

void ku_raise_ValueError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_ValueError, msg);
}

void ku_raise_TypeError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_TypeError, msg);
}

void ku_raise_AttributeError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_AttributeError, msg);
}

void ku_raise_RuntimeError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_RuntimeError, msg);
}

void ku_raise_IndexError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_IndexError, msg);
}

void ku_raise_NotImplementedError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_NotImplementedError, msg);
}

void ku_raise_ConnectionError(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_ConnectionError, msg);
}

void ku_raise_OSError_msg(ku_rom_error_text_t msg) {
    ku_raise_msg(&ku_type_OSError, msg);
}

#define KU_RAISE_VARG_BODY(type)       \
    va_list args;                      \
    va_start(args, fmt);               \
    ku_raise_msg_vlist(&(type), fmt, args)

void ku_raise_ValueError_varg(ku_rom_error_text_t fmt, ...) {
    KU_RAISE_VARG_BODY(ku_type_ValueError);
}

void ku_raise_TypeError_varg(ku_rom_error_text_t fmt, ...) {
    KU_RAISE_VARG_BODY(ku_type_TypeError);
}

void ku_raise_IndexError_varg(ku_rom_error_text_t fmt, ...) {
    KU_RAISE_VARG_BODY(ku_type_IndexError);
}

void ku_raise_RuntimeError_varg(ku_rom_error_text_t fmt, ...) {
    KU_RAISE_VARG_BODY(ku_type_RuntimeError);
}

void ku_raise_NotImplementedError_varg(ku_rom_error_text_t fmt, ...) {
    KU_RAISE_VARG_BODY(ku_type_NotImplementedError);
}

void ku_raise_OverflowError_varg(ku_rom_error_text_t fmt, ...) {
    KU_RAISE_VARG_BODY(ku_type_OverflowError);
}

void ku_raise_OSError(int errno_) {
    ku_raise_type_arg(&ku_type_OSError, ku_obj_new_small_int(errno_));
}

void ku_raise_OSError_errno_str(int errno_, ku_obj_t text) {
    ku_obj_t args[2] = {ku_obj_new_small_int(errno_), text};
    nlr_jump(ku_obj_new_exception_args(&ku_type_OSError, 2, args));
}

void ku_raise_StopIteration(ku_obj_t arg) {
    if (arg == KU_OBJ_VOID) {
        ku_raise_type(&ku_type_StopIteration);
    }
    ku_raise_type_arg(&ku_type_StopIteration, arg);
}

void ku_raise_TypeError_int_conversion(ku_const_obj_t obj) {
    ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert %s to int"), ku_obj_get_type_str(obj));
}

void ku_raise_ZeroDivisionError() {
    ku_raise_msg(&ku_type_ZeroDivisionError, KU_ERROR_TEXT("division by zero"));
}

void ku_raise_recursion_depth() {
    ku_raise_RuntimeError(KU_ERROR_TEXT("maximum recursion depth exceeded"));
}
