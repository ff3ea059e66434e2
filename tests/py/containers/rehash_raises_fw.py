# The table keeps no hashes, so growing it hashes every key again (CPython
# never does); a key whose __hash__ raises then leaves every entry in place.
class K:
    armed = False
    def __init__(self, n):
        self.n = n
    def __hash__(self):
        if K.armed and self.n == 3:
            raise ValueError("no hash")
        return self.n
    def __eq__(self, other):
        return isinstance(other, K) and self.n == other.n


for kind in ("dict", "set"):
    K.armed = False
    c = {} if kind == "dict" else set()
    keys = [K(i) for i in range(6)]
    for k in keys:
        if kind == "dict":
            c[k] = k.n
        else:
            c.add(k)
    K.armed = True
    try:
        for i in range(6, 200):
            if kind == "dict":
                c[i] = i
            else:
                c.add(i)
        print(kind, "grew without hashing")
    except ValueError as e:
        print(kind, "raised", e)
    K.armed = False
    print(kind, len(c), all(k in c for k in keys), sorted(x.n if isinstance(x, K) else x for x in c)[:8])
