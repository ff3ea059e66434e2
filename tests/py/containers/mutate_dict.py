# Dict operations whose key hashing or equality runs Python code that
# changes the dict being worked on: each finishes on the dict as it then
# stands, as CPython does.


def attempt(name, fn):
    try:
        print(name, fn())
    except KeyError:
        print(name, "KeyError")  # (its text holds an address)
    except Exception as e:
        print(name, type(e).__name__, e)


class K:
    # Keys that all collide, with an equality that empties the dict.
    def __hash__(self):
        return 1

    def __eq__(self, other):
        d.clear()
        return False


d = {K(): 1}
d[K()] = 2
print("store after clear", len(d), list(d.values()))

for name, fn in (
    ("get", lambda: d.get(K(), "none")),
    ("in", lambda: K() in d),
    ("subscr", lambda: d[K()]),
    ("pop", lambda: d.pop(K(), "none")),
    ("pop missing", lambda: d.pop(K())),
    ("setdefault", lambda: (d.setdefault(K(), 5), len(d))),
    ("del", lambda: d.__delitem__(K())),
    ("keys in", lambda: K() in d.keys()),
):
    d = {K(): 1, K(): 2, 3: 4}
    attempt(name, fn)
    print("  left", len(d))


# An equality that adds keys, until the table has grown a few times.
class G:
    adds = 0

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if G.adds < 40:
            G.adds += 1
            d[G.adds * 1000] = G.adds
        return False


d = {G(): 0}
d[G()] = 1
# (how often the equality runs depends on the table's layout)
vals = list(d.values())
print("grow", vals.count(0), vals.count(1), all(d[k] == k // 1000 for k in d if isinstance(k, int)))


# A hash that changes the dict before the key goes in.
class H:
    def __init__(self, n):
        self.n = n

    def __hash__(self):
        d.clear()
        return self.n

    def __eq__(self, other):
        return isinstance(other, H) and other.n == self.n


d = {1: 1, 2: 2}
d[H(3)] = 3
print("hash clears", len(d))


# Equality between dicts whose values' equality changes either dict.
class V:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.clear()
        return True


for which in ("left", "right"):
    a = {i: i for i in range(8)}
    b = {i: i for i in range(8)}
    a[0] = V(a if which == "left" else b)
    b[0] = V(a if which == "left" else b)
    attempt("== " + which, lambda: a == b)

# Printing keys whose repr empties the dict.


class R:
    def __repr__(self):
        d.clear()
        return "R"


d = {R(): 1}
print(d)

# update from a dict whose keys' equality changes the target.
d = {K(): 1}
e = {K(): 2, K(): 3}
d.update(e)
print("update", len(d) <= 3)
