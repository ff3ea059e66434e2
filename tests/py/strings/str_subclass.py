# Python subclasses meeting the string code: a tuple subclass supplies the
# arguments of `%` and the alternatives of startswith, a bytes subclass gets
# its own type back from the class method fromhex, and a str subclass
# works as text.


class T(tuple):
    pass


class B(bytes):
    pass


class S(str):
    pass


print('%s-%s' % T((1, 2)), 'abc'.startswith(T(('x', 'a'))), '+'.join(T(('p', 'q'))))
x = B.fromhex('41 42')
print(type(x).__name__, x == b'AB', type(bytes.fromhex('41')).__name__)
s = S('abc')
print(s.upper(), len(s), s + 'd', '%s|%r' % (s, s), '{}|{:>5}|{:.2}'.format(s, s, s), s == 'abc', s[1])
