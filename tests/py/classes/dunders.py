# Classes made to behave like numbers, containers, callables and context managers.
class Vec:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __repr__(self):
        return "Vec(%d, %d)" % (self.x, self.y)
    def __str__(self):
        return "<%d,%d>" % (self.x, self.y)
    def __eq__(self, other):
        return isinstance(other, Vec) and (self.x, self.y) == (other.x, other.y)
    def __hash__(self):
        return hash((self.x, self.y))
    def __lt__(self, other):
        return (self.x, self.y) < (other.x, other.y)
    def __le__(self, other):
        return (self.x, self.y) <= (other.x, other.y)
    def __gt__(self, other):
        return (self.x, self.y) > (other.x, other.y)
    def __add__(self, other):
        return Vec(self.x + other.x, self.y + other.y)
    def __sub__(self, other):
        return Vec(self.x - other.x, self.y - other.y)
    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)
    def __neg__(self):
        return Vec(-self.x, -self.y)
    def __abs__(self):
        return self.x * self.x + self.y * self.y
    def __bool__(self):
        return bool(self.x or self.y)

a, b = Vec(1, 2), Vec(3, -1)
print(a + b, a - b, a * 3, -a, abs(b), repr(a), str(a))
print(a == Vec(1, 2), a != Vec(1, 2), a == 5, a < b, b < a, a <= a)
print(sorted([b, a, Vec(0, 9)]), min(a, b), max([a, b]))
print(len({a, Vec(1, 2), b}), Vec(1, 2) in {a}, bool(Vec(0, 0)), bool(a))
print("yes" if Vec(0, 0) else "no", not a)
c = a
c += b
print(c, a)

class Seq:
    def __init__(self, n):
        self.n = n
    def __len__(self):
        return self.n
    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(self.n))]
        if i < 0:
            i += self.n
        if not 0 <= i < self.n:
            raise IndexError("out of range")
        return i * i

s = Seq(5)
print(len(s), s[2], s[-1], s[1:4], list(s), 9 in s, 7 in s)
print([v for v in s], sorted(s, reverse=True), list(reversed(s)))
try:
    s[10]
except IndexError as e:
    print("IndexError", e.args)

class Bag:
    def __init__(self, *items):
        self.items = list(items)
    def __iter__(self):
        return iter(self.items)
    def __contains__(self, v):
        print("contains", v)
        return v in self.items
    def __len__(self):
        return len(self.items)
    def __setitem__(self, k, v):
        self.items[k] = v
    def __delitem__(self, k):
        del self.items[k]
    def __getitem__(self, k):
        return self.items[k]

bag = Bag(1, 2, 3)
print(2 in bag, 5 not in bag, list(bag), max(bag), sum(bag))
bag[0] = 10
del bag[1]
print(bag.items, len(bag), bool(Bag()), bool(bag))

class CountDown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n
print(list(CountDown(4)), [x * 2 for x in CountDown(3)], sorted(dict.fromkeys(CountDown(2))))

class Adder:
    def __init__(self, base):
        self.base = base
    def __call__(self, *args, **kw):
        return self.base + sum(args) + sum(kw.values())
add = Adder(10)
print(add(), add(1, 2), add(x=5), callable(add), callable(a))
print(list(map(add, [1, 2])))

class Managed:
    def __enter__(self):
        print("enter")
        return self
    def __exit__(self, *exc):
        print("exit", exc[0] is None)
        return False
with Managed() as m:
    print(type(m).__name__)

class Num:
    def __init__(self, v):
        self.v = v
    def __radd__(self, other):
        return Num(other + self.v)
    def __rsub__(self, other):
        return Num(other - self.v)
    def __rmul__(self, other):
        return Num(other * self.v)
    def __int__(self):
        return self.v
    def __index__(self):
        return self.v
    def __repr__(self):
        return "Num(%r)" % self.v
print(5 + Num(1), 5 - Num(1), 3 * Num(4), 0 + Num(3))
print(int(Num(7)), [10, 20, 30][Num(1)])

class Cmp:
    def __init__(self, v):
        self.v = v
    def __eq__(self, o):
        return self.v == o.v
    def __gt__(self, o):
        return self.v > o.v
    def __ge__(self, o):
        return self.v >= o.v
print(Cmp(2) > Cmp(1), Cmp(1) >= Cmp(1), Cmp(1) == Cmp(1), Cmp(1) != Cmp(1))
try:
    hash(Cmp(1))
except TypeError:
    print("unhashable with __eq__ only")

class NoOps:
    pass
for op in [lambda: NoOps() + 1, lambda: NoOps() < NoOps(), lambda: len(NoOps()), lambda: NoOps()[0],
           lambda: 1 in NoOps(), lambda: NoOps()()]:
    try:
        op()
    except TypeError:
        print("TypeError")

class Attr:
    def __getattr__(self, name):
        return "dyn_" + name
at = Attr()
at.real = 4
print(at.real, at.missing, getattr(at, "other"), hasattr(at, "x"))

class Str:
    def __str__(self):
        return "S"
class Rep:
    def __repr__(self):
        return "R"
print(str(Str()), str(Rep()), repr(Rep()), [Rep()], "%s %r" % (Str(), Rep()), "{} {!r}".format(Str(), Rep()))
