# Generator send/throw/close, yield from delegation and return values.
def echo():
    received = []
    try:
        while True:
            v = yield len(received)
            received.append(v)
    except GeneratorExit:
        print("closing with", received)
        raise

g = echo()
print(next(g))
print(g.send("a"), g.send("b"))
g.close()
g.close()
try:
    next(g)
except StopIteration:
    print("exhausted after close")

def accumulate():
    total = 0
    while True:
        v = yield total
        if v is None:
            return total
        total += v

g = accumulate()
next(g)
for n in [1, 2, 3]:
    g.send(n)
try:
    g.send(None)
except StopIteration as e:
    print("returned", e.value, e.args)

def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            print("caught in gen", e.args)
            yield "recovered"

g = catcher()
print(next(g))
print(g.throw(ValueError("boom")))
print(next(g))
try:
    g.throw(KeyError("k"))
except KeyError as e:
    print("propagated", e.args)
try:
    next(g)
except StopIteration:
    print("dead after uncaught throw")

def fresh():
    yield 1
g = fresh()
try:
    g.throw(TypeError("before start"))
except TypeError as e:
    print("unstarted throw", e.args)

g = fresh()
try:
    g.send(5)
except TypeError:
    print("send non-None to new generator: TypeError")

def inner():
    x = yield "i1"
    print("inner got", x)
    yield "i2"
    return "inner result"

def outer():
    r = yield from inner()
    print("outer got", r)
    yield from [10, 20]
    yield from range(2)
    return "outer done"

g = outer()
print(next(g))
print(g.send("sent"))
print(list(g))

def delegating_throw():
    try:
        yield from catcher()
    finally:
        print("outer finally")
g = delegating_throw()
print(next(g))
print(g.throw(ValueError("through yield from")))
g.close()

def ignores_exit():
    try:
        yield 1
    except GeneratorExit:
        yield 2
g = ignores_exit()
next(g)
try:
    g.close()
except RuntimeError:
    print("RuntimeError: generator ignored GeneratorExit")

def close_return():
    try:
        yield 1
    finally:
        print("finally on close")
g = close_return()
next(g)
print(g.close())

def countdown(n):
    while n > 0:
        yield n
        n -= 1
print(list(countdown(4)), sum(countdown(100)))
it = countdown(3)
print(iter(it) is it, next(it), next(it), next(it), next(it, "end"))

def gen_with_return_in_loop():
    for i in range(10):
        if i == 3:
            return
        yield i
print(list(gen_with_return_in_loop()))

def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(15)])

def chain(*its):
    for it in its:
        yield from it
print(list(chain("ab", [1], (), range(2))))

def running():
    yield g2.send(None)
g2 = running()
try:
    next(g2)
except ValueError:
    print("ValueError: generator already executing")

def stop_inside():
    yield 1
    raise StopIteration("x")
try:
    list(stop_inside())
except RuntimeError as e:
    print("RuntimeError from StopIteration in generator")

def gen_exp_value():
    x = yield
    y = yield x * 2
    yield x + y
g = gen_exp_value()
next(g)
print(g.send(5), g.send(7))
