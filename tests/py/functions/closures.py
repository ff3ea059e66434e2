# Closures and cells: capture by variable (not by value), loops, nonlocal,
# parameters captured by inner functions, several levels of nesting.


def counter():
    n = 0

    def inc(by=1):
        nonlocal n
        n += by
        return n

    return inc


c1 = counter()
c2 = counter()
print(c1(), c1(), c1(5), c2(), c1())

# Late binding: every closure made in the loop sees the last value.
fs = []
for i in range(4):
    fs.append(lambda: i)
print([f() for f in fs])

# Binding per iteration through a default or a factory.
fs = [lambda i=i: i for i in range(4)]
print([f() for f in fs])


def make_adder(k):
    return lambda x: x + k


adders = [make_adder(k) for k in range(3)]
print([a(10) for a in adders])


# A parameter captured by an inner function starts with the argument value.
def outer(a, b=2, *args, **kw):
    def inner():
        return (a, b, args, sorted(kw.items()))

    return inner


print(outer(1)(), outer(1, 3, 4, x=5)())


# Three levels: the innermost reaches the outermost variable.
def level1():
    x = "one"

    def level2():
        y = "two"

        def level3():
            return x + "-" + y

        return level3

    return level2()


print(level1()())


# The enclosing function may change the variable after the closure is made.
def late():
    v = 1

    def get():
        return v

    v = 2
    r1 = get()
    v = 3
    return r1, get()


print(late())


# Two closures share one cell.
def pair():
    s = []

    def push(x):
        s.append(x)

    def total():
        return sum(s)

    return push, total


push, total = pair()
for k in range(5):
    push(k)
print(total())


# A closed-over variable read before it is bound.
def early():
    def get():
        return z

    try:
        get()
    except NameError:
        print("NameError")
    z = 1
    return get()


print(early())


# Closures in comprehensions over closures.
def grid(n):
    return [[(lambda r=r, c=c: r * n + c) for c in range(n)] for r in range(n)]


print([[f() for f in row] for row in grid(3)])


# Generators close over variables too.
def gen_closure(limit):
    def gen():
        for q in range(limit):
            yield q * limit

    return gen


print(list(gen_closure(3)()))

# The name of a closure is that of its function.
print(make_adder(1).__name__, counter().__name__)


def named_inner():
    def some_name():
        pass

    return some_name


print(named_inner().__name__)
