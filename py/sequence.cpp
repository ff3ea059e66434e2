// Shared sequence routines. Slices are resolved once into machine integers
// (ku_bound_slice_t) and then walked or copied; comparisons decide at the
// first unequal pair so that they call each item's equality at most once.
#include "py/sequence.h"

#include <cstring>

#include "py/objlist.h"
#include "py/runtime.h"

// Resolves the slice against len, then rewrites the result so that start..stop is an ascending
// half-open range for either sign of step. The step keeps its sign, so a reader must still check
// it for the walking direction. The result is true only for step 1, where the range is one
// contiguous run.
bool ku_seq_get_fast_slice_indexes(size_t len, ku_obj_t slice, ku_bound_slice_t *indexes) {
    ku_obj_slice_indices(slice, static_cast<ku_int_t>(len), indexes);
    if (indexes->step > 0) {
        // A stop before start becomes an empty range, so stop - start can't go negative.
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else if (indexes->stop >= indexes->start) {
        // Nothing to walk: an empty range.
        indexes->start = indexes->stop = 0;
    } else {
        // The walk start, start + step, ... > stop covers [stop + 1, start].
        ku_int_t first = indexes->start;
        // With start 5, stop 1 and step -2 the walk visits 5 and 3; the range becomes start 2,
        // stop 6.
        indexes->start = indexes->stop + 1;
        indexes->stop = first + 1;
    }
    return indexes->step == 1;
}

// Expects indexes as ku_seq_get_fast_slice_indexes leaves them, since a negative step is walked
// down from stop - 1.
ku_obj_t ku_seq_extract_slice(const ku_obj_t *seq, const ku_bound_slice_t *indexes) {
    ku_int_t step = indexes->step;
    ku_obj_t res = ku_obj_new_list(0, nullptr);
    if (step > 0) {
        for (ku_int_t i = indexes->start; i < indexes->stop; i += step) {
            ku_obj_list_append(res, seq[i]);
        }
    } else {
        // The index must be signed: with start 0 it has to drop below zero to end the loop. The
        // empty range 0..0 begins at -1 and copies nothing.
        for (ku_int_t i = indexes->stop - 1; i >= indexes->start; i += step) {
            ku_obj_list_append(res, seq[i]);
        }
    }
    return res;
}

// MORE and MORE_EQUAL are answered as LESS and LESS_EQUAL with the operands
// swapped, so the loops below handle three operators only.
template <typename Eq, typename Cmp>
static bool seq_cmp(ku_binary_op_t op, size_t len1, size_t len2, Eq eq_at, Cmp cmp_at) {
    // Different lengths settle EQUAL before any item's equality is called.
    if (op == KU_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    bool swapped = false;
    if (op == KU_BINARY_OP_MORE || op == KU_BINARY_OP_MORE_EQUAL) {
        op = op == KU_BINARY_OP_MORE ? KU_BINARY_OP_LESS : KU_BINARY_OP_LESS_EQUAL;
        // Only the lengths are exchanged here; cmp_at gets the flag because it still indexes the
        // sequences in their original order.
        swapped = true;
        size_t t = len1;
        len1 = len2;
        len2 = t;
    }
    size_t len = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < len; i++) {
        if (!eq_at(i)) {
            if (op == KU_BINARY_OP_EQUAL) {
                return false;
            }
            return cmp_at(op, i, swapped);
        }
    }
    if (len1 != len2) {
        // For [1, 2] > [1, 2, 3] the swapped lengths are 3 and 2, which gives false.
        return len1 < len2; // the prefix is smaller (EQUAL returned above)
    }
    // Identical contents satisfy EQUAL and LESS_EQUAL but not LESS.
    return op != KU_BINARY_OP_LESS;
}

bool ku_seq_cmp_objs(ku_binary_op_t op, const ku_obj_t *items1, size_t len1, const ku_obj_t *items2,
                     size_t len2) {
    return seq_cmp(
        op, len1, len2, [&](size_t i) { return ku_obj_equal(items1[i], items2[i]); },
        [&](ku_binary_op_t o, size_t i, bool swapped) {
            // x > y arrives here as LESS and is asked as y < x.
            ku_obj_t a = swapped ? items2[i] : items1[i];
            ku_obj_t b = swapped ? items1[i] : items2[i];
            return ku_obj_is_true(ku_binary_op(o, a, b));
        });
}

bool ku_seq_cmp_bytes(ku_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2,
                      size_t len2) {
    return seq_cmp(
        op, len1, len2, [&](size_t i) { return data1[i] == data2[i]; },
        [&](ku_binary_op_t, size_t i, bool swapped) {
            // The bytes differ, so LESS and LESS_EQUAL agree.
            return swapped ? data2[i] < data1[i] : data1[i] < data2[i];
        });
}

size_t ku_seq_multiply_len(size_t count, size_t len) {
    size_t total;
    // The product is checked for wrapping before the range test, since a wrapped total could look
    // small.
    if (__builtin_mul_overflow(count, len, &total) || total > static_cast<size_t>(INT32_MAX)) {
        ku_raise_msg(&ku_type_OverflowError, KU_ERROR_TEXT("small int overflow"));
    }
    return total;
}

// The caller provides room for times * len items in dest, which must not overlap items because
// memcpy does the copying.
void ku_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t block = item_sz * len;
    auto *out = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < times; i++) {
        std::memcpy(out, items, block);
        out += block;
    }
}

// args[1] is the value sought, with optional start and stop in args[2] and args[3]. The index
// returned counts from the beginning of the sequence, not from start; an empty range raises
// ValueError.
ku_obj_t ku_seq_index_obj(const ku_obj_type_t *type, const ku_obj_t *items, size_t len, size_t n_args,
                          const ku_obj_t *args) {
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = ku_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = ku_get_index(type, len, args[3], true);
        }
    }
    for (size_t i = start; i < stop; i++) {
        if (ku_obj_equal(items[i], args[1])) {
            return ku_obj_new_small_int(static_cast<ku_int_t>(i));
        }
    }
    ku_raise_ValueError(KU_ERROR_TEXT("object not in sequence"));
}

ku_obj_t ku_seq_count_obj(const ku_obj_t *items, size_t len, ku_obj_t value) {
    ku_int_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (ku_obj_equal(items[i], value)) {
            n++;
        }
    }
    return ku_obj_new_small_int(n);
}
