// `slice`: three object words, None when omitted. Slices are unhashable by
// value (their unary_op supports nothing) and cannot be subclassed.
// ku_obj_slice_indices is the one place where omitted and negative bounds
// are resolved; every sliced sequence goes through it.
#include "py/objslice.h"

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds slice objects, hands their three words back to native code, and turns them into
// machine-integer bounds once a sequence length is known. Construction from a script ends in
// ku_obj_new_slice, which stores the words unexamined, so a bad type or a zero step shows up
// later, when ku_obj_slice_indices converts them. The script method indices is that same resolver
// with its result boxed as a tuple. Nothing here writes to a slice after creation, which is why
// attribute stores are turned away.
ku_obj_t ku_obj_new_slice(ku_obj_t start, ku_obj_t stop, ku_obj_t step) {
    auto *o = ku_obj_malloc<ku_obj_slice_t>(&ku_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KU_OBJ_FROM_PTR(o);
}

void ku_obj_slice_get(ku_obj_t self_in, ku_obj_t *start, ku_obj_t *stop, ku_obj_t *step) {
    auto *self = ku_obj_to_ptr<ku_obj_slice_t>(self_in);
    *start = self->start;
    *stop = self->stop;
    *step = self->step;
}

static ku_int_t clamp(ku_int_t v, ku_int_t lo, ku_int_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void ku_obj_slice_indices(ku_obj_t self_in, ku_int_t length, ku_bound_slice_t *result) {
    auto *self = ku_obj_to_ptr<ku_obj_slice_t>(self_in);
    ku_int_t step = 1;
    // The step is settled first because its sign picks the defaults and the clamping range of the
    // other two words.
    if (self->step != ku_const_none) {
        step = ku_obj_get_int(self->step);
        if (step == 0) {
            ku_raise_ValueError_varg(KU_ERROR_TEXT("%q step cannot be zero"), static_cast<qstr>(KU_QSTR_slice));
        }
    }
    ku_int_t start, stop;
    if (step > 0) {
        start = self->start == ku_const_none ? 0 : ku_obj_get_int(self->start);
        stop = self->stop == ku_const_none ? length : ku_obj_get_int(self->stop);
        if (start < 0) {
            start += length;
        }
        if (stop < 0) {
            stop += length;
        }
        // What is still outside after the shift is clamped. With length 5, slice(-2, None) gives 3
        // and 5, and slice(-9, 2) gives -4, clamped to 0, and 2. Start may still lie past stop,
        // which selects nothing.
        start = clamp(start, 0, length);
        stop = clamp(stop, 0, length);
    } else {
        // Stepping down: -1 stands for "before the first item".
        start = self->start == ku_const_none ? length - 1 : ku_obj_get_int(self->start);
        stop = self->stop == ku_const_none ? -1 : ku_obj_get_int(self->stop);
        // Given bounds are shifted, defaulted ones are not. With length 5, [::-1] keeps its
        // default stop of -1 and walks from 4 down to 0, while an explicit stop of -1 becomes 4
        // and selects nothing.
        if (self->start != ku_const_none && start < 0) {
            start += length;
        }
        if (self->stop != ku_const_none && stop < 0) {
            stop += length;
        }
        start = clamp(start, -1, length - 1);
        stop = clamp(stop, -1, length - 1);
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

static ku_obj_t slice_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    if (type != &ku_type_slice) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("Cannot subclass slice"));
    }
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return ku_obj_new_slice(ku_const_none, args[0], ku_const_none);
    }
    return ku_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : ku_const_none);
}

static void slice_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_slice_t>(self_in);
    ku_print_str(print, "slice(");
    ku_obj_print_helper(print, self->start, PRINT_REPR);
    ku_print_str(print, ", ");
    ku_obj_print_helper(print, self->stop, PRINT_REPR);
    ku_print_str(print, ", ");
    ku_obj_print_helper(print, self->step, PRINT_REPR);
    ku_print_str(print, ")");
}

// No operation is supported, hashing included: a slice is unhashable.
static ku_obj_t slice_unary_op(ku_unary_op_t, ku_obj_t) {
    return KU_OBJ_VOID;
}

static ku_obj_t slice_indices(ku_obj_t self_in, ku_obj_t length_in) {
    ku_int_t length = ku_obj_get_int(length_in);
    // A negative length would put the upper clamping limit below the lower one.
    if (length < 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("length should not be negative"));
    }
    ku_bound_slice_t b;
    ku_obj_slice_indices(self_in, length, &b);
    ku_obj_t items[3] = {ku_obj_new_int(b.start), ku_obj_new_int(b.stop), ku_obj_new_int(b.step)};
    return ku_obj_new_tuple(3, items);
}
static KU_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return; // read-only
    }
    auto *self = ku_obj_to_ptr<ku_obj_slice_t>(self_in);
    if (attr == KU_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == KU_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KU_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == KU_QSTR_indices) {
        // Two words make a bound method: the function and the slice it is called with. An unknown
        // name leaves dest empty.
        dest[0] = KU_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_slice, KU_QSTR_slice, 0, make_new, slice_make_new, print, slice_print,
                         unary_op, slice_unary_op, attr, slice_attr);
