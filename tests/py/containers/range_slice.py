# Ranges and slice objects.
for args in ((5,), (2, 8), (0, 10, 3), (10, 0, -3), (0, -5), (5, 5), (-3, 3, 2), (3, -3, -2)):
    r = range(*args)
    print(r, len(r), bool(r), list(r), r.start, r.stop, r.step)
r = range(0, 10, 3)
print(r[0], r[1], r[-1], r[1:3], r[::-1], r[::2], r[1:], list(r[1:3]))
print(range(10)[2:8:3], range(10)[-3:], range(10)[::-2], list(range(10)[::-2]))
total = 0
for i in range(1000):
    total += i
print(total)
print([i for i in range(3, -3, -1)], 3 in range(5), 7 in range(5))

s = slice(5)
print(s, s.start, s.stop, s.step)
s = slice(1, 10, 2)
print(s, s.indices(5), slice(None, None, -1).indices(5), slice(-2, None).indices(10))
print(slice(1, 2), slice("a", None, [1]))
print(slice(100, -100, -3).indices(10), slice(None, 3).indices(0))

for bad in (lambda: range(1, 2, 0), lambda: range(5)[5], lambda: slice(1, 2, 0).indices(4),
            lambda: hash(slice(1)), lambda: range("a"), lambda: range(3)["a"]):
    try:
        bad()
    except (ValueError, IndexError, TypeError) as exc:
        print(type(exc).__name__)
