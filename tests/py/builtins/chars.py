# chr and ord, with their limits and the errors for bad arguments.
def show(name, f, *args):
    try:
        print(name, args, "->", repr(f(*args)))
    except Exception as e:
        print(name, args, "raises", type(e).__name__)

# Printable characters show their text; the others only round-trip.
for i in (65, 0x7E, 0xE9, 0x3B1, 0x20AC, 0x4E2D, 0x10000, 0x1F600):
    show("chr", chr, i)
for i in (0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10FFFF):
    print(i, ord(chr(i)) == i, len(chr(i)))
for i in (0x110000, -1, 2**40):
    show("chr", chr, i)
for c in ("A", "~", "\u00e9", "\u20ac", "\U0001f600", "ab", "", b"A", b"\xff", b"", b"ab", 65):
    show("ord", ord, c)
for i in (0, 100, 0x20AC, 0x1F600):
    print(ord(chr(i)) == i)
show("chr", chr, "a")
