# .exp: CPython's own OrderedDict crashes on some of these, so the expected output is written out.
# OrderedDict (a dense table searched in order) with keys whose equality
# changes it during lookups and comparisons.
from collections import OrderedDict


class K:
    def __init__(self, n):
        self.n = n

    def __hash__(self):
        return 1

    def __eq__(self, other):
        od.clear()
        return False


od = OrderedDict()
od[K(1)] = 1
od[K(2)] = 2
print("store after clear", len(od), list(od.values()))
od = OrderedDict([(K(1), 1), (3, 3)])
print("get", od.get(K(0), "none"), len(od))
od = OrderedDict([(K(1), 1), (3, 3)])
try:
    od.pop(K(0))
except KeyError:
    print("pop KeyError", len(od))


class Drop:
    # Removes the entry after it, so the later entries move down.
    busy = False

    def __hash__(self):
        return 2

    def __eq__(self, other):
        if not Drop.busy:
            Drop.busy = True
            if "a" in od:
                del od["a"]
            Drop.busy = False
        return False


od = OrderedDict([(Drop(), 0), ("a", 1), ("b", 2), ("c", 3)])
print("shifting", od.get("c"), od.get("zz", "missing"), list(od.values()))


class V:
    def __eq__(self, other):
        b.clear()
        return True


a = OrderedDict([(1, V()), (2, 2), (3, 3)])
b = OrderedDict([(1, V()), (2, 2), (3, 3)])
print("== shrinking", a == b)
