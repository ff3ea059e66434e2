# all, any, sum, min, max, sorted, enumerate, zip, map, filter, reversed,
# iter and next over tables of arguments.
def show(label, f):
    try:
        print(label, "->", repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)

for seq in ([], [0], [1], [1, 0, 1], [1, 2, 3], "", "abc", (None,)):
    show("all %r" % (seq,), lambda: all(seq))
    show("any %r" % (seq,), lambda: any(seq))

# Both stop at the first item that decides.
def noisy(values):
    for v in values:
        print("  yield", v)
        yield v
print(all(noisy([True, False, True])))
print(any(noisy([0, 0, 2, 3])))

show("sum ints", lambda: sum([1, 2, 3]))
show("sum start", lambda: sum((1, 2), 10))
show("sum empty", lambda: sum([]))
show("sum lists", lambda: sum([[1], [2]], []))
show("sum bad", lambda: sum([1, "a"]))
show("sum gen", lambda: sum(noisy([1, 2])))

show("max list", lambda: max([3, 9, 4]))
show("max args", lambda: max(3, 9, 4))
show("min args", lambda: min(3, -9, 4))
show("max key first wins", lambda: max([-3, 3, 2], key=abs))
show("min key first wins", lambda: min([3, -3, 4], key=abs))
show("max empty", lambda: max([]))
show("max empty default", lambda: max([], default=0))
show("min default unused", lambda: min([5], default=0))
show("max str", lambda: max("hello"))
show("max tuples", lambda: max([(1, 2), (1, 3), (0, 9)]))
show("max mixed", lambda: max([1, "a"]))
show("max none", lambda: max())
show("max gen", lambda: max(noisy([3, 1, 2])))

show("sorted", lambda: sorted([3, 1, 2]))
show("sorted reverse", lambda: sorted([3, 1, 2], reverse=True))
show("sorted key", lambda: sorted(["bb", "a", "ccc"], key=len))
show("sorted str", lambda: sorted("hello"))
show("sorted tuple", lambda: sorted((5, 4)))
show("sorted positional key", lambda: sorted([3, 1], None))
show("sorted mixed", lambda: sorted([1, "a"]))
data = [2, 1]
print(sorted(data), data)

show("enumerate", lambda: list(enumerate("abc")))
show("enumerate start", lambda: list(enumerate("abc", 5)))
show("enumerate start kw", lambda: list(enumerate("ab", start=-1)))
show("enumerate none", lambda: enumerate())
show("enumerate int", lambda: enumerate(5))
show("zip", lambda: list(zip("abc", [1, 2])))
show("zip three", lambda: list(zip(range(3), "xyz", (True, False, None))))
show("zip one", lambda: list(zip([1, 2])))
show("zip none", lambda: list(zip()))
show("zip bad", lambda: zip(1))
show("map", lambda: list(map(abs, [-1, 2, -3])))
show("map two", lambda: list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])))
show("map none", lambda: map(abs))
show("filter", lambda: list(filter(lambda x: x % 2, range(10))))
show("filter none", lambda: list(filter(None, [0, 1, "", "x", [], [0]])))
show("reversed list", lambda: list(reversed([1, 2, 3])))
show("reversed tuple", lambda: list(reversed((1, 2))))
show("reversed str", lambda: list(reversed("abc")))
show("reversed range", lambda: list(reversed(range(4))))
show("reversed empty", lambda: list(reversed([])))
show("reversed int", lambda: reversed(5))

class Seq:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return i * 10
show("reversed seq", lambda: list(reversed(Seq())))

class Own:
    def __reversed__(self):
        return iter("own")
show("reversed own", lambda: list(reversed(Own())))

it = iter([1, 2])
show("next", lambda: next(it))
show("next", lambda: next(it))
show("next end", lambda: next(it))
show("next default", lambda: next(it, "done"))
show("next not iterator", lambda: next([1]))
show("iter int", lambda: iter(5))

def g():
    yield 1
    return 7
gi = g()
next(gi)
try:
    next(gi)
except StopIteration as e:
    print("stop value", e.value)

for it in (enumerate([1]), zip([1]), map(abs, [1]), filter(None, [1])):
    print(iter(it) is it)
