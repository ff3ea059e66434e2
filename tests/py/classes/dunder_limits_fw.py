# .exp: on the board only += and -= have in-place methods (*= uses __mul__), __bool__ and __len__ results
# are not checked, and an AttributeError from a property getter does not fall back to __getattr__
class Mul:
    def __init__(self, v):
        self.v = v
    def __mul__(self, k):
        return Mul(self.v * k)
    def __imul__(self, k):
        self.v *= k
        return self
m = Mul(2)
m0 = m
m *= 3
print(m.v, m is m0, m0.v)

class BadBool:
    def __bool__(self):
        return 1
class BadLen:
    def __len__(self):
        return -1
for name, op in [("bool", lambda: bool(BadBool())), ("len", lambda: len(BadLen()))]:
    try:
        print(name, op())
    except (TypeError, ValueError) as e:
        print(name, type(e).__name__)

class Prop:
    @property
    def p(self):
        raise AttributeError("from getter")
    def __getattr__(self, name):
        return "fallback " + name
try:
    print(Prop().p)
except AttributeError as e:
    print("AttributeError", e.args)
