# bytes: the constructor's forms, the methods shared with str applied to
# bytes (arguments must be bytes-like), hex and fromhex, decode, indexing,
# slicing with step 1, iteration and the printed form.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


class WithBytes:
    def __bytes__(self):
        return b'from __bytes__'


# Constructors.
show('bytes()', lambda: bytes())
show('bytes(3)', lambda: bytes(3))
show('bytes(0)', lambda: bytes(0))
show('bytes(-1)', lambda: bytes(-1))
show('bytes(list)', lambda: bytes([0, 65, 255]))
show('bytes(tuple)', lambda: bytes((104, 105)))
show('bytes(iterator)', lambda: bytes(iter([97, 98, 99])))
show('bytes(256)', lambda: bytes([256]))
show('bytes(-1 item)', lambda: bytes([-1]))
show('bytes(str)', lambda: bytes('abc'))
show('bytes(str, enc)', lambda: bytes('h\xe9', 'utf-8'))
show('bytes(str, enc, err)', lambda: bytes('abc', 'utf-8', 'strict'))
show('bytes(bytes)', lambda: bytes(b'xyz'))
show('bytes(__bytes__)', lambda: bytes(WithBytes()))
show('bytes(None)', lambda: bytes(None))
show('bytes(1.5)', lambda: bytes(1.5))

# Printed forms.
for b in [b'', b'plain', b"it's", b'say "hi"', b'both \' and "', b'\x00\x01\x1f\x7f\x80\xff',
          b'\t\n\r\\', bytes([30, 31, 32, 33, 34, 35, 36, 37, 38, 39])]:
    print(repr(b), str(b), len(b))


def run(table):
    for s, name, args in table:
        show(repr(s) + '.' + name + repr(args), lambda: getattr(s, name)(*args))


run([
    (b'abcabc', 'find', (b'c',)),
    (b'abcabc', 'find', (b'c', 3)),
    (b'abcabc', 'find', (b'', 7)),
    (b'abcabc', 'rfind', (b'ab',)),
    (b'abcabc', 'index', (b'x',)),
    (b'abcabc', 'rindex', (b'a', -3)),
    (b'abcabc', 'count', (b'bc',)),
    (b'abcabc', 'count', (b'',)),
    (b'abcabc', 'find', ('c',)),
    (b'hello', 'startswith', (b'he',)),
    (b'hello', 'startswith', ((b'x', b'hell'),)),
    (b'hello', 'endswith', (b'lo', 0, 4)),
    (b'a b  c', 'split', ()),
    (b'a,b,,c', 'split', (b',',)),
    (b'a,b,,c', 'split', (b',', 1)),
    (b'a,b,,c', 'rsplit', (b',', 1)),
    (b'a\nb\r\n', 'splitlines', ()),
    (b'-', 'join', ([b'a', b'b'],)),
    (b'-', 'join', ([],)),
    (b'-', 'join', (['a'],)),
    (b'  x  ', 'strip', ()),
    (b'xxaxx', 'lstrip', (b'x',)),
    (b'xxaxx', 'rstrip', (b'x',)),
    (b'\xff\xfeA\xff', 'strip', (b'\xff',)),
    (b'aaa', 'replace', (b'a', b'bc')),
    (b'aaa', 'replace', (b'a', b'b', 1)),
    (b'ab', 'replace', (b'', b'.')),
    (b'a=b', 'partition', (b'=',)),
    (b'a=b', 'rpartition', (b'x',)),
    (b'ab', 'center', (6,)),
    (b'Hello 1', 'lower', ()),
    (b'Hello 1', 'upper', ()),
    (b'\xc9t\xe9', 'upper', ()),
    (b' ', 'isspace', ()),
    (b'ab', 'isalpha', ()),
    (b'12', 'isdigit', ()),
    (b'AB', 'isupper', ()),
    (b'ab', 'islower', ()),
    (b'', 'islower', ()),
    (b'\x01\xff', 'hex', ()),
    (b'\x01\xff\x10', 'hex', (':',)),
    (b'', 'hex', ()),
    (b'abc', 'decode', ()),
    (b'h\xc3\xa9', 'decode', ('utf-8',)),
])

# Text that is not UTF-8 (CPython raises the subclass UnicodeDecodeError).
try:
    b'\xff'.decode()
except UnicodeError:
    print('decode of bad UTF-8: UnicodeError')
try:
    str(b'ok\xc3', 'utf-8')
except UnicodeError:
    print('str() of bad UTF-8: UnicodeError')

show('fromhex', lambda: bytes.fromhex('01 ff'))
show('fromhex upper', lambda: bytes.fromhex('DEADbeef'))
show('fromhex spaces', lambda: bytes.fromhex('  0a  0b '))
show('fromhex empty', lambda: bytes.fromhex(''))
show('fromhex bad', lambda: bytes.fromhex('0g'))
show('fromhex odd', lambda: bytes.fromhex('abc'))
show('fromhex on instance', lambda: b'x'.fromhex('41'))

# Indexing, slicing, iteration.
b = b'abcdef'
for i in [0, 5, -1, -6, 6, -7]:
    show('b[%d]' % i, lambda: b[i])
for sl in [(None, None), (1, 3), (-2, None), (None, -10), (4, 1), (2, 100), (-100, 2)]:
    show('b[%r:%r]' % sl, lambda: b[sl[0]:sl[1]])
show('b[1:4:1]', lambda: b[1:4:1])
show('b["x"]', lambda: b['x'])
show('list(b)', lambda: list(b))
show('iter empty', lambda: list(b''))
show('ord sum', lambda: sum(b))
