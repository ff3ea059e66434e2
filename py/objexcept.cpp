// Exception objects: {type, args tuple, traceback, cause, context, flags}.
// Creation never raises for lack of memory: the object falls back to the
// static emergency exception and the arguments to the empty tuple, so a
// MemoryError can always be raised. Static exception objects (the emergency
// one and the preallocated KeyboardInterrupt and ReloadException) never
// point at heap blocks of their own making, because the collector does not
// scan static memory: they get no heap argument tuple and record their
// frames in static traceback storage.
#include "py/objexcept.h"

#include <cstddef>

#include "py/gc.h"
#include "py/kuprint.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objstr.h"
#include "py/objtype.h"

// ---------------------------------------------------------------------------
// The class hierarchy.

KU_DEFINE_CONST_OBJ_TYPE(ku_type_BaseException, KU_QSTR_BaseException, 0, make_new,
                         ku_obj_exception_make_new, print, ku_obj_exception_print, attr,
                         ku_obj_exception_attr);
// The last argument is the base class. This type and the next three hang directly off
// BaseException, so an `except Exception` clause does not catch them.
KU_DEFINE_EXCEPTION(SystemExit, KU_QSTR_SystemExit, ku_type_BaseException);
KU_DEFINE_EXCEPTION(KeyboardInterrupt, KU_QSTR_KeyboardInterrupt, ku_type_BaseException);
KU_DEFINE_EXCEPTION(GeneratorExit, KU_QSTR_GeneratorExit, ku_type_BaseException);
KU_DEFINE_EXCEPTION(ReloadException, KU_QSTR_ReloadException, ku_type_BaseException);
KU_DEFINE_EXCEPTION(Exception, KU_QSTR_Exception, ku_type_BaseException);
KU_DEFINE_EXCEPTION(ArithmeticError, KU_QSTR_ArithmeticError, ku_type_Exception);
KU_DEFINE_EXCEPTION(AssertionError, KU_QSTR_AssertionError, ku_type_Exception);
KU_DEFINE_EXCEPTION(AttributeError, KU_QSTR_AttributeError, ku_type_Exception);
KU_DEFINE_EXCEPTION(EOFError, KU_QSTR_EOFError, ku_type_Exception);
KU_DEFINE_EXCEPTION(ImportError, KU_QSTR_ImportError, ku_type_Exception);
KU_DEFINE_EXCEPTION(LookupError, KU_QSTR_LookupError, ku_type_Exception);
KU_DEFINE_EXCEPTION(MemoryError, KU_QSTR_MemoryError, ku_type_Exception);
KU_DEFINE_EXCEPTION(NameError, KU_QSTR_NameError, ku_type_Exception);
KU_DEFINE_EXCEPTION(OSError, KU_QSTR_OSError, ku_type_Exception);
KU_DEFINE_EXCEPTION(RuntimeError, KU_QSTR_RuntimeError, ku_type_Exception);
KU_DEFINE_EXCEPTION(StopAsyncIteration, KU_QSTR_StopAsyncIteration, ku_type_Exception);
KU_DEFINE_EXCEPTION(StopIteration, KU_QSTR_StopIteration, ku_type_Exception);
KU_DEFINE_EXCEPTION(SyntaxError, KU_QSTR_SyntaxError, ku_type_Exception);
KU_DEFINE_EXCEPTION(TypeError, KU_QSTR_TypeError, ku_type_Exception);
KU_DEFINE_EXCEPTION(ValueError, KU_QSTR_ValueError, ku_type_Exception);
KU_DEFINE_EXCEPTION(Warning, KU_QSTR_Warning, ku_type_Exception);
KU_DEFINE_EXCEPTION(OverflowError, KU_QSTR_OverflowError, ku_type_ArithmeticError);
KU_DEFINE_EXCEPTION(ZeroDivisionError, KU_QSTR_ZeroDivisionError, ku_type_ArithmeticError);
KU_DEFINE_EXCEPTION(IndexError, KU_QSTR_IndexError, ku_type_LookupError);
KU_DEFINE_EXCEPTION(KeyError, KU_QSTR_KeyError, ku_type_LookupError);
KU_DEFINE_EXCEPTION(ConnectionError, KU_QSTR_ConnectionError, ku_type_OSError);
KU_DEFINE_EXCEPTION(TimeoutError, KU_QSTR_TimeoutError, ku_type_OSError);
// The chain here is BrokenPipeError, ConnectionError, OSError, Exception. ku_obj_exception_attr
// tests for OSError by ancestry, so this type has errno, while the errno text in
// ku_obj_exception_print needs the exact OSError type.
KU_DEFINE_EXCEPTION(BrokenPipeError, KU_QSTR_BrokenPipeError, ku_type_ConnectionError);
KU_DEFINE_EXCEPTION(NotImplementedError, KU_QSTR_NotImplementedError, ku_type_RuntimeError);
KU_DEFINE_EXCEPTION(IndentationError, KU_QSTR_IndentationError, ku_type_SyntaxError);
KU_DEFINE_EXCEPTION(UnicodeError, KU_QSTR_UnicodeError, ku_type_ValueError);
KU_DEFINE_EXCEPTION(FutureWarning, KU_QSTR_FutureWarning, ku_type_Warning);

