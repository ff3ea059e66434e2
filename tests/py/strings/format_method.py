# str.format (and so f-strings, which the compiler turns into format calls)
# over a table of format specs applied to integers and texts, field
# numbering and keywords, conversions, nested specs and escaped braces.
# Floats are in format_float.py.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


ints = [0, 5, -5, 255, -4096, 1234567, 2 ** 40, -(2 ** 65), True, False]
int_specs = ['', 'd', 'n', '5', '<5', '>5', '^5', '=5', '*^7', '0>6', '05', '+', ' ', '-', '+06',
             '=+8', ' 6', 'x', 'X', '#x', '#X', '#010x', 'o', '#o', 'b', '#b', '#012b', ',', '_',
             ',d', '_x', '_b', '012,', '015,', '010_', '08_x', '#_o', '<08', '^08', 'c', '>4c']
for spec in int_specs:
    for v in ints:
        if spec.endswith('c') and not 0 <= v < 0x110000:
            continue
        show('{:' + spec + '} ' + repr(v), lambda: ('{:' + spec + '}').format(v))

texts = ['', 'ab', 'abcdef', 'h\xe9\u20ac']
for spec in ['', 's', '5', '<5', '>5', '^5', '^6', '*<6', '->6', '.2', '8.3', '^7.1', '05', '.0']:
    for t in texts:
        show('{:' + spec + '} ' + repr(t), lambda: ('{:' + spec + '}').format(t))

# Fields, numbering, keywords, conversions.
show('auto', lambda: '{}-{}'.format('a', 'b'))
show('manual', lambda: '{1}{0}{1}'.format('a', 'b'))
show('keywords', lambda: '{x}{y}{x}'.format(x=1, y=2))
show('mixed', lambda: '{}{k}{}'.format(1, 2, k='K'))
show('conversions', lambda: '{!r}|{!s}|{0!r:>6}'.format('a', 'b'))
show('repr of int', lambda: '{!r:^7}'.format(12))
show('nested width', lambda: '[{:{}}]'.format('ab', 5))
show('nested both', lambda: '[{:{}{}}]'.format('ab', '>', 6))
show('nested manual', lambda: '[{0:{1}}]'.format(7, 4))
show('nested keyword', lambda: '[{v:>{w}}]'.format(v='z', w=3))
show('braces', lambda: '{{}} {{{}}}'.format(1))
show('no fields', lambda: 'plain'.format(1, 2))
show('objects', lambda: '{} {} {}'.format(None, [1, 'x'], (2,)))
show('unused args', lambda: '{}'.format(1, 2, 3))
show('empty', lambda: ''.format())

# f-strings.
n = 42
word = 'hi'
show('f plain', lambda: f'{n} {word}')
show('f spec', lambda: f'{n:>6}|{n:#x}|{word:*^6}')
show('f conversion', lambda: f'{word!r}')
show('f nested', lambda: f'{word:>{n // 10}}')
show('f expression', lambda: f'{n * 2 + 1} {word.upper()} {[n][0]}')
show('f braces', lambda: f'{{{n}}}')

# Errors (CPython's messages differ; only the types are compared).
show('too few', lambda: '{} {}'.format(1))
show('index', lambda: '{3}'.format(1))
show('auto then manual', lambda: '{}{0}'.format(1, 2))
show('manual then auto', lambda: '{0}{}'.format(1, 2))
show('missing keyword', lambda: '{a}'.format(b=1))
show('lone }', lambda: 'a}'.format())
show('lone {', lambda: 'a{'.format())
show('unclosed', lambda: '{0'.format(1))
show('bad conversion', lambda: '{!x}'.format(1))
show('after conversion', lambda: '{!rx}'.format(1))
show('bad spec', lambda: '{:q}'.format(1))
show('s of int', lambda: '{:s}'.format(1))
show('d of text', lambda: '{:d}'.format('a'))
show('= of text', lambda: '{:=5}'.format('a'))
show('sign of text', lambda: '{:+}'.format('a'))
show('sign with c', lambda: '{:+c}'.format(65))
show('spec of list', lambda: '{:>5}'.format([1]))
