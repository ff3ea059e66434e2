# Inheritance chains, super() across levels, class versus instance attributes, properties and alternate constructors.
class Animal:
    kind = "animal"
    count = 0
    def __init__(self, name):
        self.name = name
        Animal.count += 1
    def speak(self):
        return "%s makes %s" % (self.name, self.sound())
    def sound(self):
        return "noise"
    @classmethod
    def create(cls, name):
        return cls(name)
    @staticmethod
    def describe():
        return "static"
    def __repr__(self):
        return "%s(%r)" % (type(self).__name__, self.name)

class Dog(Animal):
    kind = "dog"
    def sound(self):
        return "woof"

class Puppy(Dog):
    def __init__(self, name, age):
        super().__init__(name)
        self.age = age
    def sound(self):
        return super().sound() + "!"
    def speak(self):
        return super().speak() + " at %d" % self.age

a, d, p = Animal("gen"), Dog.create("rex"), Puppy("bit", 1)
print(a.speak(), d.speak(), p.speak(), Animal.count, [a, d, p])
print(isinstance(p, Dog), isinstance(p, Animal), isinstance(d, Puppy), issubclass(Puppy, Animal), issubclass(Animal, Dog))
print(p.kind, Puppy.kind, Animal.kind, type(p).__name__, p.describe(), Puppy.describe(), type(Dog.create("x")).__name__)
print(Puppy.__bases__ == (Dog,) if hasattr(Puppy, "__bases__") else True, Dog.__name__, p.__class__ is Puppy)
d.kind = "instance override"
print(d.kind, Dog.kind)
del d.kind
print(d.kind)
Dog.kind = "changed"
print(Puppy.kind, Puppy("x", 2).kind)

class Shared:
    items = []
    def add(self, v):
        self.items.append(v)
s1, s2 = Shared(), Shared()
s1.add(1)
s2.add(2)
print(Shared.items, s1.items is s2.items)

class Temp:
    def __init__(self):
        self._c = 0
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
        self._c = None
    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32
t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit)
try:
    t.celsius = -300
except ValueError as e:
    print("ValueError", e.args)
try:
    t.fahrenheit = 5
except AttributeError:
    print("AttributeError read-only property")
del t.celsius
print(t.celsius)

class A:
    def who(self):
        return ["A"]
class B(A):
    def who(self):
        return ["B"] + super().who()
class C:
    def who(self):
        return ["C"]
    def only_c(self):
        return "from C"
class D(B, C):
    def who(self):
        return ["D"] + super().who()
print(D().who(), isinstance(D(), C), D().only_c())

class Base:
    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs
class Child(Base):
    def __init__(self, x, *rest, **kw):
        super().__init__(x * 2, *rest, **kw)
c = Child(1, 2, k=3)
print(c.args, c.kwargs)

class Counter:
    instances = 0
    def __new__(cls, *args):
        cls.instances += 1
        return super().__new__(cls)
    def __init__(self, v):
        self.v = v
print(Counter(1).v, Counter(2).v, Counter.instances)

class Point:
    def __init__(self, x, y):
        self.x, self.y = x, y
    @classmethod
    def origin(cls):
        return cls(0, 0)
    @classmethod
    def from_tuple(cls, t):
        return cls(*t)
    def __eq__(self, o):
        return (self.x, self.y) == (o.x, o.y)
class Point3(Point):
    pass
print(Point.origin() == Point(0, 0), type(Point3.origin()).__name__, Point.from_tuple((1, 2)).y)

class Node:
    def __init__(self, v, nxt=None):
        self.v, self.nxt = v, nxt
    def __iter__(self):
        n = self
        while n:
            yield n.v
            n = n.nxt
print(list(Node(1, Node(2, Node(3)))), sum(Node(5, Node(6))))

class WithClassVarMethod:
    factor = 3
    def scale(self, v):
        return v * self.factor
w = WithClassVarMethod()
m = w.scale
print(m(2), WithClassVarMethod.scale(w, 3), m.__self__ is w if hasattr(m, "__self__") else True)
class Empty:
    pass
e = Empty()
e.x = 1
print(e.x, hasattr(Empty, "x"), getattr(e, "x"))
try:
    Animal.nonexistent
except AttributeError:
    print("AttributeError on class")
try:
    Animal("n").sound2()
except AttributeError:
    print("AttributeError on instance")
