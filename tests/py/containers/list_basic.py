# Lists: construction, methods, operators, indexing and every slice form.
a = []
print(a, len(a), bool(a))
a = list(range(5))
print(a, len(a), bool(a))
print(list("abc"), list((1, 2)), list([3]))

a.append(5)
a.extend([6, 7])
a.extend((8,))
a.extend(range(9, 11))
print(a)
a += [11]
a += (12, 13)
print(a)
print(a.pop(), a.pop(0), a.pop(-2), a)
a.insert(0, "x")
a.insert(-1, "y")
a.insert(100, "z")
a.insert(-100, "w")
print(a)
a.remove("x")
print(a, a.index("y"), a.index(5), a.count(5), a.count(99))
print(a.index(5, 2), a.index(5, -12, 100))
a.reverse()
print(a)
b = a.copy()
b.clear()
print(a == b, b, len(a))

# Growing and shrinking through many appends and pops.
c = []
for i in range(100):
    c.append(i * i)
print(len(c), c[-1], sum(c))
while len(c) > 3:
    c.pop()
print(c)

# Operators.
print([1, 2] + [3], [1, 2] * 3, 2 * [0], [1] * 0, [1] * -2)
print([1, 2] < [1, 2, 0], [1, 2] <= [1, 2], [2] > [1, 9], [1, 2] >= [1, 3])
print([1, 2] == [1, 2], [1, 2] != [1, 2], [1] == (1,), [] == [])
print(3 in [1, 2, 3], 4 in [1, 2, 3], 4 not in [1, 2, 3])
print([[1, 2], ["a", 'b"c'], None, True])

# Indexing.
d = list(range(10))
print(d[0], d[-1], d[3], d[-3])
d[0] = "first"
d[-1] = "last"
print(d)
del d[0]
del d[-1]
print(d)

# Loading slices with every step form.
e = list(range(10))
for s in (slice(None), slice(2, 5), slice(-3, None), slice(None, -3), slice(5, 2),
          slice(None, None, 2), slice(1, None, 3), slice(None, None, -1),
          slice(None, None, -3), slice(8, 2, -2), slice(2, 8, -1), slice(-1, -5, -1),
          slice(-100, 100), slice(100, -100, -1), slice(3, 3)):
    print(s, e[s])
print(e[::], e[1:-1], e[-2:], e[:2], e[::-2], e[7:1:-3])

# Slice assignment (step 1) and deletion.
f = list(range(6))
f[1:3] = (9,)
print(f)
f[1:1] = [7, 8]
print(f)
f[:] = [1, 2, 3]
print(f)
f[5:] = [4]
print(f)
f[-1:] = []
print(f)
del f[0:2]
print(f)
g = list(range(8))
del g[2:5]
print(g)
del g[:]
print(g)
h = [1, 2, 3]
h[1:2] = h
print(h)

# Iteration sees the list as it is now.
k = [1, 2, 3]
out = []
for x in k:
    out.append(x)
    if x == 1:
        k.append(4)
print(out)

# Errors.
key = "a"
for f2 in (lambda: [].pop(), lambda: [1][5], lambda: [1].remove(2),
           lambda: [1].index(2), lambda: [1][key], lambda: [] < (), lambda: [] + ()):
    try:
        f2()
    except (IndexError, ValueError, TypeError) as exc:
        print(type(exc).__name__)
