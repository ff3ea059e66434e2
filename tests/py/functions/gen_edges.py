# Generators: close and throw through yield from, delegation to plain iterators, yields in handlers, finally returns.
def inner():
    try:
        yield 1
        yield 2
    except GeneratorExit:
        print("inner exit")
        raise
    finally:
        print("inner finally")

def outer():
    try:
        yield from inner()
    finally:
        print("outer finally")

g = outer()
next(g)
g.close()

def inner2():
    try:
        yield "a"
    except KeyError:
        yield "inner handled"
    return "ret"

def outer2():
    r = yield from inner2()
    yield r

g = outer2()
print(next(g), g.throw(KeyError), next(g))

class It:
    def __init__(self):
        self.i = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.i += 1
        if self.i > 2:
            raise StopIteration
        return self.i

def deleg():
    yield from It()
    return "done"
print(list(deleg()))
g = deleg()
next(g)
try:
    g.send(5)
except (AttributeError, TypeError) as e:
    print("send to plain iterator", type(e).__name__)

def gen_in_except():
    try:
        raise ValueError("x")
    except ValueError:
        yield "in except"
        yield "still in except"
print(list(gen_in_except()))

def gen_ret_value():
    yield 1
    return [1, 2]
g = gen_ret_value()
next(g)
try:
    next(g)
except StopIteration as e:
    print("value", e.value)

def sub():
    return (yield)
def top():
    v = yield from sub()
    print("sub returned", v)
    yield v
g = top()
next(g)
print(g.send("hello"))

def throw_type():
    try:
        yield
    except ValueError as e:
        print("got", type(e).__name__, e.args)
        yield "after"
g = throw_type()
next(g)
print(g.throw(ValueError))

def infinite():
    n = 0
    while True:
        n += 1
        yield n
import_gen = infinite()
print([next(import_gen) for _ in range(5)])
print(list(zip(infinite(), "abc")))

def gen_finally_return():
    try:
        yield 1
    finally:
        return "from finally"
g = gen_finally_return()
next(g)
try:
    next(g)
except StopIteration as e:
    print("finally return", e.value)

def gen_close_then_send():
    yield 1
g = gen_close_then_send()
g.close()
try:
    g.send(None)
except StopIteration:
    print("closed gen StopIteration")

def yield_expr_in_call():
    print("got", (yield 1), (yield 2))
g = yield_expr_in_call()
next(g); g.send("x")
try:
    g.send("y")
except StopIteration:
    pass

def gen_uses_outer(n):
    def helper(k):
        return k * n
    for i in range(3):
        yield helper(i)
print(list(gen_uses_outer(4)))
def nested_gens():
    def inner(k):
        for j in range(k):
            yield j
    for i in range(3):
        yield list(inner(i))
print(list(nested_gens()))
gen = (x for x in range(3))
print(type(gen).__name__ == type(infinite()).__name__)
