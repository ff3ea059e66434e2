// Micro-benchmark of the garbage-collected heap: the cost of a small
// allocation, and of one full collection for a few heap sizes (which should
// grow linearly with the heap). The heap is a static buffer set up here;
// automatic collection is off so that allocation is measured alone, and
// collections are driven with an explicit root.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/state.h"

namespace {

using bench_clock = std::chrono::steady_clock;

constexpr size_t MAX_HEAP = 4u << 20;
alignas(16) uint8_t heap_buf[MAX_HEAP];

double ns_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

// A fresh heap; returns its capacity in blocks. Requests stay within it, so
// the heap never tries to grow from the port heap.
size_t heap_reset(size_t size) {
    gc_init(heap_buf, heap_buf + size);
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;
    return KU_STATE_MEM(area).gc_alloc_table_byte_len * 4;
}

// Allocates [n_bytes]-sized blocks until the heap is full, [rounds] times.
double bench_alloc(size_t n_bytes, unsigned flags, int rounds, size_t *count_out) {
    size_t count = 0;
    double ns = 0;
    for (int r = 0; r < rounds; ++r) {
        size_t n = heap_reset(1u << 20) / ((n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK);
        auto t0 = bench_clock::now();
        for (size_t i = 0; i < n; ++i) {
            gc_alloc(n_bytes, flags);
        }
        ns += ns_since(t0);
        count += n;
    }
    *count_out = count;
    return ns / static_cast<double>(count);
}

// Fills the heap ([blocks] blocks) with 32-byte nodes: every other one is linked into a list
// from [*root] (live), the rest are garbage; every node holds a few words
// that look like small integers so that the marker has words to reject.
void populate(size_t blocks, void **root) {
    void **prev = nullptr;
    for (size_t n = 1; n <= blocks / 2; ++n) {
        auto **node = static_cast<void **>(gc_alloc(32, 0));
        node[1] = reinterpret_cast<void *>(static_cast<uintptr_t>(2 * n + 1));
        node[2] = reinterpret_cast<void *>(static_cast<uintptr_t>(4 * n + 1));
        if (n % 2 == 0) {
            node[0] = prev;
            prev = node;
        }
    }
    *root = prev;
}

double bench_collect(size_t heap_size, int rounds) {
    double ns = 0;
    for (int r = 0; r < rounds; ++r) {
        void *root;
        populate(heap_reset(heap_size), &root);
        auto t0 = bench_clock::now();
        gc_collect_start();
        gc_collect_root(&root, 1);
        gc_collect_end();
        ns += ns_since(t0);
    }
    return ns / rounds;
}

} // namespace

int main() {
    char stack_marker;
    KU_STATE_THREAD(stack_top) = &stack_marker;
    // Touch the buffer once so that page faults are not measured.
    std::memset(heap_buf, 0, sizeof heap_buf);

    std::printf("%-34s %12s %12s\n", "allocation", "ns/alloc", "allocs");
    struct {
        const char *name;
        size_t bytes;
        unsigned flags;
    } allocs[] = {
        {"16 bytes (1 block)", 16, 0},
        {"16 bytes, pointer-free", 16, GC_FLAG_NO_TRACE},
        {"48 bytes (3 blocks)", 48, 0},
        {"16 bytes with finaliser", 16, GC_FLAG_FINALISER},
    };
    for (const auto &a : allocs) {
        size_t count;
        double ns = bench_alloc(a.bytes, a.flags, 20, &count);
        std::printf("%-34s %12.1f %12zu\n", a.name, ns, count);
    }

    std::printf("\n%-34s %12s %12s\n", "full collection, heap size", "us/collect", "ns/KiB");
    for (size_t kib : {64u, 256u, 1024u, 4096u}) {
        size_t size = kib * 1024;
        double ns = bench_collect(size, kib >= 1024 ? 5 : 20);
        char label[40];
        std::snprintf(label, sizeof label, "%zu KiB, half live", kib);
        std::printf("%-34s %12.1f %12.1f\n", label, ns / 1000.0, ns / static_cast<double>(kib));
    }
    gc_deinit();
    return 0;
}
