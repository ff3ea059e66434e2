# Decorators (plain, with arguments, stacked, on methods and classes), lambdas and argument forms.
def trace(fn):
    def wrapper(*args, **kwargs):
        print("call", fn.__name__, args, sorted(kwargs.items()))
        result = fn(*args, **kwargs)
        print("result", result)
        return result
    return wrapper

@trace
def add(a, b=10):
    return a + b
add(1)
add(1, b=2)
add(b=3, a=4)

def repeat(times):
    def deco(fn):
        def run(*a):
            return [fn(*a) for _ in range(times)]
        return run
    return deco

@repeat(3)
def greet(name):
    return "hi " + name
print(greet("bo"))

def tag(label):
    def deco(fn):
        def inner():
            return "<%s>%s</%s>" % (label, fn(), label)
        return inner
    return deco

@tag("b")
@tag("i")
def text():
    return "x"
print(text())

registry = []
def register(cls):
    registry.append(cls.__name__)
    cls.registered = True
    return cls

@register
class Plugin:
    pass
print(registry, Plugin.registered)

call_counts = {}
def counted(fn):
    call_counts[fn.__name__] = 0
    def w(*a):
        call_counts[fn.__name__] += 1
        return fn(*a)
    return w

class Service:
    def __init__(self):
        self.log = []
    @counted
    def do(self, x):
        self.log.append(x)
        return x * 2
    @staticmethod
    @counted
    def helper(y):
        return -y
    @property
    def size(self):
        return len(self.log)

svc = Service()
print(svc.do(1), svc.do(2), svc.size, Service.helper(3), svc.helper(4), sorted(call_counts.items()))

decorate_with = lambda fn: (lambda *a: fn(*a) * 100)
@decorate_with
def small(v):
    return v
print(small(3))

def memo(fn):
    cache = {}
    def w(n):
        if n not in cache:
            cache[n] = fn(n)
        return cache[n]
    return w

@memo
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
print(fib(14), fib(16))

def append_default(x, acc=[]):
    acc.append(x)
    return acc
print(append_default(1), append_default(2), append_default(3, []))

def kwonly(a, *, b, c=3):
    return a, b, c
print(kwonly(1, b=2), kwonly(1, c=0, b=5))
for call in [lambda: kwonly(1, 2), lambda: kwonly(1), lambda: kwonly(1, b=1, d=2), lambda: add(), lambda: add(1, 2, 3),
             lambda: add(1, a=2)]:
    try:
        call()
    except TypeError:
        print("TypeError")

def everything(a, b=2, *rest, c, d=4, **extra):
    return a, b, rest, c, d, sorted(extra.items())
print(everything(1, c=3))
print(everything(1, 5, 6, 7, c=8, e=9, f=10))
print(everything(*[1, 2, 3], **{"c": 0, "z": 1}))

sq = lambda x: x * x
print(sq(7), (lambda *a: len(a))(1, 2, 3), (lambda **k: sorted(k))(b=1, a=2), (lambda a, b=2: a * b)(4))
print(list(map(lambda p: p[0] + p[1], [(1, 2), (3, 4)])), sorted([3, 1, 2], key=lambda v: -v))
compose = lambda f, g: lambda x: f(g(x))
print(compose(sq, lambda v: v + 1)(3))
print(next((lambda: (yield 1))()))

def is_even(n):
    return True if n == 0 else is_odd(n - 1)
def is_odd(n):
    return False if n == 0 else is_even(n - 1)
print(is_even(20), is_odd(17))

def ackermann(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ackermann(m - 1, 1)
    return ackermann(m - 1, ackermann(m, n - 1))
print(ackermann(2, 3))

def permutations(items):
    if len(items) <= 1:
        return [items]
    out = []
    for i in range(len(items)):
        for p in permutations(items[:i] + items[i + 1:]):
            out.append(items[i:i + 1] + p)
    return out
print(permutations([1, 2, 3]), len(permutations(list(range(5)))))

def hanoi(n, a="A", b="B", c="C"):
    return [] if n == 0 else hanoi(n - 1, a, c, b) + [(a, c)] + hanoi(n - 1, b, a, c)
print(len(hanoi(8)), hanoi(2))

def flatten(x):
    return [y for item in x for y in (flatten(item) if isinstance(item, list) else [item])]
print(flatten([1, [2, [3, [4, []]], 5], [[6]]]))
print(fib.__name__, text.__name__)
