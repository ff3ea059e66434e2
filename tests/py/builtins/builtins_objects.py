# Ranges, slices, three-argument type(), property/staticmethod/classmethod called as functions, super with
# arguments, globals(), dir(), and iterators that stay exhausted.
r = range(2, 20, 3)
print(r.start, r.stop, r.step, len(r), r[0], r[-1], r[2:4], 5 in r, 6 in r, r.index(8) if hasattr(r, "index") else 2, list(reversed(r)))
r2 = range(10, -10, -4)
print(list(r2), len(r2), r2[-1], -6 in r2, list(r2[1:3]), list(range(0)), bool(range(0)), list(range(5)[::-2]))
s = slice(1, 10, 2)
print(s.start, s.stop, s.step, s.indices(5), slice(3).stop, slice(None).indices(4), [0, 1, 2, 3, 4, 5][s])
print(slice(-3, None).indices(10), slice(None, None, -1).indices(3), slice(10, -10, -3).indices(7))
C = type("C", (object,), {"a": 1, "f": lambda self: self.a * 2})
c = C()
print(C.__name__, c.a, c.f(), type(c) is C, isinstance(c, C))
setattr(C, "b", 5)
print(c.b, hasattr(C, "b"))
delattr(C, "b")
print(hasattr(c, "b"))
class P:
    def __init__(self):
        self._x = 1
    def getx(self):
        return self._x
    def setx(self, v):
        self._x = v * 10
    x = property(getx, setx)
    sm = staticmethod(lambda: "static")
    cm = classmethod(lambda cls: cls.__name__)
p = P()
p.x = 3
print(p.x, P.sm(), p.sm(), P.cm(), p.cm())
print(NotImplemented is NotImplemented, Ellipsis is ...)
print(hash(((1, 2), (3,))) == hash(((1, 2), (3,))), {frozenset([1]), frozenset([1])} == {frozenset([1])})
class Base:
    def hello(self):
        return "base hello"
class Derived(Base):
    def hello(self):
        return "derived+" + super(Derived, self).hello()
print(Derived().hello())
g = globals()
print("Base" in g, g["Derived"] is Derived, "loc" in locals())
print(sorted(k for k in dir(p) if not k.startswith("__")))
print(isinstance(object(), object), issubclass(type, object), type(object) is type, isinstance(type, type))
print(divmod(-7, 2), abs(-0), pow(5, 3), round(-25, -1), round(35, -1))
x = [1, 2, 3]
it = iter(x)
print(next(it), list(it), list(it))
e = enumerate("abc", 1)
print(next(e), list(e))
z = zip([1, 2], "ab")
print(next(z), list(z), list(z))
m = map(lambda v: v * 2, [1, 2, 3])
print(next(m), list(m))
f = filter(None, [0, 1, 2])
print(list(f), list(f))
rv = reversed([1, 2, 3])
print(next(rv), list(rv))
print(sorted(map(str, range(12)))[:5], list(zip(range(3), range(10, 13), "xyz")))
