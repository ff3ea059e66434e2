// Calendar conversion against dates counted one day at a time from
// 1970-01-01 (a Thursday): both directions for every day up to 2400, the
// Gregorian calendar where the every-fourth-year rule agrees with it
// (1970..2099), a few well-known instants, and the normalisation of mktime
// against a reference that is linear in the day and time fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "shared/timeutils/timeutils.h"

namespace {

struct Day {
    uint32_t year, month, mday, wday, yday;
};

// The dates of consecutive days from 1970-01-01, by counting. [gregorian]
// picks the leap rule of the real calendar instead of every fourth year.
std::vector<Day> count_days(uint32_t last_year, bool gregorian) {
    std::vector<Day> days;
    Day d{1970, 1, 1, 3, 1};
    while (d.year <= last_year) {
        days.push_back(d);
        bool leap = d.year % 4 == 0 && (!gregorian || d.year % 100 != 0 || d.year % 400 == 0);
        static const uint32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        uint32_t length = lengths[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
        d.wday = (d.wday + 1) % 7;
        d.yday++;
        if (++d.mday > length) {
            d.mday = 1;
            if (++d.month > 12) {
                d.month = 1;
                d.year++;
                d.yday = 1;
            }
        }
    }
    return days;
}

void expect_date(const timeutils_struct_time_t &tm, const Day &d, uint32_t second_of_day) {
    EXPECT_EQ(tm.tm_year, d.year);
    EXPECT_EQ(tm.tm_mon, d.month);
    EXPECT_EQ(tm.tm_mday, d.mday);
    EXPECT_EQ(tm.tm_wday, d.wday);
    EXPECT_EQ(tm.tm_yday, d.yday);
    EXPECT_EQ(tm.tm_hour, second_of_day / 3600);
    EXPECT_EQ(tm.tm_min, second_of_day / 60 % 60);
    EXPECT_EQ(tm.tm_sec, second_of_day % 60);
}

TEST(TimeUtils, EveryDayBothWaysUpTo2400) {
    std::vector<Day> days = count_days(2400, false);
    for (size_t i = 0; i < days.size(); i++) {
        const Day &d = days[i];
        // A different time of day each day, the first and last second included.
        uint32_t second_of_day = i % 3 == 0 ? 0 : i % 3 == 1 ? 86399 : static_cast<uint32_t>(i * 7919 % 86400);
        uint64_t seconds = static_cast<uint64_t>(i) * 86400 + second_of_day;
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(seconds, &tm);
        expect_date(tm, d, second_of_day);
        EXPECT_EQ(timeutils_seconds_since_1970(d.year, d.month, d.mday, second_of_day / 3600,
                                               second_of_day / 60 % 60, second_of_day % 60),
                  seconds);
        if (::testing::Test::HasFailure()) {
            FAIL() << "day " << i << ": " << d.year << "-" << d.month << "-" << d.mday;
        }
    }
}

TEST(TimeUtils, GregorianUpTo2099) {
    std::vector<Day> gregorian = count_days(2099, true);
    std::vector<Day> simple = count_days(2099, false);
    ASSERT_EQ(gregorian.size(), simple.size());
    for (size_t i = 0; i < gregorian.size(); i++) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(static_cast<uint64_t>(i) * 86400, &tm);
        expect_date(tm, gregorian[i], 0);
        if (::testing::Test::HasFailure()) {
            FAIL() << "day " << i;
        }
    }
    // 2100 is where the two part: the simple rule makes it a leap year.
    EXPECT_EQ(timeutils_days_in_month(2100, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2000, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2001, 2), 28u);
}

TEST(TimeUtils, WellKnownInstants) {
    struct Case {
        uint64_t seconds;
        uint32_t year, month, mday, hour, minute, second, wday, yday;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 3, 1},
        {946684799, 1999, 12, 31, 23, 59, 59, 4, 365},
        {946684800, 2000, 1, 1, 0, 0, 0, 5, 1},
        {951782400, 2000, 2, 29, 0, 0, 0, 1, 60},
        {978307199, 2000, 12, 31, 23, 59, 59, 6, 366},
        {2147483647, 2038, 1, 19, 3, 14, 7, 1, 19},
    };
    for (const Case &c : cases) {
        timeutils_struct_time_t tm;
        timeutils_seconds_since_1970_to_struct_time(c.seconds, &tm);
        expect_date(tm, Day{c.year, c.month, c.mday, c.wday, c.yday}, c.hour * 3600 + c.minute * 60 + c.second);
        EXPECT_EQ(timeutils_seconds_since_1970(c.year, c.month, c.mday, c.hour, c.minute, c.second), c.seconds);
    }
}

TEST(TimeUtils, LastRepresentableSecond) {
    uint64_t last = timeutils_seconds_max();
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(last, &tm);
    EXPECT_EQ(tm.tm_year, TIMEUTILS_YEAR_MAX);
    EXPECT_EQ(tm.tm_mon, 12);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 59);
    EXPECT_EQ(tm.tm_yday, 365); // 65535 is not a multiple of 4
    uint64_t out;
    EXPECT_TRUE(timeutils_mktime_1970(TIMEUTILS_YEAR_MAX, 12, 31, 23, 59, 59, &out));
    EXPECT_EQ(out, last);
    EXPECT_FALSE(timeutils_mktime_1970(TIMEUTILS_YEAR_MAX, 12, 31, 23, 59, 60, &out));
}

