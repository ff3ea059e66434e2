// Arbitrary-precision integers over 16-bit digits (see py/mpz.h for the
// representation). The magnitude routines (mpn_*) work on bare digit arrays
// and return the trimmed length of their result; the mpz_* routines manage
// storage and signs around them. A routine whose result may overlap an
// operand either walks the digits in an order that reads each digit before
// it is overwritten, or computes into fresh storage. The inner loops of
// sums, products and long division read and write two digits at a time as
// one 32-bit word; each gives the same digits as a digit-by-digit loop.
#include "py/mpz.h"

#include <bit>
#include <cstring>
#include <utility>

#include "py/misc.h"
#include "supervisor/shared/background_callback.h"

// The digit count fits the 30-bit alloc field, and twice it a size_t.
constexpr size_t MPZ_MAX_DIG = (size_t{1} << 29) - 1;
// Scratch arrays up to this many digits live on the C stack.
constexpr size_t MPZ_STACK_DIG = 16;

// ---------------------------------------------------------------------------
// Digit storage.

static mpz_dig_t *dig_alloc(size_t n) {
    if (n > MPZ_MAX_DIG) {
        m_malloc_fail(SIZE_MAX);
    }
    // Digits hold no pointers: the collector need not scan them.
    return static_cast<mpz_dig_t *>(m_malloc_helper(n * sizeof(mpz_dig_t), M_FLAG_RAISE));
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (need <= z->alloc) {
        return;
    }
    KU_ASSERT(!z->fixed_dig);
    if (need > MPZ_MAX_DIG) {
        m_malloc_fail(SIZE_MAX);
    }
    if (z->dig == nullptr) {
        z->dig = dig_alloc(need);
    } else {
        // A reallocation keeps the block's no-scan flag.
        z->dig = static_cast<mpz_dig_t *>(m_realloc(z->dig, need * sizeof(mpz_dig_t)));
    }
    z->alloc = need;
}

