# .exp: a plain dict iterates in its hash table's slot order on the board, not in insertion order;
# an OrderedDict keeps insertion order
from collections import OrderedDict
d = {}
for k in [5, 3, 9, 1, 7]:
    d[k] = str(k)
print(list(d), d)
o = OrderedDict()
for k in [5, 3, 9, 1, 7]:
    o[k] = str(k)
print(list(o))
print(sorted(d) == sorted(o), dict.fromkeys([2, 1, 0]))
