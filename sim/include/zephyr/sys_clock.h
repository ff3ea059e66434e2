// Kernel time: the system clock counts 32768 kernel ticks per second from the
// moment the board started. A k_timeout_t is a relative count of ticks, with
// K_TICKS_FOREVER (-1) for "never" and 0 for "do not wait"; conversions from
// milliseconds and microseconds round up so that a wait is never shorter than
// asked. A k_timepoint_t is an absolute tick count (UINT64_MAX: never,
// 0: already reached).
#pragma once

#include <cstdint>
#include <type_traits>

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 32768

typedef int64_t k_ticks_t;

struct k_timeout_t {
    k_ticks_t ticks;
};

#define K_TICKS_FOREVER ((k_ticks_t)-1)

constexpr uint64_t k_ms_to_ticks_ceil64(uint64_t ms) {
    return (ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999) / 1000;
}
constexpr uint32_t k_ms_to_ticks_ceil32(uint32_t ms) {
    return (uint32_t)k_ms_to_ticks_ceil64(ms);
}
constexpr uint64_t k_ms_to_ticks_floor64(uint64_t ms) {
    return ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000;
}
constexpr uint64_t k_us_to_ticks_ceil64(uint64_t us) {
    return (us * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999) / 1000000;
}
constexpr uint64_t k_ns_to_ticks_ceil64(uint64_t ns) {
    // Split so that the product cannot overflow for any realistic duration.
    return ns / 1000000000 * CONFIG_SYS_CLOCK_TICKS_PER_SEC +
           ((ns % 1000000000) * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999999) / 1000000000;
}
constexpr uint64_t k_ticks_to_ms_floor64(uint64_t ticks) {
    return ticks / CONFIG_SYS_CLOCK_TICKS_PER_SEC * 1000 +
           ticks % CONFIG_SYS_CLOCK_TICKS_PER_SEC * 1000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
}
constexpr uint32_t k_ticks_to_ms_floor32(uint32_t ticks) {
    return (uint32_t)k_ticks_to_ms_floor64(ticks);
}
constexpr uint64_t k_ticks_to_ms_ceil64(uint64_t ticks) {
    return (ticks * 1000 + CONFIG_SYS_CLOCK_TICKS_PER_SEC - 1) / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
}
constexpr uint64_t k_ticks_to_us_floor64(uint64_t ticks) {
    return ticks / CONFIG_SYS_CLOCK_TICKS_PER_SEC * 1000000 +
           ticks % CONFIG_SYS_CLOCK_TICKS_PER_SEC * 1000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
}

// Negative durations count as zero; K_TICKS(K_TICKS_FOREVER) is not a
// way to spell "forever" (use K_FOREVER).
template <class T>
constexpr uint64_t sim_nonnegative(T value) {
    if constexpr (std::is_signed_v<T>) {
        return value < 0 ? 0 : (uint64_t)value;
    } else {
        return (uint64_t)value;
    }
}

#define K_NO_WAIT (k_timeout_t{0})
#define K_FOREVER (k_timeout_t{K_TICKS_FOREVER})
#define K_TICKS(t) (k_timeout_t{(k_ticks_t)sim_nonnegative(t)})
#define K_MSEC(ms) (k_timeout_t{(k_ticks_t)k_ms_to_ticks_ceil64(sim_nonnegative(ms))})
#define K_USEC(us) (k_timeout_t{(k_ticks_t)k_us_to_ticks_ceil64(sim_nonnegative(us))})
#define K_NSEC(ns) (k_timeout_t{(k_ticks_t)k_ns_to_ticks_ceil64(sim_nonnegative(ns))})
#define K_SECONDS(s) K_MSEC((s) * 1000)
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

struct k_timepoint_t {
    uint64_t tick;
};

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);

inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}
inline bool sys_timepoint_expired(k_timepoint_t timepoint) {
    return K_TIMEOUT_EQ(sys_timepoint_timeout(timepoint), K_NO_WAIT);
}

// Uptime.
int64_t k_uptime_ticks();
int64_t k_uptime_get();
uint32_t k_uptime_get_32();