// Seconds of the first of each month from 1970, by counting days.
class MonthStarts {
  public:
    explicit MonthStarts(uint32_t last_year) {
        std::vector<Day> days = count_days(last_year, false);
        for (size_t i = 0; i < days.size(); i++) {
            if (days[i].mday == 1) {
                starts_.push_back(static_cast<int64_t>(i) * 86400);
            }
        }
    }
    // [month] any integer: months before January borrow from the year.
    int64_t at(int64_t year, int64_t month) const {
        int64_t index = (year - 1970) * 12 + (month - 1);
        return starts_.at(static_cast<size_t>(index));
    }

  private:
    std::vector<int64_t> starts_;
};

// mktime is linear in everything below the month once the month is
// normalised: the month's first second plus the day and time offsets.
int64_t reference_mktime(const MonthStarts &starts, int64_t year, int64_t month, int64_t mday, int64_t hour,
                         int64_t minute, int64_t second) {
    return starts.at(year, month) + (mday - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(TimeUtils, MktimeNormalises) {
    MonthStarts starts(2200);
    struct Case {
        int64_t year, month, mday, hour, minute, second;
    };
    const Case cases[] = {
        {2001, 13, 1, 0, 0, 0},       // month 13 is January of the next year
        {2001, 0, 1, 0, 0, 0},        // month 0 is December of the year before
        {2001, -11, 1, 0, 0, 0},      // negative months borrow whole years
        {2001, -12, 1, 0, 0, 0},
        {2001, 25, 1, 0, 0, 0},
        {2000, 3, 0, 0, 0, 0},        // day 0: the last of February (leap)
        {2001, 3, 0, 0, 0, 0},        // ... and of a common February
        {2000, 1, 32, 0, 0, 0},
        {2000, 2, 30, 0, 0, 0},
        {2000, 1, -365, 0, 0, 0},
        {2000, 1, 1, 24, 0, 0},
        {2000, 1, 1, -1, 0, 0},       // the last hour of 1999
        {2000, 1, 1, 0, 0, -1},
        {2000, 1, 1, 0, -61, 0},
        {2000, 1, 1, 0, 0, 86400 * 400},
        {2000, 1, 1, 0, 0, 2147483647},
        {2000, 1, 1, 0, 0, -946684800},          // exactly 1970-01-01
        {2000, 1, 40000, 0, 0, 0},               // many 4-year cycles at once
        {2100, 1, -40000, 0, 0, 0},
        {2010, 7, 15, 12, 30, 45},
    };
    for (const Case &c : cases) {
        uint64_t out = 0;
        int64_t expected = reference_mktime(starts, c.year, c.month, c.mday, c.hour, c.minute, c.second);
        ASSERT_TRUE(timeutils_mktime_1970(c.year, c.month, c.mday, c.hour, c.minute, c.second, &out))
            << c.year << " " << c.month << " " << c.mday << " " << c.second;
        EXPECT_EQ(static_cast<int64_t>(out), expected) << c.year << " " << c.month << " " << c.mday;
    }
}

TEST(TimeUtils, MktimeNormalisesRandomFields) {
    MonthStarts starts(2200);
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> year(2000, 2100), month(-30, 40), mday(-800, 800), hour(-100, 100),
        minute(-5000, 5000), second(-500000, 500000);
    for (int i = 0; i < 20000; i++) {
        int64_t y = year(rng), mo = month(rng), d = mday(rng), h = hour(rng), mi = minute(rng), s = second(rng);
        uint64_t out = 0;
        ASSERT_TRUE(timeutils_mktime_1970(y, mo, d, h, mi, s, &out));
        ASSERT_EQ(static_cast<int64_t>(out), reference_mktime(starts, y, mo, d, h, mi, s))
            << y << " " << mo << " " << d << " " << h << " " << mi << " " << s;
    }
}

TEST(TimeUtils, MktimeRefusesDatesOutsideTheRange) {
    uint64_t out = 12345;
    EXPECT_FALSE(timeutils_mktime_1970(1970, 1, 1, 0, 0, -1, &out));
    EXPECT_FALSE(timeutils_mktime_1970(2000, -400, 1, 0, 0, 0, &out));
    EXPECT_FALSE(timeutils_mktime_1970(2000, 1, 1, 0, 0, -946684801, &out));
    EXPECT_FALSE(timeutils_mktime_1970(2147483647, 1, 1, 0, 0, 0, &out));
    EXPECT_FALSE(timeutils_mktime_1970(-2147483647 - 1, 1, 1, 0, 0, 0, &out));
    EXPECT_FALSE(timeutils_mktime_1970(2000, 1, -2147483647 - 1, 0, 0, 0, &out));
    EXPECT_EQ(out, 12345u);
    EXPECT_TRUE(timeutils_mktime_1970(1970, 1, 1, 0, 0, 0, &out));
    EXPECT_EQ(out, 0u);
}

} // namespace