// ---------------------------------------------------------------------------
// Preallocated objects.

ku_obj_exception_t ku_emergency_exception_obj;

// A preallocated exception with traceback storage of its own.
struct prealloc_exception_t {
    ku_obj_exception_t exc;
    ku_obj_traceback_t tb;
    // A frame takes three words (file, line, block), in the order ku_obj_exception_add_traceback
    // writes them.
    size_t tb_data[3 * KU_STATIC_TRACEBACK_FRAMES];
};
static prealloc_exception_t kbd_exception;
static prealloc_exception_t reload_exception;

// Ties the traceback header to its inline buffer, but leaves the exception pointing at the shared
// empty traceback. The first ku_obj_exception_add_traceback call switches it to this storage
// through static_traceback_for.
static void prealloc_init(prealloc_exception_t *p, const ku_obj_type_t *type) {
    ku_obj_exception_initialize0(&p->exc, type);
    p->tb.base.type = &ku_type_traceback;
    p->tb.alloc = 3 * KU_STATIC_TRACEBACK_FRAMES;
    p->tb.len = 0;
    p->tb.data = p->tb_data;
}

// Must run before either object is used: until then their type and argument pointers are null.
// Running it again empties both tracebacks and drops their links.
void ku_init_exceptions() {
    prealloc_init(&kbd_exception, &ku_type_KeyboardInterrupt);
    prealloc_init(&reload_exception, &ku_type_ReloadException);
    KU_STATE_VM(ku_kbd_exception) = KU_OBJ_FROM_PTR(&kbd_exception.exc);
    KU_STATE_VM(ku_reload_exception) = KU_OBJ_FROM_PTR(&reload_exception.exc);
}

static_assert(offsetof(ku_obj_exception_t, context) - offsetof(ku_obj_exception_t, args) ==
              3 * sizeof(void *));

void ku_obj_exception_collect_static() {
    // The static exceptions live outside the heap, but what they hold (a
    // context or cause set while they were raised, a traceback allocated
    // later, arguments) is on it.
    ku_obj_exception_t *statics[] = {&ku_emergency_exception_obj, &kbd_exception.exc,
                                     &reload_exception.exc};
    for (ku_obj_exception_t *e : statics) {
        gc_collect_root(reinterpret_cast<void **>(&e->args), 4);
    }
}

// Where a static exception, or a heap one whose traceback could not be
// allocated, records its frames.
static ku_obj_traceback_t *static_traceback_for(const ku_obj_exception_t *self) {
    // The match is by address, so the two preallocated exceptions keep separate frames and any
    // other exception gets the one emergency traceback.
    if (self == &kbd_exception.exc) {
        return &kbd_exception.tb;
    }
    if (self == &reload_exception.exc) {
        return &reload_exception.tb;
    }
    return &ku_emergency_traceback_obj;
}

// ---------------------------------------------------------------------------
// Creation.

