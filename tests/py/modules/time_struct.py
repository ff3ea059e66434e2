import time

t = time.struct_time((2024, 2, 29, 13, 5, 9, 3, 60, 0))
print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday, t.tm_isdst)
print(t[0], t[-1], t[2:5], len(t), tuple(t))
print(isinstance(t, tuple), t == tuple(t), tuple(t) == t, t != (2024,))
print(hash(t) == hash(tuple(t)), t.index(13), t.count(0))
year, mon, *rest = t
print(year, mon, rest)
print(time.struct_time([1, 2, 3, 4, 5, 6, 7, 8, 9]) == tuple(range(1, 10)))
print(sorted([time.struct_time(range(9, 18)), time.struct_time(range(9))])[0][0])
try:
    t.tm_year = 1
except AttributeError:
    print('read-only')
print(type(t) is time.struct_time, type(time.localtime(10 ** 9)) is time.struct_time)
