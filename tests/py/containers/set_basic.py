# Sets and frozensets. Sets print in table order, so members go through
# sorted() unless there is at most one.
print(set(), frozenset(), {1}, frozenset({1}), frozenset([2]))
s = {3, 1, 2, 2}
print(len(s), sorted(s), 2 in s, 5 in s, bool(s), bool(set()))
s.add(4)
s.discard(1)
s.discard(100)
s.remove(2)
print(sorted(s))
print(sorted(set("hello")), sorted(set(range(5))))

a = {1, 2, 3}
b = {3, 4}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b))
print(sorted(a.union(b)), sorted(a.intersection([2, 3])), sorted(a.difference(b, [1])),
      sorted(a.symmetric_difference([3, 5])))
print(a.issubset({1, 2, 3, 4}), a.issubset([1, 2]), a.issuperset([1]), a.isdisjoint(b), a.isdisjoint([7]))
print({1, 2} < {1, 2}, {1, 2} <= {1, 2}, {1} < {1, 2}, {1, 2} > {1}, {1, 2} >= {3}, {1, 2} == {2, 1})
print({1, 2} == frozenset([1, 2]), frozenset([1, 2]) == {1, 2}, {1} != {2})

c = set(a)
c |= {7}
c &= {1, 2, 7}
c -= {1}
c ^= {2, 8}
print(sorted(c))
c.update([10], (11,))
c.difference_update([10])
c.intersection_update(range(20))
c.symmetric_difference_update([11, 12])
print(sorted(c))
d = c.copy()
d.clear()
print(d, len(c))
e = {5}
e -= e
print(e)
p = {9}
print(p.pop(), p)

f = frozenset([1, 2])
g = f | {3}
print(type(g).__name__, sorted(g), sorted(f))
h = f
h |= {4}
print(sorted(h), sorted(f), h is f)
print(hash(frozenset([1, 2, 3])) == hash(frozenset([3, 2, 1])))
k = {frozenset([1]): "one", frozenset(): "empty"}
print(k[frozenset({1})], k[frozenset()])
print(sorted(x * 2 for x in {1, 2, 3}), sorted({x % 3 for x in range(10)}))

for bad in (lambda: set().pop(), lambda: set().remove(1), lambda: hash(set()), lambda: {1} | [2],
            lambda: {[]}, lambda: frozenset().add(1)):
    try:
        bad()
    except (KeyError, TypeError, AttributeError) as exc:
        print(type(exc).__name__)
