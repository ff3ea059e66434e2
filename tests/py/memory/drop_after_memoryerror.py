# A list that filled the heap until MemoryError gives its memory back once
# the program drops it: no word left behind by the compiler or the collector
# keeps it alive. The fill stops at a cap that a small heap never reaches.
# heap: 64K
CAP = 200000
L = None
M = None
rounds = 0


def afterwards():
    # A third of what each fill takes on a 64K heap.
    M = [[0] * 12 for _ in range(250)]
    return len(M), len([0] * 12)


while rounds < 3:
    L = []
    try:
        while len(L) < CAP:
            L.append([0] * 8)
    except MemoryError:
        pass
    L = None
    print("nested", afterwards())

    L = []
    try:
        while len(L) < CAP:
            L.append(rounds)
    except MemoryError:
        pass
    del L
    print("flat", afterwards())
    rounds += 1