ku_obj_t ku_obj_exception_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    if (n_kw != 0) {
        ku_raise_TypeError(KU_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // The fields are set one by one below, which also replaces whatever the emergency object held
    // from an earlier use.
    auto *o = static_cast<ku_obj_exception_t *>(m_malloc_maybe(sizeof(ku_obj_exception_t)));
    if (o == nullptr) {
        o = &ku_emergency_exception_obj;
        n_args = 0; // a heap tuple held only by a static object could be collected
    }
    o->base.type = type;
    o->args = ku_obj_to_ptr<ku_obj_tuple_t>(ku_const_empty_tuple);
    // Pointing at the shared empty traceback puts off any traceback allocation until the first
    // frame is recorded.
    o->traceback = ku_const_empty_traceback;
    o->cause = KU_OBJ_VOID;
    o->context = KU_OBJ_VOID;
    o->suppress_context = false;
    o->marked = false;
    if (n_args > 0) {
        auto *t = static_cast<ku_obj_tuple_t *>(
            m_malloc_maybe(sizeof(ku_obj_tuple_t) + n_args * sizeof(ku_obj_t)));
        if (t != nullptr) { // otherwise the arguments are lost, the exception survives
            t->base.type = &ku_type_tuple;
            t->len = n_args;
            // Only the object references are copied, so the caller may reuse its argument array
            // afterwards.
            std::memcpy(t->items, args, n_args * sizeof(ku_obj_t));
            // Linked in only after it is filled, so o->args names either the empty tuple or a
            // complete one.
            o->args = t;
        }
    }
    return KU_OBJ_FROM_PTR(o);
}

// Prepares an exception in storage the caller owns, without allocating. The type has to be set
// before the last call, because ku_obj_exception_clear_traceback goes through
// ku_obj_exception_get_native, which reads the type to recognise a native object.
void ku_obj_exception_initialize0(ku_obj_exception_t *exc, const ku_obj_type_t *type) {
    exc->base.type = type;
    exc->args = ku_obj_to_ptr<ku_obj_tuple_t>(ku_const_empty_tuple);
    ku_obj_exception_clear_traceback(KU_OBJ_FROM_PTR(exc));
}

// Drops what an earlier raise left behind but keeps the type and arguments, so one object can be
// raised again without old frames or links. The old frame buffer is only unlinked here, not
// erased.
void ku_obj_exception_clear_traceback(ku_obj_t self_in) {
    ku_obj_exception_t *self = ku_obj_exception_get_native(self_in);
    self->traceback = ku_const_empty_traceback;
    self->cause = KU_OBJ_VOID;
    self->context = KU_OBJ_VOID;
    self->suppress_context = false;
    self->marked = false;
}

// ---------------------------------------------------------------------------
// Inspection.

static bool is_pointer(ku_obj_t o) {
    // Has to hold before a type pointer is read through the value, because an immediate such as a
    // small integer is not an address.
    return o != KU_OBJ_VOID && ku_obj_is_obj(o);
}

// A native type is recognised by its constructor, not by its ancestry. Giving a built-in exception
// another make_new would make ku_obj_exception_get_native treat its instances as user-class ones
// and read them with the wrong layout.
bool ku_obj_is_native_exception_instance(ku_obj_t o) {
    if (!is_pointer(o)) {
        return false;
    }
    const ku_obj_type_t *t = ku_obj_to_ptr<ku_obj_base_t>(o)->type;
    return KU_TYPE_GET_SLOT_OR_NULL(t, make_new) == ku_obj_exception_make_new;
}

bool ku_obj_is_exception_type(ku_obj_t o) {
    if (!is_pointer(o) || ku_obj_to_ptr<ku_obj_base_t>(o)->type != &ku_type_type) {
        return false;
    }
    auto *t = ku_obj_to_ptr<ku_obj_type_t>(o);
    // The constructor comparison settles native classes at once; user classes have another
    // constructor and need the walk up to BaseException.
    return KU_TYPE_GET_SLOT_OR_NULL(t, make_new) == ku_obj_exception_make_new ||
           ku_obj_is_subclass_fast(t, &ku_type_BaseException);
}

bool ku_obj_is_exception_instance(ku_obj_t o) {
    if (!is_pointer(o)) {
        return false;
    }
    const ku_obj_type_t *t = ku_obj_to_ptr<ku_obj_base_t>(o)->type;
    // The const_cast only serves to wrap the type as an object for the class test; nothing is
    // written through it.
    return ku_obj_is_native_exception_instance(o) ||
           ku_obj_is_exception_type(KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(t)));
}

