# struct errors as this firmware reports them.
import struct


def attempt(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)


attempt(lambda: struct.pack('<h'))
attempt(lambda: struct.pack('<h', 1, 2))
attempt(lambda: struct.pack('B', 256))
attempt(lambda: struct.pack('b', -129))
attempt(lambda: struct.unpack('<h', b'\x01'))
attempt(lambda: struct.unpack('<h', b'\x01\x00\x00'))
attempt(lambda: struct.unpack('<h', b'\x01\x00', 'ignored'))
attempt(lambda: struct.unpack_from('<i', b'\x01\x00'))
attempt(lambda: struct.unpack_from('<h', b'\x01\x00', -5))
attempt(lambda: struct.pack_into('<i', bytearray(3), 0, 1))
attempt(lambda: struct.pack_into('<h', bytearray(4), -9, 1))
attempt(lambda: struct.pack_into('<h', b'abcd', 0, 1))
attempt(lambda: struct.calcsize('<y'))
attempt(lambda: struct.calcsize('=h'))
attempt(lambda: struct.pack('<e', 65520.0))
attempt(lambda: struct.pack('<e', 1e-6))
attempt(lambda: struct.pack('<e', 6.1035156e-05))
attempt(lambda: struct.unpack('<e', b'\x01\x00')[0] * 2**24)
attempt(lambda: struct.unpack('<e', b'\x00\x7c'))
