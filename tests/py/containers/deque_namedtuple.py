# deque with a maximum length, and named tuples. A deque has no printed form
# of its own here, so its items are shown through list().
from collections import deque, namedtuple

d = deque((1, 2, 3), 2)
print(list(d), len(d), bool(d))
d.append(4)
print(list(d))
d.appendleft(0)
print(list(d))
d.extend([7, 8, 9])
print(list(d), d[0], d[-1])
d[0] = "x"
print(list(d), d.pop(), d.popleft(), len(d), bool(d))
e = deque([], 3)
for i in range(10):
    e.append(i)
print(list(e), [x * 2 for x in e])
for bad in (lambda: e.pop() and e.pop() and e.pop() and e.pop(), lambda: deque([], 1).popleft(),
            lambda: deque([], 2)[0]):
    try:
        bad()
    except IndexError:
        print("IndexError")

Point = namedtuple("Point", "x y")
p = Point(1, 2)
q = Point(y=4, x=3)
print(p, q, p.x, p.y, q.x, q[1], len(p), list(q))
print(p == (1, 2), (1, 2) == p, p == Point(1, 2), p < q, hash(p) == hash((1, 2)))
a, b = q
print(a, b, p + (5,), p.index(2), p.count(1))
Pair = namedtuple("Pair", ["left", "right"])
print(Pair("l", "r"), Pair(left=[1], right=None))
for bad in (lambda: Point(1), lambda: Point(1, 2, 3), lambda: Point(1, z=2), lambda: Point(1, x=2)):
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    p.x = 5
except AttributeError:
    print("AttributeError")
