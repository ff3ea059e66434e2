// A running interpreter for unit tests: a static heap, the C stack bounds
// and ku_init, torn down after each test. Automatic collection is off by
// default because tests hold heap pointers where the collector cannot see.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

extern "C" void *__libc_stack_end;

template <size_t HeapBytes = 64 * 1024, bool AutoCollect = false>
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ku_stack_set_top(__libc_stack_end);
        ku_stack_set_limit(1 << 20);
        gc_init(heap, heap + HeapBytes);
        if (!AutoCollect) {
            KU_STATE_MEM(gc_auto_collect_enabled) = 0;
        }
        ku_init();
    }
    void TearDown() override {
        ku_deinit();
        gc_deinit();
    }
    alignas(16) static inline uint8_t heap[HeapBytes];
};

// Printed output collected in a fixed buffer, so printing works even when
// the heap is full.
struct capture_t {
    char buf[4096];
    vstr_t vstr;
    ku_print_t print;
    capture_t() {
        vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
        print = {&vstr, [](void *data, const char *str, size_t len) {
                     vstr_add_strn(static_cast<vstr_t *>(data), str, len);
                 }};
    }
    std::string text() const {
        return std::string(vstr.buf, vstr.len);
    }
};

inline std::string text_of(ku_obj_t o, ku_print_kind_t kind) {
    capture_t out;
    ku_obj_print_helper(&out.print, o, kind);
    return out.text();
}

// Runs [fn]; the exception it raised in its "Type: message" form, or ""
// when it returned normally.
template <typename F> std::string raised_text(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return "";
    }
    return text_of(static_cast<ku_obj_t>(nlr.ret_val), PRINT_EXC);
}