// The head of a user-class instance: {class, members map, sub-objects}; its
// first sub-object is the native exception it wraps.
struct user_instance_head_t {
    // These fields must keep the layout of the real instance object, since
    // ku_obj_exception_get_native casts to this struct. A different order or size would make it
    // read subobj[0] from the wrong offset.
    ku_obj_base_t base;
    ku_map_t members;
    ku_obj_t subobj[1];
};

// The argument must already be known to be an exception instance: anything not native is cast to a
// user instance unchecked. For an instance of a user class E derived from ValueError, the result
// is the ValueError inside it, and changes made through the pointer act on that shared object.
ku_obj_exception_t *ku_obj_exception_get_native(ku_obj_t exc) {
    if (ku_obj_is_native_exception_instance(exc)) {
        return ku_obj_to_ptr<ku_obj_exception_t>(exc);
    }
    ku_obj_t sub = ku_obj_to_ptr<user_instance_head_t>(exc)->subobj[0];
    KU_ASSERT(ku_obj_is_native_exception_instance(sub));
    return ku_obj_to_ptr<ku_obj_exception_t>(sub);
}

// Accepts classes as well as instances and follows the base chain: a KeyError instance and the
// KeyError class both match LookupError, but neither matches IndexError.
bool ku_obj_exception_match(ku_obj_t exc, const ku_obj_type_t *exc_type) {
    if (!is_pointer(exc)) {
        return false;
    }
    const ku_obj_type_t *t = ku_obj_to_ptr<ku_obj_base_t>(exc)->type;
    if (t == &ku_type_type) {
        t = ku_obj_to_ptr<ku_obj_type_t>(exc); // a class rather than an instance
    }
    return ku_obj_is_subclass_fast(t, exc_type);
}

// StopIteration(7) yields 7 and StopIteration() yields None. None also results when the argument
// tuple could not be allocated at creation.
ku_obj_t ku_obj_exception_get_value(ku_obj_t self_in) {
    ku_obj_exception_t *self = ku_obj_exception_get_native(self_in);
    return self->args->len > 0 ? self->args->items[0] : ku_const_none;
}

// ---------------------------------------------------------------------------
// Tracebacks.

void ku_obj_exception_add_traceback(ku_obj_t self_in, qstr file, size_t line, qstr block) {
    ku_obj_exception_t *self = ku_obj_exception_get_native(self_in);
    ku_obj_traceback_t *tb = self->traceback;
    // This is the first frame since creation or clearing. The shared empty traceback must not be
    // written, because other exceptions without frames point at it too.
    if (tb == nullptr || tb == ku_const_empty_traceback) {
        tb = nullptr;
        if (gc_ptr_on_heap(self)) {
            tb = static_cast<ku_obj_traceback_t *>(m_malloc_maybe(sizeof(ku_obj_traceback_t)));
            if (tb != nullptr) {
                tb->base.type = &ku_type_traceback;
                tb->alloc = 0;
                tb->len = 0;
                tb->data = nullptr;
            }
        }
        if (tb == nullptr) {
            tb = static_traceback_for(self);
            // Static storage is reused, so frames from its previous use are discarded before the
            // new ones go in.
            tb->len = 0;
        }
        self->traceback = tb;
    }

    // What counts is where the traceback lives, not the exception: a heap exception may have
    // fallen back to static storage, whose buffer cannot be reallocated.
    if (!gc_ptr_on_heap(tb)) {
        // Static storage of fixed size: once full, further frames are dropped.
        if (tb->data == nullptr || tb->len + 3u > tb->alloc) {
            return;
        }
    } else if (tb->data == nullptr) {
        // On failure this frame is lost but data stays null, so the next call tries again.
        tb->data = static_cast<size_t *>(m_malloc_maybe_without_collect(3 * sizeof(size_t)));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
    } else if (tb->len + 2u >= tb->alloc) {
        // One triple at a time keeps a deep traceback as small as it can be.
        if (tb->alloc + 3u > UINT16_MAX) {
            // Keeps alloc within 16 bits. The last size allowed is 65535 words, or 21845 frames;
            // frames after that, the outermost ones, are dropped.
            return;
        }
        // Both counts move in threes, so growth happens just when the buffer is full: len 3 of
        // alloc 3 grows to 6, and the next frame fills it. The result goes to a separate pointer
        // so that a failure leaves tb->data and the frames recorded so far in place.
        auto *grown = static_cast<size_t *>(
            m_realloc_maybe(tb->data, (tb->alloc + 3u) * sizeof(size_t), true));
        if (grown == nullptr) {
            return;
        }
        tb->data = grown;
        tb->alloc += 3;
    }
    // Frames are appended innermost first, and the printer walks them backwards.
    size_t *frame = tb->data + tb->len;
    frame[0] = file;
    frame[1] = line;
    frame[2] = block;
    tb->len += 3;
}

