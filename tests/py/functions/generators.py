# Generator protocols: iteration, send, throw, close, yield from and return
# values.


def count_up(n):
    i = 0
    while i < n:
        yield i
        i += 1


print(list(count_up(4)), sum(count_up(5)))

# A new generator runs nothing until it is first resumed.
trace = []


def traced():
    trace.append("start")
    yield 1
    trace.append("end")


g = traced()
print(trace)
print(next(g), trace)
print(list(g), trace)


# send: the value becomes the result of the suspended yield.
def echo():
    received = []
    while True:
        x = yield len(received)
        if x is None:
            break
        received.append(x)
    return received


g = echo()
print(next(g), g.send("a"), g.send("b"))
try:
    g.send(None)
except StopIteration as e:
    print("StopIteration", e.value, e.args)


# return value: StopIteration carries it; a for loop ends silently.
def returns(v):
    yield 1
    return v


for x in returns(5):
    print("loop", x)
g = returns(5)
next(g)
try:
    next(g)
except StopIteration as e:
    print("value", e.value)
g = returns(None)
next(g)
try:
    next(g)
except StopIteration as e:
    print("value", e.value, e.args)

# next() after the end keeps raising StopIteration.
try:
    next(g)
except StopIteration as e:
    print("again", e.args)


# throw: raised at the suspended yield, where a handler may catch it.
def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            yield "caught " + str(e)


g = catcher()
print(next(g))
print(g.throw(ValueError("bad")))
print(next(g))
try:
    g.throw(KeyError("k"))
except KeyError as e:
    print("propagated", type(e).__name__, e.args)
# The generator finished with the exception.
print(list(g))

# throw with a class instantiates it.
g = catcher()
next(g)
print(g.throw(ValueError))


# close: GeneratorExit at the yield; finally blocks run.
def with_finally():
    try:
        yield 1
        yield 2
    finally:
        print("finally ran")


g = with_finally()
print(next(g))
print(g.close())
print(list(g))
# Closing a generator that has not started or has finished does nothing.
print(with_finally().close())
g = with_finally()
print(list(g))
print(g.close())


def swallow_exit():
    try:
        yield 1
    except GeneratorExit:
        print("got GeneratorExit")
    # falls off the end: close() is content


g = swallow_exit()
next(g)
print(g.close())


# yield from: values pass through, the sub-generator's return value is the
# result, and sends go to the innermost generator.
def inner():
    a = yield "i1"
    b = yield "i2"
    return (a, b)


def outer():
    result = yield from inner()
    yield "outer got " + repr(result)
    yield from [10, 20]
    return "done"


g = outer()
print(next(g), g.send("A"), g.send("B"))
print(list(g))
g = outer()
print(list(g))


def delegate_throw():
    try:
        yield from catcher()
    finally:
        print("outer finally")


g = delegate_throw()
print(next(g))
print(g.throw(ValueError("deep")))
g.close()


# yield from a generator that raises: the exception reaches the delegator.
def failing():
    yield 1
    raise IndexError("inner failure")


def relay():
    try:
        yield from failing()
    except IndexError as e:
        yield "relay caught " + str(e)


print(list(relay()))


# Generators as methods and with arguments of every kind.
class Tree:
    def __init__(self, value, *children):
        self.value = value
        self.children = children

    def walk(self, depth=0):
        yield (depth, self.value)
        for c in self.children:
            yield from c.walk(depth + 1)


t = Tree("a", Tree("b", Tree("c")), Tree("d"))
print(list(t.walk()))


def kw_gen(a, *args, sep="-", **kw):
    yield sep.join([str(a)] + [str(x) for x in args])
    for k in sorted(kw):
        yield k + "=" + str(kw[k])


print(list(kw_gen(1, 2, 3, sep="+", z=1, y=2)))

# Generator objects are their own iterators.
g = count_up(3)
print(iter(g) is g, type(g).__name__)


# Interleaved generators keep separate frames.
a = count_up(3)
b = count_up(3)
print([(next(a), next(b), next(b)) for _ in [0]], next(a))
