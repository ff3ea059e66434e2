import collections
collections.deque((1,), 1073741823)
