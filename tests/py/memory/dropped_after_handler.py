# What an exception held, and the list a finished loop went over, give their
# memory back once the handler or the loop is done: neither the frame's
# exception records, its saved registers nor its dead stack slots keep them.
# heap: 64K
def big():
    # About three quarters of a 64K heap.
    return [[0] * 8 for _ in range(1000)]


def afterwards():
    # Fits only once the big list is gone.
    M = [[0] * 12 for _ in range(250)]
    return len(M)


for i in range(3):
    try:
        raise ValueError(big())
    except:
        pass
    print("except", afterwards())

for i in range(3):
    try:
        try:
            raise ValueError(big())
        finally:
            pass
    except:
        pass
    print("finally", afterwards())


L = None
x = None
for i in range(3):
    L = big()
    for x in L:
        pass
    L = None
    x = None
    print("loop", afterwards())
