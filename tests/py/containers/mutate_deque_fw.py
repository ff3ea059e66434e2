# .exp: a deque changed during a search or a loop keeps going on the board (CPython raises RuntimeError).
# A search or a loop over a full deque whose every step appends (dropping
# the oldest item) ends after as many steps as the deque holds; an index
# whose conversion changes the deque is checked against what is left.
from collections import deque

d = deque([1, 2, 3], 3)


class E:
    def __eq__(self, other):
        d.append(0)
        return False


print(E() in d, list(d))

d = deque([1, 2, 3], 3)
steps = 0
for x in d:
    steps += 1
    d.append(x * 10)
print(steps, list(d))

d = deque([1, 2, 3, 4], 4)
seen = []
for x in d:
    seen.append(x)
    d.popleft()
print(seen, list(d))


class Idx:
    def __int__(self):
        d.pop()
        d.pop()
        return 2


d = deque([1, 2, 3], 5)
try:
    d[Idx()]
except IndexError:
    print("IndexError", list(d))
d = deque([1, 2, 3, 4, 5], 5)
print(d[Idx()], list(d))
