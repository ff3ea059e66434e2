// `range`: {start, stop, step} machine integers. Nothing is materialised:
// the length, indexing and slicing are arithmetic on the three numbers, and
// the iterator {step, current, stop} lives in the caller's iterator buffer.
#include "py/objrange.h"

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"


struct range_t {
    ku_obj_base_t base;
    ku_int_t start;
    ku_int_t stop;
    ku_int_t step;
};

// The step comes first: an iterator built in a for loop's buffer must not
// have 0 in its second word (the interpreter reads that as "the iterator is
// on the heap"), and the step is the one field that is never 0.
struct range_it_t {
    ku_obj_base_t base;
    ku_int_t step;
    ku_int_t cur;
    ku_int_t stop;
};
static_assert(sizeof(range_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t range_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<range_it_t>(self_in);
    if ((self->step > 0 && self->cur < self->stop) || (self->step < 0 && self->cur > self->stop)) {
        ku_obj_t o = ku_obj_new_int(self->cur);
        // A step past the 32-bit range ends the iteration.
        int64_t next = static_cast<int64_t>(self->cur) + self->step;
        self->cur = next > INT32_MAX || next < INT32_MIN ? self->stop : static_cast<ku_int_t>(next);
        return o;
    }
    return KU_OBJ_VOID;
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_range_it, KU_QSTR_iterator, KU_TYPEF_ITER_NEXT, iternext, range_it_iternext);

static ku_obj_t range_new(ku_int_t start, ku_int_t stop, ku_int_t step) {
    auto *o = ku_obj_malloc<range_t>(&ku_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t range_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 3, false);
    ku_int_t start = 0;
    ku_int_t stop;
    ku_int_t step = 1;
    if (n_args == 1) {
        stop = ku_obj_get_int(args[0]);
    } else {
        start = ku_obj_get_int(args[0]);
        stop = ku_obj_get_int(args[1]);
        if (n_args == 3) {
            step = ku_obj_get_int(args[2]);
            if (step == 0) {
                ku_raise_ValueError_varg(KU_ERROR_TEXT("%q step cannot be zero"), static_cast<qstr>(KU_QSTR_range));
            }
        }
    }
    return range_new(start, stop, step);
}

// Computed in 64 bits: stop - start can pass the 32-bit range.
static ku_int_t range_len(const range_t *self) {
    int64_t span = static_cast<int64_t>(self->stop) - self->start;
    int64_t len = self->step > 0 ? (span + self->step - 1) / self->step : (span + self->step + 1) / self->step;
    return len < 0 ? 0 : static_cast<ku_int_t>(len);
}

static void range_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<range_t>(self_in);
    ku_printf(print, "range(%d, %d", static_cast<int>(self->start), static_cast<int>(self->stop));
    if (self->step == 1) {
        ku_print_str(print, ")");
    } else {
        ku_printf(print, ", %d)", static_cast<int>(self->step));
    }
}

static ku_obj_t range_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<range_t>(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(range_len(self) > 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_int(range_len(self));
        default:
            return KU_OBJ_VOID;
    }
}

static ku_obj_t range_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    if (value != KU_OBJ_MARKER) {
        return KU_OBJ_VOID; // load only
    }
    auto *self = ku_obj_to_ptr<range_t>(self_in);
    ku_int_t len = range_len(self);
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_bound_slice_t b;
        ku_obj_slice_indices(index, len, &b);
        // In 64 bits, then narrowed: the bounds of a slice of a range that
        // spans the whole 32-bit line may wrap, but never overflow.
        int64_t step = self->step;
        return range_new(static_cast<ku_int_t>(self->start + step * b.start),
                         static_cast<ku_int_t>(self->start + step * b.stop), static_cast<ku_int_t>(step * b.step));
    }
    size_t i = ku_get_index(self->base.type, static_cast<size_t>(len), index, false);
    return ku_obj_new_int(static_cast<ku_int_t>(self->start + static_cast<int64_t>(i) * self->step));
}

static ku_obj_t range_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    auto *self = ku_obj_to_ptr<range_t>(self_in);
    range_it_t *it = iter_buf != nullptr ? reinterpret_cast<range_it_t *>(iter_buf) : m_new<range_it_t>(1);
    it->base.type = &ku_type_range_it;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return KU_OBJ_FROM_PTR(it);
}

static void range_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return; // read-only
    }
    auto *self = ku_obj_to_ptr<range_t>(self_in);
    if (attr == KU_QSTR_start) {
        dest[0] = ku_obj_new_int(self->start);
    } else if (attr == KU_QSTR_stop) {
        dest[0] = ku_obj_new_int(self->stop);
    } else if (attr == KU_QSTR_step) {
        dest[0] = ku_obj_new_int(self->step);
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_range, KU_QSTR_range, 0, make_new, range_make_new, print, range_print, unary_op,
                         range_unary_op, attr, range_attr, subscr, range_subscr, getiter, range_getiter);