// Returns a view of the live buffer, not a copy, and adding a frame may move it. The count is in
// words: two frames give 6.
void ku_obj_exception_get_traceback(ku_obj_t self_in, size_t *n, size_t **values) {
    ku_obj_exception_t *self = ku_obj_exception_get_native(self_in);
    ku_obj_traceback_t *tb = self->traceback;
    if (tb == nullptr || tb->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = tb->len;
    *values = tb->data;
}

// ---------------------------------------------------------------------------
// Printing.

void ku_obj_exception_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t kind) {
    // The cast does no unwrapping, so o_in must be the native exception itself, not a user-class
    // instance around it.
    auto *o = ku_obj_to_ptr<ku_obj_exception_t>(o_in);
    // A user subclass has already written its own class name.
    bool named = (kind & PRINT_EXC_SUBCLASS) != 0;
    int k = kind & ~PRINT_EXC_SUBCLASS;
    // ValueError('bad') prints as "bad" for PRINT_STR and "ValueError: bad" for PRINT_EXC;
    // PRINT_REPR gives the name followed by the argument tuple.
    if ((k == PRINT_REPR || k == PRINT_EXC) && !named) {
        ku_printf(print, "%q", static_cast<qstr>(o->base.type->name));
    }
    // The colon is written even when the subclass flag suppressed the name, to follow the name
    // already printed. It also appears with no arguments.
    if (k == PRINT_EXC) {
        ku_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        size_t n = o->args->len;
        if (n == 0) {
            return;
        }
        // OSError(2) prints "[Errno 2]" and its text, and OSError(2, 'f') adds ": f". A first
        // argument that is no small integer, or a number without a text, falls through to the
        // ordinary forms.
        if (o->base.type == &ku_type_OSError && n <= 2 && ku_obj_is_small_int(o->args->items[0])) {
            char buf[40];
            const char *text = ku_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
            if (text != nullptr) {
                ku_cprintf(print, KU_ERROR_TEXT("[Errno %d] %s"),
                           static_cast<int>(ku_obj_small_int_value(o->args->items[0])), text);
                if (n == 2) {
                    ku_print_str(print, ": ");
                    ku_obj_print_helper(print, o->args->items[1], PRINT_STR);
                }
                return;
            }
        }
        // A single argument prints bare; two or more fall through to the repr of the whole tuple.
        if (n == 1) {
            ku_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    ku_obj_print_helper(print, KU_OBJ_FROM_PTR(o->args), PRINT_REPR);
}

// Restores a mark when printing is left by a raise (an interrupt, a
// failing __str__), so a later print still shows the chain.
struct unmark_node_t {
    nlr_jump_callback_node_t node;
    ku_obj_exception_t *exc;
    bool was_marked;
};
// unmark receives only the node's address and casts it back to the whole struct, which is valid
// only with node at offset zero.
static_assert(offsetof(unmark_node_t, node) == 0);

static void unmark(nlr_jump_callback_node_t *node) {
    auto *u = reinterpret_cast<unmark_node_t *>(node);
    // Puts back the saved value instead of false, so a nested print does not clear a mark set
    // further out.
    u->exc->marked = u->was_marked;
}

// __context__ or __cause__ as attribute lookup sees it (a user class may
// override it); errors are ignored. KU_OBJ_VOID when absent.
static ku_obj_t chained_exception(ku_obj_t exc, ku_obj_exception_t *native, qstr attr) {
    ku_obj_t field = attr == KU_QSTR___context__ ? native->context : native->cause;
    // A native exception has no override to honour, so its field is returned raw, without a lookup
    // that could raise.
    if (ku_obj_is_native_exception_instance(exc)) {
        return field;
    }
    ku_obj_t dest[2];
    nlr_buf_t nlr;
    // nlr_push returns zero on the first pass and nonzero when a raise jumps back here, so a
    // failing property in a user class counts as no link and printing goes on.
    if (nlr_push(&nlr) != 0) {
        return KU_OBJ_VOID;
    }
    ku_load_method_maybe(exc, attr, dest);
    nlr_pop();
    if (dest[0] == KU_OBJ_VOID) {
        return field; // the lookup did not reach the native attribute handler
    }
    // A filled dest[1] means the lookup found a method bound to its object, which is no link
    // value.
    return dest[1] == KU_OBJ_VOID ? dest[0] : KU_OBJ_VOID;
}

// Printing a traceback never raises: it runs where nothing could handle
// a second exception (the end of a run, a callback's report). What user
// code can make fail (a __repr__, an argument that does not print, a chain
// too deep for the C stack) is replaced by a placeholder or left out.
static const char EXC_STR_FAILED[] = "<exception str() failed>";

static void print_to_vstr(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

bool ku_obj_print_whole(const ku_print_t *print, ku_obj_t o, ku_print_kind_t kind) {
    vstr_t text = {};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_init(&text, 32);
        ku_print_t to_text = {&text, print_to_vstr};
        ku_obj_print_helper(&to_text, o, kind);
        nlr_pop();
        ku_print_strn(print, text.buf, text.len, 0, ' ', 0);
        vstr_clear(&text);
        return true;
    }
    if (text.buf != nullptr) {
        vstr_clear(&text);
    }
    if (!ku_obj_exception_match(static_cast<ku_obj_t>(nlr.ret_val), &ku_type_MemoryError)) {
        return false;
    }
    // No room to render it: it is written as it prints.
    if (nlr_push(&nlr) == 0) {
        ku_obj_print_helper(print, o, kind);
        nlr_pop();
        return true;
    }
    return false;
}

// "Name: message"; a message that fails to print leaves the placeholder.
static void print_exception_line(const ku_print_t *print, ku_obj_t exc) {
    if (!ku_obj_print_whole(print, exc, PRINT_EXC)) {
        ku_printf(print, "%q: %s", ku_obj_get_type_qstr(exc), EXC_STR_FAILED);
    }
}

static void print_exception_chain(const ku_print_t *print, ku_obj_t exc, ku_int_t limit);

// The exception an exception was raised from; false when it could not be
// printed at all (no C stack left for a chain this deep).
static bool print_inner_exception(const ku_print_t *print, ku_obj_t inner, ku_int_t limit) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_stack_check();
        print_exception_chain(print, inner, limit);
        nlr_pop();
        return true;
    }
    return false;
}

