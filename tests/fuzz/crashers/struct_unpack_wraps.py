import struct
struct.unpack('2147483647x2147483647x3x', b'\0')
