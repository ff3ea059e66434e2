// Traceback objects: a header and a word array of (file, line, block)
// triples, innermost frame first. Heap tracebacks grow one triple at a time;
// the static ones (the emergency traceback and those of the preallocated
// exceptions) have fixed storage of their own, so recording into them never
// allocates and never leaves a heap block reachable only from static memory,
// where the collector would not see it.
#include "py/kuprint.h"
#include "py/objexcept.h"

static void traceback_print(const ku_print_t *print, ku_obj_t o_in, ku_print_kind_t) {
    ku_cprintf(print, KU_ERROR_TEXT("<%q object at %p>"), static_cast<qstr>(KU_QSTR_traceback), o_in);
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_traceback, KU_QSTR_traceback, 0, print, traceback_print);

const ku_obj_traceback_t ku_const_empty_traceback_obj = {{&ku_type_traceback}, 0, 0, nullptr};

static size_t emergency_traceback_data[3 * KU_STATIC_TRACEBACK_FRAMES];
ku_obj_traceback_t ku_emergency_traceback_obj = {
    {&ku_type_traceback}, 3 * KU_STATIC_TRACEBACK_FRAMES, 0, emergency_traceback_data};
static_assert(3 * KU_STATIC_TRACEBACK_FRAMES <= UINT16_MAX);
