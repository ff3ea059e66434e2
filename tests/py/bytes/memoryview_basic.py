m = memoryview(b'abc')
print(len(m), m[0], m[-1], bytes(m[1:]), list(m))
try:
    m[0] = 1
except TypeError:
    print('read-only')

ba = bytearray(4)
v = memoryview(ba)[1:3]
print(len(v))
v[0] = 7
v[1:2] = b'\x09'
print(ba)
w = v[1:]
w[0] = 200
print(ba, bytes(w), list(v))
for bad in (b'xyz', b''):
    try:
        v[0:2] = bad
    except ValueError:
        print('length mismatch refused')

a = bytearray(b'0123456789')
m = memoryview(a)
m[2:5] = b'ABC'
print(a, bytes(m[8:]), bytes(m[3:3]))
print(memoryview(m)[0], bytes(memoryview(m[4:])[:2]))
c = memoryview(bytearray(b'\x01\x00\x02\x00')).cast('h')
print(len(c), list(c), c[1])
c[0] = -2
print(list(c), bytes(memoryview(b'\x01\x02\x03\x04').cast('B')))
try:
    memoryview(b'abc').cast('h')
except TypeError:
    print('cast length refused')
print(memoryview(b'\x01\xff').hex(), bytearray(b'x') + memoryview(b'yz'))
try:
    memoryview(5)
except TypeError:
    print('no buffer')
