// Calendar conversion. Seconds to a date counts whole 4-year cycles from
// 1968-03-01: with the year starting in March, the leap day is the last day
// of the fourth year of each cycle, so the months of a year never depend on
// whether it is a leap year until that very last day.
#include "shared/timeutils/timeutils.h"

// 1968-03-01 to 1970-01-01: March to December 1968 and all of 1969.
constexpr uint32_t DAYS_1968_03_01_TO_1970 = 306 + 365;
constexpr uint32_t DAYS_PER_CYCLE = 4 * 365 + 1;
// 1970-01-01 was a Thursday (Monday = 0).
constexpr uint32_t WEEKDAY_1970_01_01 = 3;

// Lengths of the months from March; the last is February of a leap year
// (only the cycle's last day reaches its 29th).
static const uint8_t days_from_march[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};
// Days before each month of a common year, January first.
static const uint16_t days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool timeutils_is_leap_year(uint32_t year) {
    return year % 4 == 0;
}

uint32_t timeutils_days_in_month(uint32_t year, uint32_t month) {
    if (month == 2) {
        return timeutils_is_leap_year(year) ? 29 : 28;
    }
    // March-based table: February is its last entry.
    return days_from_march[(month + 9) % 12];
}

uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t mday) {
    uint32_t yday = days_before_month[month - 1] + mday;
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

void timeutils_seconds_since_1970_to_struct_time(uint64_t seconds, timeutils_struct_time_t *tm) {
    uint64_t days = seconds / TIMEUTILS_SECONDS_PER_DAY;
    auto in_day = static_cast<uint32_t>(seconds % TIMEUTILS_SECONDS_PER_DAY);
    tm->tm_wday = static_cast<uint8_t>((days + WEEKDAY_1970_01_01) % 7);
    tm->tm_hour = static_cast<uint8_t>(in_day / 3600);
    tm->tm_min = static_cast<uint8_t>(in_day / 60 % 60);
    tm->tm_sec = static_cast<uint8_t>(in_day % 60);

    uint64_t from_1968 = days + DAYS_1968_03_01_TO_1970;
    uint64_t cycles = from_1968 / DAYS_PER_CYCLE;
    auto in_cycle = static_cast<uint32_t>(from_1968 % DAYS_PER_CYCLE);
    uint32_t year_in_cycle = in_cycle / 365;
    if (year_in_cycle == 4) {
        year_in_cycle = 3; // the leap day ending the cycle
    }
    uint32_t day = in_cycle - year_in_cycle * 365;
    uint32_t month = 0;
    while (day >= days_from_march[month]) {
        day -= days_from_march[month];
        month++;
    }
    uint64_t year = 1968 + cycles * 4 + year_in_cycle;
    // Back to January-based months: January and February end the March year.
    month += 3;
    if (month > 12) {
        month -= 12;
        year++;
    }
    tm->tm_year = static_cast<uint16_t>(year);
    tm->tm_mon = static_cast<uint8_t>(month);
    tm->tm_mday = static_cast<uint8_t>(day + 1);
    tm->tm_yday = static_cast<uint16_t>(timeutils_year_day(tm->tm_year, month, tm->tm_mday));
}

uint64_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t mday, uint32_t hour,
                                      uint32_t minute, uint32_t second) {
    // Leap years in [1970, year): multiples of 4 below year, less those below 1970.
    uint64_t leap_days = (year - 1) / 4 - 1969 / 4;
    uint64_t days = static_cast<uint64_t>(year - 1970) * 365 + leap_days + timeutils_year_day(year, month, mday) - 1;
    return days * TIMEUTILS_SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

uint64_t timeutils_seconds_max() {
    return timeutils_seconds_since_1970(TIMEUTILS_YEAR_MAX, 12, 31, 23, 59, 59);
}

// [value] // [divisor] rounded towards minus infinity, with *value left as
// the remainder in 0..divisor-1.
static int64_t floor_carry(int64_t *value, int64_t divisor) {
    int64_t quotient = *value / divisor;
    int64_t remainder = *value % divisor;
    if (remainder < 0) {
        remainder += divisor;
        quotient--;
    }
    *value = remainder;
    return quotient;
}

bool timeutils_mktime_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute,
                           int64_t second, uint64_t *out) {
    minute += floor_carry(&second, 60);
    hour += floor_carry(&minute, 60);
    mday += floor_carry(&hour, 24);
    month -= 1;
    year += floor_carry(&month, 12);
    month += 1;

    // Any four consecutive years hold 1461 days, so whole cycles move the
    // year alone; the day is then in 1..1461, and stepping whole months
    // forward brings it into its month within four years.
    if (mday > static_cast<int64_t>(DAYS_PER_CYCLE)) {
        int64_t cycles = (mday - 1) / DAYS_PER_CYCLE;
        mday -= cycles * DAYS_PER_CYCLE;
        year += cycles * 4;
    } else if (mday < 1) {
        int64_t cycles = (DAYS_PER_CYCLE - mday) / DAYS_PER_CYCLE;
        mday += cycles * DAYS_PER_CYCLE;
        year -= cycles * 4;
    }
    // Past these bounds the year no longer fits the day counts below.
    constexpr int64_t year_guard = 2 * static_cast<int64_t>(TIMEUTILS_YEAR_MAX);
    if (year < 0 || year > year_guard) {
        return false;
    }
    while (mday > timeutils_days_in_month(static_cast<uint32_t>(year), static_cast<uint32_t>(month))) {
        mday -= timeutils_days_in_month(static_cast<uint32_t>(year), static_cast<uint32_t>(month));
        if (++month == 13) {
            month = 1;
            year++;
        }
    }
    if (year < 1970 || year > static_cast<int64_t>(TIMEUTILS_YEAR_MAX)) {
        return false;
    }
    *out = timeutils_seconds_since_1970(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                                        static_cast<uint32_t>(mday), static_cast<uint32_t>(hour),
                                        static_cast<uint32_t>(minute), static_cast<uint32_t>(second));
    return true;
}
