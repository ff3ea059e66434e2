# NotImplemented from __eq__, __hash__ = None, in-place add with and without __iadd__, unary methods,
# __getattr__ fallbacks, __repr__ standing in for __str__, containment through __iter__.
class E:
    def __init__(self, v):
        self.v = v
    def __eq__(self, o):
        if not isinstance(o, E):
            return NotImplemented
        return self.v == o.v
    __hash__ = None
print(E(1) == E(1), E(1) == 1, E(1) != E(2), 1 == E(1), E(1) in [E(0), E(1)], [E(1)].index(E(1)))
try:
    hash(E(1))
except TypeError:
    print("unhashable via __hash__ = None")
class Acc:
    def __init__(self):
        self.items = []
    def __iadd__(self, o):
        self.items.append(o)
        return self
    def __add__(self, o):
        n = Acc()
        n.items = self.items + [o, "via add"]
        return n
a = Acc()
b = a
a += 1
print(a is b, a.items)
a = a + 2
print(a is b, a.items)
class Only:
    def __add__(self, o):
        return "add " + str(o)
o = Only()
o += 5
print(o)
class Neg:
    def __neg__(self): return "neg"
    def __pos__(self): return "pos"
    def __invert__(self): return "inv"
    def __abs__(self): return "abs"
n = Neg()
print(-n, +n, ~n, abs(n))
class LenBool:
    def __len__(self):
        return 0
print(bool(LenBool()), "truthy" if LenBool() else "falsy")
class Getter:
    def __init__(self):
        self.real = 1
    def __getattr__(self, name):
        if name.startswith("x"):
            return name * 2
        raise AttributeError(name)
g = Getter()
print(g.real, g.xy, hasattr(g, "zz"), getattr(g, "zz", "default"))
class R:
    def __repr__(self):
        return "R!"
print(str(R()), "%s" % R(), [R()], (R(),), {1: R()}, f"{R()}")
class Callable:
    def __call__(self, x):
        return x + 1
print(Callable()(1), list(map(Callable(), [1, 2])))
class Cont:
    def __iter__(self):
        return iter([1, 2, 3])
print(2 in Cont(), 5 in Cont(), sorted(Cont(), reverse=True), list(enumerate(Cont())), max(Cont()))
