# printf-style formatting (`%`) of str and bytes over a table of
# conversions, flags, widths and precisions applied to integers (small,
# negative, beyond the small-int range, bools) and texts. Floats are in
# format_float.py.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


ints = [0, 7, -7, 255, -255, 12345, 2 ** 40, -(2 ** 70), True]
int_specs = ['%d', '%i', '%u', '%5d', '%-5d|', '%05d', '%+d', '% d', '%+05d', '%-+6d|', '%.3d', '%8.3d',
             '%-8.3d|', '%x', '%X', '%#x', '%#X', '%#08x', '%o', '%#o', '%#6o', '%-#8x|', '%c']
for spec in int_specs:
    for v in ints:
        if spec == '%c' and not 0 <= v < 0x110000:
            continue
        show(spec + ' % ' + repr(v), lambda: spec % v)

texts = ['', 'ab', 'abcdef', "q'uote", 'h\xe9']
for spec in ['%s', '%r', '%8s|', '%-8s|', '%.2s', '%8.2s|', '%-6.3r|', '%.0s|', '%08s', '%c']:
    for t in texts:
        show(spec + ' % ' + repr(t), lambda: spec % (t,))

# Argument forms.
show('tuple', lambda: '%s-%s' % (1, 'a'))
show('single', lambda: '[%s]' % 5)
show('single tuple', lambda: '[%s]' % ((1, 2),))
show('list arg', lambda: '%s' % [1, 2])
show('dict keys', lambda: '%(a)s/%(b)d/%(a)r' % {'a': 'x', 'b': 2})
show('dict as value', lambda: '%s' % {'k': 1})
show('star width', lambda: '[%*d]' % (6, 42))
show('star prec', lambda: '[%.*s]' % (2, 'abcdef'))
show('star both', lambda: '[%*.*d]' % (7, 4, 3))
show('negative star width', lambda: '[%*d]' % (-4, 1))
show('negative star prec', lambda: '[%.*s]' % (-1, 'abc'))
show('percent', lambda: '100%% %s' % 'done')
show('nothing to format', lambda: 'plain' % ())
show('no conversions, empty dict', lambda: 'plain' % {})
show('object str', lambda: '%s|%r' % (None, None))
show('nested repr', lambda: '%r' % ([1, 'a'],))
show('float as int', lambda: '%d|%x' % (3.99, 255.5))
show('bytes', lambda: b'%s=%d' % (b'k', 3))
show('bytes %r', lambda: b'%r' % (b'x',))
show('bytes %c', lambda: b'%c%c' % (65, b'z'))
show('bytes %x', lambda: b'%04x' % 255)

# Errors (CPython's messages differ; only the types are compared).
show('too few', lambda: '%s %s' % (1,))
show('none given', lambda: '%s' % ())
show('too many', lambda: '%s' % (1, 2))
show('incomplete', lambda: 'abc%' % ())
show('incomplete flags', lambda: '%-' % (1,))
show('bad char', lambda: '%y' % 1)
show('key without dict', lambda: '%(a)s' % (1,))
show('missing key', lambda: '%(z)s' % {'a': 1})
show('unclosed key', lambda: '%(a' % {'a': 1})
show('%c of long text', lambda: '%c' % 'ab')
show('%c of list', lambda: '%c' % [1])
show('%d of text', lambda: '%d' % 'x')
show('star without arg', lambda: '%*d' % (5,))
