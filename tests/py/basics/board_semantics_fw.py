# .exp: the board's own answers: bool is not an int subclass for isinstance, a local read before its
# assignment is a NameError, exceptions print their one argument as a tuple in repr and a KeyError's key
# unquoted, OSError with a known number prints its errno text, and an uncaught exception without
# arguments prints its name and ": "
print(isinstance(True, int), issubclass(bool, int), True + 1, isinstance(1, int))

def read_before_assign():
    try:
        print(v)
    except NameError as e:
        print(type(e).__name__, e.args[0])
    v = 1
read_before_assign()

for exc in [ValueError(), ValueError("one"), ValueError("a", 2), KeyError("key"), KeyError(), OSError(2, "missing")]:
    print(repr(exc), "|", str(exc), "|", exc.args)

import sys
try:
    raise KeyError("unquoted")
except KeyError as e:
    sys.print_exception(e) if hasattr(sys, "print_exception") else print("KeyError:", e)
n = 5
s = "t"
print(f"{n=}", f"{s=}", f"{s!r}")
raise ValueError
