// Micro-benchmark of the port heap's allocator: malloc and free of mixed
// sizes over a pool of the board's size, with a working set kept live so
// that free lists and merges are exercised, beside a fixed-size pattern that
// reuses one list.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

using bench_clock = std::chrono::steady_clock;

constexpr size_t POOL = 343 * 1024;
alignas(8) uint8_t pool_buf[POOL];

double ns_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

// [ops] rounds of freeing one random live block and allocating one of a
// random size up to [max_size], [live] blocks held; ns per malloc+free pair.
double bench_churn(size_t max_size, size_t live, size_t ops) {
    tlsf_t t = tlsf_create_with_pool(pool_buf, POOL, POOL);
    std::mt19937 rng(7);
    std::vector<size_t> sizes(ops);
    std::vector<size_t> slots(ops);
    for (size_t i = 0; i < ops; i++) {
        sizes[i] = 1 + rng() % max_size;
        slots[i] = rng() % live;
    }
    std::vector<void *> held(live);
    for (size_t i = 0; i < live; i++) {
        held[i] = tlsf_malloc(t, 1 + rng() % max_size);
    }
    auto t0 = bench_clock::now();
    for (size_t i = 0; i < ops; i++) {
        (void)tlsf_free(t, held[slots[i]]);
        held[slots[i]] = tlsf_malloc(t, sizes[i]);
    }
    return ns_since(t0) / (double)ops;
}

} // namespace

int main() {
    std::memset(pool_buf, 0, sizeof pool_buf);
    std::printf("%-34s %12s\n", "port heap (TLSF), 343 KiB pool", "ns/malloc+free");
    struct {
        const char *name;
        size_t max_size;
        size_t live;
    } cases[] = {
        {"up to 64 bytes, 16 live", 64, 16},
        {"up to 64 bytes, 2000 live", 64, 2000},
        {"up to 1 KiB, 200 live", 1024, 200},
        {"up to 8 KiB, 30 live", 8192, 30},
    };
    for (const auto &c : cases) {
        std::printf("%-34s %12.1f\n", c.name, bench_churn(c.max_size, c.live, 2000000));
    }
    return 0;
}
