// Calendar conversion for the time module: seconds since 1970-01-01
// 00:00:00 to a broken-down date and back. The board keeps no time zone,
// so every date here is on the one clock the program sees.
//
// Every year divisible by 4 counts as a leap year. That is the Gregorian
// calendar exactly from 1901 to 2099 and makes each run of four years 1461
// days long, which is what lets the conversion work in whole 4-year cycles.
// Both directions use the same rule, so they stay inverses of each other
// beyond that range too.
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year; // e.g. 2024
    uint8_t tm_mon;   // 1..12
    uint8_t tm_mday;  // 1..31
    uint8_t tm_hour;  // 0..23
    uint8_t tm_min;   // 0..59
    uint8_t tm_sec;   // 0..59
    uint8_t tm_wday;  // 0..6, Monday = 0
    uint16_t tm_yday; // 1..366
};

constexpr uint32_t TIMEUTILS_SECONDS_PER_DAY = 86400;
// 1970-01-01 to 2000-01-01.
constexpr uint64_t TIMEUTILS_SECONDS_1970_TO_2000 = 946684800;
// The last year tm_year can hold.
constexpr uint32_t TIMEUTILS_YEAR_MAX = 0xFFFF;

bool timeutils_is_leap_year(uint32_t year);
uint32_t timeutils_days_in_month(uint32_t year, uint32_t month);
// Day of the year, 1 for January 1st.
uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t mday);

// The date of [seconds] after 1970-01-01 00:00:00. [seconds] must be at most
// timeutils_seconds_max(), so that the year fits tm_year.
void timeutils_seconds_since_1970_to_struct_time(uint64_t seconds, timeutils_struct_time_t *tm);
// The last second of year TIMEUTILS_YEAR_MAX.
uint64_t timeutils_seconds_max();

// Seconds from 1970-01-01 00:00:00 to a valid date (year >= 1970, month
// 1..12, mday within the month, time of day in range).
uint64_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t mday, uint32_t hour,
                                      uint32_t minute, uint32_t second);

// The same for any fields (each within a 32-bit int): seconds carry into minutes, minutes into hours,
// hours into days and months into years (negative values borrow), then the
// day is brought into its month by whole months. Returns false when the
// normalised date lies before 1970 or after year TIMEUTILS_YEAR_MAX;
// otherwise *out is the seconds since 1970.
bool timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute,
                           int64_t second, uint64_t *out);
