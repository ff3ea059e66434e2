# str methods over a table of calls with edge arguments: empty texts and
# arguments, negative and out-of-range positions, None bounds, absent
# substrings. Each line shows the result's repr or the exception's type.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


def run(table):
    for s, name, args in table:
        show(repr(s) + '.' + name + repr(args), lambda: getattr(s, name)(*args))


run([
    # find / rfind / index / rindex
    ('abcabc', 'find', ('b',)),
    ('abcabc', 'find', ('b', 2)),
    ('abcabc', 'find', ('b', -2)),
    ('abcabc', 'find', ('b', 2, 4)),
    ('abcabc', 'find', ('b', 2, -3)),
    ('abcabc', 'find', ('', 6)),
    ('abcabc', 'find', ('', 7)),
    ('abcabc', 'find', ('', 4, 2)),
    ('abcabc', 'find', ('', -100)),
    ('abcabc', 'find', ('c', None, None)),
    ('abcabc', 'find', ('c', None, 3)),
    ('abcabc', 'find', ('x',)),
    ('abcabc', 'find', ('abcabcd',)),
    ('', 'find', ('',)),
    ('', 'find', ('a',)),
    ('abcabc', 'rfind', ('b',)),
    ('abcabc', 'rfind', ('b', 0, 4)),
    ('abcabc', 'rfind', ('',)),
    ('abcabc', 'rfind', ('', 2, 4)),
    ('abcabc', 'rfind', ('bc', -3)),
    ('abcabc', 'rfind', ('x',)),
    ('abcabc', 'index', ('c',)),
    ('abcabc', 'index', ('x',)),
    ('abcabc', 'index', ('a', 1, 3)),
    ('abcabc', 'rindex', ('a',)),
    ('abcabc', 'rindex', ('a', 1, 3)),
    ('abcabc', 'rindex', ('c', 10)),
    ('abc', 'find', (1,)),
    # count
    ('aaaa', 'count', ('a',)),
    ('aaaa', 'count', ('aa',)),
    ('aaaa', 'count', ('',)),
    ('aaaa', 'count', ('', 1)),
    ('aaaa', 'count', ('', 2, 1)),
    ('aaaa', 'count', ('', 5)),
    ('aaaa', 'count', ('a', -2)),
    ('aaaa', 'count', ('a', 1, -1)),
    ('', 'count', ('',)),
    ('abc', 'count', ('d',)),
    # startswith / endswith
    ('hello', 'startswith', ('he',)),
    ('hello', 'startswith', ('',)),
    ('hello', 'startswith', ('lo', 3)),
    ('hello', 'startswith', ('l', -2)),
    ('hello', 'startswith', ('', 5)),
    ('hello', 'startswith', ('', 6)),
    ('hello', 'startswith', ('hello!',)),
    ('hello', 'startswith', (('x', 'h'),)),
    ('hello', 'startswith', (('x', 'y'),)),
    ('hello', 'startswith', ((),)),
    ('hello', 'startswith', ('el', 1, 2)),
    ('hello', 'endswith', ('lo',)),
    ('hello', 'endswith', ('',)),
    ('hello', 'endswith', ('ell', 0, 4)),
    ('hello', 'endswith', ('he', None, 2)),
    ('hello', 'endswith', ('he', None, -10)),
    ('hello', 'endswith', (('x', 'o'),)),
    ('', 'endswith', ('',)),
    ('', 'endswith', ('a',)),
    # split / rsplit
    ('a,b,,c', 'split', (',',)),
    ('a,b,,c', 'split', (',', 1)),
    ('a,b,,c', 'split', (',', 0)),
    ('a,b,,c', 'split', (',', -5)),
    ('a,b,,c', 'split', (',,',)),
    ('a,b,,c', 'split', ('x',)),
    ('a,b,,c,', 'split', (',',)),
    ('', 'split', (',',)),
    ('', 'split', ()),
    ('   ', 'split', ()),
    ('  a  b  ', 'split', ()),
    (' a b ', 'split', (None, 1)),
    (' a b ', 'split', (None, 0)),
    ('a\tb\nc\rd\x0be\x0cf', 'split', ()),
    ('a b c', 'split', (None, -1)),
    ('abc', 'split', ('',)),
    ('a,b,,c', 'rsplit', (',',)),
    ('a,b,,c', 'rsplit', (',', 1)),
    ('a,b,,c', 'rsplit', (',', 2)),
    ('a,b,,c', 'rsplit', (',', 0)),
    ('a,b,,c', 'rsplit', (',', 10)),
    (',a,', 'rsplit', (',', 1)),
    ('aXXbXXXc', 'rsplit', ('XX', 1)),
    ('  a  b  ', 'rsplit', ()),
    ('  a  b  ', 'rsplit', (None, -1)),
    ('abc', 'rsplit', ('', 1)),
    # splitlines
    ('a\nb\r\nc\rd', 'splitlines', ()),
    ('a\nb\r\nc\rd\n', 'splitlines', (True,)),
    ('\n\n', 'splitlines', ()),
    ('\r\n', 'splitlines', (True,)),
    ('', 'splitlines', ()),
    ('no newline', 'splitlines', ()),
    # join
    (',', 'join', (['a', 'b', 'c'],)),
    (',', 'join', (('a',),)),
    (',', 'join', ([],)),
    ('', 'join', (['x', 'y'],)),
    ('--', 'join', ('abc',)),
    ('-', 'join', (['a', 1],)),
    ('-', 'join', ([b'a'],)),
    ('-', 'join', (5,)),
    # strip family
    ('  \t a b \n ', 'strip', ()),
    ('  \t a b \n ', 'lstrip', ()),
    ('  \t a b \n ', 'rstrip', ()),
    ('xyaxyx', 'strip', ('xy',)),
    ('xyaxyx', 'lstrip', ('xy',)),
    ('xyaxyx', 'rstrip', ('xy',)),
    ('xyx', 'strip', ('xy',)),
    ('abc', 'strip', ('',)),
    ('abc', 'strip', (None,)),
    ('', 'strip', ()),
    ('\x0b\x0cabc\x0b', 'strip', ()),
    ('abc', 'strip', (1,)),
    # replace
    ('aaa', 'replace', ('a', 'b')),
    ('aaa', 'replace', ('a', 'b', 2)),
    ('aaa', 'replace', ('a', 'b', 0)),
    ('aaa', 'replace', ('a', 'b', -1)),
    ('aaa', 'replace', ('aa', 'b')),
    ('aaa', 'replace', ('x', 'b')),
    ('abc', 'replace', ('abc', '')),
    ('ab', 'replace', ('', '-')),
    ('ab', 'replace', ('', '-', 2)),
    ('ab', 'replace', ('', '-', 1)),
    ('', 'replace', ('', '-')),
    ('', 'replace', ('a', '-')),
    ('abcabc', 'replace', ('bc', 'BCD')),
    ('abc', 'replace', ('a', 1)),
    # partition / rpartition
    ('a=b=c', 'partition', ('=',)),
    ('a=b=c', 'rpartition', ('=',)),
    ('abc', 'partition', ('=',)),
    ('abc', 'rpartition', ('=',)),
    ('abc', 'partition', ('abc',)),
    ('abc', 'partition', ('',)),
    ('', 'partition', ('x',)),
    ('a==b', 'partition', ('==',)),
    # center (widths that leave an even pad, or an odd pad in an even width)
    ('ab', 'center', (6,)),
    ('abc', 'center', (6,)),
    ('abc', 'center', (2,)),
    ('abc', 'center', (-1,)),
    ('', 'center', (4,)),
    ('abc', 'center', (3,)),
    # case and classes
    ('Hello World 123', 'lower', ()),
    ('Hello World 123', 'upper', ()),
    ('', 'lower', ()),
    ('', 'isspace', ()),
    (' \t\n', 'isspace', ()),
    (' a ', 'isspace', ()),
    ('abcXYZ', 'isalpha', ()),
    ('abc1', 'isalpha', ()),
    ('', 'isalpha', ()),
    ('0123', 'isdigit', ()),
    ('12a', 'isdigit', ()),
    ('', 'isdigit', ()),
    ('ABC', 'isupper', ()),
    ('AB1 C', 'isupper', ()),
    ('AbC', 'isupper', ()),
    ('123', 'isupper', ()),
    ('', 'isupper', ()),
    ('abc', 'islower', ()),
    ('ab1 c', 'islower', ()),
    ('aBc', 'islower', ()),
    ('1 2', 'islower', ()),
    # encode
    ('abc', 'encode', ()),
    ('abc', 'encode', ('utf-8',)),
    ('', 'encode', ()),
])

show('join of an iterator', lambda: '-'.join(iter(['p', 'q'])))
show('join of a generator', lambda: '-'.join(c * 2 for c in 'xyz'))

# Keyword arguments of the methods that take them.
show('split sep=', lambda: 'a-b-c'.split(sep='-'))
show('split maxsplit=', lambda: 'a b c'.split(maxsplit=1))
show('split both', lambda: 'a-b-c'.split(sep='-', maxsplit=1))
show('rsplit both', lambda: 'a-b-c'.rsplit(sep='-', maxsplit=1))
show('splitlines keepends=', lambda: 'x\ny\n'.splitlines(keepends=True))
show('split no args', lambda: 'abc'.split(1, 2, 3))

# Methods taken from the class.
show('str.upper', lambda: str.upper('abc'))
show('str.join', lambda: str.join('+', ['1', '2']))
show('str.find on bytes', lambda: str.find(b'abc', 'b'))
