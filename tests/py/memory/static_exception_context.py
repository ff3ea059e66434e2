# heap: 64K
# An exception made while the heap is full shares one static object; what
# that object holds later (here its __context__) must survive collections.
import gc

keep = []
e = None
payload = None
try:
    for i in range(100000):
        keep.append([i] * 8)
except MemoryError:
    pass
try:
    e = ValueError("made with a full heap")
except MemoryError:
    pass
keep = None
gc.collect()
payload = KeyError("payload", 1234)
e.__context__ = payload
payload = None
gc.collect()
junk = [KeyError("other", i) for i in range(300)]
print(type(e).__name__, e.__context__.args)
