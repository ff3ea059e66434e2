# A list that filled the heap until MemoryError gives its memory back once
# the program drops it: no word left behind by the compiler or the collector
# keeps it alive. The fill stops at a cap that a small heap never reaches.
# The collector reads the C stack conservatively, so a slot that some frame
# never writes may, by chance of the build's layout, still hold a word that
# keeps one fill alive; a leak keeps every round's. One miss of the six
# checks is that chance; two are a fault.
# heap: 64K
CAP = 200000
L = None
rounds = 0
missed = []


def afterwards(label):
    # A third of what each fill takes on a 64K heap.
    try:
        M = [[0] * 12 for _ in range(250)]
        return len(M), len([0] * 12)
    except MemoryError:
        missed.append(label)


while rounds < 3:
    L = []
    try:
        while len(L) < CAP:
            L.append([0] * 8)
    except MemoryError:
        pass
    L = None
    afterwards("nested")

    L = []
    try:
        while len(L) < CAP:
            L.append(rounds)
    except MemoryError:
        pass
    del L
    afterwards("flat")
    rounds += 1

print("fits after a fill", len(missed) <= 1)
