# List, dict, set and tuple methods, slicing with negative and stepped bounds, sorting with keys.
l = [5, 3, 8]
l.append(1); l.extend([9, 2]); l.insert(0, 7); l.insert(-1, 4); l.insert(100, 6)
print(l, l.index(8), l.count(3), l.pop(), l.pop(0), l.pop(-2), l)
l.remove(3)
l.reverse()
print(l, l.copy() == l, l.copy() is l, len(l))
l.sort()
print(l)
l.sort(key=lambda v: -v)
print(l)
l.clear()
print(l)
for bad in [lambda: [].pop(), lambda: [1].remove(2), lambda: [1].index(5), lambda: [][0]]:
    try:
        bad()
    except (IndexError, ValueError) as e:
        print(type(e).__name__)
s = list(range(10))
for sl in [(None, None, None), (2, 5, None), (-3, None, None), (None, -3, None), (None, None, 2), (None, None, -1),
           (8, 2, -2), (-1, -5, -1), (100, None, None), (-100, 3, None), (5, 1, None), (1, 9, 3), (None, None, -4)]:
    print(sl, s[slice(*sl)], list(range(10)[slice(*sl)]), tuple(s)[slice(*sl)] if sl[2] is None else "")
t = s[:]
t[2:5] = [0]
print(t)
t[1:1] = [7, 7]
print(t)
t[-2:] = []
print(t, s[::-1][:3])
print([1, 2] * 2, [[0] * 2] * 2, [1, 2] + [3], [3, 1] < [3, 2], [1] == [1], 2 in [1, 2])
grid = [[0] * 3 for _ in range(2)]
grid[0][1] = 5
print(grid)

d = {"b": 2, "a": 1}
d["c"] = 3
d.update({"d": 4}, e=5)
d.update([("f", 6)])
print(sorted(d.items()), d.get("a"), d.get("z"), d.get("z", 0), "a" in d, "z" not in d, len(d))
print(d.pop("a"), d.pop("zz", "dflt"), d.setdefault("b", 99), d.setdefault("g", 7), sorted(d))
one = {"only": 1}
print(one.popitem(), one, len(d))
print(sorted(d.keys()), sorted(d.values()), sorted(d.items())[0], list({}.items()))
print(sorted(dict.fromkeys("abc", 0).items()), dict(a=1, b=2) == {"b": 2, "a": 1}, {1: "x"} != {1: "y"})
e = d.copy()
e["new"] = 1
print("new" in d, "new" in e)
keys = d.keys()
print(len(keys), "b" in keys, 7 in d.values())
for bad in [lambda: {}["x"], lambda: {}.pop("x"), lambda: {}.popitem()]:
    try:
        bad()
    except KeyError:
        print("KeyError")
dd = {}
for word in "the cat and the hat and the bat".split():
    dd[word] = dd.get(word, 0) + 1
print(sorted(dd.items(), key=lambda kv: (-kv[1], kv[0])))
nested = {"x": {"y": [1, {"z": 2}]}}
print(nested["x"]["y"][1]["z"], {(1, 2): "tuple key"}[(1, 2)], {None: 1, True: 2}[True])
d.clear()
print(d)

st = {3, 1, 2}
st.add(4); st.add(1); st.discard(10); st.discard(3); st.remove(2)
print(sorted(st), len(st), 4 in st)
a, b = {1, 2, 3}, {2, 3, 4}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b), a <= b, {2} < a, a >= {1}, a.isdisjoint({9}))
print(sorted(a.union([9])), sorted(a.intersection([1, 9])), sorted(a.difference([1])), sorted(a.symmetric_difference([1, 9])),
      a.issubset([1, 2, 3, 4]), a.issuperset([1]))
c = set(a)
c |= {10}; c &= {1, 2, 10}; c -= {1}; c ^= {5}
print(sorted(c))
c.update([7], (8,)); c.difference_update({7}); c.intersection_update({2, 8, 10}); c.symmetric_difference_update({2, 3})
print(sorted(c), c.pop() in {3, 8, 10}, len(c))
try:
    set().pop()
except KeyError:
    print("KeyError empty pop")
try:
    {1}.remove(5)
except KeyError:
    print("KeyError remove")
fs = frozenset([1, 2])
print(sorted(fs | {3}), fs == {1, 2}, {fs: 1}[frozenset([2, 1])], len({frozenset(), frozenset()}))
print(sorted({x % 3 for x in range(10)}), set("aab") == {"a", "b"}, {1, 2} == {2, 1})

tp = (1, 2, 3, 2)
print(tp.count(2), tp.index(3), tp[1:], tp[-2:], tp + (4,), tp * 2, (1,) * 0, len(tp), 2 in tp, max(tp))
print((1, 2) < (1, 3), (2,) > (1, 9), () < (0,), (1, "a") == (1, "a"), hash((1, 2)) == hash((1, 2)))
try:
    tp.index(9)
except ValueError:
    print("ValueError tuple index")
try:
    tp[0] = 1
except TypeError:
    print("TypeError tuple assignment")

people = [("bob", 25), ("alice", 30), ("carol", 25), ("dave", 35)]
print(sorted(people, key=lambda p: (p[1], p[0])))
print(sorted(people, key=lambda p: p[0], reverse=True), [p[0] for p in sorted(people, key=lambda p: -p[1])][:2])
words = ["banana", "Apple", "cherry", "apple"]
print(sorted(words), sorted(words, key=lambda w: (w.lower(), w)))
nums = [5, -2, 9, -7, 0]
nums.sort(key=abs)
print(nums, sorted(nums, key=lambda v: v % 3 * 10 + v))
