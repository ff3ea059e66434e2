# Differs from CPython: generators here have pend_throw(), and a throw()
# into a finished generator ends with StopIteration (a finished generator
# answers every resumption as having returned None) instead of raising the
# thrown exception.


def gen():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print("caught at yield", type(e).__name__, e.args)
        yield "after"


g = gen()
print(next(g))
print(g.pend_throw(ValueError("pending")))
print(next(g))

# The pending exception replaces the value sent in.
g = gen()
next(g)
g.pend_throw(ValueError)
print(g.send("ignored"))

# pend_throw returns what was pending before; None when nothing was.
g = gen()
next(g)
first = ValueError("first")
print(g.pend_throw(first))
print(g.pend_throw(KeyError("second")) is first)
try:
    next(g)
except KeyError as e:
    print("KeyError", e.args)

# On a new generator the pending exception is raised at its first opcode.
g = gen()
g.pend_throw(IndexError("at start"))
try:
    next(g)
except IndexError as e:
    print("IndexError", e.args)


# While running, a generator refuses pend_throw.
def self_pend():
    yield me.pend_throw(ValueError)


me = self_pend()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)

# throw() into a finished generator.
g = gen()
print(list(g))
try:
    g.throw(IndexError)
except StopIteration:
    print("StopIteration")
except IndexError:
    print("IndexError")
