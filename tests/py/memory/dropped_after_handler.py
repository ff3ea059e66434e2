# What an exception held, and the list a finished loop went over, give their
# memory back once the handler or the loop is done: neither the frame's
# exception records, its saved registers nor its dead stack slots keep them.
# The collector reads the C stack conservatively, so a slot that some frame
# never writes may, by chance of the build's layout, still hold a word that
# keeps one big list alive; a leak keeps every round's. One miss of the nine
# checks is that chance; two are a fault.
# heap: 64K
missed = []


def big():
    # About three quarters of a 64K heap.
    return [[0] * 8 for _ in range(1000)]


def afterwards(label):
    # Fits only once the big list is gone.
    try:
        M = [[0] * 12 for _ in range(250)]
        return len(M)
    except MemoryError:
        missed.append(label)


for i in range(3):
    try:
        raise ValueError(big())
    except:
        pass
    afterwards("except")

for i in range(3):
    try:
        try:
            raise ValueError(big())
        finally:
            pass
    except:
        pass
    afterwards("finally")


L = None
x = None
for i in range(3):
    L = big()
    for x in L:
        pass
    L = None
    x = None
    afterwards("loop")

print("fits after", len(missed) <= 1)
