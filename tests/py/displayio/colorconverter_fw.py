# .exp: displayio is the board's own module. Conversions are checked against
# the formulas written out here; only mismatches and messages are printed.
import displayio
import struct

CS = displayio.Colorspace


def swap(p):
    return ((p & 0xFF) << 8) | (p >> 8)


def rep5(v):
    return (v << 3) | (v >> 2)


def to_rgb(space, p):
    if space == CS.RGB888:
        return p
    if space == CS.L8:
        v = p & 0xFF
        return (v << 16) | (v << 8) | v
    if space in (CS.RGB565_SWAPPED, CS.BGR565_SWAPPED, CS.RGB555_SWAPPED, CS.BGR555_SWAPPED):
        p = swap(p)
    if space in (CS.RGB565, CS.RGB565_SWAPPED, CS.BGR565, CS.BGR565_SWAPPED):
        hi, g, lo = (p >> 11) << 3, ((p >> 5) & 0x3F) << 2, (p & 0x1F) << 3
    else:
        hi, g, lo = rep5((p >> 10) & 0x1F), rep5((p >> 5) & 0x1F), rep5(p & 0x1F)
    if space in (CS.BGR565, CS.BGR565_SWAPPED, CS.BGR555, CS.BGR555_SWAPPED):
        hi, lo = lo, hi
    return (hi << 16) | (g << 8) | lo


def rgb565(c):
    r, g, b = c >> 16, (c >> 8) & 0xFF, c & 0xFF
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def noise(x, y):
    n = (x + y * 0xFFFF) & 0xFFFFFFFF
    n ^= n >> 13
    m = (n * ((n * n * 60493 + 19990303) & 0xFFFFFFFF) + 1376312589) & 0x7FFFFFFF
    return int(f32(f32(f32(m) * 2.0 ** -31) * 255))


def dither16(c, tx, ty):
    r, g, b = c >> 16, (c >> 8) & 0xFF, c & 0xFF
    r = min(255, r + (noise(tx, ty) & 7))
    g = min(255, g + (noise(tx + 33, ty) & 3))
    b = min(255, b + (noise(tx, ty + 33) & 7))
    return (r << 16) | (g << 8) | b


spaces = [getattr(CS, n) for n in ("RGB888", "RGB565", "RGB565_SWAPPED", "RGB555", "RGB555_SWAPPED",
                                   "BGR565", "BGR565_SWAPPED", "BGR555", "BGR555_SWAPPED", "L8")]
print(spaces)
print(displayio.Colorspace.BGR555_SWAPPED, type(CS.L8))
inputs16 = [0, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x7C00, 0x03E0, 0x1234, 0xABCD, 0x8001, 0x00FF, 0xFF00]
inputs24 = [0, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x808080, 0x070307, 0xF8FCF8]
bad = 0
for space in spaces:
    cc = displayio.ColorConverter(input_colorspace=space)
    for p in inputs24 if space == CS.RGB888 else inputs16:
        want = rgb565(to_rgb(space, p))
        got = cc.convert(p)
        if got != want:
            bad += 1
            print("FAIL", space, hex(p), hex(got), hex(want))
    # the dithered path at tile (0, 0)
    cd = displayio.ColorConverter(input_colorspace=space, dither=True)
    for p in inputs24 if space == CS.RGB888 else inputs16:
        want = rgb565(dither16(to_rgb(space, p), 0, 0))
        got = cd.convert(p)
        if got != want:
            bad += 1
            print("FAIL dither", space, hex(p), hex(got), hex(want))
print("mismatches:", bad)
# the noise at tile (0, 0) is not zero for every channel, so dithering shows
print("noise at 0,0:", [noise(0, 0) & 7, noise(33, 0) & 3, noise(0, 33) & 7])

cc = displayio.ColorConverter()
print(hex(cc.convert(0xFF0000)), cc.dither)
print(hex(displayio.ColorConverter(input_colorspace=CS.RGB565).convert(0xF800)))
print(hex(to_rgb(CS.L8, 0x80)), hex(displayio.ColorConverter(input_colorspace=CS.L8).convert(0x80)))
cc.dither = True
print(cc.dither)
cc.dither = False


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)


cc.make_transparent(0x123456)
err(lambda: cc.make_transparent(0x654321))
cc.make_opaque(0)
cc.make_transparent(0x654321)
print("transparent set again")
err(lambda: displayio.ColorConverter(input_colorspace=1))
err(lambda: displayio.ColorConverter(CS.RGB565))
err(lambda: displayio.ColorConverter(input_colorspace=None))
