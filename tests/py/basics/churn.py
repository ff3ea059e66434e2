# Containers under churn: many inserts and deletes through rehashing, big sorts, and big-number text round trips.
d = {}
for i in range(2000):
    d[i * 7919 % 3001] = i
for i in range(0, 3001, 3):
    d.pop(i, None)
for i in range(500):
    d["s%d" % i] = i
for i in range(0, 500, 2):
    del d["s%d" % i]
print(len(d), sum(v for k, v in d.items() if isinstance(k, int)), sorted(k for k in d if isinstance(k, str))[:5])
print(all(d[k] == int(k[1:]) for k in d if isinstance(k, str)), min(k for k in d if isinstance(k, int)))

s = set()
for i in range(3000):
    s.add((i * 31) % 1000)
    if i % 3 == 0:
        s.discard((i * 17) % 1000)
print(len(s), sum(s), sorted(s)[:10])
fs = frozenset(range(0, 100, 3)) & set(range(0, 100, 5))
print(sorted(fs))

import_order = list(range(1000))
shuffled = [(i * 7907) % 1000 for i in import_order]
print(sorted(shuffled) == import_order, sorted(shuffled, reverse=True)[:3], len(set(shuffled)))
words = ["w%03d" % ((i * 37) % 500) for i in range(500)]
words.sort()
print(words[:3], words[-1])
pairs = sorted(((i % 10, -i) for i in range(100)))
print(pairs[:3], pairs[-1])

n = 3 ** 500
text = str(n)
print(len(text), text[:20], text[-20:], int(text) == n, hex(n)[:12], int(hex(n), 16) == n)
print(int("9" * 300) + 1 == 10 ** 300, str(-(10 ** 50)), (10 ** 50 - 1) % 997, (2 ** 1000) % (3 ** 100))
f = 1
for i in range(1, 101):
    f *= i
print(len(str(f)), f % (10 ** 10), sum(int(c) for c in str(f)), f // (10 ** 140))
print(hash(2 ** 100) == hash(2 ** 100), {2 ** 100: "big"}[2 ** 100], (2 ** 100, 1) == (2 ** 100, 1))
lst = []
for i in range(1000):
    lst.append(i)
while len(lst) > 10:
    lst.pop()
    lst.pop(0)
print(lst)
big_list = list(range(500)) * 3
print(big_list.count(7), big_list.index(499), len(big_list), big_list[-1])
st = "".join(str(i % 10) for i in range(5000))
print(len(st), st.count("5"), st[2500:2510], st.find("0123456789", 4000))
