# Set operations whose members' hashing or equality runs Python code that
# changes a set being worked on: each finishes on the sets as they then
# stand.


def attempt(name, fn):
    try:
        print(name, fn())
    except KeyError:
        print(name, "KeyError")  # (its text holds an address)
    except Exception as e:
        print(name, type(e).__name__, e)


class K:
    # Members that all collide, with an equality that empties `s` once
    # armed (building the sets may compare members too).
    armed = True

    def __hash__(self):
        return 1

    def __eq__(self, other):
        if K.armed:
            s.clear()
        return False


s = {K()}
s.add(K())
print("add after clear", len(s))

for name, fn in (
    ("in", lambda: K() in s),
    ("contains", lambda: s.__contains__(K())),
    ("discard", lambda: (s.discard(K()), len(s))),
    ("remove", lambda: s.remove(K())),
    ("add", lambda: (s.add(K()), len(s))),
    ("issubset", lambda: s.issubset([K()])),
    ("issuperset", lambda: s.issuperset([K(), K()])),
    ("isdisjoint", lambda: s.isdisjoint([K()])),
    ("union", lambda: len(s.union([K()]))),
    ("intersection", lambda: len(s.intersection([K(), 3]))),
    ("difference", lambda: len(s.difference([K()]))),
    # (what is left depends on which side the algorithm walks)
    ("symmetric_difference", lambda: type(s.symmetric_difference([K()])).__name__),
    ("update", lambda: (s.update([K(), K()]), len(s))),
    ("difference_update", lambda: (s.difference_update([K()]), len(s))),
    ("intersection_update", lambda: (s.intersection_update([K(), 3]), len(s))),
    ("symmetric_difference_update", lambda: (s.symmetric_difference_update([K()]), len(s))),
    ("== set", lambda: s == other),
    ("<= set", lambda: s <= other),
    ("frozenset in", lambda: K() in frozen),
):
    K.armed = False
    s = {K(), K(), 3}
    other = {K(), 3}
    frozen = frozenset(s)
    K.armed = True
    attempt(name, fn)
    print("  left", len(s))


# A member whose equality changes the other set of an operation.
class O:
    armed = False

    def __hash__(self):
        return 2

    def __eq__(self, other):
        if O.armed:
            t.clear()
        return False


for op in ("|", "&", "-", "^", "==", "<", "<=", ">", ">="):
    O.armed = False
    s = {O(), O(), 5}
    t = {O(), O(), 6}
    O.armed = True
    # (what ^ leaves depends on which side the algorithm walks)
    attempt("op " + op, lambda: eval("len(s %s t)" % op) if op in "|&-" else type(eval("s %s t" % op)).__name__)


# An equality that adds members, until the table has grown a few times.
class G:
    adds = 0
    busy = False  # adding compares the new member with these ones too

    def __hash__(self):
        return 3

    def __eq__(self, other):
        if G.adds < 40 and not G.busy:
            G.adds += 1
            G.busy = True
            s.add(G.adds * 1000)
            G.busy = False
        return False


s = {G()}
s.add(G())
print("grow", sum(1 for m in s if isinstance(m, G)), all(m % 1000 == 0 for m in s if isinstance(m, int)))


# A hash that changes the set before the member goes in.
class H:
    def __hash__(self):
        s.clear()
        return 4


s = {1, 2, 3}
s.add(H())
print("hash clears", len(s))