void ku_obj_print_exception_with_limit(const ku_print_t *print, ku_obj_t exc, ku_int_t limit) {
    print_exception_chain(print, exc, limit);
}

static void print_exception_chain(const ku_print_t *print, ku_obj_t exc, ku_int_t limit) {
    if (ku_obj_is_exception_instance(exc)) {
        ku_obj_exception_t *native = ku_obj_exception_get_native(exc);

        // 1. The exception this one was raised from, printed first.
        ku_obj_t inner = KU_OBJ_VOID;
        ku_rom_error_text_t heading = nullptr;
        if (!native->suppress_context) {
            ku_obj_t context = chained_exception(exc, native, KU_QSTR___context__);
            if (context != KU_OBJ_VOID && context != ku_const_none) {
                inner = context;
                heading = KU_ERROR_TEXT("During handling of the above exception, another exception occurred:");
            }
        }
        if (inner == KU_OBJ_VOID) {
            ku_obj_t cause = chained_exception(exc, native, KU_QSTR___cause__);
            if (cause != KU_OBJ_VOID && cause != ku_const_none) {
                inner = cause;
                heading = KU_ERROR_TEXT("The above exception was the direct cause of the following exception:");
            }
        }
        // An exception is marked while its chain prints, so a cycle of
        // contexts prints each member once.
        if (inner != KU_OBJ_VOID && ku_obj_is_exception_instance(inner) &&
            !ku_obj_exception_get_native(inner)->marked) {
            unmark_node_t u;
            u.exc = native;
            u.was_marked = native->marked;
            native->marked = true;
            nlr_push_jump_callback(&u.node, unmark);
            bool printed = print_inner_exception(print, inner, limit);
            nlr_pop_jump_callback(true);
            if (printed) {
                ku_print_str(print, "\n");
                ku_cprintf(print, heading);
                ku_print_str(print, "\n\n");
            }
        }

        // 2. The frames, outermost first, so the most recent call is last.
        size_t n;
        size_t *values;
        ku_obj_exception_get_traceback(exc, &n, &values);
        size_t frames = n / 3;
        if (frames > 0) {
            size_t lo = 0; // innermost frame shown
            size_t count = frames;
            if (limit > 0) {
                count = static_cast<size_t>(limit) < frames ? static_cast<size_t>(limit) : frames;
                lo = frames - count;
            } else if (limit < 0) {
                size_t want = 0u - static_cast<size_t>(static_cast<ku_uint_t>(limit));
                count = want < frames ? want : frames;
            }
            ku_cprintf(print, KU_ERROR_TEXT("Traceback (most recent call last):\n"));
            for (size_t i = lo + count; i-- > lo;) {
                const size_t *frame = values + 3 * i;
                ku_cprintf(print, KU_ERROR_TEXT("  File \"%q\", line %d"), static_cast<qstr>(frame[0]),
                           static_cast<int>(frame[1]));
                if (frame[2] != KU_QSTRnull) {
                    ku_cprintf(print, KU_ERROR_TEXT(", in %q\n"), static_cast<qstr>(frame[2]));
                } else {
                    ku_print_str(print, "\n");
                }
            }
        }
    }
    // 3. The exception itself.
    print_exception_line(print, exc);
    ku_print_str(print, "\n");
}

