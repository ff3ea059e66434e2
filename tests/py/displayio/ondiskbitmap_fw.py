# .exp: displayio is the board's own module; the files are written here and
# the palette read back is compared with the colours that were written.
import os
import struct
import displayio

NAME = "_ondiskbitmap_scratch.bmp"


def write_bmp(name, width, height, bits, colors, count):
    stride = (width * bits + 31) // 32 * 4 if bits <= 8 else (width * (bits // 8) + 3) // 4 * 4
    table = b"".join(struct.pack("<I", c) for c in colors)
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, stride * height, 0, 0, count, 0)
    with open(name, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + stride * height, 0, 0, offset))
        f.write(info + table + bytes(stride * height))


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)


colors = [0x0A0B0C, 0xF0E0D0]
write_bmp(NAME, 7, 3, 1, colors, 0)
odb = displayio.OnDiskBitmap(NAME)
shader = odb.pixel_shader
print(odb.width, odb.height, type(shader).__name__, len(shader))
print([shader[i] for i in range(len(shader))] == colors)

with open(NAME, "rb") as f:
    odb = displayio.OnDiskBitmap(f)
    print(odb.width, odb.height, type(odb.pixel_shader).__name__)

for bits in (16, 24, 32):
    write_bmp(NAME, 5, 2, bits, [], 0)
    odb = displayio.OnDiskBitmap(NAME)
    print(bits, odb.width, odb.height, type(odb.pixel_shader).__name__)

write_bmp(NAME, 3, 1, 8, [0x112233], 1)
shader = displayio.OnDiskBitmap(NAME).pixel_shader
print("one colour:", len(shader), hex(shader[0]), hex(shader[1]))

with open(NAME, "r") as f:
    err(lambda: displayio.OnDiskBitmap(f))
err(lambda: displayio.OnDiskBitmap(b"BM"))
err(lambda: displayio.OnDiskBitmap(None))
err(lambda: displayio.OnDiskBitmap("_no_such_file.bmp"))
os.remove(NAME)
