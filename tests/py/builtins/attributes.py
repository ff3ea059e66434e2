# getattr, setattr, delattr, hasattr, isinstance, issubclass, callable, id,
# dir, globals and locals.
def show(label, f):
    try:
        print(label, "->", repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)

class Point:
    z = 0
    def __init__(self):
        self.x = 1
    def norm(self):
        return self.x + self.z
    @property
    def broken(self):
        raise KeyError("inside")

p = Point()
show("getattr", lambda: getattr(p, "x"))
show("getattr class attr", lambda: getattr(p, "z"))
show("getattr method", lambda: getattr(p, "norm")())
show("getattr missing", lambda: getattr(p, "y"))
show("getattr default", lambda: getattr(p, "y", 5))
show("getattr bad name", lambda: getattr(p, 5))
show("getattr other error", lambda: getattr(p, "broken", 0))
show("hasattr", lambda: hasattr(p, "x"))
show("hasattr missing", lambda: hasattr(p, "y"))
show("hasattr other error", lambda: hasattr(p, "broken"))
setattr(p, "y", 3)
show("after setattr", lambda: p.y)
delattr(p, "y")
show("after delattr", lambda: hasattr(p, "y"))
show("delattr missing", lambda: delattr(p, "y"))
show("setattr on int", lambda: setattr(5, "a", 1))

class A:
    pass
class B(A):
    pass
class C:
    def __call__(self):
        return "called"

for label, value, classinfo in (("1 int", 1, int), ("1 bool", 1, bool), ("s str", "s", str),
                                ("1 (str, int)", 1, (str, int)), ("None object", None, object),
                                ("B() A", B(), A), ("A() B", A(), B), ("B() (C, A)", B(), (C, A)),
                                ("1 5", 1, 5), ("1 (int, 5)", 1, (int, 5)), ("1 (str, 5)", 1, (str, 5)),
                                ("int type", int, type), ("A type", A, type), ("[] list", [], list),
                                ("{} dict", {}, dict), ("() tuple", (), tuple)):
    show("isinstance " + label, lambda: isinstance(value, classinfo))
for label, cls, classinfo in (("B A", B, A), ("A B", A, B), ("A A", A, A), ("int object", int, object),
                              ("B object", B, object), ("KeyError LookupError", KeyError, LookupError),
                              ("KeyError (ValueError, LookupError)", KeyError, (ValueError, LookupError)),
                              ("1 int", 1, int), ("int 1", int, 1),
                              ("ZeroDivisionError ArithmeticError", ZeroDivisionError, ArithmeticError)):
    show("issubclass " + label, lambda: issubclass(cls, classinfo))

for value in (len, print, 1, "s", A, A(), C(), C, lambda: 0, Point.norm, p.norm):
    print(callable(value))
print(C()())

x = [1]
print(id(x) == id(x), id(x) == id([1]))
names = dir(p)
print("x" in names, "norm" in names, "z" in names, "nothing" in names)
import sys
print("path" in dir(sys), "version" in dir(sys))
top_level = 1
print("top_level" in dir(), "top_level" in globals(), globals() is locals())
print(globals()["top_level"])
globals()["made_here"] = 9
print(made_here)
try:
    class Broken:
        raise KeyError("in the body")
except KeyError:
    print("class body raised")
after_class = 1
print(after_class, "after_class" in globals())
