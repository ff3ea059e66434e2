// Interned strings.
//
// Numbers are dense across a chain of pools, newest first: each pool holds
// numbers total_prev_len .. total_prev_len + len - 1 and points to the older
// one. The two build-time pools sit at the end of the chain in read-only
// memory (the second sorted bytewise, so it is binary-searched); run-time
// pools live on the heap, each twice the capacity of the one before, so the
// chain stays short. Texts of run-time qstrs are packed into shared,
// pointer-free chunks; a chunk stays alive through the pointer to its first
// text (and the current one also through qstr_last_chunk, a root).
#define KU_QSTR_POOL_DATA
#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/compressed_string.h"

// Smallest text chunk: many short names share one heap block.
constexpr size_t QSTR_CHUNK_MIN = 128;

static_assert(KU_QSTR_STATIC_POOL_LEN == 217, "the static pool's numbering is fixed");
// A run-time pool is one block: this header, alloc text pointers, alloc hash
// bytes, alloc length bytes.
static_assert(sizeof(qstr_pool_t) == 24);
static_assert(offsetof(qstr_pool_t, qstrs) == sizeof(qstr_pool_t));

// The header fields are writable for run-time pools; the build-time tables
// behind them are never written.
const qstr_pool_t ku_qstr_const_pool_static = {
    nullptr,
    0,
    0,
    KU_QSTR_CONST_POOL_ALLOC,
    KU_QSTR_STATIC_POOL_LEN,
    const_cast<qstr_hash_t *>(ku_qstr_const_hashes_static),
    const_cast<qstr_len_t *>(ku_qstr_const_lengths_static),
    {KU_QSTR_TEXTS_STATIC},
};

const qstr_pool_t ku_qstr_const_pool = {
    &ku_qstr_const_pool_static,
    KU_QSTR_STATIC_POOL_LEN,
    1,
    KU_QSTR_CONST_POOL_ALLOC,
    KU_QSTR_CONST_POOL_LEN,
    const_cast<qstr_hash_t *>(ku_qstr_const_hashes),
    const_cast<qstr_len_t *>(ku_qstr_const_lengths),
    {KU_QSTR_TEXTS},
};

void qstr_init() {
    qstr_reset();
}

// Run-time qstrs die with the heap they live on; only the build-time pools
// survive an interpreter restart.
void qstr_reset() {
    KU_STATE_VM(last_pool) = &ku_qstr_const_pool;
    KU_STATE_VM(qstr_last_chunk) = nullptr;
    KU_STATE_VM(qstr_last_alloc) = 0;
    KU_STATE_VM(qstr_last_used) = 0;
}

static inline uint32_t full_hash(const uint8_t *data, size_t len) {
    uint32_t h = 5381;
    for (const uint8_t *top = data + len; data < top; ++data) {
        h = (h * 33) ^ *data;
    }
    return h;
}

static inline qstr_hash_t hash_byte(uint32_t h) {
    h &= 0xFF;
    // 0 is the null qstr's entry: no real text may hash to it.
    return h == 0 ? 1 : static_cast<qstr_hash_t>(h);
}

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    return hash_byte(full_hash(data, len));
}

// The generated filter of the build-time texts (tools/makeqstrdata.py): a
// text whose two bits are not both set is in neither build-time pool.
static inline bool in_const_filter(uint32_t h) {
    uint32_t a = (h >> 8) % KU_QSTR_FILTER_BITS;
    uint32_t b = (h >> 19) % KU_QSTR_FILTER_BITS;
    return ((ku_qstr_const_filter[a / 8] >> (a % 8)) & (ku_qstr_const_filter[b / 8] >> (b % 8)) &
            1u) != 0;
}

