# struct sizes past 2**31 and a join total past 2**32 once wrapped to small
# buffers that packing and copying then overran.
import struct
for fmt in ("1073741824x1073741824x1073741824x1073741825x", "1073741825i", "4294967297s"):
    try:
        struct.pack(fmt)
    except (OverflowError, MemoryError):
        pass
    try:
        struct.pack_into(fmt, bytearray(8), 0)
    except (OverflowError, RuntimeError):
        pass
try:
    ("y" * 131072).join([""] * 32769)
except (OverflowError, MemoryError):
    pass
print("{:.100f}".format(1e38)[:5], "{:.60e}".format(-2.0**-130)[:5], "%.40f%%" % 1e-30)
