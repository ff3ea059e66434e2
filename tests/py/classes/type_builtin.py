# type() with one and three arguments, and class objects as values.

print(type(1).__name__, type("s").__name__, type([]) is list, type(type(1)) is type)


def method(self):
    return "method of " + type(self).__name__


X = type("X", (object,), {"a": 1, "m": method})
print(X.__name__, X.a, X().m(), X().a, isinstance(X(), X))

Y = type("Y", (X,), {"b": 2})
y = Y()
print(Y.__name__, y.a, y.b, y.m(), issubclass(Y, X), Y.__bases__ == (X,))

Z = type("Z", (), {})
print(Z.__bases__ == (object,), type(Z()).__name__)

# The dict given becomes the class's attributes.
ns = {"v": 10}
W = type("W", (), ns)
print(W.v)

for args in [(1, 2), (), ("A", (), {}, 4)]:
    try:
        type(*args)
    except TypeError:
        print("TypeError", len(args))

for bad in [("A", [], {}), ("A", (), []), ("A", (1,), {})]:
    try:
        type(*bad)
    except TypeError:
        print("TypeError bad")

# Classes are objects: stored, passed, compared, used as keys.
registry = {}
for cls in [X, Y, Z]:
    registry[cls] = cls.__name__
print(sorted(registry.values()), registry[Y], X is X, X == Y)


def instantiate(cls, *args):
    return cls(*args)


print(type(instantiate(Y)).__name__, instantiate(int, "7"))

# A class's own dict.
class C:
    x = 1

    def f(self):
        pass


print("x" in C.__dict__, "f" in C.__dict__, "y" in C.__dict__, C.__dict__["x"])

# The instance __dict__ holds the instance's own attributes.
c = C()
c.a = 1
print(sorted(c.__dict__.items()))

# Setting and deleting class attributes through setattr/delattr.
setattr(C, "y", 5)
print(C.y, C().y, hasattr(C, "y"))
delattr(C, "y")
print(hasattr(C, "y"))

# Printing classes.
print(C.__name__, str(int), repr(str))
