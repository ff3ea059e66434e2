# A list changed by its key function or by a comparison while it is being
# sorted: the sort raises ValueError and the list keeps the items it had
# (in some order); nothing put in meanwhile stays.


def attempt(name, fn):
    try:
        fn()
        print(name, "ok")
    except Exception as e:
        print(name, type(e).__name__, e)


L = list(range(20))


def k_extend(x):
    L.extend(range(10))
    return -x


attempt("extend in key", lambda: L.sort(key=k_extend))
print(len(L), sorted(L) == list(range(20)))


def k_clear(x):
    L.clear()
    return x


attempt("clear in key", lambda: L.sort(key=k_clear))
print(sorted(L) == list(range(20)))


def k_append_pop(x):
    L.append(x)
    L.pop()
    return x


attempt("append and pop in key", lambda: L.sort(key=k_append_pop))
print(sorted(L) == list(range(20)))

# What the key function sees: an empty list, which it may even sort.
seen = []


def k_look(x):
    seen.append(len(L))
    L.sort()
    return x


L.sort(key=k_look, reverse=True)
print(L == list(range(19, -1, -1)), set(seen))


class Lt:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        M.insert(0, Lt(-1))
        M[:] = []
        return self.v < other.v


M = [Lt(i) for i in (5, 3, 9, 1, 7)]
attempt("insert in __lt__", lambda: M.sort())
print(sorted(m.v for m in M))


# A key that raises: the items are back in the list.
def k_raise(x):
    if x == 7:
        raise KeyError(x)
    return x


N = list(range(10))
attempt("key raises", lambda: N.sort(key=k_raise))
print(sorted(N) == list(range(10)))


# A key that both changes the list and raises: its own exception wins.
def k_both(x):
    N.append(x)
    raise ZeroDivisionError("key")


attempt("change and raise", lambda: N.sort(key=k_both))
print(sorted(N) == list(range(10)))

# sorted() sorts its own copy: the source may change freely.
src = [4, 2, 8, 6]


def k_src(x):
    src.append(x)
    return x


print(sorted(src, key=k_src), len(src) > 4)

# Subclass of list.


class Sub(list):
    pass


S = Sub([3, 1, 2])


def k_sub(x):
    S.append(0)
    return x


attempt("subclass", lambda: S.sort(key=k_sub))
print(sorted(S))