void ku_obj_print_exception(const ku_print_t *print, ku_obj_t exc) {
    ku_obj_print_exception_with_limit(print, exc, 0);
}

// ---------------------------------------------------------------------------
// Attributes.

[[noreturn]] static void raise_link_type_error(qstr attr, qstr expected, ku_obj_t value) {
    ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, expected,
                            static_cast<qstr>(KU_QSTR_None), ku_obj_get_type_qstr(value));
}

// On entry dest[1] holds the new value, or KU_OBJ_VOID for a delete. Clearing dest[0] at the end
// reports success, so a path that returns early leaves the attribute as not stored.
static void exception_store(ku_obj_exception_t *self, qstr attr, ku_obj_t *dest) {
    ku_obj_t value = dest[1];
    if (value == KU_OBJ_VOID) {
        return; // deleting is not supported
    }
    switch (attr) {
        case KU_QSTR___cause__:
        case KU_QSTR___context__: {
            // None is kept as KU_OBJ_VOID and turned back into None by ku_obj_exception_attr, so a
            // missing link has one form in the fields.
            ku_obj_t link = KU_OBJ_VOID;
            if (value != ku_const_none) {
                if (!ku_obj_is_exception_instance(value)) {
                    raise_link_type_error(attr, KU_QSTR_BaseException, value);
                }
                link = value;
            }
            if (attr == KU_QSTR___cause__) {
                self->cause = link;
                // This happens for None too, so assigning None to __cause__ hides the context when
                // the exception prints. Storing __context__ leaves the flag alone.
                self->suppress_context = true;
            } else {
                self->context = link;
            }
            break;
        }
        case KU_QSTR___suppress_context__:
            self->suppress_context = ku_obj_is_true(value);
            break;
        case KU_QSTR___traceback__:
            if (value == ku_const_none) {
                self->traceback = ku_const_empty_traceback;
            } else if (is_pointer(value) && ku_obj_to_ptr<ku_obj_base_t>(value)->type == &ku_type_traceback) {
                // The traceback is shared, not copied: frames added through this exception later
                // show in any other one that holds it.
                self->traceback = ku_obj_to_ptr<ku_obj_traceback_t>(value);
            } else {
                raise_link_type_error(attr, KU_QSTR_traceback, value);
            }
            break;
        default:
            return; // not stored: the caller reports it
    }
    dest[0] = KU_OBJ_VOID;
}

