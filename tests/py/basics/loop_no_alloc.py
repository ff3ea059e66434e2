# Small-int arithmetic, locals and `for i in range(n)` allocate nothing per
# iteration: a long loop takes as much heap as a short one (firmware-specific,
# compared with a .exp file).
import gc


def loop(n):
    total = 0
    for i in range(n):
        total = (total + i * 3) % 1000
    j = 0
    while j < n:
        j += 1
    return total


def heap_taken(n):
    gc.collect()
    before = gc.mem_alloc()
    loop(n)
    return gc.mem_alloc() - before


short = long = 0  # the globals exist before measuring
loop(10)
short = heap_taken(10)
long = heap_taken(5000)
print(loop(5000), long - short)
