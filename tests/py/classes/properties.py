# Properties, descriptors, __getattr__ and __set_name__.


class Temperature:
    def __init__(self, c):
        self._c = c

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v

    @celsius.deleter
    def celsius(self):
        print("deleting")
        self._c = None

    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32


t = Temperature(100)
print(t.celsius, t.fahrenheit)
t.celsius = 0
print(t.celsius, t.fahrenheit)
try:
    t.celsius = -300
except ValueError as e:
    print("ValueError", e)
del t.celsius
print(t.celsius)

# A property without a setter cannot be assigned or deleted.
try:
    t.fahrenheit = 1
except AttributeError:
    print("AttributeError set")
try:
    del t.fahrenheit
except AttributeError:
    print("AttributeError del")

# On the class, the property object itself.
print(type(Temperature.celsius).__name__)


# property() called directly, and the getter/setter/deleter copies.
class Box:
    def __init__(self):
        self.log = []

    def _get(self):
        self.log.append("get")
        return 1

    def _set(self, v):
        self.log.append("set %r" % v)

    value = property(_get, _set)
    readonly = property(_get)
    writeonly = property(None, _set)


b = Box()
b.value = 5
print(b.value, b.readonly)
b.writeonly = 6
try:
    b.writeonly
except AttributeError:
    print("AttributeError unreadable")
print(b.log)

p1 = property(None)
p2 = p1.getter(lambda self: "got")
print(p1 is p2, type(p2).__name__)


# Inherited properties, and overriding one in a subclass.
class Base:
    @property
    def name(self):
        return "base"


class Derived(Base):
    pass


class Override(Base):
    @property
    def name(self):
        return "override of " + super().name


print(Derived().name, Override().name)


# Descriptors: __get__, __set__ and __delete__.
class Typed:
    def __set_name__(self, owner, name):
        self.name = "_" + name
        self.owner = owner.__name__

    def __get__(self, obj, objtype):
        return getattr(obj, self.name, "unset")

    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("need int")
        setattr(obj, self.name, value)

    def __delete__(self, obj):
        setattr(obj, self.name, "deleted")


class Record:
    size = Typed()

    def __init__(self, size):
        self.size = size


r = Record(3)
print(r.size, r._size, Record.__dict__["size"].name, Record.__dict__["size"].owner)
r.size = 10
print(r.size)
try:
    r.size = "big"
except TypeError as e:
    print("TypeError", e)
del r.size
print(r.size)
print(Record.__dict__["size"].name)


# __getattr__ is asked only for names not found otherwise.
class Dynamic:
    real = "real"

    def __init__(self):
        self.mine = "mine"

    def __getattr__(self, name):
        if name.startswith("x"):
            return name.upper()
        raise AttributeError(name)


dyn = Dynamic()
print(dyn.real, dyn.mine, dyn.xyz)
try:
    dyn.other
except AttributeError:
    print("AttributeError from __getattr__")
print(getattr(dyn, "xa"), hasattr(dyn, "xb"), hasattr(dyn, "nope"))


# __set_name__ runs once per class attribute, with the owner and the name.
class Named:
    def __set_name__(self, owner, name):
        print("set_name", owner.__name__, name)


class Holder:
    first = Named()


print("after class")


# Properties work with inheritance of the special-accessor behaviour.
class WithProp:
    @property
    def p(self):
        return "p"


class Child(WithProp):
    def __init__(self):
        self.other = 1


c = Child()
print(c.p, c.other)
try:
    c.p = 2
except AttributeError:
    print("AttributeError child")
