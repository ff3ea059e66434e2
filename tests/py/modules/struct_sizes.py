# Counts and sizes in struct formats too large for a 32-bit size: every one
# is refused rather than wrapped to a small size.
import struct


def attempt(f):
    try:
        print(repr(f()))
    except (OverflowError, MemoryError) as e:
        print(type(e).__name__, e)


big = [
    "1073741824x1073741824x1073741824x1073741825x",
    "99999999999999999999x",
    "2147483648x",
    "2147483647x1x",
    "536870912i",
    "@b536870911i",
    "<268435456q",
    "2147483648s",
    "1073741824s1073741824s",
    "1x2147483647s",
]
for fmt in big:
    print(fmt)
    attempt(lambda: struct.calcsize(fmt))
    attempt(lambda: struct.pack(fmt))
    attempt(lambda: struct.unpack(fmt, b""))
    attempt(lambda: struct.unpack_from(fmt, b"abcd", 0))
    attempt(lambda: struct.pack_into(fmt, bytearray(4), 0))

# The largest sizes that can be represented are counted exactly.
attempt(lambda: struct.calcsize("2147483647x"))
attempt(lambda: struct.calcsize("536870911i"))
attempt(lambda: struct.calcsize("<b268435455q6x"))
attempt(lambda: struct.calcsize("2147483647s"))
attempt(lambda: struct.calcsize("0s0x0i"))
# Valid but far too big for memory.
attempt(lambda: len(struct.pack("2000000000x")))
attempt(lambda: len(struct.pack("<1000000s", b"ab")))
