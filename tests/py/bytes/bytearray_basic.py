print(bytearray(), bytearray(3), bytearray([1, 2]) + b'\x03')
print(bytearray(b'abc'), bytearray('h\u00e9', 'utf-8'), bytearray(range(4)))
for bad in ([256], [-1]):
    try:
        bytearray(bad)
    except (OverflowError, ValueError):
        print('refused', bad)
try:
    bytearray('x')
except TypeError:
    print('TypeError str')
try:
    bytearray(3, 'x')
except TypeError:
    print('TypeError args')

a = bytearray(b'abcdef')
a[1:3] = b'XYZW'
print(a)
a[0:4] = b''
print(a, len(a), a[0], a[-1], a[1:3])
a[0] = 65
a.append(66)
a.extend(b'CD')
a.extend([69, 70])
a += b'!'
print(a, bool(a), bool(bytearray()))
a.extend(a)
print(a)
print(b'ab' in bytearray(b'xaby'), b'q' in bytearray(b'xaby'))
print(bytearray(b'ab') * 0, bytearray(b'ab') * -1, bytearray(b'ab') * 3)
b = bytearray(b'xy')
b *= 2
print(b, list(b), [x for x in bytearray(b'\x00\xff')])
print(bytearray(b'abc') == b'abc', bytearray(b'abc') < b'abd', bytearray(b'b') > bytearray(b'a'))
print(bytearray(b'ab').hex(), bytearray(b'abc').decode(), bytearray(b'abc').find(b'c'))
print(bytes(bytearray(b'xyz')), str(bytearray(b'q')), repr(bytearray(b'\n"')))
