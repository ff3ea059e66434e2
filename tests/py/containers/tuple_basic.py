# Tuples: construction, printing, methods, operators, hashing, slicing.
print((), (1,), (1, 2), ("a", (None, True)), tuple(), tuple([1, 2]), tuple("ab"))
t = (1, 2, 3, 2)
print(tuple(t) is t, len(t), bool(t), bool(()))
print(t.count(2), t.count(9), t.index(2), t.index(2, 2), t.index(3, -3))
print(t + (4,), t * 2, 2 * (0,), (1,) * 0, (1,) * -1)
u = t
u += (5,)
print(u, t)
print((1, 2) < (1, 2, 0), (1, 3) > (1, 2, 9), (1, 2) <= (1, 2), (1, 2) >= (1, 3))
print((1, 2) == (1, 2), (1, 2) == [1, 2], (1, 2) != (2, 1), () == ())
print(hash((1, 2, "x")) == hash((1, 2, "x")), hash(()) == hash(()))
print(2 in t, 9 in t)
print(t[0], t[-1], t[1:3], t[-2:], t[:0], t[5:1], t[::1])
x, y, *z = (1, 2, 3, 4)
print(x, y, z)
d = {(1, 2): "a", (3,): "b"}
print(d[(1, 2)], d[(3,)])
for bad in (lambda: t[10], lambda: t.index(9), lambda: hash((1, [])), lambda: (1,) + [2],
            lambda: (1,) < [1]):
    try:
        bad()
    except (IndexError, ValueError, TypeError) as exc:
        print(type(exc).__name__)
try:
    t[0] = 5
except TypeError:
    print("TypeError")
