# Differs from CPython: an instance's __dict__ is a read-only copy of its
# attributes taken when it is read, not a live view; storing into it raises
# TypeError.


class C:
    pass


c = C()
c.a = 1
d = c.__dict__
c.b = 2
print(sorted(d.items()), sorted(c.__dict__.items()))
try:
    d["z"] = 1
except TypeError:
    print("TypeError")
print(sorted(c.__dict__.items()), hasattr(c, "z"))
print(C().__dict__ == {}, c.__dict__ is c.__dict__)
