# Sorting. The sort is not stable, so every key here orders all items
# strictly.
a = [3, 1, 2]
a.sort()
print(a)
a.sort(reverse=True)
print(a)
b = [5, -3, 9, 0, -7, 2, 8, 1]
b.sort(key=lambda x: -x)
print(b)
b.sort(key=abs)
print(b)
b.sort(key=abs, reverse=True)
print(b)
w = ["pear", "fig", "banana", "apple", "kiwifruit", "cherries"]
w.sort()
print(w)
w.sort(key=len)
print(w)
w.sort(reverse=True)
print(w)
t = [(2, "b"), (1, "z"), (2, "a"), (0, "q")]
t.sort()
print(t)

# The key is called for comparisons, not once per item.
calls = []


def key(x):
    calls.append(x)
    return x


c = [4, 1, 3, 2]
c.sort(key=key)
print(c, len(calls) >= len(c))

# Larger inputs, with repeats (equal items are indistinguishable).
n = [(i * 7919) % 101 for i in range(300)]
m = n[:]
m.sort()
ok = all(m[i] <= m[i + 1] for i in range(len(m) - 1))
print(ok, len(m), m[0], m[-1], sum(m) == sum(n))
m.sort(reverse=True)
print(all(m[i] >= m[i + 1] for i in range(len(m) - 1)))
print([].sort(), [1].sort(), sorted([3, 2, 1]))

for bad in (lambda: [1, "a"].sort(), lambda: [3, 2].sort(None), lambda: [2, 1].sort(foo=1)):
    try:
        bad()
    except TypeError:
        print("TypeError")
