# super() in its zero- and two-argument forms.


class Base:
    greeting = "hello"

    def __init__(self):
        self.trail = ["Base"]

    def name(self):
        return "Base.name"

    @classmethod
    def make(cls):
        return "made " + cls.__name__

    @staticmethod
    def util(x):
        return x * 2

    @property
    def prop(self):
        return "Base.prop of " + type(self).__name__


class Mid(Base):
    def __init__(self):
        super().__init__()
        self.trail.append("Mid")

    def name(self):
        return "Mid>" + super().name()

    @classmethod
    def make(cls):
        return "Mid " + super().make()


class Leaf(Mid):
    def __init__(self):
        super(Leaf, self).__init__()
        self.trail.append("Leaf")

    def name(self):
        return "Leaf>" + super().name()

    def skip(self):
        # Two-argument form starting further up.
        return super(Mid, self).name()

    def via_object(self):
        s = super()
        return s.name(), s.util(4), s.greeting, s.prop


leaf = Leaf()
print(leaf.trail, leaf.name(), leaf.skip(), Leaf.make(), leaf.make())
print(leaf.via_object())


# super() reaching object's methods.
class Plain:
    def __init__(self, v):
        super().__init__()
        self.v = v

    def __repr__(self):
        return "Plain(%r)" % self.v


print(Plain(3))

# Errors.
try:
    super(1, leaf)
except TypeError:
    print("TypeError not a type")
try:
    super(Leaf, Base())
except TypeError:
    print("TypeError not derived")
try:
    leaf.via_missing = super(Leaf, leaf).missing
except AttributeError:
    print("AttributeError missing")


# A super object made once and kept.
class Keeps(Base):
    def get(self):
        self.s = super()
        return self.s


k = Keeps()
sup = k.get()
print(sup.name(), sup.make(), type(sup).__name__)


# super() inside methods of several classes of one hierarchy, with
# arguments passed along.
class A:
    def f(self, *args, **kw):
        return ["A", args, sorted(kw.items())]


class B(A):
    def f(self, *args, **kw):
        return ["B"] + super().f(*args, x=1, **kw)


class C(B):
    def f(self, a, b=2):
        return ["C"] + super().f(a, b, y=b)


print(C().f(1))
