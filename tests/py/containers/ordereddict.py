# OrderedDict keeps insertion order. Its repr is left out: CPython's form
# changed between versions.
from collections import OrderedDict

o = OrderedDict()
o["z"] = 1
o["a"] = 2
o["m"] = 3
print(list(o), list(o.keys()), list(o.values()), list(o.items()))
o["a"] = 20
print(list(o.items()))
del o["z"]
o["z"] = 0
print(list(o.items()))
print(o.popitem(), list(o.items()))
o.move_to_end("a")
print(list(o))
o.move_to_end("a", last=False)
print(list(o))
o.move_to_end("m", False)
print(list(o))
p = OrderedDict(b=1)
p.update([("c", 2), ("a", 3)])
print(list(p.items()))
print(OrderedDict(a=1) == {"a": 1})
print(OrderedDict([("a", 1), ("b", 2)]) == OrderedDict([("b", 2), ("a", 1)]))
print(OrderedDict([("a", 1), ("b", 2)]) == OrderedDict([("a", 1), ("b", 2)]))
q = p.copy()
q["d"] = 4
print(type(q).__name__, list(q), list(p))
print(list(OrderedDict.fromkeys("xyz", 0).items()))
try:
    o.move_to_end("nope")
except KeyError:
    print("KeyError")
try:
    OrderedDict().popitem()
except KeyError:
    print("KeyError")
