# .exp: displayio is the board's own module; messages are the board's.
import array
import displayio


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)


def setv(o, i, v):
    o[i] = v


def delv(o, i):
    del o[i]


p = displayio.Palette(4)
print(len(p), bool(p), bool(displayio.Palette(1)), [p[i] for i in range(4)], p.dither)
# every accepted colour form, with the RGB888 value it must store
forms = [
    (0x123456, 0x123456),
    (0, 0),
    (0xFFFFFF, 0xFFFFFF),
    (b"\x12\x34\x56", 0x123456),
    (b"\xab\xcd\xef\x99", 0xABCDEF),
    (bytearray(b"\x01\x02\x03"), 0x010203),
    (array.array("B", [200, 100, 50]), (200 << 16) | (100 << 8) | 50),
    (array.array("b", [-1, 2, 3, 4]), (255 << 16) | (2 << 8) | 3),
    ((9, 8, 7), 0x090807),
    ([250, 0, 1, 0], 0xFA0001),
    (memoryview(b"\x10\x20\x30"), 0x102030),
]
for value, want in forms:
    p[1] = value
    if p[1] != want:
        print("FAIL", value, hex(p[1]), hex(want))
p[-1] = 0x0000FF
print(hex(p[3]), hex(p[-1]), hex(p[-4]))
err(lambda: setv(p, 0, -1))
err(lambda: setv(p, 0, 0x1000000))
err(lambda: setv(p, 0, b"\x01\x02\x03\x04\x05"))
err(lambda: setv(p, 0, b"\x01\x02"))
err(lambda: setv(p, 0, (1, 2)))
err(lambda: setv(p, 0, (1, 2, 300)))
err(lambda: setv(p, 0, array.array("H", [1, 2, 3])))
err(lambda: setv(p, 0, 1.5))
err(lambda: setv(p, 0, "abc"))
err(lambda: setv(p, 0, None))
err(lambda: p[4])
err(lambda: p[-5])
err(lambda: setv(p, 4, 0))
err(lambda: p[0:2])
err(lambda: delv(p, 0))
err(lambda: displayio.Palette(0))
err(lambda: displayio.Palette(32768))
err(lambda: displayio.Palette(2, True))
print(len(displayio.Palette(1000)))
# the largest palette does not fit the board's heap
err(lambda: displayio.Palette(32767))

for i in range(4):
    p.make_transparent(i) if i % 2 else p.make_opaque(i)
print([p.is_transparent(i) for i in range(4)])
p.make_opaque(1)
print(p.is_transparent(1))
err(lambda: p.make_transparent(4))
err(lambda: p.make_transparent(-1))
err(lambda: p.make_opaque(1.0))
err(lambda: p.is_transparent("0"))
p.dither = True
print(p.dither, displayio.Palette(2, dither=True).dither)
p.dither = 0
print(p.dither)
