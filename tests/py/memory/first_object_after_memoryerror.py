# The program's first object takes a block that the compiler's last objects
# (the source file among them) held. Filled until MemoryError and dropped,
# it must give its memory back: no word the compiler or the collection after
# it left on the C stack may keep it alive.
# heap: 64K
L = []
try:
    while len(L) < 200000:
        L.append([0] * 8)
except MemoryError:
    pass
L = None
M = [[0] * 12 for _ in range(250)]
print(len(M))
M = None
L = []
try:
    while len(L) < 200000:
        L.append(len(L))
except MemoryError:
    pass
del L
M = [[0] * 12 for _ in range(250)]
print(len(M), len([0] * 12))
