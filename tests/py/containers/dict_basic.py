# Dicts. A plain dict iterates in table order, so everything printed here
# either has one entry or goes through sorted().
d = {}
print(d, len(d), bool(d))
d = {"a": 1}
print(d, len(d), bool(d), d["a"])
d = dict(a=1, b=2)
print(sorted(d.items()), sorted(d), sorted(d.keys()), sorted(d.values()))
d = dict([(1, 2), [3, 4]], x=5)
print(sorted(d.items(), key=str))
d = dict({"k": "v"})
print(d)

d = {}
for i in range(50):
    d[i] = i * i
print(len(d), d[7], d[49], 50 in d, 3 in d, sum(d.values()), sum(d))
for i in range(0, 50, 2):
    del d[i]
print(len(d), sorted(d)[:5], d.get(4), d.get(5), d.get(4, "none"))
print(d.setdefault(5, "x"), d.setdefault(6, "y"), d.setdefault(8), d[6], d[8])
print(d.pop(5), d.pop(100, "dflt"), 5 in d)
d.clear()
print(d)

e = {"only": 1}
print(e.popitem(), e)
e.update({"a": 1}, b=2)
e.update([("c", 3)])
e.update(d=4)
e.update(e)
print(sorted(e.items()))
f = e.copy()
f["z"] = 26
print(len(e), len(f), f == e, e == e.copy(), {"a": 1} == {"a": 2}, {1: 2} != {1: 2})
print(sorted(dict.fromkeys(["p", "q"]).items()), sorted(dict.fromkeys((1, 2), 0).items()))
print({"x": 1} | {"y": 2} == {"x": 1, "y": 2})
g = {"x": 1}
g |= {"x": 5, "w": 0}
print(sorted(g.items()))

# Views are live.
h = {"a": 1}
ks, vs, its = h.keys(), h.values(), h.items()
h["b"] = 2
print(len(ks), len(vs), len(its), "b" in ks, "c" in ks, sorted(vs), sorted(its))
print(h.keys(), {1: "one"}.values(), {1: "one"}.items())
print({i: str(i) for i in range(3)} == {0: "0", 1: "1", 2: "2"})

# Keys of several kinds.
m = {1: "int", "1": "str", (1,): "tuple", None: "none", True: "bool"}
print(len(m), m[1], m["1"], m[(1,)], m[None])

for bad in (lambda: {}["a"], lambda: {}.popitem(), lambda: {}.pop(1), lambda: dict([(1, 2, 3)]),
            lambda: dict([(1,)]), lambda: {[]: 1}, lambda: {} < {}, lambda: hash({})):
    try:
        bad()
    except (KeyError, ValueError, TypeError) as exc:
        print(type(exc).__name__)
try:
    del g["nope"]
except KeyError:
    print("KeyError")
