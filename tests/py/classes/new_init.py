# __new__ and __init__.


class Logged:
    def __new__(cls, *args, **kwargs):
        print("new", cls.__name__, args, sorted(kwargs.items()))
        return super().__new__(cls)

    def __init__(self, a, b=2, **kw):
        print("init", a, b, sorted(kw.items()))
        self.a = a


x = Logged(1, b=3, c=4)
print(type(x).__name__, x.a)


# __new__ returning another object: __init__ is not called.
class Other:
    pass


class Factory:
    def __new__(cls, kind):
        if kind == "int":
            return 42
        if kind == "other":
            return Other()
        return object.__new__(cls)

    def __init__(self, kind):
        print("Factory init", kind)


print(Factory("int"), type(Factory("other")).__name__, type(Factory("self")).__name__)


# Singletons through __new__.
class Single:
    _inst = None

    def __new__(cls):
        if cls._inst is None:
            cls._inst = object.__new__(cls)
        return cls._inst

    def __init__(self):
        self.inits = getattr(self, "inits", 0) + 1


s1 = Single()
s2 = Single()
print(s1 is s2, s1.inits)


# __new__ inherited by a subclass receives the subclass.
class Base:
    def __new__(cls):
        obj = object.__new__(cls)
        obj.made_by = "Base.__new__ for " + cls.__name__
        return obj


class Sub(Base):
    pass


print(Sub().made_by)


# __init__ must return None.
class BadInit:
    def __init__(self):
        return 1


try:
    BadInit()
except TypeError:
    print("TypeError __init__ result")


# Without __init__, no arguments are accepted.
class NoInit:
    pass


try:
    NoInit(1)
except TypeError:
    print("TypeError NoInit(1)")
print(type(NoInit()).__name__)


# __init__ argument errors.
class Two:
    def __init__(self, a, b):
        self.s = a + b


print(Two(1, 2).s, Two(b=1, a=2).s)
for args in [(), (1,), (1, 2, 3)]:
    try:
        Two(*args)
    except TypeError:
        print("TypeError", len(args))


# __init__ of a base called explicitly and through super().
class P:
    def __init__(self, v):
        self.v = v


class Q(P):
    def __init__(self, v):
        P.__init__(self, v * 2)
        self.q = True


class R(Q):
    def __init__(self):
        super().__init__(5)


r = R()
print(r.v, r.q)

# object.__new__ wants a user class.
try:
    object.__new__(int)
except TypeError:
    print("TypeError object.__new__(int)")

# Calling a type that cannot be instantiated.
try:
    type(len)()
except TypeError:
    print("TypeError function()")
