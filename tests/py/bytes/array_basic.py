from array import array

print(array('h', b'\x01\x00\x02\x00'), array('i'), array('B', [1, 2, 3]))
print(array('b', [-128, 127]), array('H', [65535]), array('l', [-5, 2**31 - 1]), array('I', [2**32 - 1]))
print(array('q', [-2**63, 2**63 - 1]), array('Q', [2**64 - 1]))
for code, vals in (('b', [128]), ('B', [-1]), ('h', [2**15]), ('H', [-1]), ('i', [2**31]), ('I', [-1])):
    try:
        array(code, vals)
    except OverflowError:
        print('overflow', code)
try:
    array('h', b'\x01')
except ValueError:
    print('bytes length refused')
try:
    array('x')
except ValueError:
    print('bad typecode')

a = array('i', [1, 2])
a.append(3)
a.extend([4, 5])
a.extend(array('i', [6]))
a += array('i', [7])
print(a, len(a), a[0], a[-1], a[2:4], list(a))
a[1] = -9
a[0:2] = array('i', [10, 11, 12])
print(a)
print(array('h', [1, 2]) * 2, array('h', [1, 2]) == array('h', [1, 2]))
print(array('B', (x * 2 for x in range(4))), bytes(array('H', [0x0102])))
print(sum(array('h', [1, 2, 3])), array('f', [1.5, 2.5]), array('d', [0.25]))