// OSError's view of its arguments: (errno, strerror, filename, _, filename2).
static ku_obj_t os_error_attr(ku_obj_exception_t *self, qstr attr) {
    size_t n = self->args->len;
    ku_obj_t *a = self->args->items;
    switch (attr) {
        case KU_QSTR_errno:
            return n > 0 ? a[0] : ku_const_none;
        case KU_QSTR_strerror: {
            // A message passed by the caller takes precedence over the errno table, which is
            // consulted only when the number stands alone.
            if (n >= 2) {
                return a[1];
            }
            if (n == 1) {
                char buf[40];
                const char *text = ku_common_errno_to_str(a[0], buf, sizeof(buf));
                if (text != nullptr) {
                    return ku_obj_new_str(text, std::strlen(text));
                }
            }
            return ku_const_none;
        }
        case KU_QSTR_filename:
            return n > 2 ? a[2] : ku_const_none;
        case KU_QSTR_filename2:
            // Index 3 is skipped: with five arguments, filename is the third and filename2 the
            // fifth.
            return n > 4 ? a[4] : ku_const_none;
        default:
            // KU_OBJ_VOID means the name is not an OSError attribute, whereas None above means it
            // is one but has no value.
            return KU_OBJ_VOID;
    }
}

// Loads and stores share this entry: KU_OBJ_VOID in dest[0] asks for a load, anything else for a
// store or delete. A load that leaves dest[0] untouched reports that there is no such attribute.
void ku_obj_exception_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    ku_obj_exception_t *self = ku_obj_exception_get_native(self_in);
    if (dest[0] != KU_OBJ_VOID) {
        exception_store(self, attr, dest);
        return;
    }
    switch (attr) {
        case KU_QSTR_args:
            dest[0] = KU_OBJ_FROM_PTR(self->args);
            return;
        case KU_QSTR___cause__:
            dest[0] = self->cause != KU_OBJ_VOID ? self->cause : ku_const_none;
            return;
        case KU_QSTR___context__:
            dest[0] = self->context != KU_OBJ_VOID ? self->context : ku_const_none;
            return;
        case KU_QSTR___traceback__:
            // Never raised (or reset by storing None): no traceback.
            dest[0] = self->traceback == nullptr || self->traceback == ku_const_empty_traceback
                          ? ku_const_none
                          : KU_OBJ_FROM_PTR(self->traceback);
            return;
        case KU_QSTR___suppress_context__:
            dest[0] = ku_obj_new_bool(self->suppress_context);
            return;
        case KU_QSTR_value:
            if (self->base.type == &ku_type_StopIteration) {
                dest[0] = ku_obj_exception_get_value(KU_OBJ_FROM_PTR(self));
            }
            return;
        default:
            break;
    }
    // Reached only for names not handled above. Assigning the result directly works for unknown
    // names too, as os_error_attr then returns KU_OBJ_VOID, the value dest[0] already has.
    if (ku_obj_is_subclass_fast(self->base.type, &ku_type_OSError)) {
        dest[0] = os_error_attr(self, attr);
    }
}
