# Argument binding over a table of signatures and calls: each call prints
# the bound values, or the name of the exception it raises.


def f_pos(a, b):
    return (a, b)


def f_def(a, b=1):
    return (a, b)


def f_defs(a, b=2, c=3):
    return (a, b, c)


def f_star(a, *rest):
    return (a, rest)


def f_kwonly(*, k):
    return (k,)


def f_kwonly_def(a, *, k=7, m):
    return (a, k, m)


def f_all(a, b=2, *c, d, e=5, **g):
    return (a, b, c, d, e, sorted(g.items()))


def f_kwargs(a, **kw):
    return (a, sorted(kw.items()))


def f_three(a, b, c):
    return (a, b, c)


def f_none():
    return ()


cases = [
    (f_pos, (1, 2), {}),
    (f_pos, (1,), {"b": 2}),
    (f_pos, (), {"b": 2, "a": 1}),
    (f_pos, (1, 2, 3), {}),
    (f_pos, (1,), {}),
    (f_pos, (1,), {"a": 2}),
    (f_pos, (1, 2), {"c": 3}),
    (f_def, (5,), {}),
    (f_def, (), {}),
    (f_def, (5, 6), {}),
    (f_def, (5, 6, 7), {}),
    (f_def, (), {"a": 9}),
    (f_defs, (1,), {"c": 30}),
    (f_defs, (1,), {"b": 20}),
    (f_defs, (), {"c": 30}),
    (f_star, (1,), {}),
    (f_star, (1, 2, 3), {}),
    (f_star, (), {}),
    (f_star, (1,), {"rest": 2}),
    (f_kwonly, (), {"k": 1}),
    (f_kwonly, (), {}),
    (f_kwonly, (), {"j": 1}),
    (f_kwonly, (1,), {}),
    (f_kwonly_def, (1,), {"m": 2}),
    (f_kwonly_def, (1,), {"m": 2, "k": 3}),
    (f_kwonly_def, (1,), {"k": 3}),
    (f_kwonly_def, (1, 2), {"m": 3}),
    (f_all, (1,), {"d": 4}),
    (f_all, (1, 20, 30, 40), {"d": 4, "z": 26, "e": 50}),
    (f_all, (), {"a": 1, "d": 4, "x": 0}),
    (f_all, (1,), {}),
    (f_all, (1,), {"d": 4, "a": 2}),
    (f_kwargs, (1,), {"x": 1, "y": 2}),
    (f_kwargs, (), {"x": 1}),
    (f_kwargs, (1,), {"a": 1}),
    (f_three, (), {"c": 3}),
    (f_three, (1,), {"c": 3}),
    (f_none, (), {}),
    (f_none, (1,), {}),
    (f_none, (), {"x": 1}),
]

for fun, args, kwargs in cases:
    try:
        print(fun.__name__, args, sorted(kwargs.items()), "->", fun(*args, **kwargs))
    except Exception as e:
        print(fun.__name__, args, sorted(kwargs.items()), "->", type(e).__name__)


# Defaults are evaluated once, when the def runs.
def make(n):
    def g(x=n, *, y=n * 2):
        return x + y

    return g


g1 = make(1)
g2 = make(10)
print(g1(), g2(), g1(100), g2(y=0))


# A mutable default is shared between calls.
def acc(x, into=[]):
    into.append(x)
    return len(into)


print(acc(1), acc(2), acc(3, []), acc(4))

# Calls with * and ** expansions from various iterables and mappings.
print(f_three(*range(3)))
def doubled(n):
    for x in range(n):
        yield x * 2


print(f_three(*doubled(3)))
print(f_three(1, *[2], **{"c": 3}))
print(f_all(*[1, 2, 3], **{"d": 4, "q": 5}))


class Mapping:
    def keys(self):
        return ["b", "c"]

    def __getitem__(self, k):
        return k.upper()


print(f_three(1, **Mapping()))

# Many arguments: more than the small fixed forms.
def many(a, b, c, d, e, f, g, h, i, j):
    return a + b + c + d + e + f + g + h + i + j


print(many(*range(10)), many(0, 1, 2, 3, 4, 5, 6, 7, j=9, i=8))


# Recursion binds a new frame each time.
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


print(fact(10), fact(20))
