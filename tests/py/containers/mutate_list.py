# Searches, comparisons and index conversions that run Python code which
# changes the list being worked on: each finishes on the list as it then
# stands, or raises as CPython does.


def attempt(name, fn):
    try:
        print(name, fn())
    except (ValueError, IndexError) as e:
        # (the messages of a failed search and a bad index are the firmware's own)
        print(name, type(e).__name__)
    except Exception as e:
        print(name, type(e).__name__, e)


class Clear:
    # Equality that empties the list under test.
    def __eq__(self, other):
        L.clear()
        return False


class Grow:
    # Equality that lengthens the list under test, the first time only.
    done = False

    def __eq__(self, other):
        if not self.done:
            self.done = True
            L.extend(range(100))
        return False


for make in (Clear, Grow):
    L = [1] * 10
    attempt(make.__name__ + " count", lambda: L.count(make()))
    L = [1] * 10
    attempt(make.__name__ + " index", lambda: L.index(make()))
    L = [1] * 10
    attempt(make.__name__ + " index range", lambda: L.index(make(), 2, 8))
    L = [1] * 10
    attempt(make.__name__ + " remove", lambda: L.remove(make()))
    L = [1] * 10
    attempt(make.__name__ + " in", lambda: make() in L)
    L = [1] * 3
    attempt(make.__name__ + " tuple count", lambda: (1, 1, 1).count(make()))


# remove: the item found is gone even when the equality shortened the list.
class ClearTrue:
    def __eq__(self, other):
        L.clear()
        return True


L = [1, 2, 3]
attempt("remove then clear", lambda: (L.remove(ClearTrue()), L)[1])
L = [5, 6, 7]
attempt("index found then clear", lambda: (L.index(ClearTrue()), L))


# Comparisons item by item, with an equality that empties either list.
class Shrink:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.clear()
        return True

    def __lt__(self, other):
        return True

    def __hash__(self):
        return 0


for op in ("==", "!=", "<", "<=", ">", ">="):
    for side in ("left", "right"):
        A = [0] * 8
        B = [0] * 8
        target = A if side == "left" else B
        A[0] = Shrink(target)
        B[0] = Shrink(target)
        attempt("cmp %s %s" % (op, side), lambda: eval("A %s B" % op))
        A = [1, 2, 3]
        B = [1, 2, 3, 4]
        A[1] = Shrink(B)
        attempt("shorter %s %s" % (op, side), lambda: eval("A %s B" % op))

# A tuple of lists compares its lists, which shrink under it.
A = [Shrink(None), 1, 2]
B = [Shrink(None), 1, 2]
A[0].target = A
B[0].target = A
attempt("tuple holding lists", lambda: (A, 1) == (B, 1))


# An index whose conversion changes the list, in every place an index is
# converted (the firmware converts through __int__).
class Idx:
    def __init__(self, v, action):
        self.v = v
        self.action = action

    def __index__(self):
        self.action()
        return self.v

    __int__ = __index__


def empty():
    L.clear()


def grow():
    L.extend(range(50))


def set_item(i):
    L[i] = 0
    return L


def del_item(i):
    del L[i]
    return L


def set_slice(i):
    L[0:i] = [7, 7]
    return L


def del_slice(i):
    del L[1:i]
    return L


for name, fn in (
    ("get", lambda i: L[i]),
    ("set", set_item),
    ("del", del_item),
    ("pop", lambda i: L.pop(i)),
    ("insert", lambda i: (L.insert(i, "x"), len(L))[1]),
    ("slice get", lambda i: L[i:]),
    ("slice to", lambda i: L[:i]),
    ("slice step", lambda i: L[::i]),
    ("slice set", set_slice),
    ("slice del", del_slice),
    ("repeat", lambda i: L * i),
):
    for act in (empty, grow):
        L = list(range(10))
        attempt("%s %s" % (name, act.__name__), lambda: fn(Idx(5, act)))
        L = list(range(10))
        attempt("%s %s neg" % (name, act.__name__), lambda: fn(Idx(-2, act)))


# Building a list from an iterator that changes it.
def gen_clear():
    for i in range(5):
        L.clear()
        yield i


L = [9, 9, 9]
L.extend(gen_clear())
print("extend from gen", L)
L = [9, 9, 9]
L[1:2] = list(gen_clear())
print("slice from gen", L)
L = [9, 9, 9]
L += gen_clear()
print("iadd from gen", L)

# enumerate, zip, min, max and sum over lists that change under them.
L = list(range(6))
out = []
for i, x in enumerate(L):
    out.append(x)
    if i == 1:
        L.clear()
print("enumerate", out)
L = list(range(6))
M = list(range(6))
out = []
for a, b in zip(L, M):
    out.append(a + b)
    M.pop()
print("zip", out)
for cut in (1, 3):
    L = list(range(6))
    out = []
    for x in reversed(L):
        out.append(x)
        del L[-cut:]
    print("reversed", cut, out, L)


def key_clear(x):
    L.clear()
    return x


L = [3, 1, 2]
attempt("max key", lambda: max(L, key=key_clear))
L = [3, 1, 2]
attempt("min key", lambda: min(L, key=key_clear))


class AddClear:
    def __init__(self, v):
        self.v = v

    def __radd__(self, other):
        L.clear()
        return other + self.v


L = [AddClear(1), AddClear(2), AddClear(3)]
attempt("sum", lambda: sum(L))


# Printing items whose repr empties the list.
class Rep:
    def __repr__(self):
        L.clear()
        return "r"


L = [Rep(), Rep(), Rep()]
print(repr(L))
