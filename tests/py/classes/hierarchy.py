# Class hierarchies: inheritance and overriding, class attributes,
# super() chains, isinstance and issubclass.


class Animal:
    kind = "animal"
    count = 0

    def __init__(self, name):
        self.name = name
        Animal.count += 1

    def speak(self):
        return self.name + " makes a sound"

    def describe(self):
        return "%s is a %s: %s" % (self.name, self.kind, self.speak())


class Dog(Animal):
    kind = "dog"

    def speak(self):
        return self.name + " barks"


class Puppy(Dog):
    def __init__(self, name, age):
        super().__init__(name)
        self.age = age

    def speak(self):
        return super().speak() + " softly"


class Cat(Animal):
    pass


for a in [Animal("generic"), Dog("rex"), Puppy("bit", 1), Cat("tom")]:
    print(a.describe())
print(Animal.count, Dog.count)

# Class attributes are shared until an instance shadows them.
d = Dog("a")
e = Dog("b")
d.kind = "wolf"
print(d.kind, e.kind, Dog.kind)
del d.kind
print(d.kind)
Dog.kind = "hound"
print(e.kind, Puppy("c", 2).kind, Animal.kind)

# Methods added to a class after creation are seen by existing instances.
def wag(self):
    return self.name + " wags"


Dog.wag = wag
print(e.wag(), Puppy("p", 3).wag())
del Dog.wag
try:
    e.wag()
except AttributeError:
    print("AttributeError after del")

# isinstance and issubclass.
p = Puppy("x", 1)
print(isinstance(p, Puppy), isinstance(p, Dog), isinstance(p, Animal), isinstance(p, Cat))
print(isinstance(p, (Cat, Dog)), isinstance(p, object), isinstance(3, object))
print(issubclass(Puppy, Animal), issubclass(Animal, Puppy), issubclass(Cat, (Dog, Animal)))
print(issubclass(Dog, Dog), issubclass(Dog, object), issubclass(int, object))
print(isinstance("s", str), isinstance(1, str), isinstance([], (tuple, list)))

for bad in [lambda: issubclass(1, int), lambda: isinstance(1, 5)]:
    try:
        bad()
    except TypeError:
        print("TypeError")

# type(), __class__, __name__ and __bases__.
print(type(p) is Puppy, p.__class__ is Puppy, type(p).__name__)
print(Puppy.__bases__ == (Dog,), Animal.__bases__ == (object,), object.__bases__)
print(Puppy.__name__, type(Puppy).__name__, type(type) is type)


# Instance attribute namespace: __dict__ holds the instance's own names.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


pt = Point(1, 2)
print(sorted(pt.__dict__.items()))
pt.z = 3
print(sorted(pt.__dict__.items()))
print(sorted([k for k in Point.__dict__ if not k.startswith("__")]))

# Missing attributes.
try:
    pt.w
except AttributeError:
    print("AttributeError instance")
try:
    Point.w
except AttributeError:
    print("AttributeError class")
try:
    del pt.w
except AttributeError:
    print("AttributeError del")


# A class body is code: it can compute, loop and define conditionally.
class Computed:
    squares = [i * i for i in [1, 2, 3]]
    total = 0
    for s in squares:
        total += s
    if total > 10:
        big = True
    else:
        big = False

    def get(self):
        return self.total


print(Computed.squares, Computed.total, Computed.big, Computed().get())


# Methods calling each other through self, and recursion through the class.
class Fib:
    def __init__(self):
        self.memo = {0: 0, 1: 1}

    def get(self, n):
        if n not in self.memo:
            self.memo[n] = self.get(n - 1) + self.get(n - 2)
        return self.memo[n]


print(Fib().get(30))


# Nested classes.
class Outer:
    class Inner:
        value = 5

    def make(self):
        return self.Inner()


print(Outer().make().value, Outer.Inner.__name__)
