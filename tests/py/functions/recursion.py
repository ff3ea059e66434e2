# Runaway recursion raises RuntimeError (the Python stack or the C stack
# runs out first) and leaves the interpreter usable; deep but bounded
# recursion (within the 2 KiB Python stack of a default run) works.


def down(n):
    return down(n + 1)


class Nest:
    def __init__(self):
        self.child = Nest()


class Loop:
    def __getattr__(self, name):
        return getattr(self, name + "x")


class SelfRepr:
    def __repr__(self):
        return repr(self)


for name, fun in [
    ("function", lambda: down(0)),
    ("__init__", Nest),
    ("__getattr__", lambda: Loop().a),
    ("__repr__", lambda: repr(SelfRepr())),
]:
    try:
        fun()
    except RuntimeError:
        print(name, "RuntimeError")


def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)


print(depth(20))


def ping(n):
    return "done" if n == 0 else pong(n - 1)


def pong(n):
    return ping(n)


print(ping(20))
