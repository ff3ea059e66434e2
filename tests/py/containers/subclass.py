# Python subclasses of the containers use the native methods on their
# native part.
class L(list):
    def total(self):
        return sum(self)


l = L([3, 1, 2])
l.append(5)
l.extend([4])
l.insert(0, 9)
l.remove(1)
l.sort()
print(len(l), l[0], l[-1], list(l), l.total(), l.pop(), l.index(3), l.count(9))
l[0] = 7
del l[1]
print(list(l), 7 in l, list(l[1:]))
l.reverse()
print(list(l))
l.clear()
print(list(l), len(l))


class D(dict):
    def names(self):
        return sorted(self)


d = D(a=1)
d["b"] = 2
d.update(c=3)
d.setdefault("d", 4)
print(len(d), d["a"], d.get("z", 0), d.pop("b"), d.names(), "c" in d)
del d["c"]
print(sorted(d.items()), sorted(d.keys()), sorted(d.values()))
print(d.popitem() in [("a", 1), ("d", 4)], len(d))
d.clear()
print(len(d))


class T(tuple):
    pass


t = T([1, 2, 3])
print(len(t), t[1], list(t), t.count(2), t.index(3), list(t[1:]), t == (1, 2, 3))
