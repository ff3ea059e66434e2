// Interned strings. A qstr is a dense number: the build-time pools hold every
// name the firmware's own sources use (the KU_QSTR_* constants, collected by
// tools/makeqstrdata.py), run-time pools on the heap hold the rest.
//
// Naming of the constants: KU_QSTR_ followed by the text, where every byte
// that is not [A-Za-z0-9_] is written as _0xHH_ (lower-case hex), so
// "<module>" is KU_QSTR__0x3c_module_0x3e_ and "" is KU_QSTR_. The null qstr
// is KU_QSTRnull.
#pragma once

#include "py/kuconfig.h"

typedef size_t qstr;
typedef uint16_t qstr_short_t; // compact form used in constant tables
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#include "genhdr/qstrdefs.generated.h"

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

// The two build-time pools, generated.
extern const qstr_pool_t ku_qstr_const_pool_static;
extern const qstr_pool_t ku_qstr_const_pool;

// Longest interned text: its length is one byte.
constexpr size_t QSTR_MAX_LEN = 255;

void qstr_init();
void qstr_reset();
qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len); // 0 if not interned
// The same, also giving the text's hash, which a new string object stores
// (0, not yet known, for a text too long to be interned).
qstr qstr_find_strn_hashed(const char *str, size_t str_len, qstr_hash_t *hash_out);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
qstr_hash_t qstr_hash_of_pools(qstr q);
// The hash of a build-time qstr is read from its pool directly: maps hash
// their keys on every lookup.
inline qstr_hash_t qstr_hash(qstr q) {
    if (q < ku_qstr_const_pool.total_prev_len) {
        return ku_qstr_const_pool_static.hashes[q];
    }
    if (q < KU_QSTRnumber_of) {
        return ku_qstr_const_pool.hashes[q - ku_qstr_const_pool.total_prev_len];
    }
    return qstr_hash_of_pools(q);
}
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);
