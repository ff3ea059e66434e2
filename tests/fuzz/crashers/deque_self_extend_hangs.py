import collections
d = collections.deque([1], 2)
d.extend(map(abs, d))
