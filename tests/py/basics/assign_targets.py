# Assignment targets of every kind in with, for and chained and augmented assignments.
class O: pass
o = O()
l = [0, 0, 0]
class M:
    def __enter__(self): return (1, 2)
    def __exit__(self, *a): return False
with M() as (a, b):
    print(a, b)
with M() as o.pair:
    print(o.pair)
with M() as l[0]:
    print(l)
with M() as (l[1], o.z), M() as [p, q]:
    print(l, o.z, p, q)
for l[2], o.y in [(5, 6), (7, 8)]:
    pass
print(l, o.y)
a = l[0] = o.x = 5
print(a, l, o.x)
l = [1, 2, 3, 4]
l[1:3] += [9]
print(l)
l[0] += 10
o.x += 1
o.x *= 3
print(l, o.x)
d = {"k": [1]}
d["k"] += [2]
d["k"][0] -= 5
print(d)
x = [[1, 2], [3, 4]]
x[0][1], x[1][0] = x[1][0], x[0][1]
print(x)
i = 0
l = [10, 20, 30]
i, l[i] = 2, 99
print(i, l)
(a, b), c = [1, 2], 3
[d1, (e1, *f1)] = "x", "yzw"
print(a, b, c, d1, e1, f1)
for i, (j, *k) in enumerate([(1, 2, 3), (4,)]):
    print(i, j, k)
t = 1, 2
u, = [7]
print(t, u)
