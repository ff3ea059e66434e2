// Floor division and modulo of small integers. C division truncates towards
// zero; Python's floors. When the signs differ the dividend is moved one
// divisor's length (less one) away from zero first, so that the truncating
// division lands on the floor. The operands are small ints, so none of the
// adjustments can overflow a machine word.
#include "py/smallint.h"

#include "py/runtime.h"

ku_int_t ku_small_int_floor_divide(ku_int_t num, ku_int_t denom) {
    if (denom == -1) {
        return -num;
    }
    if (num >= 0) {
        if (denom < 0) {
            num += -denom - 1;
        }
    } else if (denom >= 0) {
        num += -denom + 1;
    }
    return num / denom;
}

ku_int_t ku_small_int_modulo(ku_int_t dividend, ku_int_t divisor) {
    if (divisor == -1) {
        return 0;
    }
    ku_int_t r = dividend % divisor;
    if (r != 0 && (r < 0) != (divisor < 0)) {
        r += divisor;
    }
    return r;
}

void ku_small_int_buffer_overflow_check(ku_int_t val, size_t nbytes, bool is_signed) {
    if (val != 0) {
        bool fits;
        if (nbytes == 0) {
            fits = false;
        } else if (is_signed) {
            // -2^(8n-1) <= val < 2^(8n-1); from 4 bytes on every small int fits.
            fits = nbytes >= 4 || (val >= -(ku_int_t{1} << (8 * nbytes - 1)) &&
                                   val < (ku_int_t{1} << (8 * nbytes - 1)));
        } else {
            fits = val > 0 && (nbytes >= 4 || val < (ku_int_t{1} << (8 * nbytes)));
        }
        if (!fits) {
            ku_raise_OverflowError_varg(KU_ERROR_TEXT("value must fit in %d byte(s)"),
                                        static_cast<int>(nbytes));
        }
    }
}
