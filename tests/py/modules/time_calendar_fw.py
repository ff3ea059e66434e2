# The board has no time zone: localtime and mktime take seconds since 1970
# as they stand (CPython would apply the machine's zone) and tm_isdst is -1.
# Every day of 2000..2099 is checked against dates counted one by one.
import time

LENGTHS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)


def counted_days(first_year, last_year):
    """(year, month, mday, wday, yday) of each day, from 2000-01-01 (a Saturday)."""
    y, m, d, wday, yday = 2000, 1, 1, 5, 1
    while y <= last_year:
        yield y, m, d, wday, yday
        length = LENGTHS[m - 1] + (1 if m == 2 and y % 4 == 0 else 0)
        wday = (wday + 1) % 7
        yday += 1
        d += 1
        if d > length:
            d = 1
            m += 1
            if m > 12:
                m, y, yday = 1, y + 1, 1


seconds = 946684800
bad = 0
n = 0
for y, m, d, wday, yday in counted_days(2000, 2099):
    of_day = (n * 7919) % 86400
    hh, mm, ss = of_day // 3600, of_day // 60 % 60, of_day % 60
    s = seconds + of_day
    want = (y, m, d, hh, mm, ss, wday, yday, -1)
    got = time.localtime(s)
    if tuple(got) != want or time.mktime(got) != s or time.mktime(want) != s:
        bad += 1
        if bad < 5:
            print('mismatch', s, tuple(got), want)
    seconds += 86400
    n += 1
print('days checked', n, 'mismatches', bad)

print(time.localtime(946684800))
print(time.localtime(2 ** 31))
print(time.localtime(4102444799))
# A float is taken as its whole seconds (single precision keeps no fraction
# at this size, so the test uses a float that is exact).
print(time.localtime(2.0 ** 31) == time.localtime(2 ** 31))

# Normalisation: fields out of range carry into the next larger one.
cases = [
    (2001, 13, 1, 0, 0, 0, 0, 0, -1),
    (2002, 1, 1, 0, 0, 0, 0, 0, -1),
    (2000, 3, 0, 0, 0, 0, 0, 0, -1),
    (2000, 1, 1, -1, 0, 0, 0, 0, -1),
    (2000, 1, 1, 0, 0, 86400 * 366, 0, 0, -1),
    (2000, 14, -30, 48, -120, 7200, 3, 99, 1),
]
for c in cases:
    print(c, time.mktime(c))
# The last three fields are not used.
print(time.mktime((2000, 1, 1, 0, 0, 0, 6, 300, 1)) == time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime(time.localtime(1234567890)))
