# Text is UTF-8 inside; lengths, indexes and slices count code points.
# Indexing from both ends, clamped slice bounds, searches returning
# code-point positions, encode/decode round trips, and the repr's quote
# choice and escapes.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


s = 'h\xe9llo \u20ac \U0001f600!'
print(len(s), len(s.encode()), s.encode())
for i in [0, 1, 2, 6, 8, 9, 10, -1, -2, -3, -11, 11, -12, 100]:
    show('s[%d]' % i, lambda: s[i])
for a, b in [(0, 2), (1, 3), (-3, -1), (6, 100), (-100, 3), (5, 2), (None, -2), (8, None), (3, 3)]:
    show('s[%r:%r]' % (a, b), lambda: s[a:b])
show("s['x']", lambda: s['x'])
show('s[1.0]', lambda: s[1.0])
show('s[True]', lambda: s[True])
show('abc[-1]', lambda: 'abc'[-1])
show('abc[5]', lambda: 'abc'[5])
show('empty[0]', lambda: ''[0])
show('empty[0:5]', lambda: ''[0:5])
show('item assignment', lambda: s.__setitem__(0, 'x'))

print(s.find('\u20ac'), s.find('l', 3), s.rfind('\U0001f600'), s.index('!'), s.count('l'))
print(s.find('o', -6), s.rfind('', 0, -1), s.count('', 6), s.startswith('\u20ac', 6), s.endswith('\U0001f600', 0, -1))
print(s.split(' '), s.partition('\u20ac'), 'h\xe9LLo'.lower(), s.replace('\u20ac', 'EUR'))
print('\xe9\xe9\xe9'.replace('\xe9', 'e', 2), '\u20acx\u20ac'.strip('\u20ac'), '-\xe9-'.split('-'))
print('a\xe9b'.center(7), '|'.join(['\xe9', '\u20ac']), '\xe9'.encode('utf-8'))
print(b'h\xc3\xa9'.decode(), str(b'\xe2\x82\xac', 'utf-8'), len(b'\xe2\x82\xac'.decode()))
print(list('a\xe9\u20ac'), [len(c.encode()) for c in 'a\xe9\u20ac\U0001f600'])

# Reprs: the quote character and the escapes.
texts = ['plain', "it's", 'say "hi"', 'both \' and "', 'tab\tnew\nret\r', 'back\\slash',
         '\x00\x01\x1f\x7f', '\x80\x9f\xa0\xad\xae', '\xe9\u20ac\U0001f600', '\u200b\u200f\u2028\u2029',
         '\u2010\uffff', '\U0001ffff', '']
for t in texts:
    print(repr(t), len(t))
print(repr(['a', "b'c"]), repr(('\n',)), str('x\ny'))
