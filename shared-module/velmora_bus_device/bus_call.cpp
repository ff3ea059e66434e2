// Method calls on bus objects through the runtime: the helpers are not tied
// to busio's types, so a driver may hand them any object with the methods.
#include "shared-module/velmora_bus_device/bus_call.h"

#include "py/runtime.h"

// A method with its self, then the arguments; the longest call here is a
// write_then_readinto with two buffers and four keywords.
constexpr size_t BUS_CALL_MAX_WORDS = 2 + 3 + 2 * 4;

ku_obj_t bus_call(ku_obj_t bus, qstr method, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    size_t words = n_args + 2 * n_kw;
    KU_ASSERT(2 + words <= BUS_CALL_MAX_WORDS);
    ku_obj_t call[BUS_CALL_MAX_WORDS];
    ku_load_method(bus, method, call);
    for (size_t i = 0; i < words; i++) {
        call[2 + i] = args[i];
    }
    return ku_call_method_n_kw(n_args, n_kw, call);
}

void bus_lock(ku_obj_t bus) {
    while (!ku_obj_is_true(bus_call(bus, KU_QSTR_try_lock, 0, 0, nullptr))) {
        ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

void bus_unlock(ku_obj_t bus) {
    bus_call(bus, KU_QSTR_unlock, 0, 0, nullptr);
}
