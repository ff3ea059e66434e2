# staticmethod and classmethod, through instances, classes and subclasses.


class Shape:
    sides = 0
    registry = []

    def __init__(self, label):
        self.label = label

    @staticmethod
    def describe(n):
        return "%d sides" % n

    @classmethod
    def make(cls, label):
        obj = cls(label)
        cls.registry.append(cls.__name__)
        return obj

    @classmethod
    def side_count(cls):
        return cls.sides


class Triangle(Shape):
    sides = 3


class Square(Shape):
    sides = 4

    @classmethod
    def make(cls, label):
        return super().make(label.upper())


print(Shape.describe(5), Shape("s").describe(6), Triangle.describe(3))
t = Triangle.make("t")
sq = Square.make("q")
print(type(t).__name__, t.label, type(sq).__name__, sq.label)
print(Shape.registry)
print(Shape.side_count(), Triangle.side_count(), sq.side_count(), t.side_count())


# staticmethod() and classmethod() as plain calls.
def helper(a, b):
    return a + b


def cm(cls, x):
    return cls.__name__ + str(x)


class Tools:
    add = staticmethod(helper)
    name_of = classmethod(cm)


print(Tools.add(1, 2), Tools().add(3, 4), Tools.name_of(1), Tools().name_of(2))
print(type(Tools.__dict__["add"]).__name__, type(Tools.__dict__["name_of"]).__name__)

# A static method taken from the class is the plain function.
print(Tools.add is helper)

# Both take exactly one argument.
for maker in (staticmethod, classmethod):
    try:
        maker()
    except TypeError:
        print("TypeError", maker.__name__)


# A built-in function stored in a class does not bind.
class Builtins:
    length = len


print(Builtins().length([1, 2, 3]))


# Class attributes assigned functions later bind like methods.
class Later:
    pass


Later.f = lambda self: "bound " + type(self).__name__
Later.g = staticmethod(lambda: "static")
print(Later().f(), Later().g(), Later.g())
