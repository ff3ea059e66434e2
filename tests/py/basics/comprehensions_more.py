# Comprehensions: nesting, conditions, scoping of their variables, generator laziness and exhaustion.
print([x * y for x in range(1, 4) for y in range(x, 4) if (x + y) % 2 == 0])
print([[c for c in w if c not in "aeiou"] for w in ["banana", "kiwi"]])
print({w: len(w) for w in ["a", "bb", "a"]} == {"a": 1, "bb": 2}, sorted({len(w) for w in ["a", "bb", "cc"]}))
print([i if i % 2 else -i for i in range(6)], [v for v in [3, None, 0, 5] if v])
print(sorted({k: v for k, v in zip("abc", range(3)) if v}.items()), [(a, b) for a, b in [(1, 2), (3, 4)]])
print([row[::-1] for row in [[1, 2], [3, 4]]], sum(x for x in range(10) if x % 3 == 0))
x = "outer"
lst = [x for x in "abc"]
print(x, lst)
def comp_closure():
    base = 10
    return [lambda v=i: v + base for i in range(3)]
print([f() for f in comp_closure()])
def late():
    return [lambda: i for i in range(3)]
print([f() for f in late()])
class K:
    vals = [1, 2, 3]
    doubled = [v * 2 for v in vals]
    total = sum(v for v in vals)
print(K.doubled, K.total)
log = []
def src():
    for i in range(3):
        log.append("yield %d" % i)
        yield i
gen = (v * 10 for v in src())
print(log)
print(next(gen), log)
print(list(gen), list(gen), log)
nested_gen = (a + b for a in "xy" for b in "12")
print(list(nested_gen))
print(list(zip((i for i in range(3)), (c for c in "abcd"))))
matrix = [[1, 2, 3], [4, 5, 6]]
print([list(col) for col in zip(*matrix)], [v for row in matrix for v in row])
print(max(len(w) for w in ["aa", "bbbb", "c"]), min((v for v in [5, 2, 8]), default=0), sorted(v % 4 for v in range(9)))
print(dict((k, k * k) for k in range(4)) == {0: 0, 1: 1, 2: 4, 3: 9}, set(c for c in "mississippi") == set("misp"))
print(tuple(i for i in range(4)), list(enumerate(c for c in "ab")), any(v > 3 for v in range(5)))
try:
    [1 // v for v in [1, 0]]
except ZeroDivisionError:
    print("error inside comprehension")
print([(yield_val := v) for v in range(2)], yield_val)
print([[j for j in range(i)] for i in range(4)])
print({(i, j) for i in range(2) for j in range(2)} == {(0, 0), (0, 1), (1, 0), (1, 1)})
g = (i for i in range(3))
print(iter(g) is g, next(g), sum(g), next(g, "empty"))
print([c.upper() for c in "abc" if c != "b"] + [str(n) for n in range(2)])
def outer_var():
    y = 3
    return [y * z for z in range(y)], {z: y for z in range(2)}, list(y + z for z in range(2))
print(outer_var())