static const qstr_pool_t *find_qstr(qstr *q) {
    const qstr_pool_t *pool = KU_STATE_VM(last_pool);
    while (*q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *q -= pool->total_prev_len;
    KU_ASSERT(*q < pool->len);
    return pool;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    qstr_hash_t hash;
    return qstr_find_strn_hashed(str, str_len, &hash);
}

qstr qstr_find_strn_hashed(const char *str, size_t str_len, qstr_hash_t *hash_out) {
    if (str_len > QSTR_MAX_LEN) {
        *hash_out = 0; // not needed here: longer than any interned text can be
        return KU_QSTRnull;
    }
    uint32_t full = full_hash(reinterpret_cast<const uint8_t *>(str), str_len);
    qstr_hash_t hash = hash_byte(full);
    *hash_out = hash;
    if (str_len == 0) {
        return KU_QSTR_;
    }
    for (const qstr_pool_t *pool = KU_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool == &ku_qstr_const_pool && !in_const_filter(full)) {
            return KU_QSTRnull; // in neither build-time pool
        }
        if (pool->len == 0) {
            continue;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            // Keeps key > entry[lo] (or lo == 0) and key <= entry[hi].
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                // The first byte usually decides, without a call.
                const char *entry = pool->qstrs[mid];
                int c = static_cast<unsigned char>(str[0]) - static_cast<unsigned char>(entry[0]);
                if (c == 0) {
                    c = std::strncmp(str, entry, str_len);
                }
                if (c > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        // The hash bytes are scanned with memchr: most entries differ there.
        const qstr_hash_t *h = pool->hashes + lo;
        const qstr_hash_t *end = pool->hashes + hi + 1;
        while (h < end) {
            h = static_cast<const qstr_hash_t *>(std::memchr(h, hash, static_cast<size_t>(end - h)));
            if (h == nullptr) {
                break;
            }
            size_t i = static_cast<size_t>(h - pool->hashes);
            if (pool->lengths[i] == str_len && std::memcmp(pool->qstrs[i], str, str_len) == 0) {
                return pool->total_prev_len + i;
            }
            ++h;
        }
    }
    return KU_QSTRnull;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, std::strlen(str));
}

// Room for [n] bytes of text: the current chunk, the current chunk grown in
// place, or a new chunk. Raises MemoryError when there is none.
static char *chunk_space(size_t n) {
    char *chunk = KU_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KU_STATE_VM(qstr_last_used) + n > KU_STATE_VM(qstr_last_alloc)) {
        size_t grown = KU_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            KU_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // The chunk cannot grow: give its unused tail back and start anew.
            m_realloc_maybe(chunk, KU_STATE_VM(qstr_last_used), false);
            KU_STATE_VM(qstr_last_chunk) = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n > QSTR_CHUNK_MIN ? n : QSTR_CHUNK_MIN;
        chunk = static_cast<char *>(m_malloc_maybe_without_collect(size));
        if (chunk == nullptr) {
            size = n;
            chunk = static_cast<char *>(m_malloc_maybe_without_collect(size));
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KU_STATE_VM(qstr_last_chunk) = chunk;
        KU_STATE_VM(qstr_last_alloc) = size;
        KU_STATE_VM(qstr_last_used) = 0;
    }
    char *text = chunk + KU_STATE_VM(qstr_last_used);
    KU_STATE_VM(qstr_last_used) += n;
    return text;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != KU_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("name too long"));
    }

    char *text = chunk_space(len + 1);
    std::memcpy(text, str, len);
    text[len] = '\0';
    qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), len);

    qstr_pool_t *pool = const_cast<qstr_pool_t *>(KU_STATE_VM(last_pool));
    // The build-time pools are read-only whatever their alloc says.
    if (pool->len >= pool->alloc || pool == &ku_qstr_const_pool ||
        pool == &ku_qstr_const_pool_static) {
        size_t new_alloc = pool->alloc * 2;
        size_t bytes = sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + 2);
        qstr_pool_t *new_pool = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
        if (new_pool == nullptr) {
            // The new text is reachable from no pool; a chunk that no pool
            // references must not outlive the next collection in our state.
            KU_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        new_pool->prev = pool;
        new_pool->total_prev_len = pool->total_prev_len + pool->len;
        new_pool->is_sorted = 0;
        new_pool->alloc = new_alloc;
        new_pool->len = 0;
        new_pool->hashes = reinterpret_cast<qstr_hash_t *>(new_pool->qstrs + new_alloc);
        new_pool->lengths = new_pool->hashes + new_alloc;
        KU_STATE_VM(last_pool) = pool = new_pool;
    }

    size_t at = pool->len++;
    pool->hashes[at] = hash;
    pool->lengths[at] = static_cast<qstr_len_t>(len);
    pool->qstrs[at] = text;
    return pool->total_prev_len + at;
}

qstr_hash_t qstr_hash_of_pools(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->lengths[q];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->qstrs[q];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_qstr(&q);
    *len = pool->lengths[q];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[q]);
}
