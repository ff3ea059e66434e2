# Differs from CPython: the native part of an instance whose class derives
# from a built-in type is made from the call's arguments after __init__
# when __init__ did not call super().__init__() (CPython would leave the
# list empty); native methods used before then raise NotImplementedError;
# and a class that has been subclassed cannot gain special accessors
# (properties, descriptors) afterwards.


class Late(list):
    def __init__(self, items):
        self.seen = list(items)


late = Late([5, 6])
print(late.seen, list(late), len(late))


class Early(list):
    def __init__(self):
        try:
            self.append(1)
        except NotImplementedError as e:
            print("NotImplementedError:", e)
        super().__init__([2])
        self.append(3)


print(list(Early()))


class E(Exception):
    def __init__(self, code):
        self.code = code


try:
    raise E(7)
except E as e:
    print(e.code, e.args, str(e))


class A:
    pass


class B(A):
    pass


try:
    A.p = property(lambda self: 1)
except AttributeError as e:
    print("AttributeError:", e)
# A plain value can still be added.
A.q = 5
print(B.q, B().q)
# A class that has not been subclassed takes a property.
B.p = property(lambda self: "p of B")
print(B().p)