// Replaces the digits of [z] with the fresh array [dig] of [alloc] digits.
static void mpz_take_dig(mpz_t *z, mpz_dig_t *dig, size_t alloc) {
    KU_ASSERT(!z->fixed_dig);
    if (z->dig != nullptr) {
        m_free(z->dig);
    }
    z->dig = dig;
    z->alloc = alloc;
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, ku_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ku_int_t val) {
    KU_ASSERT(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_init_copy(mpz_t *z, const mpz_t *src) {
    mpz_init_zero(z);
    mpz_set(z, src);
}

void mpz_deinit(mpz_t *z) {
    if (!z->fixed_dig && z->dig != nullptr) {
        m_free(z->dig);
    }
    z->dig = nullptr;
    z->alloc = 0;
    z->len = 0;
    z->neg = 0;
}

// ---------------------------------------------------------------------------
// Magnitudes.

static size_t mpn_trim(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        --len;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Two adjacent digits as one 32-bit word, the lower digit in the low half
// (the byte order of both processors the firmware runs on). The inner
// loops step a word at a time, which halves the carry chain and uses the
// processor's 32x32->64 multiply; memcpy makes no alignment assumption.
static_assert(std::endian::native == std::endian::little);
static inline uint32_t dig_pair(const mpz_dig_t *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
static inline void set_dig_pair(mpz_dig_t *p, uint32_t w) {
    std::memcpy(p, &w, sizeof w);
}

// One word of a carry chain: x + y + *c in 32 bits, the carry out (0 or 1)
// back in *c. Written with comparisons, which compilers turn into an add
// with carry.
static inline uint32_t add_word(uint32_t x, uint32_t y, uint32_t *c) {
    uint32_t s = x + y;
    uint32_t out = s < x;
    s += *c;
    out += s < *c;
    *c = out;
    return s;
}

// x - y - *b in 32 bits, the borrow out (0 or 1) back in *b.
static inline uint32_t sub_word(uint32_t x, uint32_t y, uint32_t *b) {
    uint32_t d = x - y;
    uint32_t out = x < y;
    out += d < *b;
    d -= *b;
    *b = out;
    return d;
}

// res = a + b with alen >= blen; res holds alen + 1 digits and may be a or b
// (each position is read before it is written).
static size_t mpn_add(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    uint32_t c = 0;
    size_t i = 0;
    for (; i + 16 <= blen; i += 16) {
        for (size_t k = 0; k < 16; k += 2) {
            set_dig_pair(res + i + k, add_word(dig_pair(a + i + k), dig_pair(b + i + k), &c));
        }
    }
    for (; i + 2 <= blen; i += 2) {
        set_dig_pair(res + i, add_word(dig_pair(a + i), dig_pair(b + i), &c));
    }
    if (i < blen) {
        c += static_cast<uint32_t>(a[i]) + b[i];
        res[i++] = static_cast<mpz_dig_t>(c);
        c >>= MPZ_DIG_SIZE;
    }
    // The rest of a: the carry dies out within a digit or two, after which
    // the digits are a's own.
    for (; c != 0 && i < alen; ++i) {
        c += a[i];
        res[i] = static_cast<mpz_dig_t>(c);
        c >>= MPZ_DIG_SIZE;
    }
    if (c != 0) {
        res[i++] = static_cast<mpz_dig_t>(c);
        return i;
    }
    if (res != a && i < alen) {
        std::memcpy(res + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    return alen;
}

// res = a - b with a >= b; res holds alen digits and may be a or b.
static size_t mpn_sub(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    uint32_t borrow = 0;
    size_t i = 0;
    for (; i + 4 <= blen; i += 4) {
        set_dig_pair(res + i, sub_word(dig_pair(a + i), dig_pair(b + i), &borrow));
        set_dig_pair(res + i + 2, sub_word(dig_pair(a + i + 2), dig_pair(b + i + 2), &borrow));
    }
    for (; i + 2 <= blen; i += 2) {
        set_dig_pair(res + i, sub_word(dig_pair(a + i), dig_pair(b + i), &borrow));
    }
    if (i < blen) {
        uint32_t d = static_cast<uint32_t>(a[i]) - b[i] - borrow;
        res[i++] = static_cast<mpz_dig_t>(d);
        borrow = d >> 31;
    }
    for (; borrow != 0 && i < alen; ++i) {
        borrow = a[i] == 0;
        res[i] = static_cast<mpz_dig_t>(a[i] - 1);
    }
    if (res != a && i < alen) {
        std::memcpy(res + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    return mpn_trim(res, alen);
}

// d += 1 in place; d holds len + 1 digits.
static size_t mpn_add_one(mpz_dig_t *d, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (++d[i] != 0) {
            return len;
        }
    }
    d[len] = 1;
    return len + 1;
}

// d = d * m + a in place, m and a single digits; d holds len + 1 digits.
static size_t mpn_mul_dig_add_dig(mpz_dig_t *d, size_t len, mpz_dbl_dig_t m, mpz_dbl_dig_t a) {
    mpz_dbl_dig_t carry = a;
    for (size_t i = 0; i < len; ++i) {
        carry += static_cast<mpz_dbl_dig_t>(d[i]) * m; // <= 0xFFFF * 0xFFFF + 0xFFFF
        d[i] = static_cast<mpz_dig_t>(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        d[len++] = static_cast<mpz_dig_t>(carry);
    }
    return len;
}

// x * w + *c: the low 32 bits returned, the high ones back in *c.
static inline uint32_t mul_word(uint32_t x, uint32_t w, uint32_t *c) {
    uint64_t p = static_cast<uint64_t>(x) * w + *c;
    *c = static_cast<uint32_t>(p >> 32);
    return static_cast<uint32_t>(p);
}

// x * w + y + *c likewise. At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1,
// so the carries into the high word never overflow it.
static inline uint32_t mul_add_word(uint32_t x, uint32_t w, uint32_t y, uint32_t *c) {
    uint64_t p = static_cast<uint64_t>(x) * w;
    uint32_t lo = static_cast<uint32_t>(p);
    uint32_t hi = static_cast<uint32_t>(p >> 32);
    lo += *c;
    hi += lo < *c;
    lo += y;
    hi += lo < y;
    *c = hi;
    return lo;
}

// One row of a product: res[0 .. alen+1] = a * w for a multiplier w below
// 2^32 (one or two digits). Writes all alen + 2 digits and reads none.
static void mpn_mul_row(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, uint32_t w) {
    uint32_t c = 0;
    size_t i = 0;
    for (; i + 16 <= alen; i += 16) {
        for (size_t k = 0; k < 16; k += 2) {
            set_dig_pair(res + i + k, mul_word(dig_pair(a + i + k), w, &c));
        }
    }
    for (; i + 2 <= alen; i += 2) {
        set_dig_pair(res + i, mul_word(dig_pair(a + i), w, &c));
    }
    if (i < alen) {
        uint64_t t = static_cast<uint64_t>(a[i]) * w + c;
        res[i++] = static_cast<mpz_dig_t>(t);
        c = static_cast<uint32_t>(t >> MPZ_DIG_SIZE); // a * w < 2^(16 alen + 32)
    }
    set_dig_pair(res + i, c);
}

// res[0 .. alen-1] += a * w and res[alen .. alen+1] = the carry out, for a
// multiplier below 2^32; the two top digits are not read. The caller
// guarantees that the sum fits alen + 2 digits.
static void mpn_mul_row_add(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, uint32_t w) {
    uint32_t c = 0;
    size_t i = 0;
    for (; i + 4 <= alen; i += 4) {
        set_dig_pair(res + i, mul_add_word(dig_pair(a + i), w, dig_pair(res + i), &c));
        set_dig_pair(res + i + 2, mul_add_word(dig_pair(a + i + 2), w, dig_pair(res + i + 2), &c));
    }
    for (; i + 2 <= alen; i += 2) {
        set_dig_pair(res + i, mul_add_word(dig_pair(a + i), w, dig_pair(res + i), &c));
    }
    if (i < alen) {
        uint64_t t = static_cast<uint64_t>(a[i]) * w + res[i] + c;
        res[i++] = static_cast<mpz_dig_t>(t);
        c = static_cast<uint32_t>(t >> MPZ_DIG_SIZE);
    }
    set_dig_pair(res + i, c);
}

// The multiplier of the row at digit [j] of b: two digits, or the last one
// alone.
static inline uint32_t row_multiplier(const mpz_dig_t *b, size_t blen, size_t j) {
    return j + 1 < blen ? dig_pair(b + j) : b[j];
}

// res = a * b; res holds alen + blen + 1 digits (a row is two digits of b,
// and the last row of an odd-length b writes one digit more, a zero) and
// overlaps neither operand. The background work runs between rows so that
// a very long product does not starve USB and the display.
static size_t mpn_mul(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    // Rows over the shorter operand: a factor below 2^32 times a long number
    // is then one pass over the long one.
    if (blen > alen) {
        std::swap(a, b);
        std::swap(alen, blen);
    }
    // The first row is written, not added, so nothing needs clearing. Row j
    // adds into digits that earlier rows wrote (j .. j+alen-1) and sets the
    // two above them; the partial product a * (b mod 2^(16(j+2))) fits
    // there, so no carry goes further.
    mpn_mul_row(res, a, alen, row_multiplier(b, blen, 0));
    for (size_t j = 2; j < blen; j += 2) {
        background_callback_run_all();
        uint32_t w = row_multiplier(b, blen, j);
        if (w != 0) {
            mpn_mul_row_add(res + j, a, alen, w);
        } else {
            set_dig_pair(res + j + alen, 0);
        }
    }
    if (blen > 2) {
        background_callback_run_all();
    }
    return mpn_trim(res, alen + blen);
}

// res = a << n, alen > 0; res holds alen + n / 16 + 1 digits and may be a
// (digits are moved from the top down).
static size_t mpn_shl(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    if (nb == 0) {
        for (size_t i = alen; i-- > 0;) {
            res[i + nd] = a[i];
        }
        res[alen + nd] = 0;
    } else {
        unsigned back = MPZ_DIG_SIZE - nb;
        res[alen + nd] = static_cast<mpz_dig_t>(a[alen - 1] >> back);
        for (size_t i = alen - 1; i > 0; --i) {
            res[i + nd] = static_cast<mpz_dig_t>((static_cast<mpz_dbl_dig_t>(a[i]) << nb) |
                                                 (a[i - 1] >> back));
        }
        res[nd] = static_cast<mpz_dig_t>(static_cast<mpz_dbl_dig_t>(a[0]) << nb);
    }
    std::memset(res, 0, nd * sizeof(mpz_dig_t));
    return mpn_trim(res, alen + nd + 1);
}

// res = a >> n on the magnitude; res holds alen digits and may be a (digits
// are moved from the bottom up). *[lost] tells whether a 1 bit fell off.
static size_t mpn_shr(mpz_dig_t *res, const mpz_dig_t *a, size_t alen, size_t n, bool *lost) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    if (nd >= alen) {
        *lost = alen > 0;
        return 0;
    }
    bool l = false;
    for (size_t i = 0; i < nd; ++i) {
        l |= a[i] != 0;
    }
    l |= (a[nd] & ((1u << nb) - 1)) != 0;
    size_t rlen = alen - nd;
    for (size_t i = 0; i < rlen; ++i) {
        mpz_dbl_dig_t d = a[i + nd] >> nb;
        if (nb != 0 && i + nd + 1 < alen) {
            d |= static_cast<mpz_dbl_dig_t>(a[i + nd + 1]) << (MPZ_DIG_SIZE - nb);
        }
        res[i] = static_cast<mpz_dig_t>(d);
    }
    *lost = l;
    return mpn_trim(res, rlen);
}

// The top of a divisor of m >= 2 digits as it would read shifted left until
// its top bit is set: quotient digits are estimated from it without
// shifting either number as a whole.
struct mpn_div_top_t {
    unsigned shift;        // s: the divisor's leading zero bits
    mpz_dbl_dig_t top;     // top digit of the shifted divisor
    mpz_dbl_dig_t next;    // the digit below it
};

static mpn_div_top_t mpn_div_top(const mpz_dig_t *den, size_t m) {
    unsigned s = static_cast<unsigned>(std::countl_zero(den[m - 1]));
    unsigned back = MPZ_DIG_SIZE - s; // a digit shifted right by 16 is 0
    uint32_t top2 = (dig_pair(den + m - 2) << s) |
                    (m >= 3 ? static_cast<uint32_t>(den[m - 3]) >> back : 0);
    return {s, top2 >> MPZ_DIG_SIZE, top2 & MPZ_DIG_MASK};
}

// The estimate of one quotient digit: floor(u / (den B^j)) for a remainder
// u below den B^(j+1), from u's digits j+m (u0), j+m-1, j+m-2 and j+m-3
// (u3, 0 when there is none), shifted like the divisor. u0 shifted cannot
// overflow a digit because u < den B^(j+1). The second divisor digit
// refines the estimate until it is exact or one too large.
static mpz_dbl_dig_t mpn_div_estimate(const mpn_div_top_t &v, mpz_dbl_dig_t u0, mpz_dbl_dig_t u1,
                                      mpz_dbl_dig_t u2, mpz_dbl_dig_t u3) {
    constexpr mpz_dbl_dig_t B = mpz_dbl_dig_t{1} << MPZ_DIG_SIZE;
    unsigned back = MPZ_DIG_SIZE - v.shift;
    mpz_dbl_dig_t top = (((u0 << MPZ_DIG_SIZE) | u1) << v.shift) | (u2 >> back);
    mpz_dbl_dig_t third = ((u2 << v.shift) | (u3 >> back)) & MPZ_DIG_MASK;
    mpz_dbl_dig_t qhat = top / v.top;
    mpz_dbl_dig_t rhat = top % v.top;
    while (qhat >= B || qhat * v.next > ((rhat << MPZ_DIG_SIZE) | third)) {
        --qhat;
        rhat += v.top;
        if (rhat >= B) {
            break;
        }
    }
    return qhat;
}

// u[0 .. m-1] -= q * den in place, q one digit, two digits at a time.
// Returns what is still to subtract from u[m] (below 2^16 + 2).
static mpz_dbl_dig_t mpn_sub_mul_dig(mpz_dig_t *u, const mpz_dig_t *den, size_t m,
                                     mpz_dbl_dig_t q) {
    uint32_t k = 0;
    size_t i = 0;
    for (; i + 2 <= m; i += 2) {
        uint32_t lo = mul_word(dig_pair(den + i), q, &k);
        uint32_t x = dig_pair(u + i);
        set_dig_pair(u + i, x - lo);
        k += x < lo;
    }
    if (i < m) {
        mpz_dbl_dig_t p = static_cast<mpz_dbl_dig_t>(den[i]) * q + k;
        mpz_dbl_dig_t x = u[i];
        mpz_dbl_dig_t lo = p & MPZ_DIG_MASK;
        u[i] = static_cast<mpz_dig_t>(x - lo);
        k = (p >> MPZ_DIG_SIZE) + (x < lo);
    }
    return k;
}

// Long division of magnitudes, n >= m >= 2 digits, the divisor's top digit
// non-zero. num is copied into [un] (n + 1 digits), which becomes the
// running remainder and ends with it in un[0 .. m-1], the digits above
// zero. The quotient goes to qd (n - m + 1 digits). Each quotient digit's
// estimate is exact or one too large; in the second case the divisor is
// added back.
static void mpn_divmod(mpz_dig_t *qd, mpz_dig_t *un, const mpz_dig_t *num, size_t n,
                       const mpz_dig_t *den, size_t m) {
    std::memcpy(un, num, n * sizeof(mpz_dig_t));
    un[n] = 0;
    mpn_div_top_t v = mpn_div_top(den, m);
    for (size_t j = n - m + 1; j-- > 0;) {
        mpz_dig_t *u = un + j;
        mpz_dbl_dig_t qhat =
            mpn_div_estimate(v, u[m], u[m - 1], u[m - 2], j + m >= 3 ? un[j + m - 3] : 0);
        if (qhat != 0) {
            mpz_dbl_dig_t k = mpn_sub_mul_dig(u, den, m, qhat);
            bool negative = u[m] < k;
            u[m] = static_cast<mpz_dig_t>(u[m] - k);
            if (negative) {
                // The carry out of the top digit cancels the borrow.
                --qhat;
                mpz_dbl_dig_t c = 0;
                for (size_t i = 0; i < m; ++i) {
                    c += static_cast<mpz_dbl_dig_t>(u[i]) + den[i];
                    u[i] = static_cast<mpz_dig_t>(c);
                    c >>= MPZ_DIG_SIZE;
                }
                u[m] = static_cast<mpz_dig_t>(u[m] + c);
            }
        }
        qd[j] = static_cast<mpz_dig_t>(qhat);
    }
}

// floor(num / den) when it is below one digit (num < den B), m >= 2. The
// estimate q is checked by the sign of num - q den, found from the top
// digit down: once the difference of the digits seen so far is negative,
// or at least q (more than q times the rest of den can take away), the
// digits below cannot change its sign. A remainder spread evenly over
// [0, den) decides within the first few digits.
static mpz_dbl_dig_t mpn_div_one_digit(const mpz_dig_t *num, size_t n, const mpz_dig_t *den,
                                       size_t m) {
    KU_ASSERT(n == m || n == m + 1);
    mpz_dbl_dig_t top = n > m ? num[m] : 0;
    mpz_dbl_dig_t q =
        mpn_div_estimate(mpn_div_top(den, m), top, num[m - 1], num[m - 2], m >= 3 ? num[m - 3] : 0);
    if (q == 0) {
        return 0;
    }
    // Between steps 0 <= d < q < 2^16, so d stays within 33 bits.
    int64_t d = top;
    for (size_t i = m; i-- > 0;) {
        d = d * (int64_t{1} << MPZ_DIG_SIZE) + num[i] -
            static_cast<int64_t>(static_cast<mpz_dbl_dig_t>(den[i]) * q);
        if (d < 0) {
            return q - 1;
        }
        if (d >= static_cast<int64_t>(q)) {
            break;
        }
    }
    return q;
}

// ---------------------------------------------------------------------------
// Setting values.

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len > 0) {
        std::memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

static void mpz_set_from_mag(mpz_t *z, unsigned long long mag, bool neg) {
    // In two 32-bit halves: 64-bit shifts and tests are several
    // instructions each on the 32-bit processor.
    uint32_t lo = static_cast<uint32_t>(mag);
    uint32_t hi = static_cast<uint32_t>(mag >> 32);
    size_t n = hi != 0 ? ((hi >> MPZ_DIG_SIZE) != 0 ? 4 : 3)
                       : ((lo >> MPZ_DIG_SIZE) != 0 ? 2 : (lo != 0 ? 1 : 0));
    mpz_need_dig(z, n);
    const mpz_dig_t digits[MPZ_NUM_DIG_FOR_LL] = {
        static_cast<mpz_dig_t>(lo), static_cast<mpz_dig_t>(lo >> MPZ_DIG_SIZE),
        static_cast<mpz_dig_t>(hi), static_cast<mpz_dig_t>(hi >> MPZ_DIG_SIZE)};
    for (size_t i = 0; i < n; ++i) {
        z->dig[i] = digits[i];
    }
    z->len = n;
    z->neg = neg && n > 0;
}

void mpz_set_from_int(mpz_t *z, ku_int_t val) {
    ku_uint_t mag = val < 0 ? 0u - static_cast<ku_uint_t>(val) : static_cast<ku_uint_t>(val);
    mpz_set_from_mag(z, mag, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    if (is_signed && val < 0) {
        mpz_set_from_mag(z, 0ull - static_cast<unsigned long long>(val), true);
    } else {
        mpz_set_from_mag(z, static_cast<unsigned long long>(val), false);
    }
}

void mpz_set_from_float(mpz_t *z, ku_float_t f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    int exp = static_cast<int>((bits >> 23) & 0xFF);
    bool neg = (bits >> 31) != 0;
    if (exp == 0xFF || exp < 127) {
        // Infinity and NaN are refused by the caller; |f| < 1 truncates to 0.
        z->len = 0;
        z->neg = 0;
        return;
    }
    uint32_t significand = (bits & 0x7FFFFF) | 0x800000;
    int shift = exp - 127 - 23;
    if (shift <= 0) {
        mpz_set_from_mag(z, significand >> -shift, neg);
    } else {
        mpz_set_from_mag(z, significand, neg);
        mpz_shl_inpl(z, z, static_cast<size_t>(shift));
    }
}

static unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 36; // not a digit in any base
}

// Digits are gathered into a machine word as long as base^k fits a digit,
// then folded in with one multiply-add pass: the same value as multiplying
// by the base for every digit, in a fraction of the passes.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    KU_ASSERT(base >= 2 && base <= 36);
    z->len = 0;
    z->neg = 0;
    mpz_dbl_dig_t chunk = 0;
    mpz_dbl_dig_t scale = 1;
    const char *p = str;
    const char *top = str + len;
    for (; p < top; ++p) {
        if (*p == '_') {
            continue;
        }
        unsigned v = digit_value(*p);
        if (v >= base) {
            break;
        }
        if (scale * base > MPZ_DIG_MASK) {
            mpz_need_dig(z, z->len + 1);
            z->len = mpn_trim(z->dig, mpn_mul_dig_add_dig(z->dig, z->len, scale, chunk));
            chunk = 0;
            scale = 1;
        }
        chunk = chunk * base + v;
        scale *= base;
    }
    if (scale > 1) {
        mpz_need_dig(z, z->len + 1);
        z->len = mpn_trim(z->dig, mpn_mul_dig_add_dig(z->dig, z->len, scale, chunk));
    }
    z->neg = neg && z->len > 0;
    return static_cast<size_t>(p - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t n = (len + 1) / 2;
    mpz_need_dig(z, n);
    std::memset(z->dig, 0, n * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; ++i) {
        // i counts bytes from the least significant one.
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] = static_cast<mpz_dig_t>(z->dig[i / 2] | (b << (8 * (i % 2))));
    }
    z->len = mpn_trim(z->dig, n);
    z->neg = 0;
}

// ---------------------------------------------------------------------------
// Comparison and size.

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

size_t mpz_max_num_bits(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE +
           (MPZ_DIG_SIZE - static_cast<size_t>(std::countl_zero(z->dig[z->len - 1])));
}

// ---------------------------------------------------------------------------
// Arithmetic.

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len > 0 && !dest->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    bool neg = z->neg;
    mpz_need_dig(dest, z->len + 1);
    mpz_set(dest, z);
    if (neg) {
        // ~(-m) = m - 1
        mpz_dig_t one = 1;
        dest->len = mpn_sub(dest->dig, dest->dig, dest->len, &one, 1);
        dest->neg = 0;
    } else {
        // ~m = -(m + 1)
        dest->len = mpn_add_one(dest->dig, dest->len);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *z, size_t n) {
    if (z->len == 0 || n == 0) {
        mpz_set(dest, z);
        return;
    }
    bool neg = z->neg;
    size_t zlen = z->len;
    mpz_need_dig(dest, zlen + n / MPZ_DIG_SIZE + 1);
    dest->len = mpn_shl(dest->dig, z->dig, zlen, n);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *z, size_t n) {
    if (z->len == 0 || n == 0) {
        mpz_set(dest, z);
        return;
    }
    bool neg = z->neg;
    size_t zlen = z->len;
    mpz_need_dig(dest, zlen + 1);
    bool lost;
    size_t len = mpn_shr(dest->dig, z->dig, zlen, n, &lost);
    if (neg && lost) {
        // Rounding towards -infinity: -1 >> n stays -1.
        len = mpn_add_one(dest->dig, len);
    }
    dest->len = len;
    dest->neg = neg && len > 0;
}

static void mpz_add_sub(mpz_t *dest, const mpz_t *a, const mpz_t *b, bool subtract) {
    bool aneg = a->neg;
    bool bneg = (b->neg != 0) != subtract;
    if (mpn_cmp(a->dig, a->len, b->dig, b->len) < 0) {
        // The sign follows the larger magnitude.
        std::swap(a, b);
        std::swap(aneg, bneg);
    }
    size_t alen = a->len;
    size_t blen = b->len;
    mpz_need_dig(dest, alen + 1); // may move a's or b's digits if they are dest's
    size_t len;
    if (aneg == bneg) {
        len = mpn_add(dest->dig, a->dig, alen, b->dig, blen);
    } else {
        len = mpn_sub(dest->dig, a->dig, alen, b->dig, blen);
    }
    dest->len = len;
    dest->neg = aneg && len > 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_add_sub(dest, a, b, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_add_sub(dest, a, b, true);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    if (a->len == 0 || b->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    bool neg = a->neg != b->neg;
    size_t n = a->len + b->len + 1;
    if (dest == a || dest == b) {
        // The operand's digits are still being read: build the product in
        // fresh storage and hand it over.
        mpz_dig_t *d = dig_alloc(n);
        size_t len = mpn_mul(d, a->dig, a->len, b->dig, b->len);
        mpz_take_dig(dest, d, n);
        dest->len = len;
    } else {
        mpz_need_dig(dest, n);
        dest->len = mpn_mul(dest->dig, a->dig, a->len, b->dig, b->len);
    }
    dest->neg = neg;
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp) {
    KU_ASSERT(!exp->neg);
    mpz_t b;
    mpz_t e;
    mpz_init_copy(&b, base);
    mpz_init_copy(&e, exp);
    mpz_set_from_int(dest, 1);
    while (e.len > 0) {
        if (e.dig[0] & 1) {
            mpz_mul_inpl(dest, dest, &b);
        }
        mpz_shr_inpl(&e, &e, 1);
        if (e.len == 0) {
            break;
        }
        mpz_mul_inpl(&b, &b, &b);
    }
    mpz_deinit(&b);
    mpz_deinit(&e);
}

enum class mpz_bitop : uint8_t { and_, or_, xor_ };

// Digit by digit on two's-complement forms made on the fly: a negative
// operand's digits are inverted with a running +1 carry, and a negative
// result is turned back into sign and magnitude the same way.
static void mpz_bitwise(mpz_t *dest, const mpz_t *a, const mpz_t *b, mpz_bitop op) {
    if (a->len < b->len) {
        const mpz_t *t = a;
        a = b;
        b = t;
    }
    bool aneg = a->neg;
    bool bneg = b->neg;
    bool rneg = op == mpz_bitop::and_   ? (aneg && bneg)
                : op == mpz_bitop::or_ ? (aneg || bneg)
                                       : (aneg != bneg);
    size_t alen = a->len;
    size_t blen = b->len;
    mpz_need_dig(dest, alen + 1);
    const mpz_dig_t *ad = a->dig;
    const mpz_dig_t *bd = b->dig;
    mpz_dig_t *rd = dest->dig;
    mpz_dbl_dig_t ca = aneg;
    mpz_dbl_dig_t cb = bneg;
    mpz_dbl_dig_t cr = rneg;
    for (size_t i = 0; i < alen; ++i) {
        mpz_dbl_dig_t da = ad[i];
        if (aneg) {
            da = (~da & MPZ_DIG_MASK) + ca;
            ca = da >> MPZ_DIG_SIZE;
            da &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t db = i < blen ? bd[i] : 0;
        if (bneg) {
            db = (~db & MPZ_DIG_MASK) + cb;
            cb = db >> MPZ_DIG_SIZE;
            db &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t r = op == mpz_bitop::and_ ? (da & db) : op == mpz_bitop::or_ ? (da | db)
                                                                                  : (da ^ db);
        if (rneg) {
            r = (~r & MPZ_DIG_MASK) + cr;
            cr = r >> MPZ_DIG_SIZE;
            r &= MPZ_DIG_MASK;
        }
        rd[i] = static_cast<mpz_dig_t>(r);
    }
    // Beyond the digits both forms extend with their sign; a negative
    // result's extension turns back into the remaining carry.
    rd[alen] = static_cast<mpz_dig_t>(rneg ? cr : 0);
    dest->len = mpn_trim(rd, alen + 1);
    dest->neg = rneg && dest->len > 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_bitwise(dest, a, b, mpz_bitop::and_);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_bitwise(dest, a, b, mpz_bitop::or_);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    mpz_bitwise(dest, a, b, mpz_bitop::xor_);
}

// Magnitudes only, |a| > |b| > 0; quo and rem are distinct from a and b.
static void mpz_divmod_mag(mpz_t *quo, mpz_t *rem, const mpz_t *a, const mpz_t *b) {
    size_t n = a->len;
    size_t m = b->len;
    mpz_need_dig(quo, n - m + 1);
    if (m == 1) {
        mpz_dbl_dig_t d = b->dig[0];
        mpz_dbl_dig_t r = 0;
        for (size_t i = n; i-- > 0;) {
            r = (r << MPZ_DIG_SIZE) | a->dig[i];
            quo->dig[i] = static_cast<mpz_dig_t>(r / d);
            r %= d;
        }
        quo->len = mpn_trim(quo->dig, n);
        mpz_set_from_mag(rem, r, false);
        return;
    }
    mpz_need_dig(rem, n + 1);
    mpn_divmod(quo->dig, rem->dig, a->dig, n, b->dig, m);
    quo->len = mpn_trim(quo->dig, n - m + 1);
    rem->len = mpn_trim(rem->dig, m);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *a, const mpz_t *b) {
    KU_ASSERT(b->len > 0 && quo != rem);
    // Operands that share storage with a result are copied first.
    mpz_t ta;
    mpz_t tb;
    bool copy_a = a == quo || a == rem;
    bool copy_b = b == quo || b == rem;
    if (copy_a) {
        mpz_init_copy(&ta, a);
        a = &ta;
    }
    if (copy_b) {
        mpz_init_copy(&tb, b);
        b = &tb;
    }
    bool aneg = a->neg;
    bool bneg = b->neg;
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    if (c < 0) {
        quo->len = 0;
        mpz_set(rem, a);
    } else if (c == 0) {
        mpz_set_from_int(quo, 1);
        rem->len = 0;
    } else {
        mpz_divmod_mag(quo, rem, a, b);
    }
    quo->neg = aneg != bneg && quo->len > 0;
    rem->neg = aneg && rem->len > 0;
    if (aneg != bneg && rem->len > 0) {
        // Truncation went towards zero: step down to the floor, which
        // gives the remainder the divisor's sign.
        mpz_need_dig(quo, quo->len + 1);
        quo->len = mpn_add_one(quo->dig, quo->len);
        quo->neg = 1;
        mpz_add_inpl(rem, rem, b);
    }
    if (copy_a) {
        mpz_deinit(&ta);
    }
    if (copy_b) {
        mpz_deinit(&tb);
    }
}

void mpz_div_inpl(mpz_t *quo, const mpz_t *a, const mpz_t *b) {
    KU_ASSERT(b->len > 0);
    size_t n = a->len;
    size_t m = b->len;
    // Operands of one sign whose quotient is below one digit (a digit at a
    // time out of long numbers) need no remainder and no scratch storage.
    if (a->neg == b->neg && m >= 2 && quo != a && quo != b &&
        (n < m || n == m || (n == m + 1 && mpn_cmp(a->dig + 1, m, b->dig, m) < 0))) {
        mpz_dbl_dig_t q = n < m ? 0 : mpn_div_one_digit(a->dig, n, b->dig, m);
        mpz_set_from_mag(quo, q, false);
        return;
    }
    mpz_t rem;
    mpz_init_zero(&rem);
    mpz_divmod_inpl(quo, &rem, a, b);
    mpz_deinit(&rem);
}

// ---------------------------------------------------------------------------
// Conversions out.

ku_int_t mpz_as_int_truncated(const mpz_t *z) {
    ku_uint_t v = 0;
    for (size_t i = z->len < 2 ? z->len : 2; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        v = 0u - v;
    }
    return static_cast<ku_int_t>(v);
}

ku_int_t mpz_hash(const mpz_t *z) {
    return mpz_as_int_truncated(z);
}

bool mpz_as_int_checked(const mpz_t *z, ku_int_t *value) {
    if (z->len > 2) {
        return false;
    }
    ku_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (v >> 31) {
        return false; // |z| >= 2^31
    }
    *value = z->neg ? -static_cast<ku_int_t>(v) : static_cast<ku_int_t>(v);
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, ku_uint_t *value) {
    if (z->neg || z->len > 2) {
        return false;
    }
    ku_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = v;
    return true;
}

ku_float_t mpz_as_float(const mpz_t *z) {
    ku_float_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = val * static_cast<ku_float_t>(1 << MPZ_DIG_SIZE) + z->dig[i];
    }
    return z->neg ? -val : val;
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, uint8_t *buf) {
    bool neg = z->neg;
    std::memset(buf, neg ? 0xFF : 0x00, len);
    mpz_dbl_dig_t carry = 1;
    size_t b = 0; // byte index from the least significant end
    for (size_t i = 0; i < z->len && b < len; ++i) {
        mpz_dbl_dig_t d = z->dig[i];
        if (neg) {
            d = (~d & MPZ_DIG_MASK) + carry;
            carry = d >> MPZ_DIG_SIZE;
        }
        for (unsigned k = 0; k < 2 && b < len; ++k, ++b) {
            buf[big_endian ? len - 1 - b : b] = static_cast<uint8_t>(d >> (8 * k));
        }
    }
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char,
                       char comma, char *str) {
    KU_ASSERT(base >= 2 && base <= 36);
    char *s = str;
    const unsigned group = base == 10 ? 3 : 4;
    size_t ndigits = 0;
    auto put_digit = [&](unsigned d) {
        if (comma != '\0' && ndigits > 0 && ndigits % group == 0) {
            *s++ = comma;
        }
        *s++ = static_cast<char>(d < 10 ? '0' + d : base_char + static_cast<char>(d - 10));
        ++ndigits;
    };
    if (z->len == 0) {
        put_digit(0);
    } else {
        // Divide a copy by the largest power of the base that fits a
        // digit; each remainder gives that many text digits at once.
        mpz_dbl_dig_t big = base;
        unsigned per = 1;
        while (big * base <= MPZ_DIG_MASK) {
            big *= base;
            ++per;
        }
        mpz_dig_t stack_dig[MPZ_STACK_DIG];
        size_t len = z->len;
        mpz_dig_t *d = len <= MPZ_STACK_DIG ? stack_dig : dig_alloc(len);
        std::memcpy(d, z->dig, len * sizeof(mpz_dig_t));
        while (len > 0) {
            mpz_dbl_dig_t r = 0;
            for (size_t i = len; i-- > 0;) {
                r = (r << MPZ_DIG_SIZE) | d[i];
                d[i] = static_cast<mpz_dig_t>(r / big);
                r %= big;
            }
            len = mpn_trim(d, len);
            for (unsigned k = 0; k < per; ++k) {
                if (len == 0 && r == 0) {
                    break; // no leading zeros
                }
                put_digit(static_cast<unsigned>(r % base));
                r /= base;
            }
        }
        if (d != stack_dig) {
            m_free(d);
        }
    }
    // The text is built backwards: prefix and sign go on reversed.
    if (prefix != nullptr) {
        for (size_t i = std::strlen(prefix); i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    size_t n = static_cast<size_t>(s - str);
    for (size_t i = 0; i < n / 2; ++i) {
        char t = str[i];
        str[i] = str[n - 1 - i];
        str[n - 1 - i] = t;
    }
    str[n] = '\0';
    return n;
}
