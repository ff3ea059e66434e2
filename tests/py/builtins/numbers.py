# abs, divmod, pow, round, bin, oct, hex, hash over tables of arguments;
# failures are reported by exception type name.
def show(name, f, *args):
    try:
        print(name, args, "->", repr(f(*args)))
    except Exception as e:
        print(name, args, "raises", type(e).__name__)

for x in (0, 7, -7, 2**30, -2**30, -2**40, True, False):
    show("abs", abs, x)
for a, b in ((7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5), (2**40, 3), (7, 0)):
    show("divmod", divmod, a, b)
for a, b in ((2, 10), (2, 40), (-3, 3), (0, 0), (10, -1), (7, 2**0)):
    show("pow", pow, a, b)
for args in ((5,), (1234, -2), (1250, -2), (1350, -2), (-1250, -2), (-1350, -2), (-1251, -2),
             (15, -1), (25, -1), (99, -5), (1234, 2), (2**40, -3), (True,), (2.5,), (3.5,),
             (-2.5,), (0.5,), (1.5,), (7.0,), (-0.4,), ("x",)):
    show("round", round, *args)
for x in (0, 5, -5, 255, -255, 2**40, -(2**40), True):
    show("bin", bin, x)
    show("oct", oct, x)
    show("hex", hex, x)
show("hex", hex, "1")
show("bin", bin, 1.5)
for x in (0, 1, 12345, -12345, True, False):
    show("hash", hash, x)
print(type(round(2.5)).__name__, type(round(7, 1)).__name__, type(round(7.0, 1)).__name__)
