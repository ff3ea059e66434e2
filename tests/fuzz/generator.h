// A generator of random, syntactically well-formed Python programs. Each
// program is a function of its seed alone: the same seed gives the same text
// on every machine, so a generated failure is reproduced from its number.
#pragma once

#include <cstdint>
#include <string>

// A small, fast, seedable random source (64-bit state, splitmix64 steps).
struct fuzz_rng {
    uint64_t state;
    explicit fuzz_rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); n > 0.
    uint32_t below(uint32_t n) {
        return static_cast<uint32_t>(next() % n);
    }
    bool chance(uint32_t percent) {
        return below(100) < percent;
    }
};

// A program of a few dozen statements: assignments, control flow, functions,
// classes, generators, exception handling and calls of the built-ins and
// modules. Most statements sit in a try block, so that one run-time error
// does not end the program early.
std::string fuzz_generate_program(uint64_t seed);
