// Exception objects and their tracebacks. An exception carries its
// constructor arguments as a tuple, the frames it left as a traceback of
// (file, line, block) word triples, and its chaining links. Creating,
// recording and printing never need the heap: each step falls back to a
// preallocated object or drops what it cannot store.
#pragma once

#include "py/objtuple.h"
#include "py/runtime.h"

// Frames are stored innermost first, three words each: file qstr, line
// number, block-name qstr (0 when unknown). alloc and len count words.
struct ku_obj_traceback_t {
    ku_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};
static_assert(sizeof(ku_obj_traceback_t) == 12);

extern const ku_obj_type_t ku_type_traceback;
// The traceback of an exception that has not been raised yet.
extern const ku_obj_traceback_t ku_const_empty_traceback_obj;
#define ku_const_empty_traceback \
    (const_cast<ku_obj_traceback_t *>(&ku_const_empty_traceback_obj))

struct ku_obj_exception_t {
    ku_obj_base_t base;
    ku_obj_tuple_t *args;            // the empty tuple when there are none
    ku_obj_traceback_t *traceback;   // ku_const_empty_traceback until recorded
    ku_obj_t cause;                  // __cause__, KU_OBJ_VOID when none
    ku_obj_t context;                // __context__, KU_OBJ_VOID when none
    bool suppress_context;           // set whenever __cause__ is assigned
    bool marked;                     // being printed: stops cyclic chains
};
static_assert(sizeof(ku_obj_exception_t) == 24);

// Marks what the static exceptions hold, as part of the collector's roots.
void ku_obj_exception_collect_static();

// Used when the heap cannot hold a new exception or traceback. Both are
// static, so they can lend their storage without allocating.
extern ku_obj_exception_t ku_emergency_exception_obj;
extern ku_obj_traceback_t ku_emergency_traceback_obj;
// Frames a static traceback holds; recording stops when it is full.
constexpr size_t KU_STATIC_TRACEBACK_FRAMES = 32;

// The slots every exception class shares.
ku_obj_t ku_obj_exception_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args);
void ku_obj_exception_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t kind);
void ku_obj_exception_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest);

bool ku_obj_is_exception_type(ku_obj_t o);
bool ku_obj_is_exception_instance(ku_obj_t o);
bool ku_obj_is_native_exception_instance(ku_obj_t o);
// The native object: [exc] itself, or the native part of a user-class instance.
ku_obj_exception_t *ku_obj_exception_get_native(ku_obj_t exc);
// [exc] (an instance or a class) is [exc_type] or derives from it.
bool ku_obj_exception_match(ku_obj_t exc, const ku_obj_type_t *exc_type);
// args[0], or None without arguments (the value of StopIteration).
ku_obj_t ku_obj_exception_get_value(ku_obj_t self_in);

// Prints [o] in form [kind] as one piece, rendered whole before any of it is
// written, so an object whose printing raises writes nothing and gives
// false. Never raises; where the heap has no room to render, it writes as
// it prints (and may then stop part way).
bool ku_obj_print_whole(const ku_print_t *print, ku_obj_t o, ku_print_kind_t kind);

// Makes a preallocated object a fresh exception of [type] without arguments.
void ku_obj_exception_initialize0(ku_obj_exception_t *exc, const ku_obj_type_t *type);

// Appends one frame; never raises (frames are dropped under memory pressure).
void ku_obj_exception_add_traceback(ku_obj_t self_in, qstr file, size_t line, qstr block);
// [n] words (three per frame) at [values]; n = 0 when none were recorded.
void ku_obj_exception_get_traceback(ku_obj_t self_in, size_t *n, size_t **values);

// A native exception class: the shared constructor, printer and attribute
// handler, and one base. [name_qstr] is spelled out (KU_QSTR_ValueError) so
// the build collects the name.
#define KU_DEFINE_EXCEPTION(exc_name, name_qstr, base_type)                                      \
    KU_DEFINE_CONST_OBJ_TYPE(ku_type_##exc_name, name_qstr, 0, make_new, ku_obj_exception_make_new, \
                             print, ku_obj_exception_print, attr, ku_obj_exception_attr, parent,     \
                             &base_type)
