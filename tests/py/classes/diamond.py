# Differs from CPython: attribute lookup walks the bases depth first, left
# to right, and does not linearise them. In a diamond D(B, C) over A, a name
# that A and C both define is found in A (through B) before C is searched;
# CPython's method resolution order would find C's first.


class A:
    def who(self):
        return "A"

    def only_a(self):
        return "only A"


class B(A):
    pass


class C(A):
    def who(self):
        return "C"


class D(B, C):
    pass


print(D().who())
print(D().only_a())


# Names defined in the first branch itself still win over the second.
class B2(A):
    def who(self):
        return "B2"


class D2(B2, C):
    pass


print(D2().who())

# The first base's branch wins over a name in a later direct base.
class Left:
    tag = "left-root"


class LeftChild(Left):
    pass


class Right:
    tag = "right"


class Both(LeftChild, Right):
    pass


print(Both.tag, Both().tag)


# super() follows the same walk: from D3 it searches B3's branch, then C3's.
class A3:
    def hello(self):
        return ["A3"]


class B3(A3):
    def hello(self):
        return ["B3"] + super().hello()


class C3(A3):
    def hello(self):
        return ["C3"] + super().hello()


class D3(B3, C3):
    def hello(self):
        return ["D3"] + super().hello()


print(D3().hello())
print(isinstance(D3(), C3), issubclass(D3, A3))
