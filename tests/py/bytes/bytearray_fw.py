# Behaviour of the binary containers that is this firmware's own: slices
# must have step 1, slice sources must be arrays or bytes of the same item
# size, number containment is refused, str exports its bytes as a buffer.
from array import array


def attempt(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)


def store(target, lo, hi, value):
    target[lo:hi] = value
    return target


a = bytearray(b'abcdef')
attempt(lambda: a[::2])
attempt(lambda: store(a, 0, 1, [1]))
attempt(lambda: store(a, 0, 1, array('h', [1])))
attempt(lambda: store(array('h', [1, 2]), 0, 1, b'\x01\x00'))
attempt(lambda: store(memoryview(bytearray(b'ab')), 0, 1, array('h', [1])))
attempt(lambda: store(memoryview(b'ab'), 0, 1, b'x'))
attempt(lambda: store(bytearray(b'abc'), 1, 2, memoryview(b'XYZ')[1:]))
attempt(lambda: 1 in bytearray(b'\x01'))
attempt(lambda: 1.5 in array('h', [1]))
attempt(lambda: 'q' in array('h', [1]))
attempt(lambda: array('h', [1]) in array('h', [1]))
attempt(lambda: bytearray([256]))
attempt(lambda: bytearray([-1]))
attempt(lambda: bytearray(b'abc') == 'abc')
attempt(lambda: array('f', [1]) == array('f', [1]))
attempt(lambda: array('h', [1]) < array('h', [2]))
attempt(lambda: array('H', [1]) < array('h', [2]))
attempt(lambda: array('h', [1]) == array('i', [1]))
attempt(lambda: memoryview(b'ab') + b'c')
attempt(lambda: bytearray(b'ab') + 5)
attempt(lambda: array('x'))
attempt(lambda: array('e', [1.5, 65504, 1e6, -2]))
attempt(lambda: memoryview(b'abc').cast('x'))
attempt(lambda: array('h', b'\x01'))
ba = bytearray(8)
view = memoryview(ba).cast('I')
view[1] = 0x01020304
print(ba, view[1])
grow = bytearray(b'ab')
grow.extend(grow)
grow[1:2] = grow
print(grow)
# A view keeps the storage it was made over: after the bytearray moves to
# larger storage, writes through the view no longer reach it.
src = bytearray(b'abcd')
mv = memoryview(src)
src.extend(bytes(200))
mv[0] = 90
print(src[:4], len(src), mv[0], bytes(mv))
