// Micro-benchmark of the big-number routines: the product of two
// 1000-digit numbers, and the conversion of a 10,000-digit number to and
// from decimal text. The digits live on a static garbage-collected heap;
// every result is released explicitly, so no collection runs while timing.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/state.h"

namespace {

using bench_clock = std::chrono::steady_clock;

constexpr size_t HEAP = 4u << 20;
alignas(16) uint8_t heap_buf[HEAP];

double us_since(bench_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(bench_clock::now() - t0).count();
}

// [n] decimal digits that do not repeat with a short period.
std::string digits(size_t n, unsigned seed) {
    std::string s(n, '0');
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('0' + (x >> 16) % 10);
    }
    s[0] = '9';
    return s;
}

void set(mpz_t *z, const std::string &s) {
    mpz_init_zero(z);
    mpz_set_from_str(z, s.data(), s.size(), false, 10);
}

} // namespace

int main() {
    char stack_marker;
    KU_STATE_THREAD(stack_top) = &stack_marker;
    std::memset(heap_buf, 0, sizeof heap_buf);
    gc_init(heap_buf, heap_buf + HEAP);
    KU_STATE_MEM(gc_auto_collect_enabled) = 0;

    std::printf("%-44s %12s %8s\n", "operation", "us/op", "ops");

    {
        mpz_t a;
        mpz_t b;
        set(&a, digits(1000, 1));
        set(&b, digits(1000, 2));
        constexpr int rounds = 200;
        auto t0 = bench_clock::now();
        for (int i = 0; i < rounds; ++i) {
            mpz_t r;
            mpz_init_zero(&r);
            mpz_mul_inpl(&r, &a, &b);
            mpz_deinit(&r);
        }
        std::printf("%-44s %12.1f %8d\n", "multiply 1000 x 1000 digits", us_since(t0) / rounds, rounds);
        mpz_deinit(&a);
        mpz_deinit(&b);
    }

    {
        std::string text = digits(10000, 3);
        constexpr int rounds = 10;
        mpz_t z;
        mpz_init_zero(&z);
        auto t0 = bench_clock::now();
        for (int i = 0; i < rounds; ++i) {
            mpz_deinit(&z);
            set(&z, text);
        }
        std::printf("%-44s %12.1f %8d\n", "parse 10,000 decimal digits", us_since(t0) / rounds, rounds);

        std::string out(ku_int_format_size(mpz_max_num_bits(&z), 10, nullptr, '\0'), '\0');
        size_t len = 0;
        t0 = bench_clock::now();
        for (int i = 0; i < rounds; ++i) {
            len = mpz_as_str_inpl(&z, 10, nullptr, 'a', '\0', out.data());
        }
        std::printf("%-44s %12.1f %8d\n", "convert 10,000 digits to decimal text", us_since(t0) / rounds, rounds);
        if (len != text.size() || std::memcmp(out.data(), text.data(), len) != 0) {
            std::printf("text does not round-trip\n");
            return 1;
        }
        mpz_deinit(&z);
    }

    gc_deinit();
    return 0;
}
