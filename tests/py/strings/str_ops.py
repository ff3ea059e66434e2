# Operators on str and bytes: comparison, concatenation, repetition, `in`,
# hashing of equal texts made in different ways, truth, iteration, and the
# mixing rules between the two types.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


pairs = [('', ''), ('', 'a'), ('a', ''), ('abc', 'abd'), ('abc', 'ab'), ('ab', 'abc'), ('B', 'a'),
         ('abc', 'abc'), ('\xe9', 'z'), ('\u20ac', '\xe9')]
for a, b in pairs:
    print(repr(a), repr(b), a < b, a <= b, a > b, a >= b, a == b, a != b)
for a, b in [(b'', b'a'), (b'\xff', b'\x00'), (b'ab', b'ab'), (b'ab', b'a')]:
    print(repr(a), repr(b), a < b, a <= b, a > b, a >= b, a == b, a != b)

# Equality across types is False, never an error.
print('a' == b'a', b'a' == 'a', 'a' != b'a', '1' == 1, b'' == '')
show('str < bytes', lambda: 'a' < b'a')
show('str < int', lambda: 'a' < 1)

# Concatenation and repetition.
print('ab' + 'cd', '' + 'x', 'x' + '', b'ab' + b'cd', b'a' + b'')
s = 'ab'
s += 'c'
s += ''
print(s)
for n in [-1, 0, 1, 3, True, False]:
    print(repr('ab' * n), repr(n * 'xy'), repr(b'ab' * n))
print('' * 5, repr(b'' * 100))
show('str + int', lambda: 'a' + 1)
show('int + str', lambda: 1 + 'a')
show('str + bytes', lambda: 'a' + b'a')
show('str * str', lambda: 'a' * 'b')
show('str * float', lambda: 'a' * 2.0)
show('str - str', lambda: 'a' - 'a')

# Membership.
for sub in ['', 'a', 'bc', 'abc', 'abcd', 'x', 'ca']:
    print(repr(sub), sub in 'abc', sub not in 'abc')
print(b'bc' in b'abc', b'' in b'', b'x' in b'abc', 98 in b'abc', 120 in b'abc')
show('int in str', lambda: 1 in 'abc')
show('bytes in str', lambda: b'a' in 'abc')
show('None in str', lambda: None in 'abc')

# Hashes agree for equal texts however they were made.
made = ['ab' + 'cd', 'abcd'[0:4], ''.join(['a', 'bcd']), 'abcd', str(b'abcd', 'utf-8'),
        'a,b,c,d'.replace(',', '')]
print([x == 'abcd' for x in made], len(set([hash(x) for x in made])))
print(hash('') == hash(''[0:0]), hash(b'xy') == hash(b'x' + b'y'))
d = {'key': 1, b'key': 2}
print(d['k' + 'ey'], d[b'k' + b'ey'], len(d))

# Truth and length.
for v in ['', 'a', ' ', b'', b'\x00']:
    print(repr(v), bool(v), len(v), not v)

# Iteration.
print(list('abc'), list(''), [c for c in 'h\xe9\u20ac'], list(b'az'))
print(tuple('xy'), sorted('cab'), max('abc'), min('bca'))
print([ord(c) for c in 'A\xe9\u20ac\U0001f600'], ''.join([chr(c) for c in [104, 105]]))
