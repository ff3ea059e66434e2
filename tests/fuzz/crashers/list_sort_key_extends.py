L = list(range(20))
def k(x):
    L.extend(range(1000))
    return -x
L.sort(key=k)
