# Operator overloading through special methods.


class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __repr__(self):
        return "Vec(%r, %r)" % (self.x, self.y)

    def __add__(self, o):
        if isinstance(o, Vec):
            return Vec(self.x + o.x, self.y + o.y)
        return NotImplemented

    def __radd__(self, o):
        return Vec(self.x + o, self.y + o)

    def __sub__(self, o):
        return Vec(self.x - o.x, self.y - o.y)

    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __rmul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __truediv__(self, k):
        return Vec(self.x / k, self.y / k)

    def __floordiv__(self, k):
        return Vec(self.x // k, self.y // k)

    def __mod__(self, k):
        return Vec(self.x % k, self.y % k)

    def __pow__(self, k):
        return Vec(self.x**k, self.y**k)

    def __neg__(self):
        return Vec(-self.x, -self.y)

    def __pos__(self):
        return self

    def __invert__(self):
        return Vec(~self.x, ~self.y)

    def __abs__(self):
        return self.x * self.x + self.y * self.y

    def __eq__(self, o):
        return isinstance(o, Vec) and self.x == o.x and self.y == o.y

    def __lt__(self, o):
        return abs(self) < abs(o)

    def __le__(self, o):
        return abs(self) <= abs(o)

    def __gt__(self, o):
        return abs(self) > abs(o)

    def __ge__(self, o):
        return abs(self) >= abs(o)

    def __and__(self, o):
        return Vec(self.x & o.x, self.y & o.y)

    def __or__(self, o):
        return Vec(self.x | o.x, self.y | o.y)

    def __xor__(self, o):
        return Vec(self.x ^ o.x, self.y ^ o.y)

    def __lshift__(self, n):
        return Vec(self.x << n, self.y << n)

    def __rshift__(self, n):
        return Vec(self.x >> n, self.y >> n)

    def __bool__(self):
        return self.x != 0 or self.y != 0

    def __hash__(self):
        return hash((self.x, self.y))


a = Vec(1, 2)
b = Vec(3, 4)
print(a + b, a - b, a * 3, 3 * a, 1 + a, -a, +a, ~a, abs(b))
print(b // 2, b % 2, a**2, Vec(6, 8) / 2)
print(a & b, a | b, a ^ b, a << 2, b >> 1)
print(a == Vec(1, 2), a != Vec(1, 2), a == b, a != b, a == 5)
print(a < b, a <= b, a > b, a >= b)
print(bool(a), bool(Vec(0, 0)), not Vec(0, 0))
if Vec(0, 1):
    print("truthy")
print(hash(a) == hash(Vec(1, 2)), len({a, Vec(1, 2), b}))

try:
    a + 1
except TypeError:
    print("TypeError add int")
try:
    a @ b
except TypeError:
    print("TypeError matmul")


# In-place operators: __iadd__ and __isub__ when defined, the plain form
# otherwise.
class Acc:
    def __init__(self, v):
        self.v = v

    def __iadd__(self, o):
        self.v += o
        return self

    def __isub__(self, o):
        self.v -= o
        return self

    def __mul__(self, o):
        return Acc(self.v * o)


x = Acc(1)
y = x
x += 5
print(x is y, x.v)
x -= 2
print(x is y, x.v)
x *= 10
print(x is y, x.v, y.v)


# Containers: len, getitem, setitem, delitem, contains, iteration.
class Bag:
    def __init__(self):
        self.items = {}

    def __len__(self):
        return len(self.items)

    def __getitem__(self, k):
        return self.items[k]

    def __setitem__(self, k, v):
        self.items[k] = v

    def __delitem__(self, k):
        del self.items[k]

    def __contains__(self, k):
        return k in self.items

    def __iter__(self):
        return iter(sorted(self.items))


bag = Bag()
bag["b"] = 2
bag["a"] = 1
bag["c"] = 3
del bag["c"]
print(len(bag), bag["a"], "a" in bag, "z" in bag, "z" not in bag, list(bag))
print(bool(bag), bool(Bag()))
try:
    bag["z"]
except KeyError:
    print("KeyError")
for k in bag:
    print("key", k)


# __contains__ results are made booleans; without it, `in` iterates.
class Weird:
    def __contains__(self, k):
        return k * 2

    def __iter__(self):
        return iter([1, 2, 3])


class OnlyIter:
    def __iter__(self):
        return iter([1, 2, 3])


print(3 in Weird(), 0 in Weird(), 2 in OnlyIter(), 5 in OnlyIter())


# Sequence protocol through __getitem__ alone.
class Squares:
    def __getitem__(self, i):
        if i >= 5:
            raise IndexError
        return i * i


print(list(Squares()), 9 in Squares())


# An iterator class: __iter__ returning self and __next__.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(4)), [x * 2 for x in Countdown(3)])
it = Countdown(2)
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")


# __call__ makes instances callable.
class Multiplier:
    def __init__(self, k):
        self.k = k

    def __call__(self, x, y=1):
        return self.k * x * y


m = Multiplier(3)
print(m(2), m(2, y=5), callable(m), callable(Bag()))
try:
    Bag()()
except TypeError:
    print("TypeError not callable")


# __str__ and __repr__.
class Both:
    def __str__(self):
        return "str form"

    def __repr__(self):
        return "repr form"


class ReprOnly:
    def __repr__(self):
        return "only repr"


print(Both(), str(Both()), repr(Both()), [Both()])
print(ReprOnly(), str(ReprOnly()), [ReprOnly()])
print("%s %r" % (Both(), Both()))


# Equality without hash: unhashable. Neither: hashed by identity.
class EqOnly:
    def __eq__(self, o):
        return True


class Plain:
    pass


try:
    hash(EqOnly())
except TypeError:
    print("TypeError unhashable")
p = Plain()
print(hash(p) == hash(p), p == p, p == Plain(), p != Plain(), EqOnly() == 1)
print(len({p, p, Plain()}))


# __ne__ on its own, and __eq__ returning NotImplemented.
class NeOnly:
    def __ne__(self, o):
        return "ne called"


print(NeOnly() != 1)


class NotImpl:
    def __eq__(self, o):
        return NotImplemented


n = NotImpl()
print(n == n, n == NotImpl())


# __int__, __float__ and __len__ conversions.
class Num:
    def __int__(self):
        return 42

    def __float__(self):
        return 2.5

    def __len__(self):
        return 7


print(int(Num()), float(Num()), len(Num()))


# __index__-less objects in arithmetic with ints fall back to reflected.
class RevOnly:
    def __rsub__(self, o):
        return "rsub %r" % o

    def __rtruediv__(self, o):
        return "rtruediv %r" % o


print(10 - RevOnly(), 1 / RevOnly())
