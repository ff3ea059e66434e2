# .exp: displayio is the board's own module; the storage layout is checked
# against a packer written here, and the messages are the board's.
import displayio


def ref_bits(value_count):
    # The narrowest of 1, 2, 4, 8, 16 bits that holds value_count - 1.
    for bits in (1, 2, 4, 8, 16):
        if value_count - 1 < (1 << bits):
            return bits


def ref_pack(width, height, bits, values):
    # Rows of whole 32-bit words; sub-byte values first in the top bits,
    # wider values as little-endian elements.
    stride = (width * bits + 31) // 32
    out = bytearray(stride * 4 * height)
    for y in range(height):
        row = y * stride * 4
        for x in range(width):
            v = values[y][x]
            if bits < 8:
                per = 8 // bits
                shift = 8 - (x % per + 1) * bits
                out[row + x // per] |= v << shift
            else:
                n = bits // 8
                for k in range(n):
                    out[row + x * n + k] = (v >> (8 * k)) & 0xFF
    return bytes(out)


def check(cond, what):
    if not cond:
        print("FAIL", what)


# bits per value and stride for each value count
for count in (1, 2, 3, 4, 5, 16, 17, 256, 257, 65535, 65536):
    b = displayio.Bitmap(5, 1, count)
    check(b.bits_per_value == ref_bits(count), "bits for %d" % count)
for w, h, count in ((3, 2, 2), (33, 1, 2), (32, 1, 2), (0, 3, 2), (7, 3, 256), (3, 3, 65536), (17, 2, 16)):
    b = displayio.Bitmap(w, h, count)
    bits = ref_bits(count)
    stride = (w * bits + 31) // 32
    check(len(memoryview(b)) == stride * 4 * h // (2 if bits == 16 else 1), "buffer size %d %d %d" % (w, h, count))
print("Bitmap(3, 2, 2) stride words:", len(bytes(memoryview(displayio.Bitmap(3, 2, 2)))) // 4 // 2)
print("Bitmap(33, 1, 2) stride words:", len(bytes(memoryview(displayio.Bitmap(33, 1, 2)))) // 4)

# storage layout at each depth against the reference packer
for count in (2, 4, 16, 256, 65536):
    bits = ref_bits(count)
    w, h = 13, 3
    b = displayio.Bitmap(w, h, count)
    b.fill(0)
    values = [[(x * 7 + y * 5 + 3) % count for x in range(w)] for y in range(h)]
    for y in range(h):
        for x in range(w):
            if (x + y) % 2:
                b[x, y] = values[y][x]
            else:
                b[y * w + x] = values[y][x]
    got = bytes(memoryview(b))
    check(got == ref_pack(w, h, bits, values), "layout at %d bits" % bits)
    check(all(b[x, y] == values[y][x] for y in range(h) for x in range(w)), "read back at %d bits" % bits)
    # unsigned items of the value's width ("B" or "H")
    b[0, 0] = count - 1
    item = memoryview(b)[0]
    check((item if bits >= 8 else item >> (8 - bits)) == count - 1, "item type at %d bits" % bits)

b = displayio.Bitmap(16, 1, 2)
b[0] = 1
b[9] = 1
print("1-bit x=0 and x=9 bytes:", [hex(v) for v in bytes(memoryview(b))[:2]])

# fill replicates the value into whole words
for count, value in ((2, 1), (4, 1), (4, 2), (16, 0xA), (256, 0x5C), (65536, 0x1234)):
    bits = ref_bits(count)
    b = displayio.Bitmap(9, 2, count)
    b.fill(value)
    word = 0
    for i in range(32 // bits):
        word |= value << (32 - (i + 1) * bits)
    data = bytes(memoryview(b))
    want = bytes([word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24]) * (len(data) // 4)
    check(data == want, "fill %x at %d bits" % (value, bits))
    check(all(b[i] == value for i in range(18)), "fill read back at %d bits" % bits)
b = displayio.Bitmap(4, 1, 4)
b.fill(1)
print("fill(1) 2-bit word:", hex(int.from_bytes(bytes(memoryview(b)), "little")))

# writes through the buffer are seen by subscription
b = displayio.Bitmap(4, 2, 256)
m = memoryview(b)
m[4] = 0x77
print("buffer write:", b[0, 1])

b = displayio.Bitmap(3, 2, 4)
b.dirty()
b.dirty(1, 1, 2, 2)
b.dirty(x1=-5, y1=-5, x2=100, y2=100)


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


b = displayio.Bitmap(3, 2, 4)
err(lambda: b[6])
err(lambda: b[-1])
err(lambda: b[3, 0])
err(lambda: b[0, 2])
err(lambda: b[-1, 0])
err(lambda: setv(b, 0, 4))
err(lambda: setv(b, (1, 1), -1))
err(lambda: b.fill(4))
err(lambda: b[0:2])
err(lambda: delv(b, 0))
err(lambda: displayio.Bitmap(32768, 1, 2))
err(lambda: displayio.Bitmap(1, -1, 2))
err(lambda: displayio.Bitmap(1, 1, 0))
err(lambda: displayio.Bitmap(1, 1, 65537))
err(lambda: displayio.Bitmap(1, 1))
err(lambda: displayio.Bitmap(1, 1, 2, 3))
err(lambda: displayio.Bitmap(32767, 32767, 65536))
print(b[5], b[2, 1])
b.deinit()
b.deinit()
err(lambda: b.width)
err(lambda: b.height)
err(lambda: b.bits_per_value)
err(lambda: b.fill(0))
err(lambda: b.dirty())
err(lambda: b[0])
err(lambda: setv(b, 0, 1))
err(lambda: memoryview(b))
print("done")
