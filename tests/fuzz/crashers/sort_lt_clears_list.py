class C:
    def __init__(s, v):
        s.v = v
    def __lt__(s, o):
        L.clear()
        return s.v < o.v
L = [C(i) for i in range(16)]
try:
    L.sort()
except ValueError:
    pass
L = list(range(20))
def k(x):
    L.extend(range(10))
    return -x
try:
    L.sort(key=k)
except ValueError:
    pass
