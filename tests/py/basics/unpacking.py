# Tuple/list unpacking: starred targets, nesting, in loops, and the count errors.
a, b = 1, 2
a, b = b, a
print(a, b)
first, *rest = [1, 2, 3, 4]
print(first, rest)
*init, last = "abcd"
print(init, last)
h, *mid, t = range(6)
print(h, mid, t)
x, *y = (9,)
print(x, y)
(p, q), r = (1, 2), 3
print(p, q, r)
[m, [n, *o]] = [1, [2, 3, 4]]
print(m, n, o)
for i, (k, v) in enumerate({"a": 1, "b": 2}.items()):
    print(i, k, v)
for a, *b in [(1, 2, 3), (4,), (5, 6)]:
    print(a, b)
s = [0, 0, 0]
s[0], s[2] = 5, 6
print(s)
class Box: pass
bx = Box()
bx.u, bx.w = "uw"
print(bx.u, bx.w)
d = {}
d["k"], d["j"] = 1, 2
print(sorted(d.items()))
def f(*args, **kw):
    return args, sorted(kw.items())
print(f(*[1, 2], 3, *(4,), **{"x": 1}, y=2))
a = b = c = [7]
print(a is b is c)
for bad in [(1, 2, 3), (1,), (), [1, 2, 3], (1, 2, 3, 4), "abc"]:
    try:
        u, v = bad
    except ValueError as e:
        print("ValueError for", type(bad).__name__)
for bad in [[1], (), ""]:
    try:
        a, b, *c = bad
    except ValueError as e:
        print("ValueError for", type(bad).__name__)
try:
    u, v = 5
except TypeError as e:
    print("TypeError")
def gen():
    yield 1
    yield 2
g1, g2 = gen()
print(g1, g2)
x, y = y, x = 1, 2
print(x, y)
