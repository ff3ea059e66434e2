# The board's own time behaviour: no real-time clock (time() and localtime()
# without seconds raise), no dates before 2000, sleep's rounding to whole
# milliseconds, and the messages of the argument checks.
import time


def attempt(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


print(attempt(time.time))
print(attempt(time.localtime))
print(attempt(time.localtime, None))
print(attempt(time.localtime, 946684799))
print(attempt(time.localtime, -1))
print(attempt(time.localtime, 2 ** 64))
print(attempt(time.localtime, 'x'))
print(time.localtime(946684800)[:6])

print(attempt(time.mktime, [2000, 1, 1, 0, 0, 0, 0, 0, 0]))
print(attempt(time.mktime, (2000, 1, 1, 0, 0, 0)))
print(attempt(time.mktime, (2000, 1, 1, 0, 0, 0, 0, 0, 0, 0)))
print(attempt(time.mktime, (1999, 12, 31, 23, 59, 59, 0, 0, 0)))
print(attempt(time.mktime, (70000, 1, 1, 0, 0, 0, 0, 0, 0)))
# The year is checked as given, before normalisation.
print(attempt(time.mktime, (2000, 1, 0, 0, 0, 0, 0, 0, 0)))
print(attempt(time.mktime, (2000, 1, 1.5, 0, 0, 0, 0, 0, 0)))

print(attempt(time.struct_time, (1, 2, 3)))
print(attempt(time.struct_time, range(10)))
print(attempt(time.struct_time))
print(attempt(time.struct_time, 5))
print(time.struct_time(range(9)))

# sleep: seconds * 1000 + 0.5, truncated towards zero, must be >= 0 ms.
for s in (0, 0.0004, -0.0004, -0.0014, -0.0016, -1, float('nan'), 'x'):
    print(s, attempt(time.sleep, s))

# A sleep lasts at least its rounded milliseconds: 0.0026 s is 3 ms, which
# the delay counts as 98 kernel ticks of 1/32768 s (2.99 ms).
t0 = time.monotonic_ns()
time.sleep(0.0026)
print(time.monotonic_ns() - t0 >= 2990000)
a = time.monotonic_ns()
b = time.monotonic_ns()
print(type(a) is int, b >= a, type(time.monotonic()) is float)
