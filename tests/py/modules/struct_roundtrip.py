import struct

print(struct.calcsize('<hi'), struct.calcsize('@hi'), struct.calcsize('>bhiq'), struct.calcsize('3s2x'))
print(struct.calcsize('bq'), struct.calcsize('0i'), struct.calcsize('!H'))
print(struct.pack('>H', 1), struct.pack('<H', 1), struct.pack('2s', b'abc'), struct.pack('4s', b'ab'))
cases = [
    ('<bBhHiIqQ', (-128, 255, -32768, 65535, -2**31, 2**32 - 1, -2**63, 2**64 - 1)),
    ('>bBhHiIqQ', (127, 0, 32767, 1, 2**31 - 1, 7, 2**63 - 1, 12345678901234567)),
    ('@bhbi', (1, -2, 3, -4)),
    ('<3sx2s', (b'abc', b'de')),
    ('>lL', (-1, 0xDEADBEEF)),
    ('!hh', (-2, 2)),
    ('<q', (-1,)),
    ('<Q', (2**40,)),
    ('<5b', (1, 2, 3, 4, 5)),
]
for fmt, vals in cases:
    data = struct.pack(fmt, *vals)
    back = struct.unpack(fmt, data)
    print(fmt, data, back, back == vals)
buf = bytearray(b'\xff' * 12)
struct.pack_into('<hi', buf, 2, 1, 2)
print(buf)
struct.pack_into('<h', buf, -2, 0x1234)
print(buf, struct.unpack_from('<h', buf, 2), struct.unpack_from('<i', buf, offset=4))
print(struct.unpack_from('<h', buf, -2), struct.unpack_from('B', b'\x07\x08', 1))
print(struct.unpack('<e', b'\x00\x3c'), struct.unpack('>e', b'\xc0\x00'), struct.pack('<e', 0.5))
print(struct.unpack('<f', struct.pack('<f', 2.5)), struct.unpack('>d', struct.pack('>d', -0.25)))
for f in (lambda: struct.pack('B', 256), lambda: struct.pack('b', -129), lambda: struct.pack('<H', -1)):
    try:
        f()
    except (OverflowError, struct.error if hasattr(struct, 'error') else OverflowError):
        print('out of range')
